"""The corpus and the tool's results, shared by the Python doors: made once
by the ctest fixture into $TOLVANE_CONFORMANCE_DIR, or here into a
scratch folder when pytest runs alone."""

from __future__ import annotations

import json
import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cases import CASES, Case, NotRead, Pending  # noqa: E402
from reference import normalized, write_reference  # noqa: E402


def pytest_configure(config):
    config.addinivalue_line("markers", "door(name): the door a test drives")


@pytest.fixture(scope="session")
def built(tmp_path_factory) -> Path:
    given = os.environ.get("TOLVANE_CONFORMANCE_DIR")
    if given and (Path(given) / "tool" / "reference.json").is_file():
        return Path(given)
    tool = os.environ.get("TOLVANE_EQ", "")
    if not os.access(tool, os.X_OK):
        pytest.skip("no tolvane-eq in $TOLVANE_EQ")
    folder = tmp_path_factory.mktemp("conformance")
    write_reference(tool, folder / "corpus", folder / "tool")
    return folder


@pytest.fixture(scope="session")
def corpus(built) -> Path:
    return built / "corpus"


@pytest.fixture(scope="session")
def reference(built) -> dict:
    return json.loads((built / "tool" / "reference.json").read_text())


@pytest.fixture(scope="session")
def tool_out(built) -> Path:
    return built / "tool"


def rows(door: str):
    """The table's rows for one door's test: NOT_READ rows left out (the
    door's own test of them says how it refuses), Pending ones expected to
    fail."""
    params = []
    for case in CASES:
        how = case.door(door)
        if isinstance(how.then if isinstance(how, Pending) else how, NotRead):
            continue
        marks = [pytest.mark.xfail(strict=True, reason=how.tag)] if isinstance(how, Pending) else []
        params.append(pytest.param(case, id=case.name, marks=marks))
    return params


def expect_as_tool(case: Case, result, reference: dict, tool_out: Path, out: Path, corpus: Path,
                   status: int | None = None):
    """A door's (status, message, notes) for `case` against the tool's:
    the same bytes for an output, the same status and message for a
    refusal. `status` is what the door must give for a refusal (default:
    the tool's own)."""
    ref = reference[case.name]
    got_status, message, notes = result
    if ref["output"] is None:
        assert got_status == (ref["status"] if status is None else status), message
        assert normalized(message, out, corpus) == ref["lines"][-1]
        assert not (out / case.output).exists()
    else:
        assert got_status == 0, message
        assert (out / case.output).read_bytes() == (tool_out / ref["output"]).read_bytes()
        assert [normalized(n, out, corpus) for n in notes] == ref["lines"]


def expect_batch_row(case: Case, batch, reference: dict, tool_out: Path, corpus: Path):
    """A row's Report in a batch against the tool: in a batch every file
    that fails counts as failed, as the tool's batch exits 2 for it."""
    out, reports = batch
    r = reports[case.name]
    expect_as_tool(case, (r.status, r.error, r.notes), reference, tool_out, out, corpus, status=2)
