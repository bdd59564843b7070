// Settings to record values as the C design library gives them, through
// tolvane-eq --print-params: every order, low rates whose default
// crossovers move (with the same note), solved total levels, and settings
// that cannot work (the same message).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadPackage, runTolvaneEq } from './support.mjs';

const kFlags = { lowFreq: '--low-freq', highFreq: '--high-freq', lowGain: '--low-gain', midGain: '--mid-gain', highGain: '--high-gain', order: '--order' };

const cases = [
  { rate: 44100, settings: {} },
  { rate: 48000, settings: { lowGain: 6, midGain: -6, highGain: 3 } },
  { rate: 96000, settings: { lowFreq: 300, highFreq: 12000, lowGain: -12.5, highGain: 9, order: 4 } },
  { rate: 22050, settings: { lowFreq: 120, highFreq: 2500, midGain: 4, order: 1 } },
  { rate: 192000, settings: { highFreq: 40000, highGain: -24, order: 3 } },
  { rate: 48000, settings: { lowGain: 86, midGain: -200 } },
  // Defaults the rate cannot carry move below half of it.
  { rate: 8000, settings: { lowGain: 3 } },
  { rate: 1000, settings: { order: 3 } },
  { rate: 8000, settings: { lowFreq: 2000 } },
  // The gains as levels of the total response.
  { rate: 48000, settings: { lowGain: 6, highGain: 3 }, totalLevels: true },
  { rate: 44100, settings: { lowGain: -6, midGain: 4, highGain: -2, order: 4 }, totalLevels: true },
  { rate: 8000, settings: { lowGain: 6 }, totalLevels: true },
  { rate: 48000, settings: { lowGain: 24, midGain: -24, highGain: 24, lowFreq: 1000, highFreq: 1100 }, totalLevels: true },
  // Settings that cannot work.
  { rate: 48000, settings: { lowFreq: 30000 } },
  { rate: 48000, settings: { highFreq: 24000 } },
  { rate: 48000, settings: { lowFreq: 6000 } },
  { rate: 44100, settings: { lowFreq: 3000, highFreq: 2000 } },
  { rate: 8000, settings: { highFreq: 5000 } },
];

function cliArgs(c) {
  const args = ['--print-params', '--rate', String(c.rate)];
  for (const [name, value] of Object.entries(c.settings)) args.push(`${kFlags[name]}=${value}`);
  if (c.totalLevels) args.push('--total-levels');
  return args;
}

function parseParams(stdout) {
  const p = {};
  for (const m of stdout.matchAll(/^(\w+)=(-?\d+)$/gm)) p[m[1]] = Number(m[2]);
  return p;
}

test('design, solveLevels and Equalizer give tolvane-eq’s record values, notes and errors', async () => {
  const tv = await loadPackage();
  for (const c of cases) {
    const where = JSON.stringify(c);
    const cli = runTolvaneEq(cliArgs(c));
    const cliMessages = cli.stderr.split('\n').filter(Boolean).map((l) => l.replace(/^tolvane-eq: /, ''));
    const options = { rate: c.rate, totalLevels: Boolean(c.totalLevels), ...c.settings };
    if (cli.status !== 0) {
      assert.equal(cli.status, 1, where);
      assert.throws(() => tv.design(c.rate, c.settings), { name: 'RangeError', message: cliMessages[0] }, where);
      assert.throws(() => new tv.Equalizer(options), { name: 'RangeError', message: cliMessages[0] }, where);
      continue;
    }
    const want = parseParams(cli.stdout);
    const eq = new tv.Equalizer(options);
    // Levels that cannot all be reached have no exact answer: the closest
    // gains the solver finds depend on the last bits of the math library's
    // results (musl here, glibc natively), so only that they are missed is
    // the same.
    const unreachable = cli.stdout.includes('cannot all be reached');
    if (unreachable) {
      assert.equal(eq.levels.ok, false, where);
      continue;
    }
    assert.deepEqual({ ...eq.params }, want, where);
    assert.equal(eq.note, cliMessages.find((m) => m.startsWith('default crossovers')) ?? '', where);
    if (c.totalLevels) {
      const solved = tv.solveLevels(c.rate, c.settings);
      assert.deepEqual({ ...solved.params }, want, where);
      assert.ok(solved.ok, where);
      for (const [i, band] of ['low', 'mid', 'high'].entries()) {
        const line = cli.stdout.match(new RegExp(`#\\s+${band}\\s+([\\d.]+) Hz`));
        assert.equal(solved.frequencies[i].toFixed(1), line[1], where);
      }
    } else {
      assert.deepEqual({ ...tv.design(c.rate, c.settings) }, want, where);
    }
  }
});

test('a setting changed on an Equalizer is designed like a new one, and a bad one changes nothing', async () => {
  const tv = await loadPackage();
  const eq = new tv.Equalizer({ rate: 8000, channels: 2 });
  eq.lowGain = 6;
  eq.order = 4;
  assert.deepEqual({ ...eq.params }, { ...tv.design(8000, { lowGain: 6, order: 4 }) });
  assert.equal(eq.highFreq, 3920);
  assert.throws(() => {
    eq.lowFreq = 3950;
  }, { name: 'RangeError', message: 'low frequency must be below high frequency (3950 Hz and 3920 Hz given)' });
  assert.equal(eq.lowFreq, 880);
  assert.equal(eq.latency, 3);
});
