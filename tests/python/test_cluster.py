"""batch() on a Dask cluster of local worker processes: the tool's bytes and
messages for a mixed set, the refusals before anything runs, and a worker
killed in the middle of a file."""

import logging
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import tolvane
from audio_files import entries, expect_batch_as_tool, mixed_files, needs_tool, tool, write

distributed = pytest.importorskip("distributed", reason="Dask's distributed not found (Debian: python3-distributed)")

pytestmark = needs_tool
WORKERS = 3


@pytest.fixture(scope="module")
def client():
    # Ports the system picks, no dashboard; the workers import tolvane from
    # this process's PYTHONPATH.
    with distributed.LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True, scheduler_port=0,
                                  dashboard_address=None, silence_logs=logging.ERROR) as cluster:
        with distributed.Client(cluster, timeout=60) as c:
            c.wait_for_workers(WORKERS, timeout=60)
            yield c


def test_forty_mixed_files_are_the_tools_batch(tmp_path, client):
    sources = mixed_files(tmp_path, 40)
    status, said = tool("--low-gain", "3", "--high-gain", "-2", "-o", tmp_path / "tool", *sources)
    assert status == 2
    reports = tolvane.batch(sources, out_dir=tmp_path / "py", client=client, low_gain=3, high_gain=-2)
    expect_batch_as_tool(tmp_path / "tool", said, reports, sources, tmp_path / "py")
    assert sum(not r.ok for r in reports) == 10 and len(entries(tmp_path / "py")) == 30


def test_collisions_are_refused_before_anything_runs(tmp_path, client):
    a = write(tmp_path / "a.wav", "wav16")
    write(tmp_path / "a-eq.wav", "wav16")
    submitted = []
    with pytest.raises(tolvane.EqualizeError, match="a.wav would be written over") as raised:
        tolvane.batch([a, tmp_path / "a-eq.wav"], pattern=tmp_path / "{name}-eq.wav", client=client,
                      on_report=submitted.append)
    assert raised.value.status == 1 and not submitted
    assert entries(tmp_path) == ["a-eq.wav", "a.wav"]


def test_the_command_on_a_scheduler(tmp_path, client):
    sources = mixed_files(tmp_path, 4)
    tool_status, tool_said = tool("--mid-gain", "-4", "-o", tmp_path / "tool", *sources)
    r = subprocess.run(
        [sys.executable, "-m", "tolvane.batch", "--scheduler", client.scheduler.address, "-o", tmp_path / "py",
         "--mid-gain", "-4", *sources], capture_output=True, text=True, timeout=120)
    said = [line.removeprefix("tolvane.batch: ") for line in r.stderr.splitlines()]
    assert (r.returncode, tool_status) == (2, 2)
    assert sorted(said) == sorted(tool_said)
    for name in entries(tmp_path / "tool"):
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "tool" / name).read_bytes()


def writing_into(pid, folder):
    """Whether process `pid` has an unnamed temporary file open in `folder`
    (one the tool writes an output to before naming it)."""
    try:
        links = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
    except OSError:
        return False
    return any(link.startswith(f"{folder}/#") and link.endswith("(deleted)") for link in links)


def test_a_worker_killed_mid_file_leaves_every_output_whole(tmp_path, client):
    out = tmp_path / "py"
    out.mkdir()
    # Long enough that a worker is caught writing one.
    sources = [write(tmp_path / f"long{i}.wav", "wav24", frames=480000, seed=i) for i in range(9)]
    (tmp_path / "tool").mkdir()
    status, _ = tool("--low-gain", "5", "--output-pattern", tmp_path / "tool" / "{name}.flac", *sources)
    assert status == 0
    pids = client.run(os.getpid)
    reports = []
    run = threading.Thread(target=lambda: reports.extend(
        tolvane.batch(sources, pattern=out / "{name}.flac", client=client, low_gain=5)), daemon=True)
    run.start()
    killed = None
    deadline = time.monotonic() + 60
    while killed is None and run.is_alive() and time.monotonic() < deadline:
        for pid in pids.values():
            if writing_into(pid, out):
                os.kill(pid, signal.SIGKILL)
                killed = pid
                break
    run.join(120)
    assert killed is not None, "no worker was seen writing"
    assert not run.is_alive() and len(reports) == len(sources)
    assert all(r.ok for r in reports), [r.error for r in reports if not r.ok]
    # Every output whole, the tool's bytes; no temporary file left, named or not.
    assert entries(out) == entries(tmp_path / "tool")
    for name in entries(out):
        assert (out / name).read_bytes() == (tmp_path / "tool" / name).read_bytes(), name
    assert [n for n in entries(tmp_path) if n.startswith(".")] == []
    client.wait_for_workers(WORKERS, timeout=60)
