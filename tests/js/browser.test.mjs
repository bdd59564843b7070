// The page in headless Chromium (Debian's, driven by playwright-core), served
// from a local static server: a 16-bit WAV and a FLAC made from it go in
// through the file input, and the downloads are byte for byte what
// tolvane-eq writes for the same settings; the worklet in an
// OfflineAudioContext gives the library's samples for steady settings.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { serve } from './static_server.mjs';
import { packageDir, runTolvaneEq, scratchDir, sourceDir } from './support.mjs';
import { data, fmt, info, riff } from './wav_fixtures.mjs';

const webDir = process.env.TOLVANE_WEB_DIR;
const chromiumPath = process.env.TOLVANE_CHROMIUM;
let playwright = null;
try {
  playwright = createRequire(join(sourceDir, 'tests', 'js', 'package.json'))('playwright-core');
} catch {
  // Reported below.
}
const missing = !playwright ? 'playwright-core is not installed (run npm ci in tests/js)' : !chromiumPath ? 'no chromium (Debian: apt-get install chromium)' : '';
if (missing) console.log(`browser test skipped: ${missing}`);

const kSettings = { lowFreq: 250, highFreq: 4000, lowGain: 6, midGain: -4.5, highGain: 3, order: 3 };
const kFlags = ['--low-freq=250', '--high-freq=4000', '--low-gain=6', '--mid-gain=-4.5', '--high-gain=3', '--order=3'];

let server;
let browser;
let page;
let profile;
const pageErrors = [];
const dir = scratchDir('browser');

