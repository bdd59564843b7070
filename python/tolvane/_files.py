"""Audio files equalized by tolvane-eq's own pipeline (decoding, the
conversion to 16 bits, the clip count, tags and layout, the atomic write),
so that a file written here is byte for byte the file the tool writes with
the same options."""

from __future__ import annotations

import os
import typing
from dataclasses import dataclass
from typing import Literal, Union

from . import _tolvane

#: A file name as the os module takes it.
Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
#: The output sample formats of --bits.
Bits = Literal[16, 24, 32, "16", "24", "32", "float"]

# The tool's file settings by keyword (--low-gain is low_gain), and whether
# each takes a value; the tool's option table is the one list of them.
_SETTINGS = {
    name.replace("-", "_"): value is not None
    for name, value, _help, file_setting in _tolvane._options()
    if file_setting
}


class EqualizeError(Exception):
    """A file that was not equalized: `message` is the tool's message, and
    `status` its exit status, 1 for a usage error (settings or names that
    cannot work, nothing was read) or 2 for a file error (reading,
    processing or writing failed). The output is left as it was."""

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message, status)
        self.message = message
        self.status = status

    @property
    def usage(self) -> bool:
        """Whether the call itself was wrong, rather than the file."""
        return self.status == 1

    def __str__(self) -> str:
        return self.message


@dataclass(frozen=True)
class Report:
    """What equalizing one file gave. `status` is the tool's exit status
    (0 done, 1 usage error, 2 file error) and `error` its message when the
    file failed; `notes` are the lines the tool prints about the file
    (warnings and notes, without "tolvane-eq: "); `not_kept` names the
    metadata the output's format could not hold; `truncated` says why a
    damaged input was short when allow_truncated kept what it held;
    `skipped` that a resumed batch found the output written by an earlier
    run with the same settings, and did not equalize it again."""

    source: str
    destination: str | None
    status: int = 0
    error: str | None = None
    rate: int = 0
    channels: int = 0
    frames: int = 0
    clipped: int = 0
    truncated: str | None = None
    not_kept: tuple[str, ...] = ()
    notes: tuple[str, ...] = ()
    seconds: float = 0.0
    skipped: bool = False

    @property
    def ok(self) -> bool:
        """Whether the file was equalized and written."""
        return self.status == 0


def _path(p: Path) -> bytes:
    """A file name as the file system's bytes; "-" is a file of that name,
    not stdin or stdout."""
    name = os.fsencode(p)
    return b"./-" if name == b"-" else name


def _arguments(settings: typing.Mapping[str, object], function: str) -> list[str]:
    """Keyword settings as the tool's options: --NAME for a flag that is
    true, --NAME=VALUE for a value; None and False leave an option out."""
    args = []
    for name, value in settings.items():
        takes_value = _SETTINGS.get(name)
        if takes_value is None:
            raise TypeError(f"{function}() got an unexpected keyword argument '{name}'")
        if value is None or value is False:
            continue
        option = "--" + name.replace("_", "-")
        if not takes_value:
            if value is not True:
                raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
            args.append(option)
        elif isinstance(value, bool):
            raise TypeError(f"{name} takes a value, not {value}")
        else:
            args.append(f"{option}={value}")
    return args


def _report(fields: dict[str, object]) -> Report:
    fields["not_kept"] = tuple(fields["not_kept"])  # type: ignore[arg-type]
    fields["notes"] = tuple(fields["notes"])  # type: ignore[arg-type]
    return Report(**fields)  # type: ignore[arg-type]


def _run(source: bytes, destination: bytes | None, args: list[str]) -> Report:
    return _report(_tolvane._equalize_file(source, destination, args))


def equalize_file(
    source: Path,
    destination: Path | None,
    *,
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
) -> Report:
    """Equalizes the audio file `source` into `destination` as tolvane-eq
    does with the same options (--low-gain 3 is low_gain=3), byte for byte,
    and returns the Report; destination None equalizes and writes nothing,
    for the clip count (the tool's --null). The output appears whole or not
    at all. Values are read as the tool reads them ("5k" for a frequency,
    "-3dB" for a level); None leaves a setting at the tool's default.
    Failures raise EqualizeError with the tool's message. The GIL is
    released while the file runs."""
    settings = dict(locals())
    del settings["source"], settings["destination"]
    report = _run(
        _path(source),
        None if destination is None else _path(destination),
        _arguments(settings, "equalize_file"),
    )
    if report.error is not None:
        raise EqualizeError(report.error, report.status)
    return report
