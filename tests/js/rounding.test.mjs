// Float samples to 16 bits: the package rounds halves away from zero by
// default (the plugins' and the worklet's way) and to even with
// rounding: 'even', which gives tolvane-eq's samples for a float WAV.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { loadPackage, runTolvaneEq, scratchDir } from './support.mjs';
import { chunk, fmt, riff } from './wav_fixtures.mjs';

// Stereo float samples, every one of them a tie or next to one.
function ties(frames) {
  const x = new Float32Array(2 * frames);
  for (let i = 0; i < x.length; ++i) x[i] = ((((i * 7919) % 20001) - 10000) + (i % 3 === 2 ? 0.25 : 0.5)) / 32768;
  return x;
}

test('rounding: even gives tolvane-eq’s samples for float input, the default the plugins’', async () => {
  const tv = await loadPackage();
  const dir = scratchDir('rounding');
  const x = ties(6000);
  const input = join(dir, 'ties.wav');
  const output = join(dir, 'ties.eq.wav');
  writeFileSync(input, riff([fmt({ channels: 2, rate: 44100, tag: 3, bits: 32 }), chunk('data', new Uint8Array(x.buffer))]));
  const cli = runTolvaneEq(['--low-gain=5', '--mid-gain=-2', '--order=3', input, output]);
  assert.equal(cli.status, 0, cli.stderr);
  const file = readFileSync(output);
  const tool = new Int16Array(file.buffer.slice(file.byteOffset + file.length - 2 * x.length, file.byteOffset + file.length));
  const settings = { channels: 2, lowGain: 5, midGain: -2, order: 3 };
  const differ = (y) => y.reduce((n, v, i) => n + (v * 32768 === tool[i] ? 0 : 1), 0);
  for (const type of [Float32Array, Float64Array]) {
    assert.equal(differ(tv.equalize(type.from(x), 44100, { ...settings, rounding: 'even' })), 0, type.name);
    assert.ok(differ(tv.equalize(type.from(x), 44100, settings)) > 1000, `${type.name}: the default rounds ties to even`);
  }
  // Block by block, in place, and carried over by copy().
  const eq = new tv.Equalizer({ rate: 44100, ...settings, rounding: 'even' });
  const y = Float32Array.from(x);
  eq.process(y.subarray(0, 2000), { out: y.subarray(0, 2000) });
  const twin = eq.copy();
  assert.equal(twin.rounding, 'even');
  twin.process(y.subarray(2000), { out: y.subarray(2000) });
  const whole = new Float32Array(y.length + 4);
  whole.set(y);
  whole.set(twin.flush(), y.length);
  assert.equal(differ(whole.subarray(4)), 0);
});
