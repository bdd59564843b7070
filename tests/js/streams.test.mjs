// 300 random streams (mono and stereo, orders 1 to 4, blocks of 1 to 3000
// frames, settings changed between blocks, stereo through one record,
// selectors the library ignores, and records holding infinities, NaNs and
// subnormals) through the package and through the native libtolvane:
// the same output samples and record words (NaN words as NaNs: which NaN
// an operation on two NaNs gives is left open in WebAssembly).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { generator, isNanWord, loadPackage, nativeLibrary, pinkNoise, python, scratchDir, sourceDir } from './support.mjs';

const kWords = 21;
const kParamWords = [5, 10, 18, 19, 20];
const kStateWords = [1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17];
const kResetWord = 0x3089705f;
const kStreams = 300;

function floatBits(f) {
  return new Int32Array(Float32Array.of(f).buffer)[0];
}

function randomState(g) {
  switch (g.below(12)) {
    case 0: return g.next() | 0;
    case 1: return 0x7f800000;
    case 2: return 0xff800000 | 0;
    case 3: return 0x7fc00001;
    case 4: return 1;
    default: return floatBits((g.below(160001) - 80000) * 0.25);
  }
}

function randomRecord(g, wild) {
  const r = new Int32Array(kWords);
  r[0] = g.next() | 0;
  for (const w of kStateWords) r[w] = wild ? randomState(g) : kResetWord;
  return r;
}

function randomParams(g) {
  const extremes = [-2147483648, -100000, 0, 1, 100000, 100001, 2147483647];
  return kParamWords.map((_, i) => {
    switch (g.below(24)) {
      case 0: return extremes[g.below(extremes.length)];
      case 1: return -g.below(300000);
      default: return i < 2 ? g.below(100001) : g.below(400001);
    }
  });
}

function randomSamples(g, count) {
  if (g.below(2) === 0) return pinkNoise(count, g.next(), 2000 + g.below(30000));
  const out = new Int16Array(count);
  for (let i = 0; i < count; ++i) {
    switch (g.below(8)) {
      case 0: out[i] = -32768; break;
      case 1: out[i] = 32767; break;
      case 2: out[i] = g.below(7) - 3; break;
      default: out[i] = g.next() & 0xffff;
    }
  }
  return out;
}

function randomCall(g, first) {
  const call = {
    frames: g.below(4) === 0 ? 1 + g.below(8) : 1 + g.below(3000),
    channels: 1 + g.below(2),
    order: 1 + g.below(4),
  };
  call.shared = call.channels === 2 && g.below(5) === 0;
  call.resetFirst = first ? g.below(3) !== 0 : g.below(10) === 0;
  let count = call.frames * call.channels;
  if (g.below(15) === 0) {
    const bad = [[0, 1, 2], [-1, 2, 1], [8, 3, 1], [8, 0, 2], [8, 1, 0], [8, 2, 5]][g.below(6)];
    [call.frames, call.channels, call.order] = bad;
    count = 16;
  }
  call.params = [randomParams(g), randomParams(g)];
  call.input = randomSamples(g, count);
  return call;
}

function makeStreams() {
  const g = generator(0x746f6c76);
  return Array.from({ length: kStreams }, (_, i) => {
    const wild = i % 3 === 2;
    const start = [randomRecord(g, wild), randomRecord(g, wild)];
    const calls = Array.from({ length: 1 + g.below(6) }, (_, n) => randomCall(g, n === 0));
    return { start, calls };
  });
}

// The job file native_streams.py reads.
function serialize(streams) {
  const parts = [new TextEncoder().encode('TVJS'), Int32Array.of(streams.length)];
  for (const s of streams) {
    parts.push(s.start[0], s.start[1], Int32Array.of(s.calls.length));
    for (const c of s.calls) {
      const flags = (c.shared ? 1 : 0) | (c.resetFirst ? 2 : 0);
      parts.push(Int32Array.of(c.frames, c.channels, c.order, flags, ...c.params[0], ...c.params[1], c.input.length));
      parts.push(c.input.length % 2 ? Int16Array.from([...c.input, 0]) : c.input);
    }
  }
  const bytes = new Uint8Array(parts.reduce((n, p) => n + p.byteLength, 0));
  let at = 0;
  for (const p of parts) {
    bytes.set(new Uint8Array(p.buffer, p.byteOffset, p.byteLength), at);
    at += p.byteLength;
  }
  return bytes;
}

test('random streams give the native library’s samples and records', async () => {
  const tv = await loadPackage();
  const streams = makeStreams();
  const dir = scratchDir('streams');
  const job = join(dir, 'job.bin');
  const result = join(dir, 'result.bin');
  writeFileSync(job, serialize(streams));
  execFileSync(python, [join(sourceDir, 'tests', 'js', 'native_streams.py'), job, result], {
    env: { ...process.env, TOLVANE_LIBRARY: nativeLibrary },
  });
  const native = readFileSync(result);
  const view = new DataView(native.buffer, native.byteOffset, native.byteLength);
  const records = [new tv.Record(), new tv.Record()];
  let at = 0;
  let samples = 0;
  let byClass = 0;
  for (const [i, s] of streams.entries()) {
    records.forEach((r, k) => r.words.set(s.start[k]));
    for (const [n, c] of s.calls.entries()) {
      const where = `stream ${i} call ${n} (frames ${c.frames}, channels ${c.channels}, order ${c.order})`;
      records.forEach((r, k) => kParamWords.forEach((w, p) => (r.words[w] = c.params[k][p])));
      if (c.resetFirst) tv.reset(records[0], records[1]);
      const got = c.input.slice();
      tv.writebuff(got, c.frames, c.channels, records[0], c.shared ? records[0] : records[1], c.order);
      for (let j = 0; j < got.length; ++j) {
        const want = view.getInt16(at + 2 * j, true);
        if (got[j] !== want) assert.fail(`${where}: sample ${j}: want ${want}, got ${got[j]}`);
      }
      at += 2 * got.length + ((2 * got.length) & 2);
      samples += got.length;
      for (const r of records) {
        const words = r.words;
        for (let w = 0; w < kWords; ++w, at += 4) {
          const want = view.getInt32(at, true);
          if (words[w] === want) continue;
          assert.ok(isNanWord(want) && isNanWord(words[w]), `${where}: record word ${w}: want ${want}, got ${words[w]}`);
          ++byClass;
        }
      }
    }
  }
  assert.equal(at, native.length);
  records.forEach((r) => r.free());
  console.log(`${kStreams} streams, ${samples} samples; ${byClass} record words matched as NaNs`);
});
