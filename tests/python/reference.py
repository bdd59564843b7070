"""The C library itself, called through ctypes, as the reference for the
module's tests, and the test signals they share.

Every channel's reference goes through its own mono writebuff() call: the
channels of a record pair are independent, so the module's stereo calls and
gathered pairs must give exactly what one channel alone gives.
"""

import ctypes
import os

import numpy as np


class Tolv3(ctypes.Structure):
    _fields_ = [
        ("sparecoef", ctypes.c_int32),
        ("sparestage", ctypes.c_float * 4),
        ("lowcoef", ctypes.c_int32),
        ("lowstage", ctypes.c_float * 4),
        ("highcoef", ctypes.c_int32),
        ("highstage", ctypes.c_float * 4),
        ("history", ctypes.c_float * 3),
        ("lowgain", ctypes.c_int32),
        ("midgain", ctypes.c_int32),
        ("highgain", ctypes.c_int32),
    ]


assert ctypes.sizeof(Tolv3) == 84

LIB = ctypes.CDLL(os.environ["TOLVANE_LIBRARY"])
P = ctypes.POINTER(Tolv3)
LIB.writebuff.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, P, P, ctypes.c_int32]
LIB.writebuff.restype = ctypes.c_int32
LIB.reset.argtypes = [P, P]
LIB.reset.restype = ctypes.c_int32

SETTINGS = dict(low_freq=700.0, high_freq=6000.0, low_gain=6.0, mid_gain=-9.0, high_gain=4.5)


def set_params(record, params):
    for name in params._fields:
        setattr(record, name, getattr(params, name))


class Reference:
    """One record per channel, each channel through mono writebuff() calls."""

    def __init__(self, channels, params):
        self.records = [Tolv3() for _ in range(channels)]
        for r in self.records:
            set_params(r, params)
        self.reset()

    def reset(self):
        for r in self.records:
            LIB.reset(ctypes.byref(r), ctypes.byref(r))

    def set(self, params):
        for r in self.records:
            set_params(r, params)

    def process(self, block, order):
        block = block if block.ndim == 2 else block[:, None]
        out = np.empty_like(block)
        for ch, r in enumerate(self.records):
            channel = block[:, ch].copy()
            LIB.writebuff(channel.ctypes.data, len(channel), 1, ctypes.byref(r), ctypes.byref(r), order)
            out[:, ch] = channel
        return out


def noise(frames, channels, seed=13):
    """Full-scale noise with runs of the extreme values the clamp handles."""
    rng = np.random.default_rng(seed)
    x = rng.integers(-32768, 32768, size=(frames, channels), dtype=np.int16)
    x[frames // 3 : frames // 3 + 50] = 32767
    x[frames // 2 : frames // 2 + 50] = -32768
    return x


def to_pcm16(x):
    """x 32768, halves away from zero, clipped, NaN as 0."""
    s = np.asarray(x, dtype=np.float64) * 32768.0
    r = np.trunc(s + np.copysign(0.5, s))
    r = np.where(np.isnan(s), 0.0, np.clip(r, -32768.0, 32767.0))
    return r.astype(np.int16)


def float_input(frames, channels):
    """Noise beyond full scale, led by the values the rounding must get right."""
    rng = np.random.default_rng(7)
    x = rng.uniform(-1.2, 1.2, size=(frames, channels))
    q = 1.0 / 32768.0
    edges = [0.0, 0.5 * q, -0.5 * q, 1.5 * q, -1.5 * q, 32766.5 * q, -32767.5 * q, 1.0, -1.0,
             np.inf, -np.inf, np.nan, 1e-30, -1e-30]
    x[: len(edges), 0] = edges
    return x
