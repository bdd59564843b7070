"""equalize_file() and batch() on local processes: the tool's bytes, its
messages and exit statuses, its checks before anything runs."""

import inspect
import os
import subprocess
import sys
import threading

import pytest

import tolvane
from audio_files import KINDS, TOOL, entries, expect_batch_as_tool, mixed_files, needs_tool, tool, write

pytestmark = needs_tool

# (input kind, output name, keywords, the same as tolvane-eq options)
SAME_AS_TOOL = [
    ("wav16", "out.wav", {"low_gain": 3}, ["--low-gain", "3"]),
    ("wav24", "out.flac", {"high_freq": "4k", "mid_gain": -2.5, "order": 3},
     ["--high-freq", "4k", "--mid-gain", "-2.5", "--order", "3"]),
    ("wav24", "out.wav", {"bits": 24, "dither": True, "seed": 7, "gain": "-3dB"},
     ["--bits", "24", "--dither", "--seed", "7", "--gain", "-3dB"]),
    ("flac-tags", "out.flac", {"low_gain": 6, "total_levels": True, "compression": 1},
     ["--low-gain", "6", "--total-levels", "--compression", "1"]),
    ("flac-tags", "out.au", {"high_gain": 4}, ["--high-gain", "4"]),
    ("flac24", "out.wav", {"bits": "float", "low_freq": 300}, ["--bits", "float", "--low-freq", "300"]),
    ("mp3", "out.wav", {"low_gain": -4, "high_gain": 2}, ["--low-gain", "-4", "--high-gain", "2"]),
    ("wav16", "out.wav", {"gain": 9, "low_gain": 12}, ["--gain", "9", "--low-gain", "12"]),
]


@pytest.mark.parametrize("kind,output,keywords,options", SAME_AS_TOOL)
def test_equalize_file_writes_the_tools_bytes_and_says_what_it_says(tmp_path, kind, output, keywords, options):
    source = write(tmp_path / ("in" + KINDS[kind][0]), kind, seed=len(options))
    status, said = tool(*options, source, tmp_path / ("tool-" + output))
    assert status == 0, said
    report = tolvane.equalize_file(source, tmp_path / output, **keywords)
    assert (tmp_path / output).read_bytes() == (tmp_path / ("tool-" + output)).read_bytes()
    assert list(report.notes) == [line.replace("tool-" + output, output) for line in said]
    assert report.ok and report.status == 0 and report.error is None
    assert (report.source, report.destination) == (str(source), str(tmp_path / output))
    assert (report.rate, report.channels, report.frames) == (44100, 2, 4000)


def test_report_counts_clips_and_names_what_was_not_kept(tmp_path):
    source = write(tmp_path / "in.flac", "flac-tags", level=1.0)
    report = tolvane.equalize_file(source, tmp_path / "out.au", gain=12)
    assert report.clipped > 0
    assert any(f"{report.clipped} samples clipped" in n for n in report.notes), report.notes
    assert report.not_kept == ("title", "artist", "album")
    nothing = tolvane.equalize_file(source, None, gain=12)
    assert nothing.destination is None and nothing.clipped == report.clipped
    assert entries(tmp_path) == ["in.flac", "out.au"]


def damaged(path):
    write(path, "wav16", frames=20000)
    path.write_bytes(path.read_bytes()[:30000])
    return path


# (name, makes the input in a folder, output name, keywords, the same as options)
FAILURES = [
    ("missing", lambda d: d / "none.wav", "out.wav", {}, []),
    ("not audio", lambda d: (d / "x.wav").write_bytes(b"RIFF, but not really") and d / "x.wav", "out.wav", {}, []),
    ("cut short", lambda d: damaged(d / "cut.wav"), "out.wav", {}, []),
    ("bad value", lambda d: write(d / "a.wav", "wav16"), "out.wav", {"low_gain": "loud"}, ["--low-gain", "loud"]),
    ("not a number", lambda d: write(d / "a.wav", "wav16"), "out.wav", {"mid_gain": float("nan")},
     ["--mid-gain", "nan"]),
    ("rule", lambda d: write(d / "a.wav", "wav16"), "out.wav", {"seed": 3}, ["--seed", "3"]),
    ("unknown format", lambda d: write(d / "a.wav", "wav16"), "out.xyz", {}, []),
    ("above nyquist", lambda d: write(d / "a.wav", "wav16"), "out.wav", {"high_freq": 30000},
     ["--high-freq", "30000"]),
    ("less precision", lambda d: write(d / "a.wav", "wav24"), "a.wav", {}, []),
]


