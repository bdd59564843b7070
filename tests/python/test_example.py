"""examples/equalize.py (the example of docs/python.md) on a small file."""

import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import tolvane

sf = pytest.importorskip("soundfile")

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "equalize.py"


@pytest.mark.parametrize("channels", [1, 2])
def test_example_equalizes_a_file(tmp_path, channels):
    rng = np.random.default_rng(5)
    x = rng.integers(-20000, 20000, size=(10000, channels), dtype=np.int16)
    src, dst = tmp_path / "in.wav", tmp_path / "out.flac"
    sf.write(src, x, 44100, subtype="PCM_16")
    subprocess.run([sys.executable, str(EXAMPLE), str(src), str(dst)], check=True)
    got, rate = sf.read(dst, dtype="int16", always_2d=True)
    assert rate == 44100
    # Aligned with the input: the stream of one Equalizer without its delay.
    eq = tolvane.Equalizer(44100, channels, low_gain=6, mid_gain=-3, high_gain=2)
    stream = np.concatenate([eq.process(x), eq.flush()])
    np.testing.assert_array_equal(got, stream[eq.latency :])
