"""batch() in tasks of many files on local processes: how the files are cut
into tasks, a task with a broken file, a pool process killed, runs resumed
from their manifest, names from a list."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

import tolvane
import tolvane._batch as runs
from audio_files import Commits, entries, needs_tool, tool, write, writing_into

pytestmark = needs_tool


def command(*args, cwd=None, stdin=None):
    r = subprocess.run([sys.executable, "-m", "tolvane.batch", *map(str, args)], capture_output=True,
                       timeout=120, cwd=cwd, input=stdin)
    return r.returncode, [line.removeprefix("tolvane.batch: ") for line in r.stderr.decode().splitlines()]


def same_as_tool(out, tool_out):
    assert entries(out) == entries(tool_out)
    for name in entries(tool_out):
        assert (out / name).read_bytes() == (tool_out / name).read_bytes(), name


# (sizes of the files, workers): every file once, in order, in tasks that
# shrink towards the end and are smaller for more workers.
CUTS = [
    ([1 << 20] * 400, 1),
    ([1 << 20] * 400, 8),
    ([5 << 20, 0, 300 << 20, 1, 1 << 20] * 30, 4),
    ([0] * 5000, 8),
]


@pytest.mark.parametrize("sizes,workers", CUTS)
def test_files_are_cut_into_tasks_that_shrink(sizes, workers):
    files = [runs._File(i, b"a", b"b", size, 0) for i, size in enumerate(sizes)]
    tasks = runs._Tasks(files, b"/")
    cut = []
    while (task := tasks.next(workers)) is not None:
        cut.append(task.files)
    assert [f.index for task in cut for f in task] == list(range(len(sizes)))
    assert all(len(task) <= runs._MAX_TASK_FILES for task in cut)
    cost = [sum(f.size + runs._FILE_COST for f in task) for task in cut]
    # Each a share of what was left: the work of all but the first few
    # tasks is spread over the workers, and the last ones are small.
    assert len(cut) >= min(len(sizes), 2 * workers) or len(cut[0]) == runs._MAX_TASK_FILES
    assert cost[-1] <= max(cost[0], runs._MIN_TASK_BYTES + max(sizes) + runs._FILE_COST)
    if len(cut) > 4 and max(sizes) <= runs._MIN_TASK_BYTES:
        assert cost[-1] < runs._MIN_TASK_BYTES + max(sizes) + runs._FILE_COST <= cost[0] or cost[0] == cost[-1]


def test_more_workers_make_smaller_tasks():
    def first(workers):
        files = [runs._File(i, b"a", b"b", 1 << 20, 0) for i in range(400)]
        return len(runs._Tasks(files, b"/").next(workers).files)

    assert first(1) > first(4) > first(16)


def test_a_task_of_many_files_with_a_broken_one(tmp_path):
    sources = [write(tmp_path / f"{i}.wav", "wav16", seed=i) for i in range(5)]
    sources[2].write_bytes(b"RIFF, but not really")
    status, said = tool("--mid-gain", "-2", "-o", tmp_path / "tool", *sources)
    assert status == 2
    (tmp_path / "py").mkdir()
    # When the batch began, in the file system's time (a coarse clock).
    stamp = os.stat(tmp_path / "py").st_ctime_ns
    time.sleep(0.05)
    files = [(os.fsencode(s), os.fsencode(tmp_path / "py" / s.name), stamp) for s in sources]
    done = runs._task(files, ["--mid-gain=-2"])
    assert [r.ok for r, _ in done] == [True, True, False, True, True]
    assert done[2][0].error in said and done[2][1] == 0
    assert [size for _, size in done] == [(tmp_path / "py" / s.name).stat().st_size if r.ok else 0
                                         for s, (r, _) in zip(sources, done)]
    same_as_tool(tmp_path / "py", tmp_path / "tool")
    # Run again after its worker died: what it had committed is not redone.
    again = runs._task(files, ["--mid-gain=-2"])
    assert [r is None for r, _ in again] == [True, True, False, True, True]
    assert again[2][0].error == done[2][0].error


def children(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return [int(c) for c in f.read().split()]


def test_a_pool_process_killed_mid_batch(tmp_path):
    sources = [write(tmp_path / f"long{i}.wav", "wav24", frames=300000, seed=i) for i in range(12)]
    status, _ = tool("--low-gain", "5", "-o", tmp_path / "tool", *sources)
    assert status == 0
    out = tmp_path / "py"
    out.mkdir()
    commits = Commits(out)
    run = subprocess.Popen([sys.executable, "-m", "tolvane.batch", "--local", "3", "-q", "-o", out,
                            "--low-gain", "5", *sources], stderr=subprocess.PIPE)
    killed = None
    deadline = time.monotonic() + 60
    while killed is None and run.poll() is None and time.monotonic() < deadline:
        for pid in children(run.pid):
            if writing_into(pid, out):
                os.kill(pid, signal.SIGKILL)
                killed = pid
                break
    said = run.communicate(timeout=120)[1].decode()
    assert killed is not None, "no pool process was seen writing"
    assert run.returncode == 0, said
    same_as_tool(out, tmp_path / "tool")
    assert [n for n in os.listdir(out) if n.startswith(".") and n != runs.MANIFEST] == []
    assert commits.redone() == []


class Stop(Exception):
    pass


def manifest_inputs(folder):
    with open(folder / runs.MANIFEST) as f:
        return [json.loads(line)["input"] for line in f.readlines()[1:]]


def test_a_stopped_run_resumed(tmp_path, monkeypatch):
    sources = [write(tmp_path / f"s{i}.wav", "wav16", frames=3000, seed=i) for i in range(8)]
    out = tmp_path / "out"
    # Tasks of one file or two, so that the run stops between them.
    monkeypatch.setattr(runs, "_MIN_TASK_BYTES", 0)
    seen = []

    def stop(report):
        seen.append(report)
        if len(seen) == 3:
            raise Stop

    with pytest.raises(Stop):
        tolvane.batch(sources, out_dir=out, workers=1, low_gain=3, on_report=stop)
    recorded = manifest_inputs(out)
    assert 3 <= len(recorded) < len(sources)
    commits = Commits(out)
    status, said = command("--local", "2", "--resume", "-o", out, "--low-gain", "3", *sources)
    assert status == 0 and said == [f"{len(recorded)} of 8 files skipped: written by an earlier run with "
                                    "the same settings"], said
    assert tool("--low-gain", "3", "-o", tmp_path / "tool3", *sources)[0] == 0
    same_as_tool(out, tmp_path / "tool3")
    assert sorted(manifest_inputs(out)) == sorted(str(s) for s in sources)
    # What the first run had done was not done again.
    done_before = {os.path.basename(n) for n in recorded}
    assert not done_before & set(commits.redone())

    # An input changed since is done again; the others are skipped.
    write(sources[0], "wav16", frames=3000, seed=99)
    reports = tolvane.batch(sources, out_dir=out, workers=2, low_gain=3, resume=True)
    assert [r.skipped for r in reports] == [False] + [True] * 7 and all(r.ok for r in reports)
    assert tool("--low-gain", "3", "-o", tmp_path / "tool3b", sources[0])[0] == 0
    assert (out / "s0.wav").read_bytes() == (tmp_path / "tool3b" / "s0.wav").read_bytes()

    # Another setting redoes everything.
    status, said = command("--local", "2", "--resume", "-o", out, "--low-gain", "4", *sources)
    assert status == 0 and said == []
    assert tool("--low-gain", "4", "-o", tmp_path / "tool4", *sources)[0] == 0
    same_as_tool(out, tmp_path / "tool4")


def test_the_manifest_across_runs(tmp_path):
    sources = [write(tmp_path / f"s{i}.wav", "wav16", frames=1000, seed=i) for i in range(3)]
    out = tmp_path / "out"
    tolvane.batch(sources, out_dir=out, workers=1)
    manifest = out / runs.MANIFEST
    text = manifest.read_text()
    manifest.write_text(text[: text.rindex("\n", 0, -1) + 20])  # the last line cut by a crash
    reports = tolvane.batch(sources, out_dir=out, workers=1, resume=True)
    assert [r.skipped for r in reports] == [True, True, False]
    assert len(manifest_inputs(out)) == 3
    # A run over some of the inputs keeps the lines of the others.
    tolvane.batch(sources[:1], out_dir=out, workers=1)
    assert all(r.skipped for r in tolvane.batch(sources, out_dir=out, workers=1, resume=True))


def test_names_from_a_list(tmp_path):
    names = ["a b.wav", "two\nlines.wav", "plain.wav"]
    sources = [write(tmp_path / n, "wav16", frames=1000, seed=i) for i, n in enumerate(names)]
    extra = write(tmp_path / "arg.wav", "wav16", frames=1000, seed=7)
    assert tool("--high-gain", "2", "-o", tmp_path / "tool", extra, *sources)[0] == 0
    listed = b"".join(os.fsencode(s) + b"\0" for s in sources)
    status, said = command("--local", "2", "-o", tmp_path / "nul", "--high-gain", "2", "--files-from", "-", "-0",
                           extra, stdin=listed)
    assert (status, said) == (0, [])
    same_as_tool(tmp_path / "nul", tmp_path / "tool")
    (tmp_path / "list").write_bytes(b"\n" + os.fsencode(sources[0]) + b"\n\n" + os.fsencode(sources[2]) + b"\n")
    status, said = command("--local", "1", "-o", tmp_path / "lines", "--high-gain", "2", "--files-from",
                           tmp_path / "list")
    assert (status, said) == (0, []) and entries(tmp_path / "lines") == ["a b.wav", "plain.wav"]
    # As the tool refuses them.
    for args, message in [(["--files-from", tmp_path / "missing"], f"{tmp_path}/missing: cannot read the names"),
                          (["-0", extra], "-0 needs --files-from")]:
        status, said = command("-o", tmp_path / "o", *args)
        tool_status, tool_said = tool("-o", tmp_path / "o", *args)
        assert (status, tool_status) == (1, 1) and message in said[0] and message in tool_said[0]
    assert not (tmp_path / "o").exists()


def test_a_manifest_that_cannot_be_written_costs_only_the_resume(tmp_path, monkeypatch):
    sources = [write(tmp_path / f"s{i}.wav", "wav16", frames=1000, seed=i) for i in range(2)]

    def refuse(*_):
        raise PermissionError(13, "Permission denied")

    monkeypatch.setattr(runs._Manifests, "_replace", staticmethod(refuse))
    reports = tolvane.batch(sources, out_dir=tmp_path / "out", workers=1, low_gain=2)
    assert all(r.ok and not r.skipped for r in reports)
    assert not (tmp_path / "out" / runs.MANIFEST).exists()
    assert tool("--low-gain", "2", "-o", tmp_path / "tool", *sources)[0] == 0
    same_as_tool(tmp_path / "out", tmp_path / "tool")


def test_a_file_that_kills_its_process_every_time_fails_after_two_runs(tmp_path, monkeypatch):
    sources = [write(tmp_path / f"s{i}.wav", "wav16", frames=1000, seed=i) for i in range(3)]
    poison = os.fsencode(sources[1])
    run = runs._run

    def dies_on_poison(source, destination, args):
        if source == poison:
            os._exit(9)
        return run(source, destination, args)

    # The pool's processes are forked from this one, and run this.
    monkeypatch.setattr(runs, "_run", dies_on_poison)
    monkeypatch.setattr(runs, "_MIN_TASK_BYTES", 0)
    reports = tolvane.batch(sources, out_dir=tmp_path / "out", workers=1)
    assert len(reports) == 3 and reports[1].status == 2 and "BrokenProcessPool" in reports[1].error
    assert reports[1].error.startswith(str(sources[1]) + ": ")
    assert not (tmp_path / "out" / "s1.wav").exists()
    assert tool("-o", tmp_path / "tool", sources[0], sources[2])[0] == 0
    for r, s in zip(reports, sources):
        if r.ok:
            assert (tmp_path / "out" / s.name).read_bytes() == (tmp_path / "tool" / s.name).read_bytes()
