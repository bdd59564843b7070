"""Code a user writes against tolvane; mypy --strict must accept it as it is."""

import pickle

import numpy as np
from numpy.typing import NDArray

import tolvane


def louder_bass(x: NDArray[np.int16], rate: int) -> NDArray[np.int16]:
    return tolvane.equalize(x, rate, low_gain=6.0, order=3)


def stream(blocks: list[NDArray[np.float32]], rate: float) -> list[NDArray[np.float32]]:
    eq = tolvane.Equalizer(rate, 2, high_freq=4000.0, mid_gain=-3.0)
    out: list[NDArray[np.float32]] = [eq.process(b) for b in blocks]
    scratch = np.empty_like(blocks[0])
    same: NDArray[np.float32] = eq.process(blocks[0], out=scratch)
    out.append(same)
    eq.low_gain = 2.5
    eq.order = 4
    latency: int = eq.latency
    assert latency == 3
    twin: tolvane.Equalizer = pickle.loads(pickle.dumps(eq))
    out.append(twin.flush().astype(np.float32))
    return out


def record_values(rate: float) -> tuple[int, int]:
    p: tolvane.Params = tolvane.design(rate, low_freq=300.0)
    return p.lowcoef, p.highgain


def catalogue(names: list[str], client: object | None) -> tuple[int, list[str]]:
    try:
        one: tolvane.Report = tolvane.equalize_file(names[0], "out.flac", low_gain=3, bits=24, dither=True)
    except tolvane.EqualizeError as error:
        return error.status, [error.message]
    reports = tolvane.batch(names, out_dir="out", client=client, high_freq="4k", on_report=print)
    frames: int = one.frames
    rest = tolvane.batch(iter(names), out_dir="out", resume=True)
    skipped: list[bool] = [r.skipped for r in rest]
    return frames + len(skipped), [r.error for r in reports if r.error is not None]


version: str = tolvane.__version__
