// Bad input: settings that cannot work raise RangeError with the Python
// module's message; wrong types raise TypeError; writebuff keeps C's
// rules for the selectors and refuses what would reach past an array.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPackage, runPython } from './support.mjs';

const kPythonNames = { lowFreq: 'low_freq', highFreq: 'high_freq', lowGain: 'low_gain', midGain: 'mid_gain', highGain: 'high_gain', order: 'order' };

// Settings the design refuses, for design() (channels null) and Equalizer.
const rangeCases = [
  { rate: -1, channels: null, settings: {} },
  { rate: Infinity, channels: null, settings: {} },
  { rate: 48000, channels: null, settings: { order: 5 } },
  { rate: 48000, channels: null, settings: { order: 0 } },
  { rate: 48000, channels: null, settings: { lowGain: 87 } },
  { rate: 48000, channels: null, settings: { midGain: NaN } },
  { rate: 48000, channels: null, settings: { highGain: Infinity } },
  { rate: 48000, channels: 2, settings: { lowFreq: 6000 } },
  { rate: 48000, channels: 1, settings: { lowFreq: -5 } },
  { rate: 44100, channels: 2, settings: { highFreq: 30000 } },
  { rate: 48000, channels: 0, settings: {} },
];

test('settings that cannot work raise RangeError with the Python module’s message', async () => {
  const tv = await loadPackage();
  const jobs = rangeCases.map((c) => ({
    ...c,
    settings: Object.fromEntries(Object.entries(c.settings).map(([k, v]) => [kPythonNames[k], v])),
  }));
  const messages = runPython('python_errors.py', jobs);
  rangeCases.forEach((c, i) => {
    const where = JSON.stringify(c);
    assert.equal(typeof messages[i], 'string', `Python accepts ${where}`);
    const call =
      c.channels === null
        ? () => tv.design(c.rate, c.settings)
        : () => new tv.Equalizer({ rate: c.rate, channels: c.channels, ...c.settings });
    assert.throws(call, { name: 'RangeError', message: messages[i] }, where);
  });
});

test('wrong types raise TypeError', async () => {
  const tv = await loadPackage();
  const eq = new tv.Equalizer({ rate: 48000, channels: 2 });
  const record = new tv.Record();
  const freed = new tv.Record();
  freed.free();
  const table = [
    [() => tv.design('48000'), 'rate must be a number, not string'],
    [() => tv.design(48000, { lowGian: 3 }), /^unknown option 'lowGian'/],
    [() => tv.design(48000, { lowGain: '3' }), 'lowGain must be a number, not string'],
    [() => tv.design(48000, { order: 2.5 }), 'order must be an integer, not 2.5'],
    [() => tv.design(48000, 6), 'options must be an object, not number'],
    [() => new tv.Equalizer(), 'Equalizer needs options with at least rate'],
    [() => new tv.Equalizer({ rate: 48000, channels: 1.5 }), 'channels must be an integer, not 1.5'],
    [() => eq.process([1, 2]), 'samples must be an Int16Array, a Float32Array or a Float64Array, not Array'],
    [() => eq.process(new Int32Array(2)), /not Int32Array$/],
    [() => eq.process(new Int16Array(2), { out: new Float32Array(2) }), 'out must be a Int16Array like samples, not Float32Array'],
    [() => { eq.lowGain = null; }, 'lowGain must be a number, not null'],
    [() => tv.writebuff(new Uint8Array(4), 1, 1, record, record, 2), 'samples must be an Int16Array, not Uint8Array'],
    [() => tv.writebuff(new Int16Array(4), 1, 1, {}, record, 2), 'left must be a Record, not Object'],
    [() => tv.writebuff(new Int16Array(4), 1, 2, record, null, 2), 'right must be a Record, not null'],
    [() => tv.writebuff(new Int16Array(4), 1, 1, freed, record, 2), 'left has been freed'],
    [() => tv.writebuff(new Int16Array(4), '1', 1, record, record, 2), 'frames must be an integer, not string'],
    [() => tv.reset(record, undefined), 'right must be a Record, not undefined'],
    [() => { record.lowgain = 0.5; }, 'lowgain must be an integer, not 0.5'],
  ];
  for (const [call, message] of table) assert.throws(call, { name: 'TypeError', message }, String(call));
  assert.equal(eq.lowGain, 0);
  record.free();
});

