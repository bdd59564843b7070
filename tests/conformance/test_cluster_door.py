"""The table through batch() on a Dask cluster of worker processes: one
cluster for every row, its workers started in another folder than the
one the client names its files from."""

from __future__ import annotations

import logging
import os

import pytest

import tolvane
from cases import CASES, SAME
from conftest import expect_as_tool, rows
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
    out, reports = cluster_batch
    r = reports[case.name]
    expect_as_tool(case, (r.status, r.error, r.notes), reference, tool_out, out, corpus, status=2)


@pytest.mark.xfail(strict=True, reason="dask-relative")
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
