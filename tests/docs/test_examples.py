"""Every Python and shell example of the docs runs: Python sessions
(>>>) as doctests, one namespace per page; other Python blocks as
programs; in shell blocks the commands that need only the build
(tolvane-eq, the batch command on local processes; the rest need apt, a
release, the plugins in a host), transcripts ($ COMMAND and its output)
compared with what the command prints, and the cluster recipe for a venv
with its scheduler and worker as processes of their own. JavaScript runs
in the wasm preset (tests/js/examples.test.mjs)."""

from __future__ import annotations

import doctest
import os
import re
import shlex
import socket
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
import soundfile as sf

from examples import Block, blocks, commands

ROOT = Path(__file__).resolve().parents[2]
TOOL = os.environ.get("TOLVANE_EQ", "")
BLOCKS = blocks(ROOT)


def noise(frames: int, channels: int) -> np.ndarray:
    return 0.3 * np.random.default_rng(3).uniform(-1, 1, (frames, channels))


# The inputs the examples name, small.
INPUTS = {
    "in.wav": ("WAV", "PCM_16", 2), "in.flac": ("FLAC", "PCM_16", 2), "voice.flac": ("FLAC", "PCM_24", 1),
    "master.wav": ("WAV", "PCM_24", 2), "a.wav": ("WAV", "PCM_16", 2), "b.flac": ("FLAC", "PCM_16", 2),
    "c.ogg": ("OGG", "VORBIS", 2), "song.flac": ("FLAC", "PCM_16", 2), "takes/one.wav": ("WAV", "PCM_16", 1),
    "mono.wav": ("WAV", "PCM_16", 1), "in/x.flac": ("FLAC", "PCM_16", 2), "in/y.flac": ("FLAC", "PCM_24", 1),
}


@pytest.fixture
def scratch(tmp_path, monkeypatch):
    for name, (fmt, subtype, channels) in INPUTS.items():
        (tmp_path / name).parent.mkdir(exist_ok=True)
        sf.write(tmp_path / name, noise(4800, channels), 48000, subtype=subtype, format=fmt)
    (tmp_path / "in.raw").write_bytes((noise(4800, 2) * 32767).astype("<i2").tobytes())
    monkeypatch.chdir(tmp_path)
    return tmp_path


def sessions(page: str) -> list[Block]:
    return [b for b in BLOCKS if b.page == page and b.language == "python" and ">>>" in b.text]


SESSION_PAGES = sorted({b.page for b in BLOCKS if b.language == "python" and ">>>" in b.text})


@pytest.mark.parametrize("page", SESSION_PAGES)
def test_python_sessions(page, scratch):
    namespace: dict = {}
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    for block in sessions(page):
        test = doctest.DocTestParser().get_doctest(block.text, namespace, block.name, page, block.line)
        runner.run(test, clear_globs=False)
        namespace.update(test.globs)  # a DocTest runs in a copy
    assert runner.failures == 0


PROGRAMS = [b for b in BLOCKS if b.language == "python" and ">>>" not in b.text]


@pytest.fixture(scope="module")
def scheduler():
    """A scheduler for the examples that name tcp://HOST:8786."""
    distributed = pytest.importorskip("distributed")
    import logging

    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, scheduler_port=0,
                                  dashboard_address=None, silence_logs=logging.ERROR) as cluster:
        yield cluster.scheduler_address


