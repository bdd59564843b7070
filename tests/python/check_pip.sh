#!/bin/sh
# The package as pip and python3 -m build see it, with Debian's build tools,
# offline and outside the source tree: builds the source distribution and,
# from it, the wheel; installs the unpacked source distribution (a copy of
# the tree) with pip into a fresh venv, then the wheel; each time the
# installed package imports, works and names the version of its metadata.
# Usage: check_pip.sh SOURCE_DIR PYTHON VERSION
set -eu
src=$1 python=$2 version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$python" -m venv --system-site-packages venv
# Nothing may come from a package index.
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1
venv/bin/python -m build --no-isolation --outdir dist "$src" > build.log 2>&1 || { cat build.log; exit 1; }
sdist=dist/tolvane-$version.tar.gz
wheel=$(ls dist/tolvane-"$version"-*.whl)
[ -f "$sdist" ] || { ls dist; echo "check_pip: no $sdist" >&2; exit 1; }
tar -xzf "$sdist"

check() {
    (cd "$scratch" && venv/bin/python -c '
import importlib.metadata
import sys
import numpy as np
import tolvane
assert tolvane.__file__.startswith(sys.argv[1]), tolvane.__file__
assert tolvane.__version__ == importlib.metadata.version("tolvane") == sys.argv[2], tolvane.__version__
x = np.zeros((1000, 2), dtype=np.int16)
x[::50] = 9000
assert tolvane.equalize(x, 48000, low_gain=6).any()
import wave
with wave.open("in.wav", "wb") as w:
    w.setnchannels(2), w.setsampwidth(2), w.setframerate(48000), w.writeframes(x.tobytes())
assert tolvane.equalize_file("in.wav", "out.flac", low_gain=6).frames == 1000
print(sys.argv[3], "->", tolvane.__file__, tolvane.__version__)
' "$scratch/venv/" "$version" "$1")
}

venv/bin/pip install -q --no-build-isolation "./tolvane-$version" > pip.log 2>&1 || { cat pip.log; exit 1; }
check "pip install tolvane-$version/"
venv/bin/pip uninstall -q -y tolvane
venv/bin/pip install -q "$wheel"
check "pip install $wheel"
