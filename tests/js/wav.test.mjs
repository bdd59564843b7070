// The page's rendering (web/render.js, web/wav.js) against tolvane-eq: for
// each input the WAV the page would offer for download is byte for byte
// the file `tolvane-eq [settings] INPUT OUTPUT.wav` writes.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { loadPackage, runTolvaneEq, scratchDir } from './support.mjs';
import { bext, chunk, data, enc, fmt, info, join8, riff } from './wav_fixtures.mjs';

const webDir = process.env.TOLVANE_WEB_DIR;
const { render } = await import(pathToFileURL(join(webDir, 'render.js')).href);
const { FormatError, outputLayout, readFlac, readSamples, readWav, readWavBlob, wavHead } = await import(pathToFileURL(join(webDir, 'wav.js')).href);

const kFlags = { lowFreq: '--low-freq', highFreq: '--high-freq', lowGain: '--low-gain', midGain: '--mid-gain', highGain: '--high-gain', order: '--order' };

const tags = [['INAM', 'A title\0'], ['IART', 'Someone else\0'], ['ISFT', 'Recorder 2\0'], ['ICMT', 'odd length\0'], ['ICRD', '2024\0'], ['IGNR', 'Speech\0'], ['IPRD', 'caf\xe9\0'], ['ITRK', '7\0'], ['ICOP', '(c) nobody\0'], ['IKEY', 'not copied\0']];

const cases = [
  { name: 'stereo', file: riff([fmt({ channels: 2, rate: 44100 }), data(2, 30000)]), settings: { lowFreq: 300, highFreq: 4000, lowGain: 6, midGain: -3, highGain: 2 } },
  { name: 'mono 8 kHz, moved default', file: riff([fmt({ channels: 1, rate: 8000 }), data(1, 9000)]), settings: { lowGain: 4, order: 4 } },
  { name: 'tags', file: riff([fmt({ channels: 2, rate: 48000 }), chunk('JUNK', new Uint8Array(27)), info(tags), data(2, 3000), chunk('cue ', new Uint8Array(4))]), settings: { highGain: -6, order: 3 } },
  { name: 'tags after the data', file: riff([fmt({ channels: 1, rate: 48000 }), data(1, 500), info([['INAM', 'late\0'], ['INAM', 'later\0'], ['ISFT', 'libsndfile\0']])]), settings: {} },
  { name: 'long software tag', file: riff([fmt({ channels: 1, rate: 22050 }), info([['ISFT', 'S'.repeat(200)], ['ICMT', 'c'.repeat(2046)], ['IART', 'a'.repeat(2045)], ['IGNR', 'g'.repeat(2047)]]), data(1, 100)]), settings: {} },
  { name: 'labels, iXML, a chunk cut short', file: riff([fmt({ channels: 1, rate: 44100 }), chunk('iXML', enc('<BWFXML>odd</BWFXML>1')), data(1, 700), chunk('LIST', join8([enc('adtl'), chunk('labl', enc('\x01\0\0\0Verse\0'))])), chunk('smpl', new Uint8Array(36)).subarray(0, 30)]), settings: { lowGain: 2 } },
  { name: 'bext', file: riff([fmt({ channels: 2, rate: 48000 }), bext('A=PCM,F=48000\nT=first\r'), info([['INAM', 'with bext\0']]), data(2, 2000)]), settings: { midGain: 5 } },
  { name: 'extensible stereo', file: riff([fmt({ channels: 2, rate: 48000, mask: 0x3 }), data(2, 2000)]), settings: { lowGain: -6 } },
  { name: 'extensible 5.1', file: riff([fmt({ channels: 6, rate: 48000, mask: 0x3f }), info([['INAM', '5.1\0']]), data(6, 2000)]), settings: { lowGain: 3, order: 1 } },
  { name: 'extensible, no mask', file: riff([fmt({ channels: 4, rate: 44100, mask: 0 }), data(4, 1000)]), settings: {}, lost: 'channel map' },
  { name: 'extensible 3 channels, 2 speakers', file: riff([fmt({ channels: 3, rate: 44100, mask: 0x3 }), data(3, 1000)]), settings: {}, lost: 'channel map' },
  { name: '6 channels', file: riff([fmt({ channels: 6, rate: 96000 }), data(6, 3000)]), settings: { highGain: 9, order: 3 } },
  { name: '24-bit', file: riff([fmt({ channels: 2, rate: 48000, bits: 24 }), data(2, 5000, 24)]), settings: { lowGain: 2 } },
  { name: '32-bit', file: riff([fmt({ channels: 1, rate: 48000, bits: 32 }), data(1, 5000, 32)]), settings: { order: 2 } },
  { name: '8-bit', file: riff([fmt({ channels: 1, rate: 11025, bits: 8 }), data(1, 3000, 8)]), settings: { lowFreq: 200, highFreq: 3000 } },
  { name: 'float', file: riff([fmt({ channels: 2, rate: 44100, tag: 3, bits: 32 }), data(2, 4000, 32, 2, true)]), settings: { highGain: 3 } },
  { name: 'double, extensible', file: riff([fmt({ channels: 1, rate: 44100, tag: 3, bits: 64, mask: 0x4 }), data(1, 4000, 64, 3, true)]), settings: {} },
  { name: 'loud, clipped at the limit', file: riff([fmt({ channels: 2, rate: 44100 }), data(2, 4000)]), settings: { lowGain: 12, midGain: 12, highGain: 12 } },
  { name: 'shorter than the delay', file: riff([fmt({ channels: 2, rate: 44100 }), data(2, 2)]), settings: { order: 4 } },
  { name: 'empty', file: riff([fmt({ channels: 1, rate: 44100 }), chunk('data', new Uint8Array(0))]), settings: {} },
  { name: 'total levels', file: riff([fmt({ channels: 2, rate: 48000 }), data(2, 4000)]), settings: { lowGain: 6, highGain: 3 }, totalLevels: true },
];

