"""The package's types: mypy --strict on user code, and stubtest for stubs
that say what the module really has."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import tolvane

pytest.importorskip("mypy", reason="mypy not found (Debian: mypy)")

HERE = Path(__file__).resolve().parent / "typing"
# The folder the tolvane package is imported from, for mypy to read.
PACKAGE_ROOT = Path(tolvane.__file__).resolve().parents[1]


def run_mypy(tmp_path, *args):
    env = dict(os.environ, MYPYPATH=str(PACKAGE_ROOT))
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir", str(tmp_path / "cache"),
         *args],
        capture_output=True, text=True, env=env, cwd=tmp_path,
    )


def test_user_code_type_checks(tmp_path):
    r = run_mypy(tmp_path, str(HERE / "uses.py"))
    assert r.returncode == 0, r.stdout + r.stderr


def test_mypy_finds_each_mistake(tmp_path):
    source = HERE / "mistakes.py"
    r = run_mypy(tmp_path, str(source))
    expected = {i for i, line in enumerate(source.read_text().splitlines(), 1) if "# error" in line}
    found = {int(m.group(1)) for m in re.finditer(r"mistakes\.py:(\d+): error", r.stdout)}
    assert found == expected, r.stdout


def test_stubs_match_the_module(tmp_path):
    env = dict(os.environ, MYPYPATH=str(PACKAGE_ROOT), PYTHONPATH=str(PACKAGE_ROOT))
    r = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--allowlist", str(HERE / "stubtest-allowlist.txt"), "tolvane"],
        capture_output=True, text=True, env=env, cwd=tmp_path,
    )
    assert r.returncode == 0, r.stdout + r.stderr
