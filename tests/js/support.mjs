// What the package tests share: where the package and the native build
// are, the native programs they compare with, and a seeded generator.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the tests run under ctest in the wasm preset)`);
  return value;
}

export const packageDir = required('TOLVANE_PACKAGE_DIR');
export const sourceDir = required('TOLVANE_SOURCE_DIR');
export const nativeDir = required('TOLVANE_NATIVE_DIR');
export const python = process.env.TOLVANE_PYTHON || '/usr/bin/python3';
export const tolvaneEq = join(nativeDir, 'bin', 'tolvane-eq');
export const nativeLibrary = join(nativeDir, 'libtolvane.so');
export const pythonModuleDir = join(nativeDir, 'python');

/** A folder of its own for a test file's scratch files (and for its run on the fallback module). */
export function scratchDir(name) {
  const dir = join(required('TOLVANE_SCRATCH_DIR'), process.env.TOLVANE_TEST_NO_SIMD === '1' ? `${name}-fallback` : name);
  mkdirSync(dir, { recursive: true });
  return dir;
}

// TOLVANE_TEST_NO_SIMD=1 runs a test file on the module for engines
// without WebAssembly SIMD: this process's engine then rejects the SIMD
// probe, as such an engine does.
export const forcedFallback = process.env.TOLVANE_TEST_NO_SIMD === '1';

/** The package, loaded; fails unless the expected one of its two modules runs. */
export async function loadPackage() {
  if (forcedFallback) WebAssembly.validate = () => false;
  const { load } = await import(pathToFileURL(join(packageDir, 'index.js')).href);
  const tv = await load();
  if (tv.simd === forcedFallback) {
    throw new Error(`the package loaded the ${tv.simd ? 'SIMD' : 'fallback'} module`);
  }
  return tv;
}

/** Runs tolvane-eq; returns its exit status, stdout and stderr. */
export function runTolvaneEq(args) {
  const r = spawnSync(tolvaneEq, args, { encoding: 'utf8' });
  if (r.error) throw r.error;
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

/**
 * Runs a Python script (a file under tests/js) with the native module and
 * library, passing `input` as JSON on stdin; returns its JSON output.
 */
export function runPython(script, input) {
  // Python's json reads NaN and Infinity, which JSON.stringify would make null.
  const text = JSON.stringify(input, (_, v) => (typeof v === 'number' && !Number.isFinite(v) ? `@${v}@` : v));
  const out = execFileSync(python, [join(sourceDir, 'tests', 'js', script)], {
    input: text.replace(/"@(NaN|-?Infinity)@"/g, '$1'),
    env: { ...process.env, PYTHONPATH: pythonModuleDir, TOLVANE_LIBRARY: nativeLibrary, PYTHONDONTWRITEBYTECODE: '1' },
    maxBuffer: 1 << 30,
    encoding: 'utf8',
  });
  return JSON.parse(out);
}

/** mulberry32: a small seeded generator, uniform 32-bit integers. */
export function generator(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (t ^ (t >>> 14)) >>> 0;
  };
  return { next, below: (n) => next() % n };
}

/** Pink-ish noise in 16 bits (Voss-McCartney over eight rows), seeded. */
export function pinkNoise(samples, seed, amplitude = 8000) {
  const g = generator(seed);
  const rows = new Float64Array(8);
  const out = new Int16Array(samples);
  for (let i = 0; i < samples; ++i) {
    const k = Math.min(7, Math.clz32(((i + 1) & -(i + 1)) >>> 0) ^ 31);
    rows[k] = g.next() / 2 ** 32 - 0.5;
    let sum = 0;
    for (const r of rows) sum += r;
    out[i] = Math.round((sum / 4) * amplitude);
  }
  return out;
}

/** The bit pattern of a float as a record word. */
export function isNanWord(w) {
  return (w & 0x7f800000) === 0x7f800000 && (w & 0x007fffff) !== 0;
}

/**
 * The NaN an invalid operation gives in this WebAssembly engine, rounded to
 * single as a record holds it (inf - inf in double, then to single), from a
 * module of two instructions so that nothing is folded at compile time.
 */
export function wasmDefaultNan() {
  // (func (param f64 f64) (result i32) local.get 0 local.get 1 f64.sub f32.demote_f64 i32.reinterpret_f32)
  const bytes = new Uint8Array([
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x60, 0x02, 0x7c, 0x7c, 0x01, 0x7f, 0x03,
    0x02, 0x01, 0x00, 0x07, 0x05, 0x01, 0x01, 0x66, 0x00, 0x00, 0x0a, 0x0b, 0x01, 0x09, 0x00, 0x20, 0x00, 0x20,
    0x01, 0xa1, 0xb6, 0xbc, 0x0b,
  ]);
  const { f } = new WebAssembly.Instance(new WebAssembly.Module(bytes)).exports;
  return f(Infinity, Infinity) >>> 0;
}