test('the page writes the WAV tolvane-eq writes', async () => {
  const tv = await loadPackage();
  const dir = scratchDir('wav');
  for (const [i, c] of cases.entries()) {
    const input = join(dir, `in${i}.wav`);
    const output = join(dir, `out${i}.wav`);
    writeFileSync(input, c.file);
    const args = Object.entries(c.settings).map(([k, v]) => `${kFlags[k]}=${v}`);
    if (c.totalLevels) args.push('--total-levels');
    const cli = runTolvaneEq([...args, input, output]);
    assert.equal(cli.status, 0, `${c.name}: ${cli.stderr}`);
    const page = render(tv, `in${i}.wav`, { kind: 'wav', bytes: c.file }, { ...c.settings, totalLevels: Boolean(c.totalLevels) });
    const want = readFileSync(output);
    assert.ok(Buffer.from(page.wav).equals(want), `${c.name}: the page's file differs from tolvane-eq's (${page.wav.length} and ${want.length} bytes)`);
    // Read from a Blob, headers first and the audio block by block, and
    // written in parts: the same file.
    const source = await readWavBlob(new Blob([c.file]));
    assert.deepEqual(source, readWav(c.file), c.name);
    const blocks = [];
    const read = (first, n, clip) => readSamples(c.file.subarray(source.dataOffset + first * source.blockAlign), { ...source, dataOffset: 0 }, 0, n, clip);
    render(tv, `in${i}.wav`, { kind: 'wav', source, read }, { ...c.settings, totalLevels: Boolean(c.totalLevels) }, () => {}, (part) => blocks.push(part));
    assert.ok(Buffer.concat(blocks).equals(want), `${c.name}: in parts`);
    if (c.lost) {
      assert.match(cli.stderr, new RegExp(`cannot hold the input's ${c.lost}`), c.name);
      assert.ok(page.messages.some((m) => m.includes(`input’s ${c.lost}`)), `${c.name}: ${page.messages}`);
    }
  }
});

