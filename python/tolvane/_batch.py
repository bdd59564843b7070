"""Many files at once, each through tolvane-eq's pipeline: on the workers
of a Dask cluster (one task per file) or on a local pool of processes.

Dask is optional: it is imported only when a batch is given a client.
Every task is idempotent: its output is written to a temporary file and
renamed into place when it is whole, and no output is an input, so a task
that Dask runs again after its worker died writes the same file again."""

from __future__ import annotations

import argparse
import concurrent.futures
import concurrent.futures.process
import contextlib
import dataclasses
import importlib
import json
import logging
import os
import sys
import tempfile
import time
import typing
from typing import Any

from . import _tolvane
from ._files import _SETTINGS, Bits, EqualizeError, Path, Report, _arguments, _path, _run

PROGRAM = "tolvane.batch"
#: The manifest a batch keeps in each output folder (see _Manifests).
MANIFEST = ".tolvane-batch"


# ------------------------------------------------------------------ tasks
#
# A task is many files in turn on one worker: a task per file would spend
# more on scheduling than on short files themselves. Tasks are cut as they
# are sent, each a share of what is left, so that they shrink towards the
# end and the last ones finish together.

#: Each task takes 1/(_SPLIT x workers) of the bytes left ...
_SPLIT = 2
#: ... but at least this much (a few tens of ms of work) ...
_MIN_TASK_BYTES = 8 << 20
#: ... and at most this many files.
_MAX_TASK_FILES = 1000
#: What opening and committing a file costs, counted as bytes of audio.
_FILE_COST = 64 << 10
#: Tasks in flight per worker: one running, one waiting.
_WINDOW = 2

#: What a worker gives back for a task: each file's report and its output's size.
_Done = typing.List[typing.Tuple[typing.Optional[Report], int]]
#: Tasks as they end, with what they gave or the error that ended them.
_Finished = typing.Generator[typing.Tuple["_Task", typing.Union[_Done, BaseException]], None, None]


class _File:
    """One input of a batch: its name and its output's as given (reports and
    messages use them) and what the manifest and the tasks need."""

    __slots__ = ("index", "source", "destination", "size", "mtime", "stamp")

    def __init__(self, index: int, source: bytes, destination: bytes, size: int, mtime: int) -> None:
        self.index, self.source, self.destination = index, source, destination
        self.size, self.mtime = size, mtime
        # When this batch began writing into the output's folder, in that
        # file system's time: an output changed since was committed by it.
        self.stamp = 0


def _committed(destination: bytes, stamp: int) -> int | None:
    """The size of `destination` when it was put in place after `stamp` (by
    this batch: outputs are renamed into place whole), else None."""
    try:
        st = os.stat(destination)
    except OSError:
        return None
    return st.st_size if st.st_ctime_ns > stamp else None


def _task(files: list[tuple[bytes, bytes, int]], args: list[str]) -> _Done:
    """What a worker runs: each (source, destination, stamp) in turn, with
    its report and its output's size. A file committed since `stamp` was
    done by an earlier run of this task whose worker died, and is not
    done again (None). Failures come back in the reports."""
    done: _Done = []
    for source, destination, stamp in files:
        size = _committed(destination, stamp)
        if size is not None:
            done.append((None, size))
            continue
        report = _run(source, destination, args)
        if report.status == 1:
            # Settings its rate cannot take: a failed file, with the
            # status 2 the tool's batch gives it.
            report = dataclasses.replace(report, status=2)
        size = _committed(destination, -1) if report.ok else None
        done.append((report, size or 0))
    return done


def _failed(source: bytes, destination: bytes, error: BaseException) -> Report:
    """The report of a file whose task ended without one (its worker died
    again and again, or the cluster gave up on it)."""
    name = os.fsdecode(source)
    return Report(name, os.fsdecode(destination), 2, f"{name}: {type(error).__name__}: {error}")


class _Task:
    __slots__ = ("files", "runs")

    def __init__(self, files: list[_File]) -> None:
        self.files, self.runs = files, 0