before(async () => {
  if (missing) return;
  server = await serve(webDir);
  profile = mkdtempSync(join(tmpdir(), 'tolvane-chromium-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const context = await playwright.chromium.launchPersistentContext(profile, { executablePath: chromiumPath, headless: true, args, acceptDownloads: true, viewport: { width: 1100, height: 1000 } });
  browser = context;
  page = await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(server.url);
  await page.waitForFunction(() => document.getElementById('version').textContent !== '');
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

// Sets the form as a person would: typed crossovers, moved sliders, the order.
async function setSettings(settings) {
  for (const name of ['lowFreq', 'highFreq']) await page.fill(`#${name}`, String(settings[name]));
  for (const name of ['lowGain', 'midGain', 'highGain']) {
    await page.$eval(`#${name}`, (e, v) => {
      e.value = String(v);
      e.dispatchEvent(new Event('input', { bubbles: true }));
    }, settings[name]);
  }
  await page.selectOption('#order', String(settings.order));
}

// Opens a file through the file input and equalizes it: the download's
// bytes, or {error} with what the page says instead (at opening or after
// Equalize).
async function tryThroughPage(path) {
  await page.setInputFiles('#file', path);
  const opened = await page.waitForFunction(() => {
    const info = document.getElementById('file-info');
    if (!info.dataset.name) return null;
    return document.getElementById('equalize').disabled ? { error: info.textContent } : { ok: true };
  });
  const state = await opened.jsonValue();
  if (state.error) return state;
  await setSettings(kSettings);
  const failed = page.waitForSelector('#messages .error').then(async (e) => ({ error: await e.textContent() }));
  const [download] = await Promise.all([Promise.race([page.waitForEvent('download'), failed]), page.click('#equalize')]);
  if (download.error) return download;
  const saved = `${path}.page.wav`;
  await download.saveAs(saved);
  return readFileSync(saved);
}

async function equalizeThroughPage(path) {
  const got = await tryThroughPage(path);
  assert.ok(Buffer.isBuffer(got), `${path}: the page says: ${got.error}`);
  return got;
}

const flac = (from, to, ...flags) => {
  execFileSync('flac', ['--silent', '--force', ...flags, '-o', to, from]);
  return to;
};

test('a 16-bit WAV and FLAC files through the page give tolvane-eq’s file', { skip: Boolean(missing) }, async () => {
  const wav = join(dir, 'speech.wav');
  writeFileSync(wav, riff([fmt({ channels: 2, rate: 44100 }), info([['INAM', 'A test\0'], ['ISFT', 'sox\0']]), data(2, 3 * 44100)]));
  const wide = join(dir, 'wide.wav');
  writeFileSync(wide, riff([fmt({ channels: 1, rate: 48000, bits: 24 }), data(1, 48000, 24)]));
  const tags = ['-T', 'TITLE=From FLAC', '-T', 'ARTIST=Someone'];
  for (const input of [wav, flac(wav, join(dir, 'speech.flac'), ...tags), flac(wide, join(dir, 'wide.flac'), ...tags)]) {
    const output = `${input}.eq.wav`;
    const cli = runTolvaneEq([...kFlags, input, output]);
    assert.equal(cli.status, 0, cli.stderr);
    const got = await equalizeThroughPage(input);
    assert.ok(got.equals(readFileSync(output)), `${input}: the page's download differs from tolvane-eq's output`);
  }
  await page.screenshot({ path: join(dir, 'page.png'), fullPage: true });
});

test('the worklet in an OfflineAudioContext gives the library’s samples for steady settings', { skip: Boolean(missing) }, async () => {
  const result = await page.evaluate(async (settings) => {
    const { load, createEqualizerNode } = await import('./lib/index.js');
    const tv = await load();
    const rate = 48000;
    const frames = 4 * 48000 + 77;
    const out = {};
    for (const channels of [1, 2]) {
      const context = new OfflineAudioContext(channels, frames, rate);
      const buffer = new AudioBuffer({ numberOfChannels: channels, length: frames, sampleRate: rate });
      const interleaved = new Float32Array(frames * channels);
      let seed = 12345 + channels;
      for (let c = 0; c < channels; ++c) {
        const d = buffer.getChannelData(c);
        for (let i = 0; i < frames; ++i) {
          seed = (seed * 1103515245 + 12345) >>> 0;
          d[i] = (((seed >>> 8) % 40001) - 20000) / 32768;
          interleaved[i * channels + c] = d[i];
        }
      }
      const node = await createEqualizerNode(context, { channels, ...settings });
      const source = new AudioBufferSourceNode(context, { buffer });
      source.connect(node).connect(context.destination);
      source.start();
      const rendered = await context.startRendering();
      const want = new tv.Equalizer({ rate, channels, ...settings }).process(interleaved);
      let differ = 0;
      for (let c = 0; c < channels; ++c) {
        const got = rendered.getChannelData(c);
        for (let i = 0; i < frames; ++i) differ += got[i] === want[i * channels + c] ? 0 : 1;
      }
      out[channels] = differ;
    }
    return out;
  }, kSettings);
  assert.deepEqual(result, { 1: 0, 2: 0 });
});

test('a file dropped on the page is opened', { skip: Boolean(missing) }, async () => {
  const wav = riff([fmt({ channels: 1, rate: 22050 }), data(1, 2205)]);
  await page.evaluate((bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], 'dropped.wav', { type: 'audio/wav' }));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, Array.from(wav));
  await page.waitForFunction(() => document.getElementById('file-info').textContent.startsWith('dropped.wav: WAV, 22050 Hz, 1 channel'));
});

test('playing goes through the worklet and switches A/B without an error', { skip: Boolean(missing) }, async () => {
  await page.click('#play');
  await page.waitForFunction(() => !document.getElementById('stop').disabled);
  await page.check('input[name=ab][value=a]');
  await page.check('input[name=ab][value=b]');
  await page.$eval('#lowGain', (e) => {
    e.value = '-12';
    e.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.click('#stop');
  assert.equal(await page.$eval('#listen-note', (e) => e.textContent), '');
  assert.deepEqual(pageErrors, []);
});

// What tolvane-eq says of a file, without its name in front and the hint
// about its option the page does not have.
const toolSays = (stderr) => stderr.trim().replace(/^tolvane-eq: [^:]*: /, '').replace(/ \(--allow-truncated[^)]*\)$/, '');

test('the page refuses what tolvane-eq refuses and keeps the speakers it keeps', { skip: Boolean(missing) }, async () => {
  const speech = join(dir, 'long.wav');
  writeFileSync(speech, riff([fmt({ channels: 2, rate: 44100 }), data(2, 5 * 44100)]));
  const whole = readFileSync(flac(speech, join(dir, 'long.flac')));
  const cut = join(dir, 'cut.flac');
  writeFileSync(cut, whole.subarray(0, Math.floor(whole.length * 0.6)));
  // 3000 bytes in the middle overwritten: the frames there do not decode.
  const damaged = join(dir, 'damaged.flac');
  const bytes = Buffer.from(whole);
  for (let i = bytes.length >> 1, n = 0; n < 3000; ++i, ++n) bytes[i] = (bytes[i] * 7 + 13) & 0xff;
  writeFileSync(damaged, bytes);
  const cutWav = join(dir, 'cut.wav');
  writeFileSync(cutWav, readFileSync(speech).subarray(0, 40000));
  const mp3 = join(dir, 'fake.mp3');
  writeFileSync(mp3, Buffer.from([0x49, 0x44, 0x33, 3, 0, 0, 0, 0, 0, 0, 0xff, 0xfb, 0x90, 0x64, ...new Array(400).fill(0)]));
  const surround = (channels) => {
    const path = join(dir, `ch${channels}.wav`);
    writeFileSync(path, riff([fmt({ channels, rate: 48000 }), data(channels, 9000)]));
    // As ffmpeg writes them: its name as the encoder, the tool's software tag.
    return flac(path, join(dir, `ch${channels}.flac`), '--channel-map=none', '-T', 'encoder=Lavf59.27.100');
  };
  const cases = [
    { input: cut, refused: /^the file is truncated: its header promises 220500 frames but only \d+ are there$/, same: true },
    { input: damaged, refused: /^cannot decode: /, same: false },
    { input: cutWav, refused: /^the file is truncated: its header promises 220500 frames but only 9989 are there$/, same: true },
    { input: mp3, refused: /^an MP3 file: the page reads WAV and FLAC only/ },
    { input: surround(4) },
    { input: surround(6) },
  ];
  for (const c of cases) {
    const output = `${c.input}.eq.wav`;
    const cli = runTolvaneEq([...kFlags, c.input, output]);
    const got = await tryThroughPage(c.input);
    if (c.refused) {
      assert.ok(!Buffer.isBuffer(got), `${c.input}: the page equalized what it should refuse`);
      const said = got.error.replace(/^[^:]*: /, '');
      assert.match(said, c.refused, c.input);
      if (c.input.endsWith('.mp3')) continue;
      assert.equal(cli.status, 2, `${c.input}: ${cli.stderr}`);
      if (c.same) assert.equal(said, toolSays(cli.stderr), c.input);
    } else {
      assert.equal(cli.status, 0, cli.stderr);
      assert.ok(Buffer.isBuffer(got), `${c.input}: the page says: ${got.error}`);
      assert.ok(got.equals(readFileSync(output)), `${c.input}: the page's download differs from tolvane-eq's output`);
    }
  }
});

// Waits until the page has loaded its module.
async function reload() {
  await page.bringToFront();
  await page.goto(server.url);
  await page.waitForFunction(() => document.getElementById('version').textContent !== '');
}

// Presses Tab until `selector` has the focus; how many presses it took.
async function tabTo(selector) {
  for (let presses = 1; presses <= 40; ++presses) {
    await page.keyboard.press('Tab');
    if (await page.$eval(selector, (e) => e === document.activeElement)) return presses;
  }
  assert.fail(`Tab never reaches ${selector}`);
}

test('the keyboard alone opens a file and equalizes it; the messages are in the accessibility tree', { skip: Boolean(missing) }, async () => {
  await reload();
  const bad = join(dir, 'notes.txt');
  writeFileSync(bad, 'not audio at all');
  const wav = join(dir, 'keys.wav');
  writeFileSync(wav, riff([fmt({ channels: 1, rate: 44100 }), data(1, 4410)]));
  // A standing listener keeps the chooser intercepted: switching that on
  // takes a round trip, which a key press right after could overtake.
  const keepIntercepting = () => {};
  page.on('filechooser', keepIntercepting);
  await page.evaluate(() => 0);
  // The chooser itself, then the drop zone with Enter and with Space.
  await tabTo('#file');
  let chooser = page.waitForEvent('filechooser', { timeout: 5000 });
  await page.keyboard.press('Space');
  await (await chooser).setFiles(bad);
  await page.waitForFunction(() => document.getElementById('file-info').dataset.name === 'notes.txt');
  assert.match(await page.locator('#drop').ariaSnapshot(), /- status: "?notes\.txt: not a WAV or FLAC file"?/);
  for (const key of ['Enter', ' ']) {
    await page.focus('body');
    await page.evaluate(() => document.activeElement.blur());
    await tabTo('#drop');
    chooser = page.waitForEvent('filechooser', { timeout: 5000 });
    await page.keyboard.press(key === ' ' ? 'Space' : key);
    await (await chooser).setFiles(wav);
    await page.waitForFunction(() => document.getElementById('file-info').dataset.name === 'keys.wav');
  }
  const slider = await page.$eval('#midGain', (e) => e.getAttribute('aria-valuetext'));
  assert.equal(slider, '0.0 dB');
  await tabTo('#midGain');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.$eval('#midGain', (e) => e.getAttribute('aria-valuetext')), '−0.5 dB');
  await tabTo('#equalize');
  const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
  assert.equal(download.suggestedFilename(), 'keys-equalized.wav');
  page.off('filechooser', keepIntercepting);
});

test('opened from file:// the page says plainly why it cannot work and what to do', { skip: Boolean(missing) }, async () => {
  const local = await browser.newPage();
  await local.goto(`file://${join(webDir, 'index.html')}`);
  const snapshot = await local.locator('#served-note').ariaSnapshot();
  assert.match(snapshot, /alert:.*served over HTTP.*python3 -m http\.server 8000/s);
  assert.ok(await local.isVisible('#served-note'));
  await local.close();
  // Over HTTP it says nothing of the kind.
  assert.ok(!(await page.isVisible('#served-note')));
});

test('a new file or Equalize ends the render in progress', { skip: Boolean(missing) }, async () => {
  await reload();
  const long = join(dir, 'long-render.wav');
  const block = data(2, 44100).subarray(8);
  const body = Buffer.concat(Array.from({ length: 90 }, () => block));
  writeFileSync(long, riff([fmt({ channels: 2, rate: 44100 }), Buffer.concat([Buffer.from('data'), Buffer.from(new Uint32Array([body.length]).buffer), body])]));
  const short = join(dir, 'short-render.wav');
  writeFileSync(short, riff([fmt({ channels: 2, rate: 44100 }), data(2, 4410)]));
  // Each worker the page starts, and whether it has been ended.
  const workers = [];
  page.on('worker', (w) => {
    const entry = { closed: false };
    workers.push(entry);
    w.on('close', () => (entry.closed = true));
  });
  for (const next of ['file', 'equalize']) {
    workers.length = 0;
    await page.setInputFiles('#file', long);
    await page.waitForFunction(() => document.getElementById('file-info').dataset.name === 'long-render.wav');
    await page.click('#equalize');
    await page.waitForFunction(() => document.getElementById('progress').value > 0);
    if (next === 'file') {
      await page.setInputFiles('#file', short);
      await page.waitForFunction(() => document.getElementById('file-info').dataset.name === 'short-render.wav');
    }
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#equalize')]);
    const want = next === 'file' ? 'short-render-equalized.wav' : 'long-render-equalized.wav';
    assert.equal(download.suggestedFilename(), want);
    // The busy worker is ended and the download made by a fresh one.
    assert.equal(workers.length, 1, `${next}: no fresh worker started`);
  }
  // The download made after a cancel is still the tool's file.
  const got = await equalizeThroughPage(short);
  const cli = runTolvaneEq([...kFlags, short, `${short}.eq.wav`]);
  assert.equal(cli.status, 0, cli.stderr);
  assert.ok(got.equals(readFileSync(`${short}.eq.wav`)));
});

test('a processor made for 3 channels posts why before it fails', { skip: Boolean(missing) }, async () => {
  const said = await page.evaluate(async () => {
    const { workletUrl } = await import('./lib/index.js');
    const context = new OfflineAudioContext(3, 128, 48000);
    await context.audioWorklet.addModule(workletUrl);
    const node = new AudioWorkletNode(context, 'tolvane-eq', { channelCount: 3, channelCountMode: 'explicit', outputChannelCount: [3], processorOptions: { channels: 3 } });
    const message = new Promise((resolve) => { node.port.onmessage = (e) => resolve(e.data); });
    // An offline context makes its processors when it renders.
    node.connect(context.destination);
    context.startRendering();
    return message;
  });
  assert.deepEqual(said, { error: 'the tolvane-eq processor takes 1 or 2 channels, not 3' });
});

test('rates under 3 kHz: a WAV is equalized as the tool does it, Play and a FLAC say why not', { skip: Boolean(missing) }, async () => {
  await reload();
  const wav = join(dir, 'low-rate.wav');
  writeFileSync(wav, riff([fmt({ channels: 1, rate: 2000 }), data(1, 3000)]));
  const cli = runTolvaneEq(['--order=3', '--low-gain=4', wav, `${wav}.eq.wav`]);
  assert.equal(cli.status, 0, cli.stderr);
  await page.setInputFiles('#file', wav);
  await page.waitForFunction(() => document.getElementById('file-info').dataset.name === 'low-rate.wav');
  assert.ok(await page.isDisabled('#play'));
  assert.match(await page.textContent('#listen-note'), /cannot play audio at 2000 Hz/);
  await page.selectOption('#order', '3');
  await page.$eval('#lowGain', (e) => {
    e.value = '4';
    e.dispatchEvent(new Event('input', { bubbles: true }));
  });
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#equalize')]);
  await download.saveAs(`${wav}.page.wav`);
  assert.ok(readFileSync(`${wav}.page.wav`).equals(readFileSync(`${wav}.eq.wav`)));
  const low = flac(wav, join(dir, 'low-rate.flac'));
  await page.setInputFiles('#file', low);
  await page.waitForFunction(() => document.getElementById('file-info').dataset.name === 'low-rate.flac');
  assert.match(await page.textContent('#file-info'), /cannot decode FLAC at 2000 Hz .*tolvane-eq equalizes it/);
  assert.deepEqual(pageErrors, []);
});

test('a page bundled by esbuild plays through the worklet at the workletUrl it gives', { skip: Boolean(missing) }, async () => {
  const esbuild = join(sourceDir, 'tests', 'js', 'node_modules', '.bin', 'esbuild');
  const project = join(dir, 'bundled');
  rmSync(project, { recursive: true, force: true });
  mkdirSync(join(project, 'node_modules'), { recursive: true });
  symlinkSync(packageDir, join(project, 'node_modules', 'tolvane'));
  writeFileSync(join(project, 'main.js'), `
    import { createEqualizerNode, load } from 'tolvane';
    window.result = (async () => {
      const tv = await load();
      const context = new OfflineAudioContext(1, 4800, 48000);
      const buffer = new AudioBuffer({ numberOfChannels: 1, length: 4800, sampleRate: 48000 });
      const x = buffer.getChannelData(0);
      for (let i = 0; i < x.length; ++i) x[i] = Math.round(8000 * Math.sin(i / 7)) / 32768;
      const node = await createEqualizerNode(context, { channels: 1, lowGain: 6, workletUrl: './assets/tolvane-worklet.js' });
      const source = new AudioBufferSourceNode(context, { buffer });
      source.connect(node).connect(context.destination);
      source.start();
      const y = (await context.startRendering()).getChannelData(0);
      const want = new tv.Equalizer({ rate: 48000, lowGain: 6 }).process(x);
      return y.every((v, i) => v === want[i]) ? 'same' : 'differs';
    })().catch((e) => String(e));
  `);
  // docs/javascript.md's recipe, as it is there.
  const recipe = [
    ['main.js', '--bundle', '--format=esm', '--outfile=dist/main.js'],
    ['tolvane/worklet', '--bundle', '--format=esm', '--outfile=dist/assets/tolvane-worklet.js'],
  ];
  for (const args of recipe) execFileSync(esbuild, [...args, '--log-level=warning'], { cwd: project });
  writeFileSync(join(project, 'dist', 'index.html'), '<!doctype html><script type="module" src="main.js"></script>');
  assert.deepEqual(readdirSync(join(project, 'dist')).sort(), ['assets', 'index.html', 'main.js']);
  const bundled = await serve(join(project, 'dist'));
  // In the page the other tests use: a tab in the background may be
  // throttled.
  try {
    await page.goto(bundled.url);
    assert.equal(await page.evaluate(() => window.result), 'same');
  } finally {
    await bundled.close();
  }
});

// The proportional set size of Chromium's processes (the one with our
// profile and all it started), in bytes.
function chromiumPss() {
  const parents = new Map();
  const roots = [];
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parents.set(pid, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(profile)) roots.push(pid);
    } catch {
      // Gone meanwhile.
    }
  }
  const ours = (pid) => {
    for (let p = pid; p && p !== '0' && p !== '1'; p = parents.get(p)) if (roots.includes(p)) return true;
    return false;
  };
  let total = 0;
  for (const pid of parents.keys()) {
    if (!ours(pid)) continue;
    try {
      const kb = /^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      total += kb ? 1024 * Number(kb[1]) : 0;
    } catch {
      // Gone meanwhile.
    }
  }
  return total;
}