@pytest.mark.parametrize("name,make,output,keywords,options", FAILURES, ids=[f[0] for f in FAILURES])
def test_a_failure_raises_the_tools_message_and_status(tmp_path, name, make, output, keywords, options):
    source = make(tmp_path)
    before = {n: (tmp_path / n).read_bytes() for n in entries(tmp_path)}
    status, said = tool(*options, source, tmp_path / output)
    assert status in (1, 2)
    with pytest.raises(tolvane.EqualizeError) as raised:
        tolvane.equalize_file(source, tmp_path / output, **keywords)
    assert (raised.value.message, raised.value.status) == (said[-1], status)
    assert str(raised.value) == said[-1] and raised.value.usage == (status == 1)
    assert {n: (tmp_path / n).read_bytes() for n in entries(tmp_path)} == before


def test_a_cut_input_is_equalized_when_allowed(tmp_path):
    source = damaged(tmp_path / "cut.wav")
    status, said = tool("--allow-truncated", source, tmp_path / "tool.wav")
    report = tolvane.equalize_file(source, tmp_path / "out.wav", allow_truncated=True)
    assert status == 0 and (tmp_path / "out.wav").read_bytes() == (tmp_path / "tool.wav").read_bytes()
    assert report.truncated and list(report.notes) == said and 0 < report.frames < 20000


@pytest.mark.parametrize("keywords,error", [
    ({"dither": 1}, "dither must be True or False"),
    ({"low_gain": True}, "low_gain takes a value"),
    ({"jobs": 4}, "unexpected keyword argument 'jobs'"),
])
def test_keywords_of_the_wrong_kind_raise_type_error(tmp_path, keywords, error):
    with pytest.raises(TypeError, match=error):
        tolvane.equalize_file(write(tmp_path / "a.wav", "wav16"), tmp_path / "out.wav", **keywords)


def test_names_are_file_names_only(tmp_path):
    """A name that looks like an option or like stdin, or that is not
    UTF-8, is a file like any other."""
    write(tmp_path / "plain.wav", "wav16")
    tool("--low-gain", "3", tmp_path / "plain.wav", tmp_path / "plain-out.wav")
    expected = (tmp_path / "plain-out.wav").read_bytes()
    for source, destination, named in [("-", "--force.wav", "--force.wav"),
                                       (os.fsencode("caf\xe9") + b"\xff.wav", "-.wav", "-.wav")]:
        os.link(tmp_path / "plain.wav", os.path.join(os.fsencode(tmp_path), os.fsencode(source)))
        cwd = os.getcwd()
        os.chdir(tmp_path)
        try:
            report = tolvane.equalize_file(source, destination, low_gain=3)
        finally:
            os.chdir(cwd)
        assert (tmp_path / destination).read_bytes() == expected
        assert report.source == {"-": "./-"}.get(source, os.fsdecode(source)) and report.destination == named


def test_the_gil_is_released_while_a_file_runs(tmp_path):
    """The input is a pipe that a Python thread fills: with the GIL held,
    the writer could never run and the call would wait for ever."""
    write(tmp_path / "a.wav", "wav16", frames=50000)
    os.mkfifo(tmp_path / "pipe.wav")
    data = (tmp_path / "a.wav").read_bytes()

    def feed():
        with open(tmp_path / "pipe.wav", "wb") as pipe:
            for at in range(0, len(data), 4096):
                pipe.write(data[at:at + 4096])

    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    done = []
    runner = threading.Thread(target=lambda: done.append(
        tolvane.equalize_file(tmp_path / "pipe.wav", tmp_path / "out.wav", low_gain=3)), daemon=True)
    runner.start()
    runner.join(60)
    assert done and done[0].frames == 50000
    tool("--low-gain", "3", tmp_path / "a.wav", tmp_path / "tool.wav")
    assert (tmp_path / "out.wav").read_bytes() == (tmp_path / "tool.wav").read_bytes()


def test_the_keywords_are_the_tools_file_settings():
    settings = {name.replace("-", "_") for name, _v, _h, file_setting in tolvane._tolvane._options() if file_setting}
    own = {"sources", "out_dir", "pattern", "client", "workers", "progress", "on_report", "resume"}
    assert set(inspect.signature(tolvane.equalize_file).parameters) - {"source", "destination"} == settings
    assert set(inspect.signature(tolvane.batch).parameters) - own == settings


def test_import_tolvane_does_not_import_dask():
    code = "import sys, tolvane; print(sorted(m for m in sys.modules if m.split('.')[0] in ('dask', 'distributed')))"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert r.stdout.strip() == "[]"


