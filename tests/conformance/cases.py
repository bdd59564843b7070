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

from make_corpus import (chunk, cut, damaged, encoded, flac_with_picture, id3_frame, id3_tag, id3_text, id3v2, joined,
                         placeholder_sizes, png, prefixed, raw_bytes, soundfile, unsynchronised, wav)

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
mp3_other = encoded(["lame", "--quiet", "-b", "96", "--resample", "44.1", "{in}", "{out}"],
                    soundfile("WAV", "PCM_16", seconds=0.2))
mp3_32k = encoded(["lame", "--quiet", "-b", "96", "--resample", "32", "{in}", "{out}"],
                  soundfile("WAV", "PCM_16", seconds=0.2))
vorbis = encoded(["oggenc", "-Q", "-q", "3", "-o", "{out}", "{in}"], wav_stereo)
# ID3v2 tags in front of a FLAC stream: several versions, encodings and
# frames; a title in both tags; a cover; what the page cannot map.
id3_v24 = id3_tag(4, id3_text(4, "TIT2", "Fjørd ☃", encoding=3),
                  id3_text(4, "TPE1", "Ærlig", "Annen", encoding=1), id3_text(4, "TALB", "Album", encoding=2),
                  id3_text(4, "TRCK", "3/9"), id3_text(4, "TDRC", "2026-05-01"), id3_text(4, "TCON", "Folk"),
                  id3_frame(4, "COMM", b"\3eng\0Kommentar"), id3_text(4, "TSSE", "Lavf"),
                  id3_frame(4, "TCOP", unsynchronised(b"\0\xff 2027"), flags=0x02),
                  id3_text(4, "TXXX", "LICENSE", "CC-BY"), id3_frame(4, "PRIV", b"tolvane\0abc"))
id3_v22 = id3_tag(2, id3_frame(2, "TT2", b"\0Gammel \xff"), id3_frame(2, "TP1", b"\0Kunstner"),
                  id3_frame(2, "TYE", b"\x001999"), unsync=True)
id3_cover = id3_tag(3, id3_text(3, "TIT2", "Omslag"), id3_frame(3, "APIC", b"\0image/png\0\3cover\0" + png()))
# What a tagger writes to any file: ID3v2.3 in front, ID3v1 at the end.
id3v2_tagged = encoded(["sh", "-c", 'flac -s -f -o "$1" "$0" && '
                        'id3v2 -t "Sang på norsk" -a Kunstner -A Plate -T 4 -y 2021 -c Hei "$1"', "{in}", "{out}"],
                       wav_stereo)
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
    Case("flac-tags-order.flac", encoded(["flac", "-s", "-f", "-T", "ARTIST=Kunstner", "-T", "TITLE=Tittel", "-T",
                                          "title=Annen", "-o", "{out}", "{in}"], wav_stereo), doors=NOT_NPM),
    Case("flac24-mono.flac", soundfile("FLAC", "PCM_24", rate=32000, channels=1), doors=NOT_NPM),
    Case("flac-6ch.flac", soundfile("FLAC", "PCM_16", rate=48000, channels=6, seconds=0.1),
         doors=NOT_NPM),
    Case("flac-picture.flac", flac_with_picture(wav_stereo), doors=NOT_NPM),
    Case("mp3.mp3", mp3, doors={"npm": NOT_READ, "page": NotRead("MP3")}),
    Case("vorbis.ogg", vorbis, doors=NOT_JS, frames=13230),
    Case("opus.opus", encoded(["opusenc", "--quiet", "{in}", "{out}"], wav_stereo), doors=NOT_JS),
    Case("au16.au", soundfile("AU", "PCM_16", rate=16000), doors=NOT_JS),
    Case("caf24.caf", soundfile("CAF", "PCM_24", rate=48000, channels=1), doors=NOT_JS),
    Case("mp3-id3v1.mp3", encoded(["lame", "--quiet", "--tt", "Sang", "--id3v1-only", "{in}", "{out}"], wav_stereo),
         doors=NOT_JS),
    Case("flac-after-id3.flac", prefixed(id3v2("Foran"), flac16), doors=NOT_NPM, frames=22050),
    Case("flac-id3v2-tagger.flac", id3v2_tagged, doors=NOT_NPM),
    Case("flac-after-id3v24.flac", prefixed(id3_v24, flac16), doors=NOT_NPM),
    Case("flac-after-id3v22.flac", prefixed(id3_v22, flac16), doors=NOT_NPM),
    Case("flac-tags-and-id3.flac", prefixed(id3_tag(3, id3_text(3, "TIT2", "Foran"), id3_text(3, "TPE1", "Id3")),
                                            soundfile("FLAC", "PCM_16", tags={"title": "Natt", "album": "Vorbis"})),
         doors=NOT_NPM),
    Case("flac-after-id3-cover.flac", prefixed(id3_cover, flac16), doors=NOT_NPM),
    Case("flac-after-id3-genre-number.flac", prefixed(id3_tag(3, id3_text(3, "TCON", "(17)")), flac16),
         doors={"npm": NOT_READ, "page": NotRead("genre given by its number")}),
    Case("flac-after-id3-footer.flac", prefixed(id3_tag(4, id3_text(4, "TIT2", "Fot"), footer=True), flac16),
         refused="cannot decode", doors=NOT_NPM),
    Case("vorbis-chained.ogg", joined(vorbis, vorbis_other), frames=13230 + 8820,
         doors=NOT_JS),
    Case("vorbis-cut.ogg", cut(vorbis, 0.5), refused="truncated", doors=NOT_JS),
    Case("mp3-cut.mp3", cut(mp3, 0.5), refused="truncated", doors=NOT_JS),
    # What breaks doors: cut, damaged, joined, empty, odd chunks.
    Case("wav-cut.wav", cut(wav(44100, 2), 0.6), refused="truncated", doors=NOT_NPM),
    Case("flac-cut.flac", cut(flac16, 0.5), refused="truncated",
         doors=NOT_NPM),
    Case("flac-damaged.flac", damaged(flac16, 0.5, 3000), refused="",
         doors=NOT_NPM),
    Case("mp3-joined.mp3", joined(mp3, mp3_other), doors=NOT_JS),
    Case("mp3-joined-other-rate.mp3", joined(mp3, mp3_32k), refused="a stream must keep one format",
         doors=NOT_JS),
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
