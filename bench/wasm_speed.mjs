// ns per sample of the WebAssembly writebuff under Node, as the native
// benchmark (bench_writebuff.cpp) times the portable engine: 64k frames
// per call run in place again and again, the same records, every order,
// mono and stereo. "module" calls the module on samples already in its
// memory; "package" is the package's writebuff on an Int16Array, which
// copies the samples in and out.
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
const { compileModule, Instance } = await from('core.js');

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

// Median over repetitions of ns per sample; each repetition runs for at
// least kMinNs.
function measure(samplesPerCall, call) {
  const results = [];
  for (let r = 0; r < repetitions; ++r) {
    let calls = 0;
    const t0 = process.hrtime.bigint();
    let elapsed = 0;
    while (elapsed < kMinNs) {
      call();
      ++calls;
      elapsed = Number(process.hrtime.bigint() - t0);
    }
    results.push(elapsed / (calls * samplesPerCall));
  }
  results.sort((a, b) => a - b);
  return results[Math.floor(results.length / 2)];
}

const instance = await Instance.create(await compileModule());
const wasm = instance.exports;
const tv = await load();
const rows = [];
for (const channels of [1, 2]) {
  for (let order = 1; order <= 4; ++order) {
    const count = kFrames * channels;
    const records = wasm.tvjs_alloc(2 * 84);
    const data = wasm.tvjs_alloc(2 * count);
    setRecords(instance.views().i32, records, records + 84);
    wasm.reset(records, records + 84);
    instance.views().i16.set(signal(count), data / 2);
    const moduleNs = measure(count, () => wasm.writebuff(data, kFrames, channels, records, records + 84, order));
    wasm.tvjs_free(data);
    wasm.tvjs_free(records);

    const left = new tv.Record();
    const right = new tv.Record();
    const words = new Int32Array(42);
    setRecords(words, 0, 84);
    left.words.set(words.subarray(0, 21));
    right.words.set(words.subarray(21));
    tv.reset(left, right);
    const samples = signal(count);
    const packageNs = measure(count, () => tv.writebuff(samples, kFrames, channels, left, right, order));
    left.free();
    right.free();
    rows.push({ order, channels, module_ns_per_sample: moduleNs, package_ns_per_sample: packageNs });
  }
}
console.log(JSON.stringify({ node: process.version, repetitions, rows }));
