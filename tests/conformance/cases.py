"""The conformance table: one row per input, and what every door does
with it. tolvane-eq is the reference: a door gives the tool's output bytes
for the row's settings, or refuses as the tool does (the same status and
message, its last line). `refused`, `status` and `frames` state what the
tool must do, which test_tool.py checks.

A door that cannot read a kind says so in its row (NOT_READ: refused with
a message of its own, never a partial success). A door+row pair that fails
for a known fault being fixed elsewhere is Pending("tag"): run, and
expected to fail until the tag is dropped.

Adding a row is all it takes for every door to run it."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Callable, Union

from make_corpus import (chunk, cut, damaged, encoded, flac_with_picture, id3v2, joined, placeholder_sizes, prefixed,
                         raw_bytes, soundfile, wav)

SAME = "same"


@dataclass(frozen=True)
class NotRead:
    """The door does not read this kind: it must refuse it with a message
    (holding `says`, where given), never write a part of it."""

    says: str = ""


NOT_READ = NotRead()


@dataclass(frozen=True)
class Pending:
    """A known fault of this door on this row: the row runs against `then`
    and must fail, until the fault is fixed and the row says `then`."""

    tag: str
    then: Union[str, NotRead] = SAME


Door = Union[str, NotRead, Pending]

#: Every door the runners drive.
DOORS = ("tool", "equalize_file", "batch", "batch_cluster", "npm", "page")

#: The settings of a row that gives none of its own.
SETTINGS = {"low_gain": 6, "mid_gain": -3, "high_gain": 2.5}


@dataclass(frozen=True)
class Case:
    name: str  # the input's file name
    make: Callable
    refused: str | None = None  # None: the tool writes an output; else a text its first line holds
    status: int = 2  # the tool's exit status when it refuses the file alone (1: settings the file cannot take)
    settings: dict = field(default_factory=lambda: dict(SETTINGS))
    out: str = ".wav"  # the output's extension
    frames: int | None = None  # the frames the output must hold, where a door could lose some
    doors: dict[str, Door] = field(default_factory=dict)

    def door(self, name: str) -> Door:
        return self.doors.get(name, SAME)

    def table_row(self) -> dict:
        """The row as the JavaScript runners read it (table.json)."""
        def door(how: Door):
            if isinstance(how, Pending):
                return {**door(how.then), "pending": how.tag}
            return {"notRead": how.says} if isinstance(how, NotRead) else {"same": True}
        return {"name": self.name, "output": self.output, "refused": self.refused, "status": self.status,
                "settings": self.settings, "doors": {d: door(self.door(d)) for d in DOORS}}

    @property
    def output(self) -> str:
        stem = self.name.rsplit(".", 1)[0]
        return stem + self.out


def tool_arguments(settings: dict) -> list[str]:
    """Keyword settings as the tool's options."""
    args = []
    for name, value in settings.items():
        option = "--" + name.replace("_", "-")
        if value is True:
            args.append(option)
        elif value is not None and value is not False:
            args.append(f"{option}={value}")
    return args


# What only the tool and the Python doors read: the npm package takes
# samples, not files, so its runner reads 16-bit PCM WAV for it and nothing
# else; the page reads WAV and FLAC.
NOT_JS = {"npm": NOT_READ, "page": NOT_READ}
NOT_NPM = {"npm": NOT_READ}

wav_stereo = soundfile("WAV", "PCM_16")
flac16 = soundfile("FLAC", "PCM_16", seconds=0.5)
mp3 = encoded(["lame", "--quiet", "-b", "128", "--tt", "Sang", "--id3v2-only", "{in}", "{out}"], wav_stereo)
mp3_other = encoded(["lame", "--quiet", "-b", "96", "{in}", "{out}"], soundfile("WAV", "PCM_16", seconds=0.2))
vorbis = encoded(["oggenc", "-Q", "-q", "3", "-o", "{out}", "{in}"], wav_stereo)
vorbis_other = encoded(["oggenc", "-Q", "-q", "3", "-o", "{out}", "{in}"], soundfile("WAV", "PCM_16", seconds=0.2))

