"""tolvane-eq on every row of the table, as a user runs it (in the
corpus's folder, the input by its name): its exit status, its lines on
stderr and its output, in reference.json next to the outputs.

python3 reference.py TOOL FOLDER writes the corpus into FOLDER/corpus and
the tool's results into FOLDER/tool, anew."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cases import CASES, Case, tool_arguments  # noqa: E402
from make_corpus import write_corpus  # noqa: E402

PREFIX = "tolvane-eq: "


def normalized(line: str, *folders: Path) -> str:
    """A message with the folders of a run left out, so that the tool's and
    a door's name the same file alike."""
    for folder in folders:
        line = line.replace(str(folder) + os.sep, "")
    return line


def run_tool(tool: str, case: Case, corpus: Path, out: Path) -> dict:
    output = out / case.output
    r = subprocess.run([tool, *tool_arguments(case.settings), "--", case.name, str(output)], cwd=corpus,
                       capture_output=True, timeout=60)
    lines = [normalized(line.removeprefix(PREFIX), out) for line in os.fsdecode(r.stderr).splitlines()]
    # Whether that is what the table says is the tool's own test
    # (test_tool.py): the other doors are compared with what it did.
    return {"status": r.returncode, "lines": lines, "output": case.output if r.returncode == 0 else None}


def write_reference(tool: str, corpus: Path, out: Path) -> dict:
    for folder in (corpus, out):
        shutil.rmtree(folder, ignore_errors=True)
    write_corpus(corpus)
    out.mkdir(parents=True)
    results = {case.name: run_tool(tool, case, corpus, out) for case in CASES}
    (out / "reference.json").write_text(json.dumps(results, indent=1, ensure_ascii=False))
    (out / "table.json").write_text(json.dumps([c.table_row() for c in CASES], indent=1, ensure_ascii=False))
    return results


if __name__ == "__main__":
    write_reference(sys.argv[1], Path(sys.argv[2]) / "corpus", Path(sys.argv[2]) / "tool")
