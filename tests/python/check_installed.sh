#!/bin/sh
# Installs the python component alone into a scratch prefix and checks that
# the module there imports and works without the build tree or any other
# tolvane file installed.
# Usage: check_installed.sh BUILD_DIR PYTHON SCRATCH_DIR MODULE_DIR (relative to the prefix)
set -eu
build=$1 python=$2 scratch=$3 module_dir=$4
rm -rf "$scratch"
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" --component python >/dev/null
# Besides the module, a Debian packaging build adds only the copyright
# file and the changelog.
files=$(cd "$prefix" && find . -type f ! -path './share/doc/*')
case "$files" in
    "./$module_dir/tolvane."*.so) ;;
    *) echo "the python component installs: $files" >&2; exit 1 ;;
esac
cd "$scratch"
PYTHONPATH="$prefix/$module_dir" "$python" -c '
import sys
import numpy as np
import tolvane
assert tolvane.__file__.startswith(sys.argv[1]), tolvane.__file__
eq = tolvane.Equalizer(48000, 2, low_gain=6)
x = np.zeros((4096, 2), dtype=np.int16)
x[::100] = 10000
assert eq.process(x) is x and x.any()
print("installed module", tolvane.__version__, "ok:", tolvane.__file__)
' "$prefix"