test('a long WAV is equalized in blocks: the page never holds it twice', { skip: Boolean(missing) || !existsSync('/proc/self/smaps_rollup') }, async () => {
  await reload();
  const path = join(dir, 'memory.wav');
  const block = data(2, 44100).subarray(8);
  const body = Buffer.concat(Array.from({ length: 360 }, () => block));
  writeFileSync(path, riff([fmt({ channels: 2, rate: 44100 }), Buffer.concat([Buffer.from('data'), Buffer.from(new Uint32Array([body.length]).buffer), body])]));
  const size = body.length + 44;
  const base = chromiumPss();
  let peak = base;
  const sampler = setInterval(() => (peak = Math.max(peak, chromiumPss())), 25);
  try {
    await page.setInputFiles('#file', path);
    await page.waitForFunction(() => document.getElementById('file-info').dataset.name === 'memory.wav');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#equalize')]);
    await download.path();
  } finally {
    clearInterval(sampler);
  }
  const ratio = (peak - base) / size;
  console.log(`peak Chromium PSS above the page's own: ${((peak - base) / 2 ** 20).toFixed(0)} MiB for a ${(size / 2 ** 20).toFixed(0)} MiB file (${ratio.toFixed(2)}x)`);
  assert.ok(ratio < 2, `the page held ${ratio.toFixed(2)} times the file`);
});