test('numbers past what the module takes are refused, not trapped on', async () => {
  const tv = await loadPackage();
  assert.throws(() => tv.design(48000, { order: 2 ** 40 }), { name: 'RangeError', message: /^order must be 1, 2, 3 or 4/ });
  assert.throws(() => tv.response(tv.design(48000), { rate: 48000, order: 7, frequencies: [100] }), RangeError);
  assert.equal(typeof tv.design(1e12).lowcoef, 'number');
  assert.throws(() => new tv.Equalizer({ rate: 1e12, lowFreq: 1e11 }), RangeError);
});

test('shapes that do not fit raise RangeError; selectors C ignores do nothing', async () => {
  const tv = await loadPackage();
  const eq = new tv.Equalizer({ rate: 48000, channels: 2 });
  assert.throws(() => eq.process(new Int16Array(3)), {
    name: 'RangeError',
    message: 'samples hold 3 values, not a whole number of frames of 2 channels',
  });
  assert.throws(() => eq.process(new Int16Array(4), { out: new Int16Array(6) }), {
    name: 'RangeError',
    message: 'out holds 6 values; samples hold 4',
  });
  const left = new tv.Record();
  const right = new tv.Record();
  tv.reset(left, right);
  const before = [left.words.slice(), right.words.slice()];
  assert.throws(() => tv.writebuff(new Int16Array(5), 3, 2, left, right, 2), {
    name: 'RangeError',
    message: 'samples hold 5 values; 3 frames of 2 channels need 6',
  });
  const x = Int16Array.from({ length: 16 }, (_, i) => 1000 * i);
  for (const [frames, channels, order] of [[0, 1, 2], [-5, 2, 1], [8, 3, 1], [8, 0, 2], [8, 1, 0], [8, 2, 5], [1e12, 1, 5]]) {
    const y = x.slice();
    assert.equal(tv.writebuff(y, frames, channels, left, right, order), 0);
    assert.deepEqual(y, x);
  }
  assert.deepEqual([left.words.slice(), right.words.slice()], before);
  // Mono never reads `right`.
  assert.equal(tv.writebuff(x.slice(), 16, 1, left, 'anything', 2), 0);
  left.free();
  right.free();
});

test('values the module would wrap, a fractional rate and frequencies the design cannot take raise RangeError', async () => {
  const tv = await loadPackage();
  const record = new tv.Record();
  const params = tv.design(48000);
  const at48k = (frequencies) => () => tv.response(params, { rate: 48000, order: 2, frequencies });
  const table = [
    [() => { record.lowgain = 2 ** 31; }, 'lowgain must fit in 32 bits (-2147483648 ... 2147483647); 2147483648 given'],
    [() => { record.sparecoef = -(2 ** 31) - 1; }, /^sparecoef must fit in 32 bits/],
    [() => tv.design(44100.5), 'sample rate must be a whole number of Hz; 44100.5 Hz given'],
    [() => new tv.Equalizer({ rate: 48000.25 }), /^sample rate must be a whole number of Hz/],
    [() => tv.equalize(new Int16Array(4), 22050.5), /^sample rate must be a whole number of Hz/],
    [() => tv.response(params, { rate: 48000.5, order: 2, frequencies: [100] }), /^sample rate must be a whole number/],
    [() => tv.response(params, { rate: -48000, order: 2, frequencies: [100] }), /^sample rate must be positive and finite/],
    [at48k([-1]), 'frequencies must be between 0 and half the sample rate (24000 Hz at 48000 Hz); -1 Hz given'],
    [at48k([100, 0]), /; 0 Hz given$/],
    [at48k([30000]), /; 30000 Hz given$/],
    [at48k([24000]), /; 24000 Hz given$/],
    [at48k([NaN]), /; nan Hz given$/],
    [() => new tv.Equalizer({ rate: 48000, rounding: 'up' }), "rounding must be 'away' or 'even', not 'up'"],
  ];
  for (const [call, message] of table) assert.throws(call, { name: 'RangeError', message }, String(call));
  // What stays accepted: the ends of int32, a whole rate, a frequency just inside.
  record.lowgain = -(2 ** 31);
  record.highgain = 2 ** 31 - 1;
  assert.deepEqual([record.lowgain, record.highgain], [-(2 ** 31), 2 ** 31 - 1]);
  assert.equal(at48k([1e-3, 23999.9])().total.length, 2);
  record.free();
});