class _Tasks:
    """The files still to send, cut into tasks as they are sent."""

    def __init__(self, files: list[_File], base: bytes) -> None:
        self.files, self.base, self.at = files, base, 0
        self.left = sum(f.size + _FILE_COST for f in files)

    def next(self, workers: int) -> _Task | None:
        if self.at == len(self.files):
            return None
        target = max(self.left / (_SPLIT * max(workers, 1)), _MIN_TASK_BYTES)
        end, size = self.at, 0
        while end < len(self.files) and end - self.at < _MAX_TASK_FILES and (end == self.at or size < target):
            size += self.files[end].size + _FILE_COST
            end += 1
        task = _Task(self.files[self.at : end])
        self.at, self.left = end, self.left - size
        return task

    def unsent(self) -> list[_File]:
        return self.files[self.at :]

    def payload(self, task: _Task) -> list[tuple[bytes, bytes, int]]:
        """The task's files as a worker gets them: names made absolute here,
        since a worker resolves a relative one in its own folder."""
        join = os.path.join
        return [(join(self.base, f.source), join(self.base, f.destination), f.stamp) for f in task.files]


class _LostScheduler(Exception):
    def __init__(self, address: str, running: list[_Task]) -> None:
        super().__init__(address)
        self.address, self.running = address, running


def _on_dask(client: Any, tasks: _Tasks, args: list[str]) -> _Finished:
    # Dask has no type information of its own.
    distributed = importlib.import_module("distributed")
    address = client.scheduler.address
    finished = distributed.as_completed()
    running: dict[str, tuple[Any, _Task]] = {}
    workers, asked = 1, -1.0

    def send() -> None:
        nonlocal workers, asked
        while True:
            if time.monotonic() - asked > 1.0:
                # Workers come and go: the tasks follow their number.
                workers, asked = max(1, sum(client.nthreads().values())), time.monotonic()
            if len(running) >= _WINDOW * workers:
                return
            task = tasks.next(workers)
            if task is None:
                return
            # Not pure: two batches over the same names must each run.
            future = client.submit(_task, tasks.payload(task), args, pure=False)
            running[future.key] = (future, task)
            finished.add(future)

    try:
        send()
    except OSError as error:
        raise _LostScheduler(address, []) from error
    for future in finished:
        _, task = running.pop(future.key)
        if future.status == "cancelled" or client.status != "running":
            # Only the client cancels these tasks: when its scheduler is gone.
            raise _LostScheduler(address, [task] + [t for _, t in running.values()])
        try:
            result: _Done | BaseException = future.result()
        except Exception as error:  # noqa: BLE001 - its files' failure, reported as such
            result = error
        future.release()
        yield task, result
        try:
            send()
        except OSError as error:
            raise _LostScheduler(address, [t for _, t in running.values()]) from error


def _on_processes(workers: int | None, tasks: _Tasks, args: list[str]) -> _Finished:
    """A pool of local processes. One that dies breaks the pool and every
    task on it: a new pool runs them again, once."""
    count = workers or os.cpu_count() or 1
    lost: list[_Task] = []
    while True:
        with concurrent.futures.ProcessPoolExecutor(max_workers=count) as pool:
            running: dict[concurrent.futures.Future[_Done], _Task] = {}
            broken = False
            while True:
                while not broken and len(running) < _WINDOW * count:
                    task = lost.pop(0) if lost else tasks.next(count)
                    if task is None:
                        break
                    task.runs += 1
                    running[pool.submit(_task, tasks.payload(task), args)] = task
                if not running:
                    return
                done, _ = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
                for future in done:
                    task = running.pop(future)
                    try:
                        yield task, future.result()
                    except concurrent.futures.process.BrokenProcessPool as error:
                        broken = True
                        if task.runs < 2:
                            lost.append(task)
                        else:
                            yield task, error
                    except Exception as error:  # noqa: BLE001 - as on a cluster
                        yield task, error
                if broken and not running:
                    break


def _plan(sources: typing.Iterable[Path], out_dir: Path | None, pattern: Path | None,
          args: list[str], make_folders: bool = True) -> tuple[list[bytes], list[bytes]]:
    """The inputs and their outputs, checked as the tool checks a batch
    before anything runs, and their folders made unless `make_folders` is
    false; raises EqualizeError."""
    if isinstance(sources, (str, bytes, os.PathLike)):
        # Iterated, a name would be a batch of one-letter files.
        raise TypeError(f"sources must be a list of file names, not {type(sources).__name__}: "
                        f"pass [{os.fsdecode(sources)!r}] for one file")
    inputs = [_path(s) for s in sources]
    if not inputs:
        return [], []
    if out_dir is None and pattern is None:
        raise EqualizeError("a batch needs out_dir or pattern to name each output", 1)
    status, error, outputs = _tolvane._plan_batch(
        inputs,
        None if out_dir is None else os.fsencode(out_dir),
        None if pattern is None else os.fsencode(pattern),
        args,
        make_folders,
    )
    if error is not None:
        raise EqualizeError(error, status)
    return inputs, outputs


