// The conformance table (tests/conformance) for the JavaScript doors: the
// corpus and tolvane-eq's results, made by the ctest fixture in
// $TOLVANE_CONFORMANCE_DIR, and what the runners share.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export const conformanceDir = process.env.TOLVANE_CONFORMANCE_DIR;
export const corpusDir = join(conformanceDir, 'corpus');
export const toolDir = join(conformanceDir, 'tool');
export const table = JSON.parse(readFileSync(join(toolDir, 'table.json'), 'utf8'));
export const reference = JSON.parse(readFileSync(join(toolDir, 'reference.json'), 'utf8'));

/** The rows a door runs, with what it must do: { row, how, tool }. */
export function rowsFor(door) {
  return table.map((row) => ({ row, how: row.doors[door], tool: reference[row.name] }));
}

/** A row's settings as the package names them ("5k" is 5000). */
export function jsSettings(settings) {
  const out = {};
  for (const [name, value] of Object.entries(settings)) {
    const key = name.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
    out[key] = typeof value === 'string' && /k$/.test(value) ? Number(value.slice(0, -1)) * 1000 : value;
  }
  return out;
}

/** A 16-bit PCM WAV's rate, channels and samples (the data chunk), as a
 * caller of the package reads a file for it; null for anything else. */
export function readPcm16Wav(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (bytes.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return null;
  let format = null;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (tag(at) === 'fmt ') {
      format = { code: view.getUint16(body, true), channels: view.getUint16(body + 2, true), rate: view.getUint32(body + 4, true), bits: view.getUint16(body + 14, true) };
      if (format.code === 0xfffe) format.code = view.getUint16(body + 24, true);
    } else if (tag(at) === 'data') {
      if (!format || format.code !== 1 || format.bits !== 16 || body + size > bytes.length) return null;
      const samples = new Int16Array(size / 2);
      for (let i = 0; i < samples.length; ++i) samples[i] = view.getInt16(body + 2 * i, true);
      return { rate: format.rate, channels: format.channels, samples };
    }
    at = body + size + (size & 1);
  }
  return null;
}

/** Runs a row's check; a pending row (a known fault being fixed) must fail
 * it, so that the fix shows as a row to flip. */
export async function check(how, run) {
  if (!how.pending) return run();
  let failed = false;
  try {
    await run();
  } catch (e) {
    console.log(`pending="${how.pending}": ${e.message.split('\n')[0]}`);
    failed = true;
  }
  if (!failed) throw new Error(`passes, but the table still marks it pending="${how.pending}"`);
}
