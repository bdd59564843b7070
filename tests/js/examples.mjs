// The JavaScript examples of README.md and docs/*.md (fenced js and html
// blocks), and a scratch folder where they run as a user's project would:
// the package as node_modules/tolvane, small inputs beside them.
import { mkdirSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { packageDir, scratchDir, sourceDir } from './support.mjs';

export function blocks() {
  const pages = ['README.md', ...readdirSync(join(sourceDir, 'docs')).filter((f) => f.endsWith('.md')).sort().map((f) => `docs/${f}`)];
  const found = [];
  for (const page of pages) {
    const text = readFileSync(join(sourceDir, page), 'utf8');
    for (const m of text.matchAll(/^```(js|html)\n([\s\S]*?)^```$/gm)) {
      found.push({ name: `${page}:${text.slice(0, m.index).split('\n').length}`, language: m[1], text: m[2] });
    }
  }
  return found;
}

/** Whether a block needs a browser (Web Audio, the DOM). */
export function inBrowser(block) {
  return block.language === 'html' || /AudioContext|document\./.test(block.text);
}

/** A fresh project folder: node_modules/tolvane and the inputs. */
export function project(name) {
  const dir = scratchDir(name);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(join(dir, 'node_modules'), { recursive: true });
  symlinkSync(packageDir, join(dir, 'node_modules', 'tolvane'), 'dir');
  const raw = new Int16Array(2 * 48000);
  for (let i = 0; i < raw.length; ++i) raw[i] = Math.round(8000 * Math.sin(i * 0.01) + ((i * 7919) % 2001) - 1000);
  writeFileSync(join(dir, 'in.raw'), raw);
  return dir;
}