def _make_folders(out_dir: Path | None, pattern: Path | None, outputs: list[bytes]) -> None:
    status, error = _tolvane._make_batch_folders(
        None if out_dir is None else os.fsencode(out_dir), None if pattern is None else os.fsencode(pattern), outputs)
    if error is not None:
        raise EqualizeError(error, status)


class _Counter:
    """The progress of a batch on stderr: tqdm's bar where it is installed,
    else one line that counts the files."""

    def __init__(self, total: int, shown: bool) -> None:
        self.total, self.done, self.shown = total, 0, shown
        self.bar: Any = None
        if shown:
            try:
                self.bar = importlib.import_module("tqdm").tqdm(total=total, unit="file")
            except ImportError:
                self._draw()

    def _draw(self) -> None:
        sys.stderr.write(f"\r{PROGRAM}: {self.done} of {self.total} files")
        sys.stderr.flush()

    def print(self, line: str) -> None:
        """A message above the line."""
        if self.bar is not None:
            self.bar.write(line, file=sys.stderr)
            return
        sys.stderr.write(("\r\033[K" if self.shown else "") + line + "\n")
        if self.shown:
            self._draw()

    def step(self) -> None:
        self.done += 1
        if self.bar is not None:
            self.bar.update(1)
        elif self.shown:
            self._draw()

    def skip(self, count: int) -> None:
        """Files that will not run after all."""
        self.total -= count
        if self.bar is not None:
            self.bar.total = self.total
            self.bar.refresh()
        elif self.shown:
            self._draw()

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()
        elif self.shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


# --------------------------------------------------------------- manifest


class _Manifests:
    """What a batch wrote, kept in each output folder (MANIFEST), so that a
    run resumed after a crash, a lost scheduler or Ctrl-C skips what is done.
    Its first line is the settings (with the version, whose bytes may
    differ); each other line one output: the input's absolute name, size
    and modification time, the output's name in the folder and its size.
    A run starts each manifest anew (atomically, keeping the lines of the
    inputs it does not run), then appends the lines of each task as it
    ends; a line cut by a crash is not read."""

    def __init__(self, args: list[str]) -> None:
        self.settings = [_tolvane.__version__, *args]

    @staticmethod
    def _lines(path: bytes) -> typing.Iterator[Any]:
        try:
            with open(path, "rb") as f:
                for line in f:
                    if line.endswith(b"\n"):
                        try:
                            yield json.loads(line)
                        except ValueError:
                            pass
        except FileNotFoundError:
            return

    def _kept(self, path: bytes) -> dict[str, dict[str, Any]]:
        """The lines of a manifest written with these settings, by input."""
        lines = self._lines(path)
        if next(lines, None) != {"settings": self.settings}:
            return {}
        return {e["input"]: e for e in lines if isinstance(e, dict) and "input" in e}

    @staticmethod
    def _entry(source: bytes, f: _File, output_size: int) -> str:
        return json.dumps({"input": os.fsdecode(source), "size": f.size, "mtime": f.mtime,
                           "output": os.fsdecode(os.path.basename(f.destination)), "output_size": output_size})

    def start(self, files: list[_File], base: bytes, resume: bool) -> list[_File]:
        """Writes each output folder's manifest anew and stamps the files;
        returns those a resumed run skips."""
        by_folder: dict[bytes, list[_File]] = {}
        for f in files:
            by_folder.setdefault(os.path.dirname(os.path.join(base, f.destination)), []).append(f)
        skipped: list[_File] = []
        for folder, mine in by_folder.items():
            path = os.path.join(folder, os.fsencode(MANIFEST))
            kept = self._kept(path)
            lines = [json.dumps({"settings": self.settings})]
            for f in mine:
                source = os.path.join(base, f.source)
                entry = kept.pop(os.fsdecode(source), None)
                if resume and entry is not None and self._done(entry, f, os.path.join(base, f.destination)):
                    skipped.append(f)
                    lines.append(self._entry(source, f, entry["output_size"]))
            # Lines of inputs this run does not name stay.
            lines.extend(json.dumps(e) for e in kept.values())
            try:
                self._replace(folder, path, ("\n".join(lines) + "\n").encode())
                stamp = os.stat(path).st_ctime_ns
            except OSError:
                # A folder that cannot be written to fails each file, as
                # the tool does; nothing in it counts as done by this batch.
                stamp = 1 << 63
            for f in mine:
                f.stamp = stamp
        return skipped

    @staticmethod
    def _done(entry: dict[str, Any], f: _File, destination: bytes) -> bool:
        try:
            size = os.stat(destination).st_size
        except OSError:
            return False
        return (entry.get("size"), entry.get("mtime"), entry.get("output"), entry.get("output_size")) == (
            f.size, f.mtime, os.fsdecode(os.path.basename(destination)), size)

    @staticmethod
    def _replace(folder: bytes, path: bytes, data: bytes) -> None:
        fd, temporary = tempfile.mkstemp(dir=folder, prefix=os.fsencode(MANIFEST + "."))
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            os.replace(temporary, path)
        except BaseException:
            os.unlink(temporary)
            raise

    def record(self, done: list[tuple[_File, int]], base: bytes) -> None:
        """Appends the lines of a task's outputs, one write per folder."""
        by_folder: dict[bytes, list[str]] = {}
        for f, output_size in done:
            destination = os.path.join(base, f.destination)
            by_folder.setdefault(os.path.dirname(destination), []).append(
                self._entry(os.path.join(base, f.source), f, output_size))
        for folder, lines in by_folder.items():
            # A manifest that could not be started, or written to, only
            # costs a resume.
            with contextlib.suppress(OSError):
                fd = os.open(os.path.join(folder, os.fsencode(MANIFEST)), os.O_WRONLY | os.O_APPEND | os.O_CLOEXEC)
                try:
                    os.write(fd, ("\n".join(lines) + "\n").encode())
                finally:
                    os.close(fd)


