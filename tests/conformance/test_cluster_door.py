"""The table through batch() on a Dask cluster of worker processes: one
cluster for every row, its workers started in another folder than the
one the client names its files from."""

from __future__ import annotations

import logging
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

import tolvane
from tolvane._batch import MANIFEST
from cases import CASES, SAME, tool_arguments
from conftest import expect_as_tool, expect_batch_row, rows
from test_python_doors import batch_reports

distributed = pytest.importorskip("distributed", reason="Dask's distributed not found (Debian: python3-distributed)")


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    elsewhere = tmp_path_factory.mktemp("workers")
    here = os.getcwd()
    os.chdir(elsewhere)  # the workers' own working folder
    try:
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, scheduler_port=0,
                                           dashboard_address=None, silence_logs=logging.ERROR)
    finally:
        os.chdir(here)
    with cluster, distributed.Client(cluster, timeout=60) as c:
        c.wait_for_workers(2, timeout=60)
        yield c


@pytest.fixture(scope="module")
def cluster_batch(client, corpus, tmp_path_factory):
    out = tmp_path_factory.mktemp("cluster")
    return out, batch_reports(corpus, out, client=client)


@pytest.mark.parametrize("case", rows("batch_cluster"))
def test_batch_on_a_cluster(case, cluster_batch, corpus, reference, tool_out):
    expect_batch_row(case, cluster_batch, reference, tool_out, corpus)


def test_relative_names_mean_the_clients_files(client, corpus, reference, tool_out, tmp_path, monkeypatch):
    # The client's folder is not the workers': a name relative to it must
    # still be the client's file, and the output land in the client's out/.
    monkeypatch.chdir(corpus)
    cases = [c for c in CASES if c.refused is None and c.door("batch_cluster") == SAME
             and c.settings == CASES[0].settings][:4]
    out = os.path.relpath(tmp_path, corpus)
    reports = tolvane.batch([c.name for c in cases], pattern=os.path.join(out, "{name}.wav"), client=client,
                            **cases[0].settings)
    for case, r in zip(cases, reports):
        expect_as_tool(case, (r.status, r.error, r.notes), reference, tool_out, tmp_path, corpus)


def started(command: list, cwd, pattern: str, log):
    """A process of Dask's own commands, once it has said `pattern`."""
    process = subprocess.Popen(command, cwd=cwd, stdout=log, stderr=subprocess.STDOUT, text=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        found = re.search(pattern, Path(log.name).read_text())
        if found:
            return process, found
        time.sleep(0.05)
    process.kill()
    raise AssertionError(f"{command[2]} did not start: {Path(log.name).read_text()}")


def test_a_lost_scheduler_is_one_line(corpus, reference, tool_out, tmp_path):
    # A scheduler and a worker as separate processes, in a folder of their
    # own; the scheduler killed once the first output is there.
    elsewhere = tmp_path / "dask"
    elsewhere.mkdir()
    case = CASES[0]
    sources = []
    for i in range(150):
        sources.append(tmp_path / f"in{i:03d}.wav")
        shutil.copyfile(corpus / case.name, sources[-1])
    out = tmp_path / "out"
    env = {**os.environ, "DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": "2s"}
    python = sys.executable
    with open(elsewhere / "scheduler.log", "w") as s_log, open(elsewhere / "worker.log", "w") as w_log:
        scheduler, found = started([python, "-m", "distributed.cli.dask_scheduler", "--port", "0",
                                    "--dashboard-address", ":0"], elsewhere, r"Scheduler at:\s+(tcp://\S+)", s_log)
        address = found.group(1)
        worker, _ = started([python, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1"], elsewhere,
                            r"Registered to", w_log)
        try:
            command = subprocess.Popen([python, "-m", "tolvane.batch", "--scheduler", address, "-o", str(out),
                                        *tool_arguments(case.settings), *map(str, sources)],
                                       stderr=subprocess.PIPE, text=True, env=env)
            while command.poll() is None and not (out.is_dir() and any(out.iterdir())):
                time.sleep(0.005)
            scheduler.kill()
            _, said = command.communicate(timeout=120)
        finally:
            for p in (scheduler, worker):
                p.kill()
                p.wait()
    # The outputs, without the manifest the batch keeps beside them.
    done = sorted(p for p in out.iterdir() if p.name != MANIFEST) if out.is_dir() else []
    if len(done) == len(sources):
        pytest.skip("the batch ended before the scheduler was killed")
    lines = said.splitlines()
    assert command.returncode == 2 and "Traceback" not in said, said
    assert len(lines) == 1 and f"lost the scheduler at {address}" in lines[0], said
    want = (tool_out / reference[case.name]["output"]).read_bytes()
    for output in done:  # what is there is whole
        assert output.read_bytes() == want, output.name