# ------------------------------------------------------------------ batch


def test_batch_on_local_processes_is_the_tools_batch(tmp_path):
    sources = mixed_files(tmp_path, 8)
    status, said = tool("--low-gain", "3", "--mid-gain", "-1", "-o", tmp_path / "tool", *sources)
    assert status == 2
    seen = []
    reports = tolvane.batch(sources, out_dir=tmp_path / "py", workers=2, low_gain=3, mid_gain=-1,
                            on_report=seen.append)
    expect_batch_as_tool(tmp_path / "tool", said, reports, sources, tmp_path / "py")
    assert sorted(r.source for r in seen) == sorted(r.source for r in reports)


def test_batch_output_pattern(tmp_path, capfd):
    sources = [write(tmp_path / "a.wav", "wav16"), write(tmp_path / "b.flac", "flac-tags")]
    reports = tolvane.batch(sources, pattern=tmp_path / "{name}-eq.{ext}", workers=1, high_gain=2, progress=True)
    shown = capfd.readouterr().err  # tqdm's bar where it is installed, else a count
    assert "2/2" in shown or "2 of 2 files" in shown, shown
    assert [r.destination for r in reports] == [str(tmp_path / "a-eq.wav"), str(tmp_path / "b-eq.flac")]
    assert all(r.ok for r in reports)


# (name, input names, keywords, the tool's message or None, status)
REFUSED = [
    ("two into one", ["a.wav", "sub/a.wav"], {"out_dir": "out"}, "would both be written to", 1),
    ("over another input", ["a.wav", "a-eq.wav"], {"pattern": "{dir}/{name}-eq.wav"},
     "a.wav would be written over", 1),
    ("over itself", ["a.wav"], {"out_dir": "."}, "would be written over itself", 1),
    ("pattern without name", ["a.wav"], {"pattern": "x.wav"}, "the pattern needs {name}", 1),
    ("unknown format", ["a.wav"], {"pattern": "{name}.xyz"}, "unknown output format", 1),
    ("bits the format cannot hold", ["a.wav"], {"pattern": "{name}.mp3", "bits": 24}, "mp3", 1),
    ("both namings", ["a.wav"], {"out_dir": "out", "pattern": "{name}.wav"}, "cannot be used together", 1),
    ("no naming", ["a.wav"], {}, "needs out_dir or pattern", 1),
    ("folder is a file", ["a.wav"], {"out_dir": "a.wav/x"}, "a.wav/x", 2),
]


@pytest.mark.parametrize("name,inputs,keywords,message,status", REFUSED, ids=[r[0] for r in REFUSED])
def test_batch_refusals_come_before_anything_runs(tmp_path, monkeypatch, name, inputs, keywords, message,
                                                  status):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "sub").mkdir()
    for i in inputs:
        write(tmp_path / i, "wav16")
    before = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*"))
    with pytest.raises(tolvane.EqualizeError) as raised:
        tolvane.batch(inputs, workers=1, **keywords)
    assert message in raised.value.message and raised.value.status == status
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*")) == before


# ---------------------------------------------------------------- command


def command(*args, cwd=None):
    r = subprocess.run([sys.executable, "-m", "tolvane.batch", *map(str, args)], capture_output=True,
                       text=True, timeout=120, cwd=cwd)
    return r.returncode, [line.removeprefix("tolvane.batch: ") for line in r.stderr.splitlines()]


def test_command_statuses_are_the_tools(tmp_path):
    good = write(tmp_path / "a.wav", "wav24")
    bad = tmp_path / "b.wav"
    bad.write_bytes(b"nothing")
    cases = [
        ([good], 0),
        ([good, bad], 2),
        (["--low-gain", "loud", good], 1),
        (["--lo-gain", "3", good], 1),
        ([good, good], 1),
    ]
    for n, (args, status) in enumerate(cases):
        out = tmp_path / f"out{n}"
        tool_status, tool_said = tool("-o", tmp_path / f"tool{n}", "--high-gain", "2", *args)
        py_status, py_said = command("--local", "2", "-o", out, "--high-gain", "2", *args)
        assert (py_status, tool_status) == (status, status), (args, py_said, tool_said)
        if status == 0:
            assert py_said == tool_said
            assert (out / "a.wav").read_bytes() == (tmp_path / f"tool{n}" / "a.wav").read_bytes()
        if status == 2:
            assert sorted(py_said) == sorted(tool_said)
    status, said = command("--local", "0", "-o", tmp_path / "x", good)
    assert status == 1 and "expected a number of processes" in said[0]
    status, said = command("--local", "1", good)
    assert status == 1 and "missing -o DIR or --output-pattern" in said[0]
    assert tolvane.batch([], out_dir=tmp_path / "none") == [] and not (tmp_path / "none").exists()