# ------------------------------------------------------------------ a run


def _files(inputs: list[bytes], outputs: list[bytes]) -> list[_File]:
    files = []
    for i, (source, destination) in enumerate(zip(inputs, outputs)):
        try:
            st = os.stat(source)
            size, mtime = st.st_size, st.st_mtime_ns
        except OSError:
            size, mtime = 0, 0  # the task says why
        files.append(_File(i, source, destination, size, mtime))
    return files


def _shown(report: Report, f: _File, base: bytes) -> Report:
    """A report from a worker, which had the names made absolute, with the
    names as given."""
    source, destination = os.fsdecode(f.source), os.fsdecode(f.destination)
    if report.source == source:
        return report
    names = sorted([(report.source, source), (report.destination or "", destination)],
                   key=lambda n: -len(n[0]))

    def given(text: str) -> str:
        for real, name in names:
            if real:
                text = text.replace(real, name)
        return text

    return dataclasses.replace(report, source=source, destination=destination,
                               error=None if report.error is None else given(report.error),
                               notes=tuple(given(n) for n in report.notes))


def _done_report(f: _File) -> Report:
    """A file found complete on disk, whose report was lost with its task."""
    return Report(os.fsdecode(f.source), os.fsdecode(f.destination))


def _task_reports(task: _Task, result: _Done | BaseException,
                  base: bytes) -> tuple[list[tuple[_File, Report]], list[tuple[_File, int]]]:
    """Each file's report, and the outputs to record."""
    reports, done = [], []
    if isinstance(result, BaseException):
        for f in task.files:
            size = _committed(os.path.join(base, f.destination), f.stamp)
            if size is not None:
                reports.append((f, _done_report(f)))
                done.append((f, size))
            else:
                reports.append((f, _failed(f.source, f.destination, result)))
        return reports, done
    for f, (report, size) in zip(task.files, result):
        r = _done_report(f) if report is None else _shown(report, f, base)
        reports.append((f, r))
        if r.ok:
            done.append((f, size))
    return reports, done


