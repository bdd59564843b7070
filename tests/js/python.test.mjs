// Equalizer.process and equalize against the Python module on the same
// input: every sample type, 1 to 6 channels, orders 1 to 4, blocks that
// carry the state, a setting changed between blocks, the float
// conversion's edges, and the one-shot call with its delay removed.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { generator, loadPackage, pinkNoise, runPython } from './support.mjs';

const kPythonNames = {
  lowFreq: 'low_freq',
  highFreq: 'high_freq',
  lowGain: 'low_gain',
  midGain: 'mid_gain',
  highGain: 'high_gain',
  order: 'order',
};
const kTypes = { int16: Int16Array, float32: Float32Array, float64: Float64Array };

const cases = [
  { rate: 48000, channels: 1, type: 'int16', settings: { lowGain: 6, midGain: -6, highGain: 3 }, blocks: [4096] },
  { rate: 44100, channels: 2, type: 'int16', settings: { lowGain: 9, highGain: -4, order: 3 }, blocks: [1, 2, 333, 4000] },
  { rate: 96000, channels: 3, type: 'int16', settings: { midGain: 5, order: 4 }, blocks: [700, 1] },
  { rate: 22050, channels: 6, type: 'int16', settings: { lowFreq: 200, highFreq: 3000, order: 1 }, blocks: [512, 513] },
  { rate: 48000, channels: 2, type: 'float32', settings: { lowGain: 12, highGain: 12 }, blocks: [2048, 100] },
  { rate: 44100, channels: 1, type: 'float64', settings: { midGain: -12, order: 2 }, blocks: [3000] },
  { rate: 48000, channels: 5, type: 'float32', settings: { highGain: 6, order: 3 }, blocks: [64, 999] },
  {
    rate: 48000, channels: 2, type: 'int16', settings: { lowGain: 3 }, blocks: [1000, 1000, 1000],
    change: { after: 1, name: 'lowGain', value: -9 },
  },
  {
    rate: 44100, channels: 1, type: 'float32', settings: {}, blocks: [500, 500],
    change: { after: 1, name: 'order', value: 4 },
  },
  { rate: 8000, channels: 2, type: 'int16', settings: { lowGain: 4 }, blocks: [2000] },
  { rate: 8000, channels: 2, type: 'int16', settings: { lowGain: 4, highFreq: 3000 }, blocks: [2000] },
  // One-shot: aligned with the input, the tail flushed.
  { rate: 48000, channels: 1, type: 'int16', settings: { lowGain: 6, order: 4 }, frames: 3000, equalize: true },
  { rate: 44100, channels: 2, type: 'float32', settings: { highGain: -6, order: 3 }, frames: 2500, equalize: true },
  { rate: 48000, channels: 3, type: 'float64', settings: { midGain: 3 }, frames: 1200, equalize: true },
  { rate: 48000, channels: 2, type: 'int16', settings: { order: 4 }, frames: 2, equalize: true },
];

// The case's input: pink noise, and for floats also values off the 16-bit
// grid, halves, values beyond full scale and NaN.
function input(c, frames) {
  const n = frames * c.channels;
  const pcm = pinkNoise(n, n + c.channels, 20000);
  if (c.type === 'int16') return pcm;
  const g = generator(n);
  const edges = [0.5 / 32768, -0.5 / 32768, 1.5 / 32768, 1, -1, 1.25, -3, NaN, Infinity, -Infinity, 32767.5 / 32768, -32768.5 / 32768];
  // Every seventh value from the fourth is an edge; from the sixth, a
  // sample with any part after the point, on both sides of a half.
  const sample = (v, i) => {
    if (i % 7 === 3) return edges[g.below(edges.length)];
    if (i % 7 === 5) return (v + (g.below(2000) - 1000) / 1000) / 32768;
    return v / 32768 + (g.below(1000) - 500) / 3e8;
  };
  return kTypes[c.type].from(pcm, sample);
}

function bytesOf(a) {
  return Buffer.from(a.buffer, a.byteOffset, a.byteLength);
}

test('Equalizer.process and equalize give the Python module’s samples', async () => {
  const tv = await loadPackage();
  const jobs = [];
  const ours = [];
  for (const c of cases) {
    const frames = c.frames ?? c.blocks.reduce((a, b) => a + b, 0);
    const x = input(c, frames);
    const settings = Object.fromEntries(Object.entries(c.settings).map(([k, v]) => [kPythonNames[k], v]));
    const change = c.change && { ...c.change, name: kPythonNames[c.change.name] };
    jobs.push({ ...c, settings, change, dtype: c.type, samples: bytesOf(x).toString('base64') });
    if (c.equalize) {
      const y = tv.equalize(x, c.rate, { channels: c.channels, ...c.settings });
      assert.equal(y.constructor, x.constructor);
      assert.equal(y.length, x.length);
      ours.push(y);
      continue;
    }
    const eq = new tv.Equalizer({ rate: c.rate, channels: c.channels, ...c.settings });
    const y = new x.constructor(x.length);
    let at = 0;
    c.blocks.forEach((frames, n) => {
      if (c.change && c.change.after === n) eq[c.change.name] = c.change.value;
      const block = x.subarray(at * c.channels, (at + frames) * c.channels);
      y.set(eq.process(block), at * c.channels);
      at += frames;
    });
    ours.push(y);
  }
  const theirs = runPython('python_reference.py', jobs);
  cases.forEach((c, i) => {
    assert.ok(bytesOf(ours[i]).equals(Buffer.from(theirs[i], 'base64')), `case ${i}: ${JSON.stringify(c)}`);
  });
});

test('equalize returns the input exactly at flat settings, within the +-32700 the engine passes', async () => {
  const tv = await loadPackage();
  for (const order of [1, 2, 3, 4]) {
    for (const channels of [1, 2, 3]) {
      const x = pinkNoise(999 * channels, order, 30000).map((v) => Math.max(-32700, Math.min(32700, v)));
      assert.deepEqual(tv.equalize(x, 44100, { channels, order }), x, `order ${order}, ${channels} channels`);
    }
  }
});

test('process writes into out, which may be the input itself, and a copy continues bit for bit', async () => {
  const tv = await loadPackage();
  const x = pinkNoise(4000, 5);
  const a = new tv.Equalizer({ rate: 48000, channels: 2, lowGain: 6, order: 3 });
  const b = new tv.Equalizer({ rate: 48000, channels: 2, lowGain: 6, order: 3 });
  const want = a.process(x);
  assert.notEqual(want, x);
  const inPlace = x.slice();
  assert.equal(b.process(inPlace, { out: inPlace }), inPlace);
  assert.deepEqual(inPlace, want);
  const twin = a.copy();
  const next = pinkNoise(2000, 6);
  assert.deepEqual(twin.process(next), a.process(next));
  assert.deepEqual(twin.flush(), a.flush());
});
