"""batch() on a Dask cluster of local worker processes: the tool's bytes and
messages for a mixed set, the refusals before anything runs, and a worker
killed in the middle of a file."""

import contextlib
import logging
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import tolvane
from audio_files import Commits, entries, expect_batch_as_tool, mixed_files, needs_tool, tool, write, writing_into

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


def test_a_worker_killed_mid_file_leaves_every_output_whole(tmp_path, client):
    # Tasks of three files or so: a task is killed with some done.
    out = tmp_path / "py"
    out.mkdir()
    # Long enough that a worker is caught writing one.
    sources = [write(tmp_path / f"long{i}.wav", "wav24", frames=480000, seed=i) for i in range(9)]
    (tmp_path / "tool").mkdir()
    status, _ = tool("--low-gain", "5", "--output-pattern", tmp_path / "tool" / "{name}.flac", *sources)
    assert status == 0
    pids = client.run(os.getpid)
    commits = Commits(out)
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
    # The killed worker's task ran again, but not the files it had done.
    assert commits.redone() == []
    client.wait_for_workers(WORKERS, timeout=60)


# ------------------------------------------- a cluster of separate processes


class Cluster:
    """A scheduler and two single-threaded worker processes started as
    `dask scheduler` and `dask worker` are, in `folder`, their working
    directory."""

    def __init__(self, folder):
        folder.mkdir(exist_ok=True)
        address_file = folder / "scheduler.json"
        start = {"cwd": folder, "start_new_session": True, "stdout": subprocess.DEVNULL,
                 "stderr": subprocess.DEVNULL}
        self.scheduler = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--port", "0",
                                           "--no-dashboard", "--scheduler-file", address_file], **start)
        self.workers = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", "--nworkers", "2",
                                         "--nthreads", "1", "--no-dashboard", "--scheduler-file", address_file],
                                        **start)
        deadline = time.monotonic() + 60
        while not address_file.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.client = distributed.Client(scheduler_file=str(address_file), timeout=60)
        self.client.wait_for_workers(2, timeout=60)
        self.address = self.client.scheduler.address

    def close(self):
        for p in (self.workers, self.scheduler):
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
            p.wait()


@pytest.fixture()
def cluster(tmp_path):
    c = Cluster(tmp_path / "workers")
    yield c
    with contextlib.suppress(Exception):
        c.client.close(timeout=5)
    c.close()


# (keywords of batch(), the tool's options), each naming folders "py..."
# and "tool..." in the client's working directory.
NAMINGS = [
    (lambda n: {"out_dir": n}, lambda n: ["-o", n], ""),
    (lambda n: {"pattern": n + "-eq/{name}.flac"}, lambda n: ["--output-pattern", n + "-eq/{name}.flac"], "-eq"),
]


def test_relative_names_on_workers_in_another_folder(tmp_path, monkeypatch, cluster):
    here = tmp_path / "client"
    (here / "in").mkdir(parents=True)
    monkeypatch.chdir(here)
    sources = ["in/a.wav", "in/b.flac", "in/broken.wav"]
    write(here / sources[0], "wav16", seed=1)
    write(here / sources[1], "flac-tags", seed=2)
    (here / sources[2]).write_bytes(b"not audio")
    # Namesakes where the workers run, which they must not take.
    (tmp_path / "workers" / "in").mkdir()
    write(tmp_path / "workers" / "in" / "a.wav", "wav16", seed=3)
    for keywords, options, folder in NAMINGS:
        tool_status, tool_said = tool("--low-gain", "2", *options("tool"), *sources)
        assert tool_status == 2
        reports = tolvane.batch(sources, client=cluster.client, low_gain=2, **keywords("py"))
        expect_batch_as_tool(here / ("tool" + folder), tool_said, reports, sources, here / ("py" + folder))
        assert all(r.destination.startswith("py") for r in reports)
    # The command too.
    r = subprocess.run([sys.executable, "-m", "tolvane.batch", "--scheduler", cluster.address, "-q", "-o", "cmd",
                        "--low-gain", "2", *sources], capture_output=True, text=True, timeout=120)
    assert r.returncode == 2 and "in/broken.wav: " in r.stderr
    assert entries(here / "cmd") == entries(here / "tool")
    assert sorted(os.listdir(tmp_path / "workers")) == ["in", "scheduler.json"]


def test_the_scheduler_lost_mid_batch(tmp_path, cluster):
    one = write(tmp_path / "one.wav", "wav16", frames=88200)
    sources = [one]
    for i in range(300):
        sources.append(tmp_path / f"c{i:03d}.wav")
        os.link(one, sources[-1])
    assert tool("--low-gain", "3", "-o", tmp_path / "tool", one)[0] == 0
    expected = (tmp_path / "tool" / "one.wav").read_bytes()
    out = tmp_path / "out"
    run = subprocess.Popen([sys.executable, "-m", "tolvane.batch", "--scheduler", cluster.address, "-q", "-o", out,
                            "--low-gain", "3", *sources], stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while not (out.exists() and len(os.listdir(out)) > 5) and time.monotonic() < deadline:
        time.sleep(0.01)
    os.killpg(cluster.scheduler.pid, signal.SIGKILL)
    said = run.communicate(timeout=120)[1]
    assert run.returncode == 2
    head = f"tolvane.batch: lost the scheduler at {cluster.address}; "
    assert said.startswith(head) and said.count("\n") == 1 and "Traceback" not in said, said
    count, names = said[len(head):].rstrip("\n").split(" files not done: ")
    not_done = names.split(", ")
    assert int(count) == len(not_done) and 0 < len(not_done) < len(sources)
    # Every file not named is on disk, whole; the workers may still have
    # finished some of those named.
    for s in sources:
        if str(s) not in not_done:
            assert (out / s.name).read_bytes() == expected, s
    for name in entries(out):
        assert (out / name).read_bytes() == expected, name
    # The manifest has what was done: a resumed run does the rest.
    cluster.close()
    r = subprocess.run([sys.executable, "-m", "tolvane.batch", "--local", "2", "--resume", "-o", out,
                        "--low-gain", "3", *sources], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0
    assert r.stderr == (f"tolvane.batch: {len(sources) - len(not_done)} of {len(sources)} files skipped: "
                        "written by an earlier run with the same settings\n")
    assert len(entries(out)) == len(sources)
