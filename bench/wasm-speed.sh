#!/usr/bin/env bash
# ns per sample of the WebAssembly builds under Node against the native
# library, in one run, for every order, mono and stereo: the same 64k-frame
# calls, the same records, the fastest of REPS repetitions each (the
# machine is shared: the fastest is the least disturbed). Native: writebuff
# as a user gets it (auto) and the portable engine; WebAssembly: the SIMD
# module, the fallback module, the package's writebuff, and
# Equalizer.process on Int16Array and Float32Array blocks.
# Needs the bench preset's tolvane_bench and the wasm preset's package:
#   cmake --workflow --preset bench; cmake --workflow --preset wasm
# Usage: bench/wasm-speed.sh [BENCH_BUILD [WASM_BUILD [REPS]]]
set -euo pipefail
bench_build=${1:-build/bench}
wasm_build=${2:-build/wasm}
reps=${3:-5}
native=$bench_build/bench/tolvane_bench
[ -x "$native" ] || { echo "no $native (cmake --workflow --preset bench)" >&2; exit 1; }
[ -f "$wasm_build/npm/index.js" ] || { echo "no $wasm_build/npm (cmake --workflow --preset wasm)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$native" --benchmark_filter='^(writebuff|engine/portable)/order:[0-9]/channels:[12]/block:65536$' \
    --benchmark_repetitions="$reps" --benchmark_format=json > "$work/native.json" 2> /dev/null
node "$(dirname "$0")/wasm_speed.mjs" "$wasm_build/npm" "$reps" > "$work/wasm.json"

node - "$work/native.json" "$work/wasm.json" <<'SCRIPT'
const { readFileSync } = require('node:fs');
const [nativeFile, wasmFile] = process.argv.slice(2);
const native = JSON.parse(readFileSync(nativeFile, 'utf8'));
const wasm = JSON.parse(readFileSync(wasmFile, 'utf8'));
// The fastest repetition of each native case.
const best = {};
for (const b of native.benchmarks) {
  if (b.run_type !== 'iteration') continue;
  const m = b.name.match(/^(writebuff|engine\/portable)\/order:(\d)\/channels:(\d)\/block:65536/);
  if (!m) continue;
  const key = `${m[1]}/${m[2]}/${m[3]}`;
  best[key] = Math.min(best[key] ?? Infinity, b.ns_per_sample);
}
const f = (v) => v.toFixed(2);
console.log(`WebAssembly (Node ${wasm.node}) against the native library, 64k frames per call, fastest of ${wasm.repetitions}; ns per sample (ratio)`);
console.log(`the package loads the ${wasm.packageSimd ? 'SIMD' : 'fallback'} module`);
console.log('| order | channels | native auto | native portable | wasm SIMD (x auto) | wasm fallback (x portable) | package writebuff (x auto) | process Int16 | process Float32 (x Int16) |');
console.log('|---|---|---|---|---|---|---|---|---|');
for (const r of wasm.rows) {
  const auto = best[`writebuff/${r.order}/${r.channels}`];
  const portable = best[`engine/portable/${r.order}/${r.channels}`];
  console.log(`| ${r.order} | ${r.channels} | ${f(auto)} | ${f(portable)} | ${f(r.simd)} (${f(r.simd / auto)}) | ` +
    `${f(r.fallback)} (${f(r.fallback / portable)}) | ${f(r.package)} (${f(r.package / auto)}) | ` +
    `${f(r.int16)} | ${f(r.float32)} (${f(r.float32 / r.int16)}) |`);
}
SCRIPT
