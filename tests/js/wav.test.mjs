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
const { readFlac, readSamples, readWav, readWavBlob } = await import(pathToFileURL(join(webDir, 'wav.js')).href);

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