def _run_batch(inputs: list[bytes], outputs: list[bytes], args: list[str], client: Any,
               workers: int | None, progress: bool, resume: bool,
               on_report: typing.Callable[[Report], object] | None,
               skipped: typing.Callable[[int], object] | None = None) -> list[Report]:
    base = os.getcwdb()
    files = _files(inputs, outputs)
    manifests = _Manifests(args)
    results: list[Report | None] = [None] * len(files)
    passed = manifests.start(files, base, resume)
    for f in passed:
        results[f.index] = dataclasses.replace(_done_report(f), skipped=True)
    if skipped is not None:
        skipped(len(passed))
    left = [f for f in files if results[f.index] is None] if passed else files
    tasks = _Tasks(left, base)
    if client is not None:
        finished = _on_dask(client, tasks, args)
    else:
        finished = _on_processes(workers, tasks, args)
    counter = _Counter(len(left), progress)

    def report(f: _File, r: Report) -> None:
        results[f.index] = r
        if on_report is not None:
            on_report(r)
        counter.step()

    try:
        try:
            for task, result in finished:
                reports, done = _task_reports(task, result, base)
                manifests.record(done, base)
                for f, r in reports:
                    report(f, r)
        except _LostScheduler as lost:
            # What the lost tasks had finished is on disk, whole.
            not_done = []
            for task in lost.running:
                for f in task.files:
                    size = _committed(os.path.join(base, f.destination), f.stamp)
                    if size is None:
                        not_done.append(f)
                    else:
                        manifests.record([(f, size)], base)
                        report(f, _done_report(f))
            not_done.extend(tasks.unsent())
            not_done.sort(key=lambda f: f.index)
            names = ", ".join(os.fsdecode(f.source) for f in not_done)
            raise EqualizeError(f"lost the scheduler at {lost.address}; {len(not_done)} files not done: {names}",
                                2) from None
    finally:
        # A local pool ends here, once its running tasks are done.
        finished.close()
        counter.close()
    return [r for r in results if r is not None]


def batch(
    sources: typing.Iterable[Path],
    *,
    out_dir: Path | None = None,
    pattern: Path | None = None,
    client: Any = None,
    workers: int | None = None,
    progress: bool = False,
    on_report: typing.Callable[[Report], object] | None = None,
    resume: bool = False,
    low_freq: float | str | None = None,
    high_freq: float | str | None = None,
    low_gain: float | str | None = None,
    mid_gain: float | str | None = None,
    high_gain: float | str | None = None,
    order: int | None = None,
    total_levels: bool = False,
    gain: float | str | None = None,
    dither: bool = False,
    seed: int | None = None,
    bits: Bits | None = None,
    compression: float | None = None,
    force: bool = False,
    allow_truncated: bool = False,
) -> list[Report]:
    """Equalizes every file of `sources` as equalize_file() does, into
    out_dir under its own name or into the name `pattern` makes of it
    ({dir}, {name} and {ext} stand for the input's folder, name and
    extension), and returns one Report per file in the order of `sources`:
    a file that fails has its status and the tool's message, and the others
    are still done.

    With a dask.distributed Client as `client` the files run in tasks of
    many on its workers, which must see the files under the same names
    (relative names are made absolute here); without one they run on a
    local pool of `workers` processes (default: one per core). `progress`
    draws a bar on stderr (tqdm's where it is installed); `on_report` is
    called with each report as its file finishes.

    Each output folder keeps a manifest of what the batch wrote (MANIFEST);
    with `resume` an input whose output a run with the same settings wrote,
    and which has not changed since, is skipped (its Report has `skipped`).

    Before anything runs the names are checked as tolvane-eq checks them:
    two inputs written to one output, an output that is an input (its own
    too, as a task run again after its worker died would equalize it
    twice), or a format the settings cannot write raise EqualizeError, and
    out_dir is made. A lost scheduler raises EqualizeError (status 2) that
    names the files not done; those done were reported."""
    settings = dict(locals())
    for name in ("sources", "out_dir", "pattern", "client", "workers", "progress", "on_report", "resume"):
        del settings[name]
    args = _arguments(settings, "batch")
    inputs, outputs = _plan(sources, out_dir, pattern, args)
    return _run_batch(inputs, outputs, args, client, workers, progress, resume, on_report)


# ---------------------------------------------------------------- command


def _help() -> str:
    """--help, from the tool's option table (the parsing is the tool's own,
    _tolvane._parse_batch_command)."""
    tool = {name: (value, text.replace("\n", " ")) for name, value, text, _ in _tolvane._options()}
    parser = argparse.ArgumentParser(
        prog="python3 -m tolvane.batch",
        usage="%(prog)s [--scheduler ADDRESS | --local N] (-o DIR | --output-pattern PATTERN) [settings] INPUT...",
        description="Equalizes many audio files as tolvane-eq does, on the workers of a Dask "
        "cluster or on local processes. Options and values are read as tolvane-eq reads them, "
        "anywhere among the inputs. Exit status: 0 when every file was done, 1 for a usage "
        "error (nothing ran), 2 when a file failed.",
    )
    where = parser.add_argument_group("where the files run")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="the Dask scheduler whose workers run the files, such as tcp://HOST:8786")
    where.add_argument("--local", metavar="N", help="run the files on N local processes (default: one per core)")
    for name, short in (("output-dir", "-o"), ("output-pattern", None)):
        flags = [short, "--" + name] if short else ["--" + name]
        where.add_argument(*flags, metavar=tool[name][0], help=tool[name][1])
    settings = parser.add_argument_group("tolvane-eq's settings")
    for name, (value, text) in tool.items():
        if name.replace("-", "_") not in _SETTINGS:
            continue
        if value is None:
            settings.add_argument("--" + name, action="store_true", help=text)
        else:
            settings.add_argument("--" + name, metavar=value, help=text)
    parser.add_argument("--files-from", metavar=tool["files-from"][0], help=tool["files-from"][1])
    parser.add_argument("-0", "--nul-separated", action="store_true", help=tool["nul-separated"][1])
    parser.add_argument("--resume", action="store_true",
                        help="skip each INPUT whose output a run with the same settings wrote (as its "
                        f"folder's {MANIFEST} says) and which has not changed since")
    parser.add_argument("-q", "--quiet", action="store_true", help=tool["quiet"][1])
    parser.add_argument("inputs", nargs="+", metavar="INPUT")
    return parser.format_help()


