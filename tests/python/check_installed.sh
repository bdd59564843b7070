#!/bin/sh
# Installs the python component alone into a scratch prefix and checks that
# the package there imports and works without the build tree or any other
# tolvane file installed, and that its metadata names its version.
# Usage: check_installed.sh BUILD_DIR PYTHON SCRATCH_DIR MODULE_DIR (relative to the prefix)
set -eu
build=$1 python=$2 scratch=$3 module_dir=$4
rm -rf "$scratch"
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" --component python >/dev/null
# Besides the package and its metadata, a Debian packaging build adds only
# the copyright file and the changelog.
files=$(cd "$prefix/$module_dir" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
case "$files" in
    "./tolvane-"*".dist-info/METADATA ./tolvane/__init__.py ./tolvane/_batch.py ./tolvane/_files.py ./tolvane/_tolvane."*".so ./tolvane/_tolvane.pyi ./tolvane/batch.py ./tolvane/py.typed ") ;;
    *) echo "the python component installs: $files" >&2; exit 1 ;;
esac
others=$(cd "$prefix" && find . -type f ! -path "./$module_dir/*" ! -path './share/doc/*')
[ -z "$others" ] || { echo "the python component also installs: $others" >&2; exit 1; }
cd "$scratch"
PYTHONPATH="$prefix/$module_dir" "$python" -c '
import importlib.metadata
import sys
import numpy as np
import tolvane
assert tolvane.__file__.startswith(sys.argv[1]), tolvane.__file__
assert importlib.metadata.version("tolvane") == tolvane.__version__, importlib.metadata.version("tolvane")
x = np.zeros((4096, 2), dtype=np.int16)
x[::100] = 10000
assert tolvane.equalize(x, 48000, low_gain=6).any()
import wave
with wave.open("in.wav", "wb") as w:
    w.setnchannels(2), w.setsampwidth(2), w.setframerate(48000), w.writeframes(x.tobytes())
assert tolvane.equalize_file("in.wav", "out.flac", low_gain=6).frames == 4096
print("installed package", tolvane.__version__, "ok:", tolvane.__file__)
' "$prefix"
