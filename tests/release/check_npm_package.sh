#!/usr/bin/env bash
# The npm package and the page in DIST_DIR: the tarball holds the package's
# files and nothing else, installs with npm into a fresh project without
# the registry, and equalizes there through both of its entry points; the
# page folder holds every file the page loads, its modules the package's.
# Usage: check_npm_package.sh DIST_DIR
set -euo pipefail
dist=$1
shopt -s nullglob
tarballs=("$dist"/tolvane-[0-9]*.tgz)
[ ${#tarballs[@]} -eq 1 ] || { echo "check_npm_package: want one tolvane-<version>.tgz in $dist, found ${#tarballs[@]}" >&2; exit 1; }
tarball=$(cd "$(dirname "${tarballs[0]}")" && pwd)/$(basename "${tarballs[0]}")
version=$(basename "$tarball" .tgz)
version=${version#tolvane-}
web=$(cd "$dist" && pwd)/tolvane-web-$version
[ -d "$web" ] || { echo "check_npm_package: no $web" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

want="LICENSE README.md core.js index.d.ts index.js package.json tolvane-wasm.js worklet.d.ts worklet.js"
got=$(tar -tzf "$tarball" | sed 's|^package/||' | sort | tr '\n' ' ' | sed 's/ $//')
[ "$got" = "$want" ] || { echo "check_npm_package: the tarball holds: $got" >&2; exit 1; }

mkdir "$scratch/project"
cd "$scratch/project"
echo '{"name": "consumer", "private": true, "type": "module"}' > package.json
npm install --offline --no-audit --no-fund --silent "$tarball"
node - "$version" <<'EOF'
import { createRequire } from 'node:module';
import { load, workletUrl } from 'tolvane';

const [version] = process.argv.slice(2);
const tv = await load();
if (tv.version !== version) throw new Error(`the module says ${tv.version}, the tarball ${version}`);
const x = new Int16Array(4800);
x[0] = 10000;
const y = tv.equalize(x, 48000, { lowGain: 6, order: 3 });
if (y.length !== x.length || y[0] === 0) throw new Error('equalize did not run');
const worklet = createRequire(import.meta.url).resolve('tolvane/worklet');
if (!worklet.endsWith('/node_modules/tolvane/worklet.js') || workletUrl.pathname !== worklet) {
  throw new Error(`tolvane/worklet resolves to ${worklet}, workletUrl is ${workletUrl}`);
}
console.log(`check_npm_package: tolvane ${tv.version} installs and equalizes`);
EOF

for f in index.html app.js chart.js id3.js render.js wav.js worker.js style.css; do
    [ -f "$web/$f" ] || { echo "check_npm_package: the page has no $f" >&2; exit 1; }
done
for f in index.js worklet.js core.js tolvane-wasm.js; do
    cmp -s "$web/lib/$f" "node_modules/tolvane/$f" || { echo "check_npm_package: the page's lib/$f is not the package's" >&2; exit 1; }
done
echo "check_npm_package: the page folder $(basename "$web") is complete"
