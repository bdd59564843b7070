"""The corpus's inputs, each written by one function of (path, params):
numpy and soundfile for the plain kinds, the real encoders (lame, oggenc,
flac/metaflac) where an encoder's own stream matters, and bytes written
one by one where a header or a chunk must be just so.

python3 make_corpus.py DIR writes every input of the table into DIR."""

from __future__ import annotations

import os
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

import numpy as np
import soundfile as sf


def signal(frames: int, channels: int, seed: int = 1) -> np.ndarray:
    """Noise with less treble than white, at half scale, with a sine on top
    so that every band has something to do."""
    rng = np.random.default_rng(seed)
    white = rng.uniform(-1, 1, (frames + 7, channels))
    smooth = sum(white[i : i + frames] for i in range(8))
    t = np.arange(frames)[:, None] / 1000.0
    x = 0.35 * smooth / max(np.max(np.abs(smooth), initial=0), 1e-9) + 0.3 * np.sin(2 * np.pi * 3 * t * (1 + np.arange(channels)))
    return x


def pcm16(x: np.ndarray) -> bytes:
    return np.clip(np.round(x * 32767), -32768, 32767).astype("<i2").tobytes()


def soundfile(fmt: str, subtype: str, rate: int = 44100, channels: int = 2, seconds: float = 0.3,
              tags: dict[str, str] | None = None):
    def make(path: Path) -> None:
        with sf.SoundFile(str(path), "w", rate, channels, subtype, format=fmt) as f:
            for name, value in (tags or {}).items():
                setattr(f, name, value)
            f.write(signal(int(rate * seconds), channels))
    return make


# ------------------------------------------------------------ RIFF by bytes