test('a FLAC file’s header and tags are read as tolvane-eq reads them', () => {
  const streaminfo = new Uint8Array(34);
  const v = new DataView(streaminfo.buffer);
  v.setUint32(10, (44100 << 12) | (1 << 9) | (15 << 4), false); // 44100 Hz, 2 channels, 16 bits
  v.setUint32(14, 123456, false);
  const comment = (s) => {
    const b = enc(s);
    const n = new Uint8Array(4);
    new DataView(n.buffer).setUint32(0, b.length, true);
    return join8([n, b]);
  };
  const entries = ['title=', 'TITLE=First', 'Title=Second', 'ARTIST=A\0B', 'LICENSE=CC0', 'foo=bar'];
  const count = new Uint8Array(4);
  new DataView(count.buffer).setUint32(0, entries.length, true);
  const vc = join8([comment('vendor'), count, ...entries.map(comment)]);
  const block = (type, body, last) => join8([Uint8Array.of((last ? 0x80 : 0) | type, body.length >> 16, (body.length >> 8) & 0xff, body.length & 0xff), body]);
  const flac = join8([enc('fLaC'), block(0, streaminfo, false), block(4, vc, true)]);
  const got = readFlac(flac);
  assert.deepEqual([got.rate, got.channels, got.bits, got.frames], [44100, 2, 16, 123456]);
  const text = (k) => String.fromCharCode(...got.strings.get(k));
  assert.deepEqual([text('title'), text('artist'), text('license')], ['First', 'A', 'CC0']);
  assert.equal(got.strings.size, 3);
});

