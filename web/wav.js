// WAV in and out the way tolvane-eq does it, so that a file the page
// writes is byte for byte the one the tool writes: a WAV input's own
// chunks (tags, bext, cue points, labels, iXML, ...) copied as they are
// after the audio; for a FLAC input the tags libsndfile writes (its RIFF
// INFO names and limits, its version after a software tag);
// WAVE_FORMAT_EXTENSIBLE kept with its channel mask, and samples of more
// than 16 bits rounded as the tool rounds them. Also the header facts of
// a FLAC file, whose audio the browser decodes.

// The strings tolvane-eq copies, with the RIFF INFO chunk libsndfile
// keeps each in (none for a licence); a WAV gets them in the order its
// input's tags have them.
const kStrings = [
  ['title', 'INAM'],
  ['copyright', 'ICOP'],
  ['software', 'ISFT'],
  ['artist', 'IART'],
  ['comment', 'ICMT'],
  ['date', 'ICRD'],
  ['album', 'IPRD'],
  ['license', null],
  ['tracknumber', 'ITRK'],
  ['genre', 'IGNR'],
];
// What libsndfile, the version tolvane-eq is built with on Debian 12, adds
// to a software tag.
const kLibsndfile = 'libsndfile-1.2.0';
// A software tag is cut to this many bytes (libsndfile formats it into 128).
const kMaxSoftware = 127;
// Data sizes from here up are placeholders, not lengths.
const kPlaceholderSize = 0x7f000000;
// Speakers of the channel mask bits libsndfile knows, lowest first.
const kMaskBits = 18;
// The mask libsndfile writes for a WAVE_FORMAT_EXTENSIBLE file without a
// channel map, by channel count.
const kDefaultMasks = { 1: 0x4, 2: 0x3, 4: 0x33, 6: 0x3f, 8: 0xff };
// What describes the audio or fills space: an output writes its own.
const kStructuralChunks = ['fmt ', 'data', 'fact', 'ds64', 'JUNK', 'junk', 'PAD ', 'FLLR', 'PEAK'];
// The most a copy takes of one file's chunks, in bytes and in chunks.
const kMaxChunkBytes = 256 * 2 ** 20;
const kMaxChunks = 4096;
const kGuidTail = [0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71];

import { id3Size, readId3 } from './id3.js';

const latin1 = (bytes) => String.fromCharCode(...bytes);
const ascii = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));

function fourcc(bytes, at) {
  return latin1(bytes.subarray(at, at + 4));
}

