"""Many files at once, each through tolvane-eq's pipeline: on the workers
of a Dask cluster (one task per file) or on a local pool of processes.

Dask is optional: it is imported only when a batch is given a client.
Every task is idempotent: its output is written to a temporary file and
renamed into place when it is whole, and no output is an input, so a task
that Dask runs again after its worker died writes the same file again."""

from __future__ import annotations

import argparse
import concurrent.futures
import dataclasses
import importlib
import os
import sys
import typing
from typing import Any

from . import _tolvane
from ._files import _SETTINGS, Bits, EqualizeError, Path, Report, _arguments, _path, _run

PROGRAM = "tolvane.batch"


def _task(source: bytes, destination: bytes, args: list[str]) -> Report:
    """One file: what a worker runs. Failures come back in the report; one
    whose settings its rate cannot take fails as any other file does, with
    the status 2 the tool's batch gives it."""
    report = _run(source, destination, args)
    return dataclasses.replace(report, status=2) if report.status == 1 else report


def _failed(source: bytes, destination: bytes, error: BaseException) -> Report:
    """The report of a task that ended without one (its worker died again
    and again, or the cluster gave up on it)."""
    name = os.fsdecode(source)
    return Report(name, os.fsdecode(destination), 2, f"{name}: {type(error).__name__}: {error}")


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

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()
        elif self.shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


def _on_dask(client: Any, inputs: list[bytes], outputs: list[bytes],
             args: list[str]) -> typing.Iterator[tuple[int, Report]]:
    # Dask has no type information of its own.
    as_completed = importlib.import_module("distributed").as_completed
    # Not pure: two batches over the same names must each run.
    futures = client.map(_task, inputs, outputs, [args] * len(inputs), pure=False)
    index = {f.key: i for i, f in enumerate(futures)}
    for future in as_completed(futures):
        i = index[future.key]
        try:
            report = future.result()
        except Exception as error:  # noqa: BLE001 - one file's failure, reported as such
            report = _failed(inputs[i], outputs[i], error)
        future.release()
        yield i, report


def _on_processes(workers: int | None, inputs: list[bytes], outputs: list[bytes],
                  args: list[str]) -> typing.Iterator[tuple[int, Report]]:
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers) as pool:
        futures: dict[concurrent.futures.Future[Report], int] = {
            pool.submit(_task, i, o, args): n for n, (i, o) in enumerate(zip(inputs, outputs))
        }
        for future in concurrent.futures.as_completed(futures):
            n = futures[future]
            try:
                report = future.result()
            except Exception as error:  # noqa: BLE001 - as on a cluster
                report = _failed(inputs[n], outputs[n], error)
            yield n, report


def _run_batch(inputs: list[bytes], outputs: list[bytes], args: list[str], client: Any,
               workers: int | None, progress: bool,
               on_report: typing.Callable[[Report], object] | None) -> list[Report]:
    results: list[Report | None] = [None] * len(inputs)
    if client is not None:
        finished = _on_dask(client, inputs, outputs, args)
    else:
        finished = _on_processes(workers, inputs, outputs, args)
    counter = _Counter(len(inputs), progress)
    try:
        for i, report in finished:
            results[i] = report
            if on_report is not None:
                on_report(report)
            counter.step()
    finally:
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

    With a dask.distributed Client as `client` each file is a task on its
    workers, which must see the files under the same names; without one the
    files run on a local pool of `workers` processes (default: one per
    core). `progress` draws a bar on stderr (tqdm's where it is installed);
    `on_report` is called with each report as its file finishes.

    Before anything runs the names are checked as tolvane-eq checks them:
    two inputs written to one output, an output that is an input (its own
    too, as a task run again after its worker died would equalize it
    twice), or a format the settings cannot write raise EqualizeError, and
    out_dir is made."""
    settings = dict(locals())
    for name in ("sources", "out_dir", "pattern", "client", "workers", "progress", "on_report"):
        del settings[name]
    args = _arguments(settings, "batch")
    inputs, outputs = _plan(sources, out_dir, pattern, args)
    return _run_batch(inputs, outputs, args, client, workers, progress, on_report)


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

    try:
        reports = _run_batch(inputs, outputs, settings, client, workers, False, tell)
    finally:
        counter.close()
        if client is not None:
            client.close()
    failed = [r.source for r in reports if not r.ok]
    if failed:
        sys.stderr.write(f"{PROGRAM}: {len(failed)} of {len(reports)} files failed: {', '.join(failed)}\n")
        return 2
    return 0
