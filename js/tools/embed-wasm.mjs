// Writes the two WebAssembly modules as a JavaScript module holding their
// bytes in base64, so every environment loads them without fetch or a file
// system: wasmBase64 (any WebAssembly engine) and wasmSimdBase64 (engines
// with WebAssembly SIMD).
// Usage: node embed-wasm.mjs MODULE.wasm SIMD_MODULE.wasm OUTPUT.js
import { readFileSync, writeFileSync } from 'node:fs';

const [input, simdInput, output] = process.argv.slice(2);
if (!input || !simdInput || !output) {
  console.error('usage: embed-wasm.mjs MODULE.wasm SIMD_MODULE.wasm OUTPUT.js');
  process.exit(2);
}
const base64 = (file) => readFileSync(file).toString('base64');
writeFileSync(
  output,
  '// Generated from tolvane.wasm and tolvane-simd.wasm; do not edit.\n' +
    `export const wasmBase64 =\n  '${base64(input)}';\n` +
    `export const wasmSimdBase64 =\n  '${base64(simdInput)}';\n`,
);
