// Debian's Chromium through playwright-core (tests/js/node_modules), for
// the browser tests: why they are skipped, if they are, and a headless
// browser with a profile of its own.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { sourceDir } from './support.mjs';

const chromiumPath = process.env.TOLVANE_CHROMIUM;
let playwright = null;
try {
  playwright = createRequire(join(sourceDir, 'tests', 'js', 'package.json'))('playwright-core');
} catch {
  // Reported below.
}
export const missing = !playwright ? 'playwright-core is not installed (run npm ci in tests/js)' : !chromiumPath ? 'no chromium (Debian: apt-get install chromium)' : '';
if (missing) console.log(`browser test skipped: ${missing}`);

/** A headless browser that takes downloads; close() removes its profile. */
export async function launch(extraArgs = []) {
  const profile = mkdtempSync(join(tmpdir(), 'tolvane-chromium-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', ...extraArgs];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const context = await playwright.chromium.launchPersistentContext(profile, { executablePath: chromiumPath, headless: true, args, acceptDownloads: true });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