test('on a phone the chart’s text is readable; on a laptop Equalize is in view', { skip: Boolean(missing) }, async () => {
  const wav = join(dir, 'layout.wav');
  writeFileSync(wav, riff([fmt({ channels: 2, rate: 44100 }), data(2, 4410)]));
  for (const viewport of [{ width: 390, height: 844 }, { width: 1280, height: 800 }]) {
    const other = await browser.newPage();
    try {
      await other.bringToFront();
      await other.setViewportSize(viewport);
      await other.goto(server.url);
      await other.setInputFiles('#file', wav);
      await other.waitForFunction(() => document.getElementById('file-info').dataset.name === 'layout.wav');
      const text = await other.$$eval('#chart text', (all) => Math.min(...all.map((t) => t.getBoundingClientRect().height)));
      assert.ok(text >= 10, `${viewport.width}x${viewport.height}: chart text ${text.toFixed(1)} px high`);
      const button = await other.$eval('#equalize', (e) => e.getBoundingClientRect().bottom);
      assert.ok(button <= viewport.height, `${viewport.width}x${viewport.height}: Equalize ends at ${button} px`);
      await other.screenshot({ path: join(dir, `page-${viewport.width}.png`) });
    } finally {
      await other.close();
    }
  }
});

test('the notes say what is wrong: an empty crossover, no stale resampling note', { skip: Boolean(missing) }, async () => {
  await reload();
  const wav = (name, rate) => {
    const path = join(dir, name);
    writeFileSync(path, riff([fmt({ channels: 1, rate }), data(1, rate / 10)]));
    return path;
  };
  await page.fill('#lowFreq', '');
  assert.equal(await page.textContent('#settings-note'), 'the low / mid crossover is empty: give it in Hz');
  await page.fill('#lowFreq', '300');
  await page.check('#totalLevels');
  assert.match(await page.textContent('#settings-note'), /^solved band gains \(low, mid, high\): (−?\d+\.\d\d dB( inverted)?(, |$)){3}/);
  await page.uncheck('#totalLevels');
  // Played at a rate the context cannot take, then another file opened:
  // the note about the first one's resampling goes with it.
  await page.setInputFiles('#file', wav('played.wav', 22050));
  await page.waitForFunction(() => document.getElementById('file-info').dataset.name === 'played.wav');
  await page.evaluate(() => {
    const Real = window.AudioContext;
    window.AudioContext = class extends Real {
      constructor() {
        super({ sampleRate: 48000 });
      }
    };
  });
  await page.click('#play');
  await page.waitForFunction(() => !document.getElementById('stop').disabled);
  assert.equal(await page.textContent('#listen-note'), 'played at 48000 Hz, resampled');
  await page.setInputFiles('#file', wav('next.wav', 32000));
  await page.waitForFunction(() => document.getElementById('file-info').dataset.name === 'next.wav');
  assert.equal(await page.textContent('#listen-note'), '');
});
