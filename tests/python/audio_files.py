"""Audio files for the tests of equalize_file() and batch(), and the
tolvane-eq tool they are compared with (its path in $TOLVANE_EQ)."""

import contextlib
import os
import subprocess
import threading
import time

import numpy as np
import pytest
import soundfile as sf

import tolvane._batch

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
    """The files in `folder`, but the manifest a batch keeps there."""
    return sorted(n for n in os.listdir(folder) if n != tolvane._batch.MANIFEST)


def mixed_files(folder, count):
    """`count` inputs of every kind, one in four of them broken."""
    names = []
    # Outputs have the inputs' formats. libsndfile's MP3 encoder gives other
    # bytes in every process (tolvane-eq's own runs too), so MP3 is only
    # read (SAME_AS_TOOL), never written, where bytes are compared.
    kinds = [k for k in KINDS if k != "mp3"]
    for i in range(count):
        kind = kinds[i % len(kinds)]
        path = folder / f"f{i:02d}{KINDS[kind][0]}"
        if i % 4 == 3:
            path.write_bytes(b"not audio" * i)
        else:
            write(path, kind, frames=2000 + 37 * i, channels=1 + i % 2, rate=(22050, 44100, 48000)[i % 3], seed=i)
        names.append(path)
    return names


def expect_batch_as_tool(tool_out, tool_said, reports, sources, py_out):
    """Every output is the tool's, byte for byte, and each failed file has
    the message the tool gave it."""
    assert entries(py_out) == entries(tool_out)
    for name in entries(tool_out):
        assert (py_out / name).read_bytes() == (tool_out / name).read_bytes(), name
    assert [r.source for r in reports] == [str(s) for s in sources]
    failed = [r for r in reports if not r.ok]
    for r in failed:
        assert r.error in tool_said and r.status == 2
    assert f"{len(failed)} of {len(sources)} files failed: " + ", ".join(r.source for r in failed) in tool_said


def writing_into(pid, folder):
    """Whether process `pid` has an unnamed temporary file open in `folder`
    (one the tool writes an output to before naming it)."""
    try:
        links = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
    except OSError:
        return False
    return any(link.startswith(f"{folder}/#") and link.endswith("(deleted)") for link in links)


class Commits:
    """Watches `folder` while a batch writes into it: each output as it was
    first seen (inode and change time), to tell an output done twice."""

    def __init__(self, folder):
        self.folder, self.first, self.running = folder, {}, True
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while self.running:
            with os.scandir(self.folder) as found:
                for e in found:
                    if e.name not in self.first and not e.name.startswith("."):
                        with contextlib.suppress(FileNotFoundError):
                            st = e.stat()
                            self.first[e.name] = (st.st_ino, st.st_ctime_ns)
            time.sleep(0.001)

    def redone(self):
        """Stops watching; the outputs written again since first seen."""
        self.running = False
        self.thread.join()
        again = []
        for name, seen in self.first.items():
            st = os.stat(os.path.join(self.folder, name))
            if (st.st_ino, st.st_ctime_ns) != seen:
                again.append(name)
        return again
