// The conformance table through the npm package: every row it takes (16-bit
// PCM WAV, read here as a caller reads a file for it) gives the samples of
// tolvane-eq's output, or is refused where the tool refuses its settings.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { check, corpusDir, jsSettings, readPcm16Wav, rowsFor, toolDir } from './conformance.mjs';
import { loadPackage } from './support.mjs';

const tv = await loadPackage();

function npmDoor(row, tool) {
  const input = readPcm16Wav(readFileSync(join(corpusDir, row.name)));
  assert.ok(input, `${row.name}: not a 16-bit PCM WAV`);
  let got;
  try {
    got = tv.equalize(input.samples, input.rate, { channels: input.channels, ...jsSettings(row.settings) });
  } catch (e) {
    assert.equal(tool.output, null, `${row.name}: refused (${e.message}) where the tool wrote an output`);
    return;
  }
  assert.notEqual(tool.output, null, `${row.name}: equalized where the tool refused: ${tool.lines.at(-1)}`);
  const want = readPcm16Wav(readFileSync(join(toolDir, tool.output)));
  assert.deepEqual([input.rate, input.channels], [want.rate, want.channels]);
  assert.ok(Buffer.from(got.buffer).equals(Buffer.from(want.samples.buffer)), `${row.name}: other samples than the tool's`);
}

for (const { row, how, tool } of rowsFor('npm')) {
  if (how.notRead !== undefined) continue; // the package reads no file: nothing of its own to refuse
  test(`npm: ${row.name}${how.pending ? ` (pending: ${how.pending})` : ''}`, () => check(how, () => npmDoor(row, tool)));
}
