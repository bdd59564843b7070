// Every JavaScript example of the docs that runs outside a browser runs
// under Node as a user's module, in a folder with the package installed;
// the others run in Chromium (browser_examples.test.mjs).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { blocks, inBrowser, project } from './examples.mjs';

const dir = project('examples');
const node = blocks().filter((b) => !inBrowser(b));

test('the docs have JavaScript examples for Node', () => assert.ok(node.length >= 2));

for (const [i, block] of node.entries()) {
  test(`runs: ${block.name}`, () => {
    const file = join(dir, `example${i}.mjs`);
    writeFileSync(file, block.text);
    const r = spawnSync(process.execPath, [file], { cwd: dir, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
  });
}