/** The parts (Uint8Arrays) one after the other in one array. */
export function concat(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// The bytes up to the first zero.
function cString(bytes) {
  const end = bytes.indexOf(0);
  return end < 0 ? bytes : bytes.subarray(0, end);
}

function includesBytes(bytes, needle) {
  outer: for (let i = 0; i + needle.length <= bytes.length; ++i) {
    for (let j = 0; j < needle.length; ++j) if (bytes[i + j] !== needle[j]) continue outer;
    return true;
  }
  return false;
}

function startsWithBytes(bytes, prefix) {
  return prefix.length <= bytes.length && prefix.every((b, i) => bytes[i] === b);
}

/** A readable message for a file the page cannot use. */
export class FormatError extends Error {}

function readFormat(body) {
  if (body.length < 16) throw new FormatError('the fmt chunk is too short');
  const v = new DataView(body.buffer, body.byteOffset, body.length);
  const f = { tag: v.getUint16(0, true), channels: v.getUint16(2, true), rate: v.getUint32(4, true) };
  f.blockAlign = v.getUint16(12, true);
  f.bits = v.getUint16(14, true);
  f.extensible = f.tag === 0xfffe;
  f.channelMask = null;
  if (f.extensible) {
    if (body.length < 40) throw new FormatError('the extensible fmt chunk is too short');
    f.channelMask = v.getUint32(20, true);
    const guid = body.subarray(24, 40);
    if (!kGuidTail.every((b, i) => guid[4 + i] === b)) throw new FormatError('the WAV subformat is not PCM or float');
    f.tag = v.getUint16(24, true);
  }
  const pcm = f.tag === 1 && [8, 16, 24, 32].includes(f.bits);
  const float = f.tag === 3 && (f.bits === 32 || f.bits === 64);
  if (!pcm && !float) {
    throw new FormatError(`the page reads 8- to 32-bit PCM and float WAV, not format ${f.tag} with ${f.bits} bits (tolvane-eq reads more)`);
  }
  if (f.channels < 1 || f.rate < 1) throw new FormatError('the file has no channels or no sample rate');
  f.floating = float;
  f.width = f.bits / 8;
  if (f.blockAlign !== f.width * f.channels) throw new FormatError('the fmt chunk’s block size does not match its samples');
  return f;
}

const isFourcc = (id) => [...id].every((c) => c >= ' ' && c <= '~');

// The headers of a RIFF file's chunks, in order ({id, size, at}): a walk
// that is given the 8 bytes at each position it yields, so that the same
// walk reads a file in memory or a Blob piece by piece.
function* chunkWalk(length) {
  const headers = [];
  for (let at = 12; at + 8 <= length; ) {
    const head = yield at;
    const size = new DataView(head.buffer, head.byteOffset, 8).getUint32(4, true);
    headers.push({ id: fourcc(head, 0), size, at });
    at += 8 + size + (size & 1);
  }
  return headers;
}

// Where a WAV file's format, audio and copied chunks are, from its chunk
// headers. The chunks a WAV output of the tool gets as they are: all but
// the audio, its format and padding, in the file's order. Past an id that
// is no four-character code, a data size that is a streaming writer's
// placeholder, or a chunk cut short, nothing is a chunk any more.
function planWav(headers, length) {
  const plan = { format: null, data: null, copies: [] };
  for (const h of headers) {
    if (h.id === 'fmt ' && plan.format === null) plan.format = h;
    else if (h.id === 'data' && plan.data === null) {
      plan.data = { offset: h.at + 8, size: h.size, held: Math.min(h.size, length - h.at - 8) };
    }
  }
  let total = 0;
  for (const { id, size, at } of headers) {
    if (plan.copies.length >= kMaxChunks) break;
    if (!isFourcc(id) || (id === 'data' && size >= kPlaceholderSize)) break;
    if (at + 8 + size > length) break;
    if (!kStructuralChunks.includes(id) && total + size <= kMaxChunkBytes) {
      plan.copies.push({ id, at, size });
      total += size;
    }
  }
  return plan;
}

// The bytes of the fmt chunk a format needs at most.
const kFormatBytes = 64;

// readWav()'s result from the plan and the bodies it names:
// bodyOf(at, size) gives the bytes there (as many as the file holds).
function finishWav(plan, bodyOf) {
  if (plan.format === null) throw new FormatError('the file has no fmt chunk');
  const format = readFormat(bodyOf(plan.format.at + 8, Math.min(plan.format.size, kFormatBytes)));
  const data = plan.data;
  if (data === null) throw new FormatError('the file has no data chunk');
  // A streaming writer that could not seek back leaves a huge size: the
  // data then runs to the end of the file.
  const size = data.size >= kPlaceholderSize ? data.held : data.size;
  if (data.held < size) {
    const [promised, there] = [size, data.held].map((n) => Math.floor(n / format.blockAlign));
    throw new FormatError(`the file is truncated: its header promises ${promised} frames but only ${there} are there`);
  }
  return {
    ...format,
    frames: Math.floor(size / format.blockAlign),
    dataOffset: data.offset,
    chunks: plan.copies.map(({ id, at, size: n }) => ({ id, body: bodyOf(at + 8, n) })),
  };
}

function checkRiff(head) {
  if (head.length < 12 || fourcc(head, 0) !== 'RIFF' || fourcc(head, 8) !== 'WAVE') {
    throw new FormatError('not a WAV file (no RIFF WAVE header)');
  }
}

/**
 * The layout of a WAV file and what it carries: rate, channels, frames,
 * where the samples are and how wide, the channel mask and the chunks an
 * output copies. Throws FormatError with the reason for a file it cannot use.
 */
export function readWav(bytes) {
  checkRiff(bytes);
  const walk = chunkWalk(bytes.length);
  let step = walk.next();
  while (!step.done) step = walk.next(bytes.subarray(step.value, step.value + 8));
  return finishWav(planWav(step.value, bytes.length), (at, n) => bytes.slice(at, at + n));
}

// The bytes a Blob is read by while its chunk headers are walked.
const kWalkWindow = 1 << 16;

/**
 * readWav() for a File or Blob, reading only its headers and the chunks
 * an output copies, not its audio: readSamples() then takes the audio
 * block by block.
 */
export async function readWavBlob(blob) {
  let start = 0;
  let window = new Uint8Array(0);
  const read = async (at, n) => {
    if (at < start || at + n > start + window.length) {
      start = at;
      window = new Uint8Array(await blob.slice(at, at + Math.max(n, kWalkWindow)).arrayBuffer());
    }
    return window.subarray(at - start, at - start + n);
  };
  checkRiff(await read(0, 12));
  const walk = chunkWalk(blob.size);
  let step = walk.next();
  while (!step.done) step = walk.next((await read(step.value, 8)).slice());
  const plan = planWav(step.value, blob.size);
  const bodies = new Map();
  for (const { at, size } of [plan.format ?? { at: 0, size: 0 }, ...plan.copies]) {
    const n = plan.format && at === plan.format.at ? Math.min(size, kFormatBytes) : size;
    bodies.set(at, new Uint8Array(await blob.slice(at + 8, at + 8 + n).arrayBuffer()));
  }
  return finishWav(plan, (at) => bodies.get(at - 8));
}

/** "16-bit", "24-bit", "32-bit float": the precision as tolvane-eq names it. */
export function precisionText(source) {
  if (source.floating) return source.bits > 32 ? '64-bit float' : '32-bit float';
  return `${source.bits}-bit`;
}

// Rounds v (in 16-bit units) to the nearest sample, ties to even, as
// tolvane-eq does for input of more than 16 bits; NaN is 0.
function roundTo16(v, clip) {
  if (Number.isNaN(v)) return 0;
  if (v >= 32767.5) {
    clip.count++;
    return 32767;
  }
  if (v < -32768.5) {
    clip.count++;
    return -32768;
  }
  let r = Math.floor(v);
  const frac = v - r;
  if (frac > 0.5 || (frac === 0.5 && r % 2 !== 0)) r += 1;
  if (r < -32768) {
    clip.count++;
    return -32768;
  }
  return r;
}

/**
 * `frames` frames from `first` of a file readWav() described, as 16-bit
 * samples: 16-bit and 8-bit exactly, wider and float ones rounded to
 * nearest (ties to even); `clip.count` counts the samples clipped.
 */
export function readSamples(bytes, source, first, frames, clip) {
  const count = frames * source.channels;
  const at = source.dataOffset + first * source.blockAlign;
  const v = new DataView(bytes.buffer, bytes.byteOffset + at, count * source.width);
  const out = new Int16Array(count);
  const w = source.width;
  for (let i = 0; i < count; ++i) {
    const o = i * w;
    if (source.floating) {
      out[i] = roundTo16((w === 4 ? v.getFloat32(o, true) : v.getFloat64(o, true)) * 32768, clip);
    } else if (w === 1) {
      out[i] = (v.getUint8(o) - 128) << 8;
    } else if (w === 2) {
      out[i] = v.getInt16(o, true);
    } else if (w === 3) {
      out[i] = roundTo16(((v.getInt8(o + 2) << 16) | (v.getUint8(o + 1) << 8) | v.getUint8(o)) / 256, clip);
    } else {
      out[i] = roundTo16(v.getInt32(o, true) / 65536, clip);
    }
  }
  return out;
}

/**
 * Reads the channels a browser decoded from a FLAC file of `bits` bits
 * back as the integers the file holds, in 16 bits as tolvane-eq takes
 * them (wider samples rounded to nearest, ties to even). Decoders give
 * wide samples as s / 2^(bits - 1), but Chromium gives 16-bit and narrower
 * ones as s / 32768 below zero and s x single(1 / 32767) above it, so which of the two
 * the whole file follows is found first; every sample is checked to map
 * back exactly. Returns read(first, frames, clip) giving interleaved
 * frames; throws FormatError when the samples are not such integers.
 */
export function decodedReader(channels, bits) {
  const all = (test) => channels.every((data) => data.every(test));
  let convert;
  if (bits > 16) {
    if (!all((f) => Number.isInteger(f * 2 ** 31))) throw new FormatError('the browser’s decoder did not give the file’s samples exactly');
    convert = (f, clip) => roundTo16(f * 32768, clip);
  } else if (all((f) => Number.isInteger(f * 32768))) {
    convert = (f) => f * 32768;
  } else {
    // Chromium multiplies by the single-precision 1 / 32767.
    const inverse = Math.fround(1 / 32767);
    const fromPositive = (s) => Math.fround(s * inverse);
    const exact = (f) => (f > 0 ? fromPositive(Math.round(f * 32767)) === f : Number.isInteger(f * 32768));
    if (!all(exact)) throw new FormatError('the browser’s decoder did not give the file’s samples exactly');
    convert = (f) => (f > 0 ? Math.round(f * 32767) : f * 32768);
  }
  const count = channels.length;
  return (first, frames, clip) => {
    const out = new Int16Array(frames * count);
    channels.forEach((data, c) => {
      for (let i = 0; i < frames; ++i) out[i * count + c] = convert(data[first + i], clip);
    });
    return out;
  };
}

// The software tag as libsndfile writes it: its name and version added
// unless the tag names libsndfile already, cut to 127 bytes.
function softwareTag(text) {
  const name = ascii('libsndfile');
  const full = includesBytes(text, name) ? text : concat([text, ascii(` (${kLibsndfile})`)]);
  return full.subarray(0, kMaxSoftware);
}

// The channel mask libsndfile writes: the input's first `channels` known
// speaker bits as tolvane-eq maps them, or its default when they are not
// exactly that many (the map is then lost).
function outputMask(inputMask, channels) {
  let mask = 0;
  let found = 0;
  for (let bit = 0; bit < kMaskBits && found < channels; ++bit) {
    if ((inputMask >>> bit) & 1) {
      mask |= 1 << bit;
      ++found;
    }
  }
  if (found === channels) return { mask: mask >>> 0, kept: true };
  return { mask: kDefaultMasks[channels] ?? 0, kept: false };
}

/**
 * What tolvane-eq writes for an input's layout and tags: WAVE_FORMAT_
 * EXTENSIBLE or not, the channel mask, a WAV's chunks as they are or else
 * the strings as libsndfile stores them, and the names
 * of what the output cannot hold (as the tool's warning lists them).
 */
export function outputLayout(source) {
  const out = { rate: source.rate, channels: source.channels, extensible: source.extensible, lost: [] };
  out.strings = [];
  // A WAV's own chunks carry its strings and bext chunk as they are.
  out.chunks = source.chunks ?? [];
  if (source.chunks) {
    addChannelMask(out, source);
    return out;
  }
  for (const [name, text] of source.strings) {
    const chunk = kStrings.find(([n]) => n === name)[1];
    if (chunk === null) {
      out.lost.push(name === 'tracknumber' ? 'track number' : name);
      continue;
    }
    const written = name === 'software' ? softwareTag(text) : text;
    if (name === 'software' && !startsWithBytes(written, text)) out.lost.push('software');
    out.strings.push([chunk, written]);
  }
  addChannelMask(out, source);
  out.lost.push(...(source.lostTags ?? []));
  return out;
}

function addChannelMask(out, source) {
  if (!source.extensible) return;
  const { mask, kept } = outputMask(source.channelMask, source.channels);
  out.channelMask = mask;
  if (!kept) out.lost.push('channel map');
}

function chunkBytes(id, body) {
  const head = new Uint8Array(8);
  head.set(ascii(id));
  new DataView(head.buffer).setUint32(4, body.length, true);
  return body.length & 1 ? concat([head, body, new Uint8Array(1)]) : concat([head, body]);
}

// A string as libsndfile writes it: zero-terminated, padded to an even size.
function infoChunk(id, text) {
  const body = new Uint8Array(text.length + (text.length & 1 ? 1 : 2));
  body.set(text);
  return chunkBytes(id, body);
}

/** The 16-bit WAV file tolvane-eq writes for `layout` (outputLayout()) and the samples. */
export function writeWav(layout, samples) {
  const frames = samples.length / layout.channels;
  const data = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  return concat([wavHead(layout, frames), data, wavTail(layout)]);
}

/**
 * The bytes of that file before its samples, for `frames` frames: the
 * samples (16-bit, little-endian, interleaved) and wavTail() follow.
 */
export function wavHead(layout, frames) {
  const { rate, channels } = layout;
  const align = 2 * channels;
  const fmt = new Uint8Array(layout.extensible ? 40 : 16);
  const f = new DataView(fmt.buffer);
  f.setUint16(0, layout.extensible ? 0xfffe : 1, true);
  f.setUint16(2, channels, true);
  f.setUint32(4, rate, true);
  f.setUint32(8, rate * align, true);
  f.setUint16(12, align, true);
  f.setUint16(14, 16, true);
  const parts = [];
  if (layout.extensible) {
    f.setUint16(16, 22, true);
    f.setUint16(18, 16, true);
    f.setUint32(20, layout.channelMask, true);
    fmt.set([0x01, 0x00, 0x00, 0x00, ...kGuidTail], 24);
  }
  parts.push(chunkBytes('fmt ', fmt));
  if (layout.extensible) {
    const fact = new Uint8Array(4);
    new DataView(fact.buffer).setUint32(0, frames, true);
    parts.push(chunkBytes('fact', fact));
  }
  if (layout.strings.length > 0) {
    parts.push(chunkBytes('LIST', concat([ascii('INFO'), ...layout.strings.map(([id, text]) => infoChunk(id, text))])));
  }
  const dataBytes = frames * align;
  const dataHead = chunkBytes('data', new Uint8Array(0));
  new DataView(dataHead.buffer).setUint32(4, dataBytes, true);
  parts.push(dataHead);
  const riffSize = 4 + parts.reduce((n, p) => n + p.length, 0) + dataBytes + wavTail(layout).length;
  const head = new Uint8Array(8);
  head.set(ascii('RIFF'));
  new DataView(head.buffer).setUint32(4, riffSize, true);
  return concat([head, ascii('WAVE'), ...parts]);
}

/** The bytes of that file after its samples: the input's chunks. */
export function wavTail(layout) {
  return concat(layout.chunks.map((c) => chunkBytes(c.id, c.body)));
}

// FLAC's channel order for 1 to 8 channels, as WAVE_FORMAT_EXTENSIBLE masks.
const kFlacOrder = [0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3f, 0x70f, 0x63f];

/**
 * What a file is by its first bytes: 'wav', 'flac', or null with the
 * FormatError saying what it is instead when that is known.
 */
export function kindOf(bytes) {
  return kindAfterTag(bytes, bytes.subarray(id3Size(bytes)));
}

/** kindOf() for a File or Blob, reading only its first bytes. */
export async function kindOfBlob(blob) {
  const head = new Uint8Array(await blob.slice(0, 16).arrayBuffer());
  const skip = id3Size(head);
  return kindAfterTag(head, skip ? new Uint8Array(await blob.slice(skip, skip + 4).arrayBuffer()) : head);
}

// `head`: the file's first bytes; `audio`: those after an ID3v2 tag.
function kindAfterTag(head, audio) {
  if (latin1(head.subarray(0, 4)) === 'RIFF') return 'wav';
  if (fourcc(audio, 0) === 'fLaC') return 'flac';
  // An MPEG audio frame starts with eleven set bits.
  if (audio.length >= 2 && audio[0] === 0xff && (audio[1] & 0xe0) === 0xe0) {
    throw new FormatError('an MP3 file: the page reads WAV and FLAC only (tolvane-eq reads MP3)');
  }
  if (fourcc(audio, 0) === 'OggS') {
    throw new FormatError('an Ogg file: the page reads WAV and FLAC only (tolvane-eq reads Ogg)');
  }
  throw new FormatError('not a WAV or FLAC file');
}

/**
 * The header facts of a FLAC file (rate, channels, bits, frames) and its
 * tags as tolvane-eq takes them: its Vorbis comments, then the fields of
 * an ID3v2 tag in front that they lack; the strings are the first
 * non-empty value of each, in that order. `lostTags` names what else
 * they hold (as the tool's warning names it), `notCopied` the frames of
 * the ID3v2 tag no field holds.
 */
export function readFlac(file) {
  const skip = id3Size(file);
  const id3 = skip ? readId3(file.subarray(0, skip)) : { fields: [], pictures: 0, unmapped: [] };
  const bytes = file.subarray(skip);
  if (bytes.length < 8 || fourcc(bytes, 0) !== 'fLaC') throw new FormatError('not a FLAC file (no fLaC marker)');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const info = { extensible: false };
  const comments = [];
  const blocks = [];
  for (let at = 4, last = false; !last && at + 4 <= bytes.length; ) {
    const header = view.getUint32(at, false);
    last = (header >>> 31) !== 0;
    const type = (header >>> 24) & 0x7f;
    const size = header & 0xffffff;
    const body = bytes.subarray(at + 4, at + 4 + size);
    if (type === 0 && body.length >= 18) {
      const b = new DataView(body.buffer, body.byteOffset, body.length);
      info.rate = (b.getUint32(10, false) >>> 12) & 0xfffff;
      info.channels = ((b.getUint8(12) >> 1) & 7) + 1;
      info.bits = (((b.getUint8(12) & 1) << 4) | (b.getUint8(13) >> 4)) + 1;
      info.frames = (b.getUint8(13) & 0x0f) * 2 ** 32 + b.getUint32(14, false);
    } else if (type === 4) {
      readComments(body, comments);
    } else if (type !== 0 && type !== 3) {
      blocks.push(type);
    }
    at += 4 + size;
  }
  if (!info.rate) throw new FormatError('the FLAC file has no stream information');
  const mask = comments.find(([name]) => name === 'WAVEFORMATEXTENSIBLE_CHANNEL_MASK');
  const tags = comments.filter(([name]) => name !== 'WAVEFORMATEXTENSIBLE_CHANNEL_MASK');
  const utf8 = new TextEncoder();
  const commented = new Set(tags.map(([name]) => name));
  for (const [name, value] of id3.fields) {
    if (!commented.has(name)) tags.push([name, utf8.encode(value)]);
  }
  Object.assign(info, heldStrings(tags, id3.pictures + blocks.filter((t) => t === 6).length, blocks));
  info.notCopied = id3.unmapped.map((u) => `the ${u} of its ID3v2 tag`);
  info.floating = false;
  info.endsWhole = flacEndsWhole(bytes);
  // More than two channels: the speakers of a WAVEFORMATEXTENSIBLE_CHANNEL_MASK
  // tag or of FLAC's order, written as the tool writes them when they name
  // as many speakers as there are channels.
  if (info.channels > 2) {
    const { mask: written, kept } = outputMask(mask ? parseMask(latin1(cString(mask[1]))) : kFlacOrder[info.channels], info.channels);
    if (kept) Object.assign(info, { extensible: true, channelMask: written });
  }
  return info;
}

// The string each field names (ENCODER is the software), or null.
function stringOf(field) {
  const name = field === 'ENCODER' ? 'software' : field.toLowerCase();
  return kStrings.some(([n]) => n === name) ? name : null;
}

// "artist", then "artist #2" for a second one.
function namer() {
  const seen = new Map();
  return (name) => {
    const n = (seen.get(name) ?? 0) + 1;
    seen.set(name, n);
    return n === 1 ? name : `${name} #${n}`;
  };
}

// The strings a WAV gets from `tags` ([NAME, bytes] in order): the first
// non-empty value of each, in the order they come; and the names of the
// rest, of the pictures and of the blocks no WAV holds.
function heldStrings(tags, pictures, blocks) {
  const strings = new Map();
  const lostTags = [];
  const name = namer();
  for (const [field, value] of tags) {
    const string = stringOf(field);
    const named = name(string === 'tracknumber' ? 'track number' : (string ?? field.toLowerCase()));
    if (string && value.length > 0 && !strings.has(string)) strings.set(string, cString(value).slice());
    else lostTags.push(named);
  }
  for (let i = 0; i < pictures; ++i) lostTags.push(name('picture'));
  for (const type of blocks) {
    if (type === 6 || type === 1) continue;
    lostTags.push(name(type === 5 ? 'cuesheet' : type === 2 ? 'application block' : 'FLAC block'));
  }
  return { strings, lostTags };
}

// A mask as strtoul(text, 0) reads it: hex after 0x, octal after 0, else
// decimal, up to the first character that is not a digit.
function parseMask(text) {
  const t = text.trim();
  const [base, digits] = /^0x/i.test(t) ? [16, t.slice(2)] : t.startsWith('0') ? [8, t] : [10, t];
  const value = parseInt(digits, base);
  return Number.isNaN(value) ? 0 : value >>> 0;
}

const kCrc16 = Uint16Array.from({ length: 256 }, (_, n) => {
  let c = n << 8;
  for (let k = 0; k < 8; ++k) c = c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1;
  return c & 0xffff;
});

// The bytes a frame search looks back over from the end of a FLAC file.
const kLastFrameSearch = 1 << 20;

// Whether a FLAC file ends with a whole frame: a frame sync code from
// which the CRC-16 up to the file's last two bytes is those two bytes.
// A file whose decode comes out short although it ends so is damaged
// inside rather than cut.
function flacEndsWhole(bytes) {
  const end = bytes.length - 2;
  if (end < 2) return false;
  const stored = (bytes[end] << 8) | bytes[end + 1];
  for (let at = end - 2; at >= Math.max(0, end - kLastFrameSearch); --at) {
    if (bytes[at] !== 0xff || (bytes[at + 1] & 0xfe) !== 0xf8) continue;
    let crc = 0;
    for (let i = at; i < end; ++i) crc = ((crc << 8) & 0xffff) ^ kCrc16[(crc >> 8) ^ bytes[i]];
    if (crc === stored) return true;
  }
  return false;
}

/**
 * Checks that a decode holds every frame a FLAC file's stream information
 * promises (0 there: not known; readFlac() gives info) and throws FormatError in the tool's words
 * when it does not: the file cut short, or damaged inside.
 */
export function checkDecodedLength(info, decodedFrames) {
  if (info.frames === 0 || decodedFrames >= info.frames) return;
  if (info.endsWhole) {
    throw new FormatError(`cannot decode: the audio is damaged: ${decodedFrames} of the ${info.frames} frames its header promises could be decoded`);
  }
  throw new FormatError(`the file is truncated: its header promises ${info.frames} frames but only ${decodedFrames} are there`);
}

// The comments of a Vorbis comment block as [NAME, value bytes], in order.
function readComments(body, comments) {
  const v = new DataView(body.buffer, body.byteOffset, body.length);
  if (body.length < 4) return;
  let at = 4 + v.getUint32(0, true);
  const count = at + 4 <= body.length ? v.getUint32(at, true) : 0;
  at += 4;
  for (let i = 0; i < count && at + 4 <= body.length; ++i) {
    const length = v.getUint32(at, true);
    const entry = body.subarray(at + 4, at + 4 + length);
    at += 4 + length;
    const eq = entry.indexOf(0x3d);
    if (eq <= 0) continue;
    comments.push([latin1(entry.subarray(0, eq)).replace(/[a-z]/g, (c) => c.toUpperCase()), entry.subarray(eq + 1)]);
  }
}