def _processes(text: str | None) -> int | None:
    if text is None:
        return None
    if not text.isdigit() or int(text) < 1:
        raise EqualizeError(f"bad value '{text}' for --local: expected a number of processes from 1 on", 1)
    return int(text)


def _connect(address: str) -> Any:
    try:
        client = importlib.import_module("distributed").Client
    except ImportError:
        raise EqualizeError("--scheduler needs Dask's distributed (Debian: python3-distributed)", 1) from None
    try:
        return client(address)
    except (ValueError, TypeError) as error:
        # Dask's words for an address it cannot read, such as one without a port.
        raise EqualizeError(f"{address}: not a scheduler address ({error}); give one such as tcp://HOST:8786",
                            1) from None
    except (OSError, TimeoutError) as error:
        raise EqualizeError(f"{address}: cannot reach the scheduler: {error}", 2) from None


def main(argv: typing.Sequence[str] | None = None) -> int:
    """python3 -m tolvane.batch: returns the exit status."""
    args = [os.fsencode(a) for a in (sys.argv[1:] if argv is None else argv)]
    command = _tolvane._parse_batch_command(args)
    if command["error"] is not None:
        sys.stderr.write(f"{PROGRAM}: {command['error']}\n")
        return int(command["status"])
    if command["action"] == "help":
        sys.stdout.write(_help())
        return 0
    if command["action"] == "version":
        sys.stdout.write(f"{PROGRAM} {_tolvane.__version__}\n")
        return 0
    settings: list[str] = command["settings"]
    out_dir, pattern = command["output_dir"], command["output_pattern"]
    quiet = bool(command["quiet"])
    client = None
    try:
        workers = _processes(command["local"])
        # Nothing is made before every check that can stop the run.
        inputs, outputs = _plan(command["inputs"], out_dir, pattern, settings, make_folders=False)
        if command["scheduler"] is not None:
            client = _connect(command["scheduler"])
        _make_folders(out_dir, pattern, outputs)
    except EqualizeError as error:
        if client is not None:
            client.close()
        sys.stderr.write(f"{PROGRAM}: {error.message}\n")
        return error.status
    counter = _Counter(len(inputs), not quiet and sys.stderr.isatty())

    def tell(report: Report) -> None:
        if report.error is not None:
            counter.print(f"{PROGRAM}: {report.error}")
        elif not quiet:
            for line in report.notes:
                counter.print(f"{PROGRAM}: {line}")
        counter.step()

    def skipped(count: int) -> None:
        counter.skip(count)
        if count and not quiet:
            counter.print(f"{PROGRAM}: {count} of {len(inputs)} files skipped: written by an earlier run "
                          "with the same settings")

    try:
        reports = _run_batch(inputs, outputs, settings, client, workers, False, bool(command["resume"]), tell,
                             skipped)
    except EqualizeError as error:
        counter.print(f"{PROGRAM}: {error.message}")
        # The client's own account of the lost connection, as it closes,
        # is tracebacks.
        logging.disable(logging.CRITICAL)
        return error.status
    finally:
        counter.close()
        if client is not None:
            # Closing a client whose scheduler is gone can time out, under
            # load; the run's outcome is told already.
            with contextlib.suppress(Exception):
                client.close(timeout=5)
    failed = [r.source for r in reports if not r.ok]
    if failed:
        sys.stderr.write(f"{PROGRAM}: {len(failed)} of {len(reports)} files failed: {', '.join(failed)}\n")
        return 2
    return 0
