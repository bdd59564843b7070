// One file equalized into a 16-bit WAV as `tolvane-eq [settings] INPUT
// OUTPUT.wav` does it: the settings fitted to the file's rate, the samples
// in 16 bits, the output lagging by order - 1 frames trimmed at the start
// and flushed at the end (so it is aligned with the input and as long),
// the tags and layout carried over, and the tool's notes and warnings.
import { checkDecodedLength, concat, decodedReader, outputLayout, precisionText, readSamples, readWav, wavHead, wavTail } from './wav.js';

const kBlockFrames = 65536;

/** What the page takes from the settings form. */
export const kSettingNames = ['lowFreq', 'highFreq', 'lowGain', 'midGain', 'highGain', 'order'];

/**
 * The source's layout, tags and length: `input` is {kind: 'wav', bytes},
 * {kind: 'wav', source (readWavBlob()), read(first, frames, clip)} or
 * {kind: 'decoded', info (readFlac()), channels (Float32Array each)}. A decode shorter than the file's header promises
 * is refused, as the tool refuses it.
 */
export function describe(input) {
  if (input.kind === 'wav') return input.source ?? readWav(input.bytes);
  const frames = input.channels[0]?.length ?? 0;
  checkDecodedLength(input.info, frames);
  return { ...input.info, channels: input.channels.length, frames };
}

/**
 * Equalizes `input` with `settings` (the Equalizer options, without rate
 * and channels). Returns {wav, messages, params}; calls onProgress with
 * the fraction done. With onPart the file is handed to it in parts as it
 * is made (Uint8Arrays, each its own buffer) and `wav` is null, so that
 * a long file is never whole in memory. Throws RangeError for settings the
 * rate cannot take.
 */
export function render(tv, name, input, settings, onProgress = () => {}, onPart = null) {
  const source = describe(input);
  const messages = [];
  const eq = new tv.Equalizer({ ...settings, rate: source.rate, channels: source.channels });
  if (eq.note) messages.push(`${name}: ${eq.note}`);
  if (eq.levels && !eq.levels.ok) {
    const miss = Math.max(...eq.levels.reached.map((r, i) => Math.abs(r - eq.levels.targets[i])));
    messages.push(`warning: no band gains put the total at these levels; the closest miss by up to ${miss.toFixed(2)} dB`);
  }
  if (source.floating || source.bits > 16) {
    messages.push(`${name}: ${precisionText(source)} samples equalized at 16-bit precision (rounded to nearest)`);
  }
  const channels = source.channels;
  const frames = source.frames;
  const layout = outputLayout(source);
  const parts = [];
  const give = onPart ?? ((part) => parts.push(part));
  give(wavHead(layout, frames));
  const converting = { count: 0 };
  let atClamp = 0;
  let skip = eq.latency;
  const emit = (block) => {
    for (const v of block) atClamp += v === 32700 || v === -32700 ? 1 : 0;
    const drop = Math.min(skip, block.length / channels);
    skip -= drop;
    const kept = block.slice(drop * channels);
    if (kept.length > 0) give(new Uint8Array(kept.buffer));
  };
  const read =
    input.read ??
    (input.kind === 'wav'
      ? (first, n, clip) => readSamples(input.bytes, source, first, n, clip)
      : decodedReader(input.channels, source.bits));
  for (let first = 0; first < frames; first += kBlockFrames) {
    const n = Math.min(kBlockFrames, frames - first);
    const block = read(first, n, converting);
    emit(eq.process(block, { out: block }));
    onProgress((first + n) / frames);
  }
  emit(eq.flush());
  give(wavTail(layout));
  for (const note of source.notCopied ?? []) messages.push(`${name}: ${note}; not copied`);
  if (layout.lost.length > 0) {
    messages.push(`warning: the output cannot hold the input’s ${layout.lost.join(', ')}; not copied`);
  }
  const clipped = converting.count + atClamp;
  if (clipped > 0) {
    const parts = [];
    if (converting.count) parts.push(`${converting.count} converting to 16 bits`);
    if (atClamp) parts.push(`${atClamp} at the equalizer’s ±32700 limit`);
    messages.push(`warning: ${name}: ${clipped} ${clipped === 1 ? 'sample' : 'samples'} clipped (${parts.join(', ')}); lower the gains or the input level`);
  }
  if (frames === 0) messages.push(`${name}: the input holds no audio`);
  const wav = onPart ? null : concat(parts);
  return { wav, messages, params: eq.params, settings: settingsOf(eq) };
}

function settingsOf(eq) {
  return Object.fromEntries(kSettingNames.map((k) => [k, eq[k]]));
}
