// WAV files for the tests, chunk by chunk.
import { pinkNoise } from './support.mjs';

// A RIFF file from chunks, each [id, bytes].
export const enc = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));
export function join8(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
export function chunk(id, body) {
  const head = new Uint8Array(8);
  head.set(enc(id));
  new DataView(head.buffer).setUint32(4, body.length, true);
  return join8([head, body, new Uint8Array(body.length & 1)]);
}
export function riff(chunks) {
  return chunk('RIFF', join8([enc('WAVE'), ...chunks])).subarray(0);
}
export function fmt({ channels, rate, tag = 1, bits = 16, mask = null }) {
  const width = bits / 8;
  const b = new Uint8Array(mask === null ? 16 : 40);
  const v = new DataView(b.buffer);
  v.setUint16(0, mask === null ? tag : 0xfffe, true);
  v.setUint16(2, channels, true);
  v.setUint32(4, rate, true);
  v.setUint32(8, rate * width * channels, true);
  v.setUint16(12, width * channels, true);
  v.setUint16(14, bits, true);
  if (mask !== null) {
    v.setUint16(16, 22, true);
    v.setUint16(18, bits, true);
    v.setUint32(20, mask, true);
    b.set([tag, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71], 24);
  }
  return chunk('fmt ', b);
}
export function info(items) {
  return chunk('LIST', join8([enc('INFO'), ...items.map(([id, text]) => chunk(id, typeof text === 'string' ? enc(text) : text))]));
}
export function bext(history) {
  const b = new Uint8Array(602);
  b.set(enc('a description'));
  b.set(enc('the originator'), 256);
  b.set(enc('2024-05-0612:00:00'), 320);
  new DataView(b.buffer).setUint32(338, 48000 * 60, true);
  new DataView(b.buffer).setUint16(346, 1, true);
  b.fill(0x5a, 348, 412);
  new DataView(b.buffer).setInt16(412, -2300, true);
  b.fill(0x33, 422, 602);
  return chunk('bext', join8([b, enc(history)]));
}
// Samples of a given width from pink noise, with a few extremes.
export function data(channels, frames, bits = 16, seed = 1, float = false) {
  const pcm = pinkNoise(channels * frames, seed, 24000);
  const width = bits / 8;
  const out = new Uint8Array(pcm.length * width);
  const v = new DataView(out.buffer);
  pcm.forEach((s, i) => {
    const loud = i % 997 === 5;
    if (float && bits === 32) v.setFloat32(4 * i, loud ? [1.5, -2, NaN][i % 3] : s / 32768 + 1e-7 * (i % 5), true);
    else if (float) v.setFloat64(8 * i, loud ? -1.25 : s / 32768 + 3e-9 * (i % 7), true);
    else if (bits === 8) v.setUint8(i, (s >> 8) + 128);
    else if (bits === 16) v.setInt16(2 * i, loud ? 32767 : s, true);
    else if (bits === 24) {
      const x = loud ? 8388607 : s * 256 + ((i * 37) % 256) - 128;
      v.setUint8(3 * i, x & 0xff);
      v.setUint8(3 * i + 1, (x >> 8) & 0xff);
      v.setInt8(3 * i + 2, x >> 16);
    } else v.setInt32(4 * i, loud ? -2147483648 : s * 65536 + i * 4099, true);
  });
  return chunk('data', out);
}

