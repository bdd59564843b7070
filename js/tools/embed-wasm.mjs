// Writes the WebAssembly module as a JavaScript module holding its bytes in
// base64, so every environment loads it without fetch or a file system.
// Usage: node embed-wasm.mjs MODULE.wasm OUTPUT.js
import { readFileSync, writeFileSync } from 'node:fs';

const [input, output] = process.argv.slice(2);
if (!input || !output) {
  console.error('usage: embed-wasm.mjs MODULE.wasm OUTPUT.js');
  process.exit(2);
}
const base64 = readFileSync(input).toString('base64');
writeFileSync(output, `// Generated from tolvane.wasm; do not edit.\nexport const wasmBase64 =\n  '${base64}';\n`);
