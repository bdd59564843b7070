#!/usr/bin/env bash
# ns per sample of the WebAssembly build under Node against the native
# portable engine, in one run, for every order, mono and stereo: the same
# 64k-frame calls, the same records, the median of REPS repetitions each.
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
"$native" --benchmark_filter='^portable/order:[0-9]/channels:[12]/block:65536$' \
    --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_format=json > "$work/native.json" 2> /dev/null
node "$(dirname "$0")/wasm_speed.mjs" "$wasm_build/npm" "$reps" > "$work/wasm.json"

node - "$work/native.json" "$work/wasm.json" <<'EOF'
const { readFileSync } = require('node:fs');
const [nativeFile, wasmFile] = process.argv.slice(2);
const native = JSON.parse(readFileSync(nativeFile, 'utf8'));
const wasm = JSON.parse(readFileSync(wasmFile, 'utf8'));
const median = {};
for (const b of native.benchmarks) {
  const m = b.name.match(/order:(\d)\/channels:(\d)\/block:65536_median$/);
  if (m) median[`${m[1]}/${m[2]}`] = b.ns_per_sample;
}
console.log(`WebAssembly (Node ${wasm.node}) against the native portable engine, 64k frames per call, median of ${wasm.repetitions}`);
console.log('| order | channels | native portable ns/sample | wasm ns/sample | x native | package writebuff ns/sample | x native |');
console.log('|---|---|---|---|---|---|---|');
for (const r of wasm.rows) {
  const n = median[`${r.order}/${r.channels}`];
  const f = (v) => v.toFixed(2);
  console.log(`| ${r.order} | ${r.channels} | ${f(n)} | ${f(r.module_ns_per_sample)} | ${f(r.module_ns_per_sample / n)} | ${f(r.package_ns_per_sample)} | ${f(r.package_ns_per_sample / n)} |`);
}
EOF
