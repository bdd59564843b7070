// The docs' examples that need a browser, in headless Chromium as a user's
// page: an html block is the page itself, a js block its module script
// (with an import map for the package's name). Each must finish without
// an error; the page example equalizes a WAV through its file input into
// the samples tolvane-eq writes.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { readPcm16Wav } from './conformance.mjs';
import { blocks, inBrowser, project } from './examples.mjs';
import { serve } from './static_server.mjs';
import { runTolvaneEq, sourceDir } from './support.mjs';
import { data, fmt, info, riff } from './wav_fixtures.mjs';

const chromiumPath = process.env.TOLVANE_CHROMIUM;
let playwright = null;
try {
  playwright = createRequire(join(sourceDir, 'tests', 'js', 'package.json'))('playwright-core');
} catch {
  // Reported below.
}
const missing = !playwright ? 'playwright-core is not installed (run npm ci in tests/js)' : !chromiumPath ? 'no chromium (Debian: apt-get install chromium)' : '';
if (missing) console.log(`browser test skipped: ${missing}`);

const dir = project('browser-examples');
const browserBlocks = blocks().filter(inBrowser);
let server;
let context;
let profile;

before(async () => {
  if (missing) return;
  server = await serve(dir);
  profile = mkdtempSync(join(tmpdir(), 'tolvane-chromium-'));
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  context = await playwright.chromium.launchPersistentContext(profile, { executablePath: chromiumPath, headless: true, args, acceptDownloads: true });
});

after(async () => {
  if (context) await context.close();
  if (server) await server.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

const kImportMap = '<script type="importmap">{"imports": {"tolvane": "./node_modules/tolvane/index.js"}}</script>';

// The page of a block; `done` is set once its module script has run.
function pageOf(block) {
  if (block.language === 'html') return `<!doctype html>\n${block.text.replace('</script>', 'window.exampleDone = true;\n</script>')}`;
  return `<!doctype html>\n${kImportMap}\n<script type="module">\n${block.text}\nwindow.exampleDone = true;\n</script>\n`;
}

async function open(block, i) {
  writeFileSync(join(dir, `example${i}.html`), pageOf(block));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${server.url}example${i}.html`);
  await page.waitForFunction(() => window.exampleDone === true || false, null, { timeout: 20000 }).catch(() => {});
  assert.deepEqual(errors, [], `${block.name}: the example stops`);
  assert.ok(await page.evaluate(() => window.exampleDone), `${block.name}: the example did not finish`);
  return page;
}

test('the docs have examples for the browser', () => assert.ok(browserBlocks.length >= 3));

for (const [i, block] of browserBlocks.entries()) {
  test(`runs in Chromium: ${block.name}`, { skip: Boolean(missing) }, async () => {
    const page = await open(block, i);
    if (block.text.includes('id="file"')) {
      // The page example: a file in, the tool's samples out (--high-gain 4).
      const input = join(dir, 'voice.wav');
      writeFileSync(input, riff([fmt({ channels: 2, rate: 22050 }), info([['INAM', 'x\0']]), data(2, 22050)]));
      const cli = runTolvaneEq(['--high-gain=4', input, join(dir, 'voice-tool.wav')]);
      assert.equal(cli.status, 0, cli.stderr);
      const [download] = await Promise.all([page.waitForEvent('download'), page.setInputFiles('#file', input)]);
      await download.saveAs(join(dir, 'voice-eq.wav'));
      const got = readPcm16Wav(readFileSync(join(dir, 'voice-eq.wav')));
      const want = readPcm16Wav(readFileSync(join(dir, 'voice-tool.wav')));
      assert.equal(got.rate, 22050);
      assert.ok(Buffer.from(got.samples.buffer).equals(Buffer.from(want.samples.buffer)), 'other samples than the tool’s');
    }
    await page.close();
  });
}