def chunk(cid: bytes, body: bytes) -> bytes:
    """A RIFF chunk, with the pad byte an odd size needs."""
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def fmt_pcm16(rate: int, channels: int, mask: int | None = None) -> bytes:
    block = 2 * channels
    head = struct.pack("<HHIIHH", 0xFFFE if mask is not None else 1, channels, rate, rate * block, block, 16)
    if mask is None:
        return chunk(b"fmt ", head)
    guid = struct.pack("<IHH", 1, 0, 0x10) + bytes([0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
    return chunk(b"fmt ", head + struct.pack("<HHI", 22, 16, mask) + guid)


def riff(chunks: list[bytes]) -> bytes:
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def wav(rate: int = 44100, channels: int = 2, seconds: float = 0.3, mask: int | None = None,
        before: tuple[bytes, ...] = (), after: tuple[bytes, ...] = ()):
    """A 16-bit WAV with the given chunks before and after its data."""
    def make(path: Path) -> None:
        data = chunk(b"data", pcm16(signal(int(rate * seconds), channels)))
        path.write_bytes(riff([fmt_pcm16(rate, channels, mask), *before, data, *after]))
    return make


# -------------------------------------------------------- encoders and edits


def encoded(command: list[str], source, suffix: str = ".wav"):
    """`source` written to a temporary file, then `command` (with {in} and
    {out}) makes the input from it."""
    def make(path: Path) -> None:
        with tempfile.TemporaryDirectory() as scratch:
            first = Path(scratch) / ("source" + suffix)
            source(first)
            args = [a.replace("{in}", str(first)).replace("{out}", str(path)) for a in command]
            subprocess.run(args, check=True, capture_output=True)
    return make


def png(width: int = 2, height: int = 2) -> bytes:
    """A small valid PNG, for a picture tag."""
    def part(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + b"\x80\x20\x10" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + part(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            part(b"IDAT", zlib.compress(rows)) + part(b"IEND", b""))


def flac_with_picture(source):
    def make(path: Path) -> None:
        encoded(["flac", "-s", "-f", "-T", "TITLE=Bilde", "-o", "{out}", "{in}"], source)(path)
        with tempfile.TemporaryDirectory() as scratch:
            picture = Path(scratch) / "cover.png"
            picture.write_bytes(png())
            subprocess.run(["metaflac", f"--import-picture-from=3|image/png|cover||{picture}", str(path)],
                           check=True, capture_output=True)
    return make


def cut(source, fraction: float):
    """The first `fraction` of the file's bytes."""
    def make(path: Path) -> None:
        source(path)
        data = path.read_bytes()
        path.write_bytes(data[: int(len(data) * fraction)])
    return make


def damaged(source, at: float, count: int):
    """`count` bytes from `at` (a fraction of the length) made garbage."""
    def make(path: Path) -> None:
        source(path)
        data = bytearray(path.read_bytes())
        start = int(len(data) * at)
        data[start : start + count] = np.random.default_rng(5).integers(0, 256, count, dtype=np.uint8).tobytes()
        path.write_bytes(bytes(data))
    return make


def joined(*sources):
    """The files one after the other, as `cat` joins them."""
    def make(path: Path) -> None:
        parts = []
        for i, source in enumerate(sources):
            part = path.with_name(f".part{i}-{path.name}")
            source(part)
            parts.append(part.read_bytes())
            part.unlink()
        path.write_bytes(b"".join(parts))
    return make


def syncsafe(n: int) -> bytes:
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3_frame(version: int, fid: str, body: bytes, flags: int = 0) -> bytes:
    """One frame of an ID3v2.`version` tag (sizes plain in v2.3, syncsafe in v2.4)."""
    if version == 2:
        return fid.encode() + struct.pack(">I", len(body))[1:] + body
    size = struct.pack(">I", len(body)) if version == 3 else syncsafe(len(body))
    return fid.encode() + size + struct.pack(">H", flags) + body


def id3_text(version: int, fid: str, *values: str, encoding: int = 0) -> bytes:
    """A text frame: the values in encoding 0 (Latin-1), 1 (UTF-16 with a
    byte order mark), 2 (UTF-16BE) or 3 (UTF-8), zero between them."""
    codec = ["latin-1", "utf-16", "utf-16-be", "utf-8"][encoding]
    zero = b"\0\0" if encoding in (1, 2) else b"\0"
    return id3_frame(version, fid, bytes([encoding]) + zero.join(v.encode(codec) for v in values))


def unsynchronised(data: bytes) -> bytes:
    """Every 0xFF followed by a zero byte."""
    return data.replace(b"\xff", b"\xff\0")


def id3_tag(version: int, *frames: bytes, unsync: bool = False, footer: bool = False) -> bytes:
    """An ID3v2 tag of `frames`, unsynchronised as a whole (v2.2/v2.3) or
    with a footer (v2.4) where asked."""
    body = unsynchronised(b"".join(frames)) if unsync else b"".join(frames)
    head = bytes([version, 0, (0x80 if unsync else 0) | (0x10 if footer else 0)]) + syncsafe(len(body))
    return b"ID3" + head + body + (b"3DI" + head if footer else b"")


def id3v2(title: str) -> bytes:
    """An ID3v2.3 tag with one title frame."""
    return id3_tag(3, id3_text(3, "TIT2", title))


def prefixed(head: bytes, source):
    """`head` before the file's own bytes (a tag a FLAC stream does not
    expect there, for one)."""
    def make(path: Path) -> None:
        source(path)
        path.write_bytes(head + path.read_bytes())
    return make


def placeholder_sizes(source):
    """A WAV as a recorder streams it: the RIFF and data sizes left at
    0xFFFFFFFF."""
    def make(path: Path) -> None:
        source(path)
        data = bytearray(path.read_bytes())
        data[4:8] = b"\xff\xff\xff\xff"
        at = data.find(b"data", 12)
        data[at + 4 : at + 8] = b"\xff\xff\xff\xff"
        path.write_bytes(bytes(data))
    return make


def raw_bytes(data: bytes):
    def make(path: Path) -> None:
        path.write_bytes(data)
    return make


def write_corpus(folder: Path) -> list[Path]:
    """Every input of the table in `folder` (made if missing)."""
    from cases import CASES

    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for case in CASES:
        path = folder / case.name
        case.make(path)
        paths.append(path)
    return paths


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    write_corpus(Path(sys.argv[1]))