@pytest.mark.parametrize("block", PROGRAMS, ids=[b.name for b in PROGRAMS])
def test_python_programs(block, scratch, request):
    text = block.text
    if "tcp://HOST:8786" in text:
        text = text.replace("tcp://HOST:8786", request.getfixturevalue("scheduler"))
    r = subprocess.run([sys.executable, "-c", text], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr


def ours(command: str) -> bool:
    """A command that needs only the build: tolvane-eq (sox around it in a
    pipe), or the batch command on local processes."""
    if command.startswith("python3 -m tolvane.batch --local"):
        return True
    programs = [segment.split()[0] for segment in command.split("|") if segment.strip()]
    programs = ["tolvane-eq" if p == "./build/default/bin/tolvane-eq" else p for p in programs]
    return "tolvane-eq" in programs and set(programs) <= {"tolvane-eq", "sox"} and "spectrogram" not in command


SHELL = [b for b in BLOCKS if b.language == "sh" and not b.text.startswith("$ ") and any(map(ours, commands(b.text)))]
TRANSCRIPTS = [b for b in BLOCKS if b.language == "sh" and b.text.startswith("$ tolvane-eq")]


def shell(command: str, cwd: Path) -> subprocess.CompletedProcess:
    path = os.path.dirname(TOOL) + os.pathsep + os.environ["PATH"]
    command = command.replace("./build/default/bin/tolvane-eq", "tolvane-eq").replace("python3 ", sys.executable + " ")
    return subprocess.run(["bash", "-e", "-o", "pipefail", "-c", command], capture_output=True, text=True,
                          timeout=120, cwd=cwd, env={**os.environ, "PATH": path})


@pytest.mark.skipif(not os.access(TOOL, os.X_OK), reason="no tolvane-eq in $TOLVANE_EQ")
@pytest.mark.parametrize("block", SHELL, ids=[b.name for b in SHELL])
def test_shell_examples(block, scratch):
    # The block's commands that need only the build, in their order.
    r = shell("\n".join(c for c in commands(block.text) if ours(c)), scratch)
    assert r.returncode == 0, r.stderr


@pytest.mark.skipif(not os.access(TOOL, os.X_OK), reason="no tolvane-eq in $TOLVANE_EQ")
@pytest.mark.parametrize("block", TRANSCRIPTS, ids=[b.name for b in TRANSCRIPTS])
def test_transcripts(block, scratch):
    command, _, said = block.text.partition("\n")
    r = shell(command.removeprefix("$ "), scratch)
    assert r.returncode == 0 and r.stdout == said, r.stdout + r.stderr


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_the_cluster_recipe_for_a_venv(scratch, tmp_path_factory):
    pytest.importorskip("distributed")
    [block] = [b for b in BLOCKS if "distributed.cli.dask_worker" in b.text and b.page == "docs/cluster.md"]
    address = f"tcp://127.0.0.1:{free_port()}"
    # This Python is the venv's; one worker process, not one per core;
    # the shared storage is the scratch folder.
    scheduler, worker, batch = [
        c.replace("venv/bin/python", sys.executable).replace("tcp://HOST:8786", address)
        .replace("--nworkers -1", "--nworkers 1").replace("/shared/out", str(scratch / "out"))
        .replace("/shared/in", str(scratch / "in")) for c in commands(block.text)]
    elsewhere = tmp_path_factory.mktemp("workers")
    started = [subprocess.Popen(shlex.split(c) + (["--port", address.rsplit(":", 1)[1], "--dashboard-address", ":0"]
                                                   if c is scheduler else []),
                                cwd=elsewhere, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
               for c in (scheduler, worker)]
    try:
        r = subprocess.run(["bash", "-c", batch], capture_output=True, text=True, timeout=120, cwd=scratch)
    finally:
        for p in started:
            p.kill()
            p.wait()
    assert r.returncode == 0, r.stderr
    # The outputs, and the manifest the batch keeps beside them.
    assert sorted(os.listdir(scratch / "out")) == [".tolvane-batch", "x.flac", "y.flac"]


def test_every_example_is_run_or_said_not_to_be():
    # What no runner takes, by language: C and C++ are built by other tests
    # (examples/, the installed-package hosts), Lua runs in Ardour
    # (plugins.ardour.lanes), plain blocks are output.
    taken = {b.name for b in [*PROGRAMS, *SHELL, *TRANSCRIPTS]} | {
        b.name for p in SESSION_PAGES for b in sessions(p)}
    untaken = {b.language for b in BLOCKS if b.name not in taken}
    assert untaken <= {"", "sh", "c", "cpp", "bat", "js", "html", "lua"}
    assert len(taken) >= 15
