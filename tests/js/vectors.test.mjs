// The committed reference streams (tests/data/vectors.bin, written by the
// x86-64 build) through the package's writebuff and reset: every output
// byte and record word as the native build gave them. WebAssembly rounds
// to nearest only, so the streams written in the other rounding modes have
// no counterpart here. Which NaN an operation on two NaNs gives is left
// open in WebAssembly (engines may swap the operands of an addition), so
// NaN record words are compared as NaNs; no sample depends on which NaN a
// record holds.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { isNanWord, loadPackage, sourceDir, wasmDefaultNan } from './support.mjs';

const kWords = 21;

// The file's layout is tests/common/vectors.cpp's serialize().
function parseVectors(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  assert.equal(new TextDecoder().decode(bytes.subarray(0, 8)), 'TOLVVEC1');
  let at = 8;
  const u32 = () => {
    const v = view.getUint32(at, true);
    at += 4;
    return v;
  };
  const i32 = () => {
    const v = view.getInt32(at, true);
    at += 4;
    return v;
  };
  const record = () => Int32Array.from({ length: kWords }, i32);
  const streams = [];
  for (let s = u32(); s > 0; --s) {
    const stream = { rounding: u32(), calls: [] };
    const count = u32();
    stream.start = [record(), record()];
    for (let c = 0; c < count; ++c) {
      const call = { frames: i32(), channels: i32(), order: i32() };
      const flags = u32();
      call.shared = (flags & 1) !== 0;
      call.resetFirst = (flags & 2) !== 0;
      call.params = [Array.from({ length: 5 }, i32), Array.from({ length: 5 }, i32)];
      const size = u32();
      call.input = bytes.slice(at, at + size);
      call.output = bytes.slice(at + size, at + 2 * size);
      at += 2 * size;
      call.after = [record(), record()];
      stream.calls.push(call);
    }
    streams.push(stream);
  }
  assert.equal(at, bytes.length, 'trailing bytes in the vector file');
  return streams;
}

const kParamWords = [5, 10, 18, 19, 20];

test('the reference streams in round-to-nearest give the native outputs and records', async () => {
  const tv = await loadPackage();
  const streams = parseVectors(new Uint8Array(readFileSync(join(sourceDir, 'tests', 'data', 'vectors.bin'))));
  const left = new tv.Record();
  const right = new tv.Record();
  let checked = 0;
  let byClass = 0;
  for (const [index, stream] of streams.entries()) {
    if (stream.rounding !== 0) continue;
    left.words.set(stream.start[0]);
    right.words.set(stream.start[1]);
    for (const [n, call] of stream.calls.entries()) {
      const where = `stream ${index} call ${n} (order ${call.order}, channels ${call.channels})`;
      [left, right].forEach((r, k) => kParamWords.forEach((w, i) => (r.words[w] = call.params[k][i])));
      if (call.resetFirst) tv.reset(left, right);
      const samples = new Int16Array(call.input.buffer);
      assert.equal(tv.writebuff(samples, call.frames, call.channels, left, call.shared ? left : right, call.order), 0);
      assert.deepEqual(new Uint8Array(samples.buffer), call.output, `${where}: output`);
      [left, right].forEach((r, k) => {
        const got = r.words;
        for (let w = 0; w < kWords; ++w) {
          const want = call.after[k][w];
          if (got[w] === want) continue;
          assert.ok(isNanWord(want) && isNanWord(got[w]), `${where}: record ${k} word ${w}: want ${want >>> 0}, got ${got[w] >>> 0}`);
          ++byClass;
        }
      });
    }
    ++checked;
  }
  left.free();
  right.free();
  assert.ok(checked >= 6, `only ${checked} round-to-nearest streams`);
  console.log(`${checked} streams checked; default NaN ${wasmDefaultNan().toString(16)}; ${byClass} words matched as NaNs`);
});
