// ns per sample of the WebAssembly builds under Node, as the native
// benchmark (bench_writebuff.cpp) times its engines: 64k frames per call
// run in place again and again, the same records, every order, mono and
// stereo. "simd" and "fallback" call writebuff of the two modules on
// samples already in their memory; "package" is the package's writebuff
// on an Int16Array (the module it loads, copying the samples in and out);
// "int16" and "float32" are Equalizer.process on 64k-frame blocks of each
// type, into an output array.
// Usage: node bench/wasm_speed.mjs PACKAGE_DIR [REPETITIONS]   (prints JSON)
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const [packageDir, repetitionsArg] = process.argv.slice(2);
if (!packageDir) {
  console.error('usage: wasm_speed.mjs PACKAGE_DIR [REPETITIONS]');
  process.exit(2);
}
const repetitions = Number(repetitionsArg ?? 5);
const from = (name) => import(pathToFileURL(join(resolve(packageDir), name)).href);
const { load } = await from('index.js');
const { Instance } = await from('core.js');
const { wasmBase64, wasmSimdBase64 } = await from('tolvane-wasm.js');

const kFrames = 65536;
const kMinNs = 0.3e9;

// The native benchmark's records (bench_common.h).
function setRecords(words, left, right) {
  const set = (at, lowcoef) => {
    words.fill(0, at / 4, at / 4 + 21);
    words.set([lowcoef], at / 4 + 5);
    words.set([64534], at / 4 + 10);
    words.set([199526, 50119, 141254], at / 4 + 18);
  };
  set(left, 17665);
  set(right, 20000);
}

// Uniform in -20000 ... 19999, as the native benchmark's signal.
function signal(count) {
  const out = new Int16Array(count);
  let state = 7;
  for (let i = 0; i < count; ++i) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    out[i] = (state % 40000) - 20000;
  }
  return out;
}

// The fastest of the repetitions, in ns per sample; each repetition runs
// for at least kMinNs.
function measure(samplesPerCall, call) {
  let best = Infinity;
  for (let r = 0; r < repetitions; ++r) {
    let calls = 0;
    const t0 = process.hrtime.bigint();
    let elapsed = 0;
    while (elapsed < kMinNs) {
      call();
      ++calls;
      elapsed = Number(process.hrtime.bigint() - t0);
    }
    best = Math.min(best, elapsed / (calls * samplesPerCall));
  }
  return best;
}

async function instantiate(base64) {
  return Instance.create(await WebAssembly.compile(Buffer.from(base64, 'base64')));
}

// writebuff of one module on samples in its own memory.
function moduleNs(instance, channels, order) {
  const wasm = instance.exports;
  const count = kFrames * channels;
  const records = wasm.tvjs_alloc(2 * 84);
  const data = wasm.tvjs_alloc(2 * count);
  setRecords(instance.views().i32, records, records + 84);
  wasm.reset(records, records + 84);
  instance.views().i16.set(signal(count), data / 2);
  const ns = measure(count, () => wasm.writebuff(data, kFrames, channels, records, records + 84, order));
  wasm.tvjs_free(data);
  wasm.tvjs_free(records);
  return ns;
}

function packageNs(tv, channels, order) {
  const count = kFrames * channels;
  const left = new tv.Record();
  const right = new tv.Record();
  const words = new Int32Array(42);
  setRecords(words, 0, 84);
  left.words.set(words.subarray(0, 21));
  right.words.set(words.subarray(21));
  tv.reset(left, right);
  const samples = signal(count);
  const ns = measure(count, () => tv.writebuff(samples, kFrames, channels, left, right, order));
  left.free();
  right.free();
  return ns;
}

function processNs(tv, channels, order, type) {
  const count = kFrames * channels;
  const eq = new tv.Equalizer({ rate: 48000, channels, order, lowGain: 6, midGain: -6, highGain: 3 });
  const pcm = signal(count);
  const input = type === Int16Array ? pcm : Float32Array.from(pcm, (s) => s / 32768);
  const out = new type(count);
  return measure(count, () => eq.process(input, { out }));
}

const simd = await instantiate(wasmSimdBase64);
const fallback = await instantiate(wasmBase64);
const tv = await load();
const rows = [];
for (const channels of [1, 2]) {
  for (let order = 1; order <= 4; ++order) {
    rows.push({
      order,
      channels,
      simd: moduleNs(simd, channels, order),
      fallback: moduleNs(fallback, channels, order),
      package: packageNs(tv, channels, order),
      int16: processNs(tv, channels, order, Int16Array),
      float32: processNs(tv, channels, order, Float32Array),
    });
  }
}
console.log(JSON.stringify({ node: process.version, repetitions, packageSimd: tv.simd, rows }));