// ID3v2 tags by bytes: frames of each version, text in encodings 0-3.
const syncsafe = (n) => Uint8Array.of((n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f);
const be32 = (n) => Uint8Array.of(n >>> 24, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
function frame(version, id, body, { flags = 0, size = null } = {}) {
  const n = size ?? (version === 4 ? syncsafe(body.length) : be32(body.length));
  if (version === 2) return join8([enc(id), be32(body.length).subarray(1), body]);
  return join8([enc(id), n, Uint8Array.of(flags >> 8, flags & 0xff), body]);
}
const utf8 = (s) => new TextEncoder().encode(s);
const utf16 = (s, le) => Uint8Array.from([...s].flatMap((c) => (le ? [c.charCodeAt(0) & 0xff, c.charCodeAt(0) >> 8] : [c.charCodeAt(0) >> 8, c.charCodeAt(0) & 0xff])));
const unsync = (b) => Uint8Array.from([...b].flatMap((x) => (x === 0xff ? [0xff, 0] : [x])));
function tag(version, frames, { flags = 0, extended = null, padding = 0 } = {}) {
  const body = join8([...(extended ? [extended] : []), ...frames, new Uint8Array(padding)]);
  const framed = flags & 0x80 && version < 4 ? unsync(body) : body;
  return join8([enc('ID3'), Uint8Array.of(version, 0, flags), syncsafe(framed.length), framed]);
}
const text3 = (id, s) => frame(3, id, join8([Uint8Array.of(0), enc(s)]));

// What tolvane-eq writes for them; the page must write the same strings.
const id3Mapped = [
  { name: 'v2.4, a frame size written plain, UTF-16 both ways', tag: tag(4, [frame(4, 'TIT2', join8([Uint8Array.of(0), enc('t'.repeat(299))]), { size: be32(300) }), frame(4, 'TPE1', join8([Uint8Array.of(1, 0xfe, 0xff), utf16('Ørn', false), Uint8Array.of(0, 0, 0xff, 0xfe), utf16('Ugle', true)])), frame(4, 'TALB', join8([Uint8Array.of(2), utf16('Ålbum ☃', false)]))]) },
  { name: 'v2.3 unsynchronised as a whole, padding', tag: tag(3, [text3('TIT2', 'A\xff\xe0'), text3('TYER', '1999'), text3('TRCK', '7')], { flags: 0x80, padding: 20 }) },
  { name: 'v2.4 frame unsynchronised, a year by its old name, a TXXX', tag: tag(4, [frame(4, 'TCOP', unsync(Uint8Array.of(0, 0xff, 0x20, 0x32)), { flags: 0x02 }), frame(4, 'TRDC', join8([Uint8Array.of(3), utf8('2030')])), frame(4, 'TPE1', join8([Uint8Array.of(0), enc('p'.repeat(200))]), { size: be32(201) }), frame(4, 'TXXX', join8([Uint8Array.of(3), utf8('comment'), Uint8Array.of(0), utf8('fra TXXX')]))]) },
  { name: 'nothing after an empty frame', tag: tag(3, [text3('TIT2', 'Før'), frame(3, 'TPE1', new Uint8Array(0)), text3('TALB', 'lost')]) },
  { name: 'v2.2 with comments and a dropped date', tag: tag(2, [frame(2, 'TT2', join8([Uint8Array.of(0), enc('Gammel')])), frame(2, 'COM', join8([Uint8Array.of(0), enc('eng'), enc('desc\0Ikke'), ])), frame(2, 'COM', join8([Uint8Array.of(0), enc('eng\0Ja')])), frame(2, 'TDA', join8([Uint8Array.of(0), enc('0101')]))]) },
];

// What the page cannot map as the tool does: refused, never written otherwise.
const id3Refused = [
  { name: 'extended header', tag: tag(3, [text3('TIT2', 'x')], { flags: 0x40, extended: Uint8Array.of(0, 0, 0, 6, 0, 0, 0, 0, 0, 0) }), says: 'extended header' },
  { name: 'compressed frame', tag: tag(3, [frame(3, 'TIT2', Uint8Array.of(0, 1, 2), { flags: 0x0080 })]), says: 'compressed' },
  { name: 'data length indicator', tag: tag(4, [frame(4, 'TIT2', Uint8Array.of(0, 0, 0, 0, 2, 0, 0x41), { flags: 0x0001 })]), says: 'compressed' },
  { name: 'UTF-16 without a byte order mark', tag: tag(3, [frame(3, 'TIT2', join8([Uint8Array.of(1), utf16('x', true)]))]), says: 'byte order mark' },
  { name: 'bad UTF-8', tag: tag(4, [frame(4, 'TIT2', Uint8Array.of(3, 0xc3, 0x28))]), says: 'not valid' },
  { name: 'genre number', tag: tag(4, [frame(4, 'TCON', join8([Uint8Array.of(0), enc('17')]))]), says: 'genre' },
  { name: 'year and day', tag: tag(3, [text3('TYER', '1999'), text3('TDAT', '0105')]), says: 'TDAT' },
  { name: 'frame past the tag', tag: tag(3, [frame(3, 'TIT2', Uint8Array.of(0, 0x41), { size: be32(10) })]), says: 'past the end' },
  { name: 'ID3v2.5', tag: join8([Uint8Array.of(0x49, 0x44, 0x33, 5, 0, 0), syncsafe(0)]), says: 'ID3v2.5' },
];

function listInfo(wav) {
  const at = Buffer.from(wav).indexOf('LIST');
  return at < 0 ? Buffer.alloc(0) : Buffer.from(wav.subarray(at, at + 8 + new DataView(wav.buffer, wav.byteOffset + at + 4, 4).getUint32(0, true)));
}

test('an ID3v2 tag in front of a FLAC gives the WAV the strings tolvane-eq gives it, or is refused', () => {
  const dir = scratchDir('id3');
  const wav = join(dir, 'audio.wav');
  writeFileSync(wav, riff([fmt({ channels: 1, rate: 44100 }), data(1, 500)]));
  assert.equal(runTolvaneEq([wav, join(dir, 'audio.flac')]).status, 0);
  const audio = readFileSync(join(dir, 'audio.flac'));
  for (const [i, c] of id3Mapped.entries()) {
    const input = join(dir, `id3-${i}.flac`);
    writeFileSync(input, Buffer.concat([c.tag, audio]));
    const cli = runTolvaneEq([input, join(dir, `id3-${i}.wav`)]);
    assert.equal(cli.status, 0, `${c.name}: ${cli.stderr}`);
    const want = listInfo(readFileSync(join(dir, `id3-${i}.wav`)));
    assert.ok(want.length > 12, `${c.name}: the tool wrote no tags`);
    const got = listInfo(wavHead(outputLayout(readFlac(new Uint8Array(readFileSync(input)))), 0));
    assert.ok(got.equals(want), `${c.name}: the page's strings differ from tolvane-eq's:\n${got}\n${want}`);
  }
  for (const c of id3Refused) {
    const file = new Uint8Array(Buffer.concat([c.tag, audio]));
    assert.throws(() => readFlac(file), (e) => e instanceof FormatError && e.message.includes(c.says), c.name);
  }
});