CASES = [
    # The plain kinds, sample formats and layouts.
    Case("wav16-stereo.wav", wav(44100, 2), frames=13230),
    Case("wav16-mono-8k.wav", wav(8000, 1)),
    Case("wav-1k.wav", wav(1000, 1, seconds=1)),
    Case("wav-384k.wav", wav(384000, 2, seconds=0.05)),
    Case("wav24-96k.wav", soundfile("WAV", "PCM_24", rate=96000, seconds=0.1), doors=NOT_NPM),
    Case("wav-float.wav", soundfile("WAV", "FLOAT", rate=48000), doors=NOT_NPM),
    Case("wav-6ch-mask.wav", wav(48000, 6, seconds=0.1, mask=0x60F)),
    Case("wav-4ch-mask.wav", wav(44100, 4, seconds=0.1, mask=0x33)),
    Case("rf64.wav", soundfile("RF64", "PCM_16"), doors=NOT_JS),
    Case("w64.w64", soundfile("W64", "PCM_24"), doors=NOT_JS),
    Case("aiff16.aiff", soundfile("AIFF", "PCM_16", rate=22050), doors=NOT_JS),
    Case("aifc-float.aifc", soundfile("AIFF", "FLOAT"), doors=NOT_JS),
    Case("flac16-tags.flac", soundfile("FLAC", "PCM_16", tags={"title": "Natt", "artist": "Tolvane"}),
         doors=NOT_NPM, frames=13230),
    Case("flac24-mono.flac", soundfile("FLAC", "PCM_24", rate=32000, channels=1), doors=NOT_NPM),
    Case("flac-6ch.flac", soundfile("FLAC", "PCM_16", rate=48000, channels=6, seconds=0.1),
         doors={"npm": NOT_READ, "page": Pending("page-mask")}),
    Case("flac-picture.flac", flac_with_picture(wav_stereo), doors=NOT_NPM),
    Case("mp3.mp3", mp3, doors={"npm": NOT_READ, "page": Pending("page-mp3", NotRead("MP3"))}),
    Case("vorbis.ogg", vorbis, doors=NOT_JS, frames=13230),
    Case("opus.opus", encoded(["opusenc", "--quiet", "{in}", "{out}"], wav_stereo), doors=NOT_JS),
    Case("au16.au", soundfile("AU", "PCM_16", rate=16000), doors=NOT_JS),
    Case("caf24.caf", soundfile("CAF", "PCM_24", rate=48000, channels=1), doors=NOT_JS),
    Case("mp3-id3v1.mp3", encoded(["lame", "--quiet", "--tt", "Sang", "--id3v1-only", "{in}", "{out}"], wav_stereo),
         doors=NOT_JS),
    Case("flac-after-id3.flac", prefixed(id3v2("Foran"), flac16), doors=NOT_NPM, frames=22050),
    Case("vorbis-chained.ogg", joined(vorbis, vorbis_other), frames=13230 + 8820,
         doors={**NOT_JS, "tool": Pending("ogg-chain")}),
    Case("vorbis-cut.ogg", cut(vorbis, 0.5), refused="truncated", doors={**NOT_JS, "tool": Pending("ogg-cut")}),
    Case("mp3-cut.mp3", cut(mp3, 0.5), refused="truncated", doors=NOT_JS),
    # What breaks doors: cut, damaged, joined, empty, odd chunks.
    Case("wav-cut.wav", cut(wav(44100, 2), 0.6), refused="truncated", doors=NOT_NPM),
    Case("flac-cut.flac", cut(flac16, 0.5), refused="truncated",
         doors={"npm": NOT_READ, "page": Pending("page-length")}),
    Case("flac-damaged.flac", damaged(flac16, 0.5, 3000), refused="",
         doors={"npm": NOT_READ, "page": Pending("page-length")}),
    Case("mp3-joined.mp3", joined(mp3, mp3_other), doors=NOT_JS),
    Case("empty.wav", raw_bytes(b""), refused="", doors=NOT_NPM),
    Case("wav-no-frames.wav", wav(44100, 2, seconds=0)),
    Case("wav-placeholder-sizes.wav", placeholder_sizes(wav(44100, 2)), frames=13230, doors=NOT_NPM),
    Case("not-audio.flac", raw_bytes(b"plain text, not a FLAC stream\n" * 4), refused="", doors=NOT_NPM),
    Case("wav-odd-chunks.wav", wav(44100, 2, before=(chunk(b"junk", b"abc"), chunk(b"bext", b"x" * 7)),
                                   after=(chunk(b"LIST", b"INFOINAM" + b"\x05\0\0\0Navn\0"),))),
    # Names a door may take for something else.
    Case("with space.wav", wav(44100, 1)),
    Case("ünïcødé ☃.wav", wav(44100, 2)),
    Case("-leading-dash.wav", wav(22050, 2)),
    # Settings of their own.
    Case("wav-order4-total.wav", wav(44100, 2), settings={"low_gain": -4, "high_gain": 9, "order": 4,
                                                           "total_levels": True}),
    Case("wav-high-crossover-8k.wav", wav(8000, 1), refused="half the sample rate", status=1,
         settings={"high_freq": "5k", "low_freq": "6k"}),
]
