// The docs' examples that need a browser, in headless Chromium as a user's
// page: an html block is the page itself, a js block its module script
// (with an import map for the package's name). Each must finish without
// an error; the page example equalizes a WAV through its file input into
// the samples tolvane-eq writes.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { readPcm16Wav } from './conformance.mjs';
import { blocks, inBrowser, project } from './examples.mjs';
import { launch, missing } from './chromium.mjs';
import { serve } from './static_server.mjs';
import { runTolvaneEq } from './support.mjs';
import { data, fmt, info, riff } from './wav_fixtures.mjs';

const dir = project('browser-examples');
const browserBlocks = blocks().filter(inBrowser);
let server;
let context;
let browser;

before(async () => {
  if (missing) return;
  server = await serve(dir);
  browser = await launch(['--autoplay-policy=no-user-gesture-required']);
  context = browser.context;
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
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
