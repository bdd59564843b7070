"""Audio files for the tests of equalize_file() and batch(), and the
tolvane-eq tool they are compared with (its path in $TOLVANE_EQ)."""

import os
import subprocess

import numpy as np
import pytest
import soundfile as sf

TOOL = os.environ.get("TOLVANE_EQ", "")
needs_tool = pytest.mark.skipif(not os.access(TOOL, os.X_OK), reason="no tolvane-eq in $TOLVANE_EQ")


def noise(frames, channels, seed, level=0.5):
    """Noise with less treble than white, in -level ... level."""
    rng = np.random.default_rng(seed)
    white = rng.uniform(-1, 1, (frames + 7, channels))
    smooth = sum(white[i : i + frames] for i in range(8))
    return level * smooth / np.max(np.abs(smooth))


# Each writes an audio file of one kind: (extension, soundfile format,
# subtype, tags).
KINDS = {
    "wav16": (".wav", "WAV", "PCM_16", {}),
    "wav24": (".wav", "WAV", "PCM_24", {}),
    "flac-tags": (".flac", "FLAC", "PCM_16", {"title": "Night Ride", "artist": "Tolvane", "album": "Tests"}),
    "flac24": (".flac", "FLAC", "PCM_24", {}),
    "au": (".au", "AU", "PCM_16", {}),
    "mp3": (".mp3", "MP3", "MPEG_LAYER_III", {}),
}


def write(path, kind, frames=4000, channels=2, rate=44100, seed=1, level=0.5):
    _ext, fmt, subtype, tags = KINDS[kind]
    with sf.SoundFile(str(path), "w", rate, channels, subtype, format=fmt) as f:
        for name, value in tags.items():
            setattr(f, name, value)
        f.write(noise(frames, channels, seed, level))
    return path


def tool(*args):
    """Runs tolvane-eq: (exit status, the lines it printed without its name)."""
    r = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, timeout=120)
    return r.returncode, [line.removeprefix("tolvane-eq: ") for line in r.stderr.splitlines()]


def entries(folder):
    return sorted(os.listdir(folder))
