#!/usr/bin/env bash
# Installs the Python wheel in DIST_DIR into a fresh venv of the Python it
# was built for (Debian's), offline and outside the source tree, and checks
# that the package imports from there, works, carries its stubs and license,
# and names the version of the wheel in its metadata.
# Usage: check_wheel.sh DIST_DIR [PYTHON]
set -euo pipefail
dist=$1 python=${2:-/usr/bin/python3}
shopt -s nullglob
wheels=("$dist"/tolvane-*.whl)
[ ${#wheels[@]} -eq 1 ] || { echo "check_wheel: ${#wheels[@]} wheels in $dist, not one" >&2; exit 1; }
wheel=$(cd "$(dirname "${wheels[0]}")" && pwd)/$(basename "${wheels[0]}")
name=$(basename "$wheel" .whl)
version=${name#tolvane-}
version=${version%%-*}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$python" -m venv --system-site-packages venv
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 venv/bin/pip install -q "$wheel"
env -u PYTHONPATH venv/bin/python -c '
import importlib.metadata
import pathlib
import sys
import numpy as np
import tolvane
here = pathlib.Path(tolvane.__file__).parent
assert str(here).startswith(sys.argv[1]), here
assert tolvane.__version__ == importlib.metadata.version("tolvane") == sys.argv[2], tolvane.__version__
assert (here / "py.typed").exists() and (here / "_tolvane.pyi").exists()
assert any(f.name == "LICENSE" for f in importlib.metadata.files("tolvane"))
x = np.zeros((1000, 2), dtype=np.int16)
x[::50] = 9000
assert tolvane.equalize(x, 48000, low_gain=6).any()
# Files go through the pipeline linked into the module, with the system libsndfile.
import wave
with wave.open("in.wav", "wb") as w:
    w.setnchannels(2), w.setsampwidth(2), w.setframerate(48000), w.writeframes(x.tobytes())
assert tolvane.equalize_file("in.wav", "out.flac", low_gain=6).frames == 1000
' "$scratch/venv/" "$version"
echo "check_wheel: $(basename "$wheel") installs and works in a fresh venv"