# The command's arguments as the tool's, OUT standing for the output folder
# (the tool's own for its run): (arguments, status).
AS_THE_TOOL = [
    (["--mid-gain", "-3dB", "a.wav", "-o", "OUT", "--gain=-6dB", "8k.wav"], 0),
    (["-qo", "OUT", "a.wav", "--low-freq=3k", "--", "-dash.wav"], 0),
    (["--output-pattern", "OUT/{name}.flac", "--bits", "24", "a.wav"], 0),
    (["--mid-gian", "3", "-o", "OUT", "a.wav"], 1),
    (["--mid-gain", "-o", "OUT", "a.wav"], 1),
    (["-o", "OUT", "a.wav", "--low-gain"], 1),
    (["-o", "OUT", "--quiet=yes", "a.wav"], 1),
    (["-o", "OUT", "--order", "7", "a.wav"], 1),
    (["-o", "OUT", "-", "a.wav"], 1),
    (["-o", "OUT", "--high-freq", "5k", "--low-freq", "6k", "8k.wav", "a.wav"], 2),
]


@pytest.mark.parametrize("args,status", AS_THE_TOOL, ids=[" ".join(a) for a, _ in AS_THE_TOOL])
def test_the_command_reads_its_arguments_as_the_tool(tmp_path, args, status):
    write(tmp_path / "a.wav", "wav16")
    write(tmp_path / "8k.wav", "wav16", rate=8000)
    write(tmp_path / "-dash.wav", "wav16", channels=1)
    r = subprocess.run([TOOL, *(a.replace("OUT", "tool") for a in args)], capture_output=True, text=True,
                       cwd=tmp_path)
    tool_said = [line.removeprefix("tolvane-eq: ") for line in r.stderr.splitlines()]
    said = command("--local", "2", *(a.replace("OUT", "py") for a in args), cwd=tmp_path)
    assert (said[0], r.returncode) == (status, status), (said, tool_said)
    assert sorted(said[1]) == sorted(line.replace("tool", "py") for line in tool_said)
    assert entries(tmp_path / "py") == entries(tmp_path / "tool") if status != 1 else not (tmp_path / "py").exists()
    for name in entries(tmp_path / "tool") if status != 1 else []:
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "tool" / name).read_bytes()


# The command's own refusals: one line, status 1, nothing made.
OWN_REFUSALS = [
    (["--local", "2", "--raw"], "option --raw is tolvane-eq's alone"),
    (["--local", "2", "-j", "3"], "option --jobs is tolvane-eq's alone"),
    (["--local", "2", "--scheduler", "tcp://h:1"], "--scheduler and --local cannot be used together"),
    (["--local=x"], "bad value 'x' for --local: expected a number of processes from 1 on"),
    (["--scheduler"], "option --scheduler needs a value"),
    (["--scheduler", "tcp://localhost"], "tcp://localhost: not a scheduler address"),
]


@pytest.mark.parametrize("args,message", OWN_REFUSALS, ids=[" ".join(a) for a, _ in OWN_REFUSALS])
def test_the_commands_own_refusals_are_one_line(tmp_path, args, message):
    write(tmp_path / "a.wav", "wav16")
    status, said = command("-o", tmp_path / "out", "a.wav", *args, cwd=tmp_path)
    assert status == 1 and len(said) == 1 and said[0].startswith(message), said
    assert not (tmp_path / "out").exists()


def test_an_unreachable_scheduler_makes_no_folder(tmp_path):
    pytest.importorskip("distributed")
    write(tmp_path / "a.wav", "wav16")
    r = subprocess.run([sys.executable, "-m", "tolvane.batch", "--scheduler", "tcp://127.0.0.1:9", "-o", "out",
                        "a.wav"], capture_output=True, text=True, timeout=60, cwd=tmp_path,
                       env={**os.environ, "DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": "1s"})
    said = r.stderr.splitlines()
    assert r.returncode == 2 and len(said) == 1 and "cannot reach the scheduler" in said[0], said
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("sources", ["a.wav", b"a.wav"])
def test_a_name_instead_of_a_list_is_refused(tmp_path, sources):
    with pytest.raises(TypeError, match=r"sources must be a list of file names, not .*: pass \['a.wav'\] for one"):
        tolvane.batch(sources, out_dir=tmp_path / "out")
    assert not (tmp_path / "out").exists()
