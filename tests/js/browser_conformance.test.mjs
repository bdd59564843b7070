// The conformance table through the page in headless Chromium, as a person
// uses it: the file through the file input, the row's settings in the
// form, Equalize, and the download compared with tolvane-eq's output. A
// row the tool refuses must end in an error and no download; a kind the
// page does not read, in its message at once.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { check, corpusDir, jsSettings, rowsFor, toolDir } from './conformance.mjs';
import { launch, missing } from './chromium.mjs';
import { serve } from './static_server.mjs';
import { scratchDir } from './support.mjs';

const webDir = process.env.TOLVANE_WEB_DIR;

let server;
let context;
let page;
let browser;
const dir = scratchDir('browser-conformance');

before(async () => {
  if (missing) return;
  server = await serve(webDir);
  browser = await launch();
  context = browser.context;
  page = await context.newPage();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

// The form as a person sets it: typed crossovers, moved sliders, the
// order, the total-levels box; what a row leaves out stays as the page has it.
async function setSettings(settings) {
  for (const [name, value] of Object.entries(settings)) {
    if (name === 'lowFreq' || name === 'highFreq') await page.fill(`#${name}`, String(value));
    else if (name === 'order') await page.selectOption('#order', String(value));
    else if (name === 'totalLevels') await page.setChecked('#totalLevels', value);
    else {
      await page.$eval(`#${name}`, (e, v) => {
        e.value = String(v);
        e.dispatchEvent(new Event('input', { bubbles: true }));
      }, value);
    }
  }
}

// The page with one file: { download } or { error }.
async function throughPage(row) {
  await page.goto(server.url);
  await page.waitForFunction(() => document.getElementById('version').textContent !== '');
  await page.setInputFiles('#file', join(corpusDir, row.name));
  await page.waitForFunction((name) => document.getElementById('file-info').textContent.startsWith(`${name}:`), row.name);
  if (await page.$eval('#equalize', (e) => e.disabled)) return { error: await page.textContent('#file-info') };
  await setSettings(jsSettings(row.settings));
  const failed = page.waitForSelector('#messages .error', { timeout: 60000 }).then(async (e) => ({ error: await e.textContent() }));
  const saved = page.waitForEvent('download', { timeout: 60000 }).then(async (d) => {
    const path = join(dir, `${row.output}.page`);
    await d.saveAs(path);
    return { download: readFileSync(path) };
  });
  await page.click('#equalize');
  return Promise.race([saved, failed]);
}

async function pageDoor(row, how, tool) {
  const got = await throughPage(row);
  if (how.notRead !== undefined) {
    assert.ok(got.error, `${row.name}: a kind the page does not read gave a download`);
    assert.ok(got.error.includes(how.notRead), `${row.name}: the message does not say "${how.notRead}": ${got.error}`);
    return;
  }
  if (tool.output === null) {
    assert.ok(got.error, `${row.name}: the page gave a download where the tool refused: ${tool.lines.at(-1)}`);
    return;
  }
  assert.ok(got.download, `${row.name}: the page says ${got.error}`);
  assert.ok(got.download.equals(readFileSync(join(toolDir, tool.output))), `${row.name}: the download differs from tolvane-eq's output`);
}

for (const { row, how, tool } of rowsFor('page')) {
  test(`page: ${row.name}${how.pending ? ` (pending: ${how.pending})` : ''}`, { skip: Boolean(missing) }, () => check(how, () => pageDoor(row, how, tool)));
}
