"""The table through equalize_file() and batch() on a local pool."""

from __future__ import annotations

import itertools
import multiprocessing
import os
import shutil
import signal

import pytest

import tolvane
from cases import CASES
from conftest import expect_as_tool, expect_batch_row, rows


@pytest.mark.parametrize("case", rows("equalize_file"))
def test_equalize_file(case, corpus, reference, tool_out, tmp_path):
    try:
        r = tolvane.equalize_file(corpus / case.name, tmp_path / case.output, **case.settings)
        result = (r.status, None, r.notes)
    except tolvane.EqualizeError as error:
        result = (error.status, error.message, ())
    expect_as_tool(case, result, reference, tool_out, tmp_path, corpus)


def groups(door: str):
    """The rows that one batch can run: the same settings and output kind."""
    key = lambda case: (sorted(case.settings.items()), case.out)  # noqa: E731
    return [list(g) for _, g in itertools.groupby(sorted(CASES, key=lambda c: str(key(c))), key=key)]


def batch_reports(corpus, out, **where):
    """Every row through batch(), a batch per group, by the row's name."""
    reports = {}
    for group in groups("batch"):
        sources = [corpus / case.name for case in group]
        done = tolvane.batch(sources, pattern=out / ("{name}" + group[0].out), **group[0].settings, **where)
        assert [r.source for r in done] == [str(s) for s in sources]
        reports.update({case.name: r for case, r in zip(group, done)})
    return reports


@pytest.fixture(scope="module")
def local_batch(corpus, tmp_path_factory):
    out = tmp_path_factory.mktemp("batch")
    return out, batch_reports(corpus, out, workers=3)


@pytest.mark.parametrize("case", rows("batch"))
def test_batch_on_local_processes(case, local_batch, corpus, reference, tool_out):
    expect_batch_row(case, local_batch, reference, tool_out, corpus)


def test_a_pool_process_killed_mid_batch_is_replaced(corpus, reference, tool_out, tmp_path):
    # The rows of one batch, then enough copies of the first that the pool
    # is still busy when one of its processes is killed, as the first file
    # is reported. Every file must still come out as the tool's.
    group = [c for c in CASES if c.settings == CASES[0].settings and c.out == CASES[0].out]
    copies = []
    for i in range(60):
        copies.append(tmp_path / f"copy{i:02d}.wav")
        shutil.copyfile(corpus / CASES[0].name, copies[-1])
    out = tmp_path / "out"
    killed = []

    def kill_one(_report):
        if not killed:
            victim = multiprocessing.active_children()[0]
            os.kill(victim.pid, signal.SIGKILL)
            killed.append(victim.pid)

    reports = tolvane.batch([*(corpus / c.name for c in group), *copies], pattern=out / "{name}.wav", workers=2,
                            on_report=kill_one, **CASES[0].settings)
    assert killed and len(reports) == len(group) + len(copies)
    for case, r in zip(group, reports):
        # A file its killed process had finished is not done again: it is
        # found whole on disk, and its notes died with the process.
        found_done = r.ok and r.frames == 0 and not r.notes
        notes = reference[case.name]["lines"] if found_done and reference[case.name]["output"] else r.notes
        expect_as_tool(case, (r.status, r.error, notes), reference, tool_out, out, corpus, status=2)
    want = (tool_out / reference[CASES[0].name]["output"]).read_bytes()
    for copy, r in zip(copies, reports[len(group):]):
        assert r.ok, r.error
        assert (out / copy.name).read_bytes() == want
