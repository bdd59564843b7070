"""The tolvane module against the C library itself, called through ctypes.

Every channel's reference goes through its own mono writebuff() call: the
channels of a record pair are independent, so the module's stereo calls and
gathered pairs must give exactly what one channel alone gives.
"""

import ctypes
import os
import threading

import numpy as np
import pytest

import tolvane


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


BLOCKS = [1, 7, 0, 4096, 333, 2, 5000, 64]


@pytest.mark.parametrize("channels", [1, 2, 3, 6])
@pytest.mark.parametrize("order", [1, 2, 3, 4])
def test_blocks_match_the_c_library(channels, order):
    x = noise(sum(BLOCKS), channels)
    eq = tolvane.Equalizer(44100, channels, order=order, **SETTINGS)
    ref = Reference(channels, tolvane.design(44100, order=order, **SETTINGS))
    assert eq.params == tolvane.design(44100, order=order, **SETTINGS)
    start = 0
    for n in BLOCKS:
        block = x[start : start + n].copy()
        expected = ref.process(block, order)
        got = eq.process(block)
        np.testing.assert_array_equal(got, expected, err_msg=f"block at {start}")
        start += n


@pytest.mark.parametrize("shape", [(5000,), (5000, 1)])
def test_mono_takes_both_shapes(shape):
    x = noise(5000, 1).reshape(shape)
    eq = tolvane.Equalizer(48000, 1, **SETTINGS)
    expected = Reference(1, eq.params).process(x.copy(), 2).reshape(shape)
    got = eq.process(x)
    assert got is x and got.shape == shape
    np.testing.assert_array_equal(got, expected)


def equalized_copy(x, channels=2):
    eq = tolvane.Equalizer(44100, channels, **SETTINGS)
    return eq.process(np.ascontiguousarray(x).copy())


def read_only(x):
    x = x.copy()
    x.flags.writeable = False
    return x


def unaligned(x):
    raw = np.zeros(x.nbytes + 1, dtype=np.uint8)
    y = np.frombuffer(raw.data, dtype=x.dtype, count=x.size, offset=1).reshape(x.shape)
    y[...] = x
    return y


@pytest.mark.parametrize(
    "make",
    [read_only, np.asfortranarray, unaligned, lambda x: np.repeat(x, 2, axis=0)[::2]],
    ids=["read-only", "fortran-order", "unaligned", "strided"],
)
def test_other_arrays_come_back_as_a_new_array(make):
    x = noise(3000, 2)
    y = make(x)
    before = y.copy()
    got = tolvane.Equalizer(44100, 2, **SETTINGS).process(y)
    assert got is not y
    assert got.flags.c_contiguous and got.flags.writeable and got.dtype == np.int16
    np.testing.assert_array_equal(y, before)
    np.testing.assert_array_equal(got, equalized_copy(x))


def test_writable_contiguous_array_changes_in_place():
    x = noise(3000, 2)
    expected = equalized_copy(x)
    view = x[100:]  # a C-contiguous view into a larger array
    head = x[:100].copy()
    got = tolvane.Equalizer(44100, 2, **SETTINGS).process(view)
    assert got is view
    np.testing.assert_array_equal(x[:100], head)
    np.testing.assert_array_equal(x[100:], equalized_copy(noise(3000, 2)[100:]))
    assert not np.array_equal(x[100:], expected[100:])  # its state started at frame 100


def to_pcm16(x):
    """x 32768, halves away from zero, clipped, NaN as 0."""
    s = np.asarray(x, dtype=np.float64) * 32768.0
    r = np.trunc(s + np.copysign(0.5, s))
    r = np.where(np.isnan(s), 0.0, np.clip(r, -32768.0, 32767.0))
    return r.astype(np.int16)


def float_input(frames, channels):
    rng = np.random.default_rng(7)
    x = rng.uniform(-1.2, 1.2, size=(frames, channels))
    q = 1.0 / 32768.0
    edges = [0.0, 0.5 * q, -0.5 * q, 1.5 * q, -1.5 * q, 32766.5 * q, -32767.5 * q, 1.0, -1.0,
             np.inf, -np.inf, np.nan, 1e-30, -1e-30]
    x[: len(edges), 0] = edges
    return x


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("channels", [1, 2, 5])
def test_float_samples_go_through_16_bits(dtype, channels):
    x = float_input(9000, channels).astype(dtype)
    eq = tolvane.Equalizer(44100, channels, order=3, **SETTINGS)
    pcm = to_pcm16(x)
    expected = (Reference(channels, eq.params).process(pcm, 3).astype(np.float64) / 32768.0).astype(dtype)
    got = eq.process(x)
    assert got is x and got.dtype == dtype
    np.testing.assert_array_equal(got, expected)


def test_float32_and_float64_of_the_same_values_agree():
    x32 = float_input(5000, 2).astype(np.float32)
    a = tolvane.Equalizer(44100, 2, **SETTINGS).process(x32.copy())
    b = tolvane.Equalizer(44100, 2, **SETTINGS).process(x32.astype(np.float64))
    np.testing.assert_array_equal(a.astype(np.float64), b)


def test_float64_just_below_a_half_rounds_down():
    # s + 0.5 would round 0.49999999999999994 up to 1 in double arithmetic.
    below_half = np.nextafter(0.5, 0.0) / 32768.0
    x = np.array([below_half, -below_half, 0.5 / 32768.0, -0.5 / 32768.0, 0.0] * 20, dtype=np.float64)
    pcm = np.array([0, 0, 1, -1, 0] * 20, dtype=np.int16)
    got = tolvane.Equalizer(44100, 1, **SETTINGS).process(x)
    expected = tolvane.Equalizer(44100, 1, **SETTINGS).process(pcm)
    np.testing.assert_array_equal(got * 32768.0, expected)


def test_settings_apply_from_the_next_block_without_a_reset():
    x = noise(6000, 2)
    eq = tolvane.Equalizer(44100, 2, **SETTINGS)
    ref = Reference(2, eq.params)
    changes = [("mid_gain", 3.0), ("order", 4), ("low_freq", 200.0), ("high_gain", -20.0), ("order", 1),
               ("high_freq", 12000.0), ("low_gain", 0.0)]
    order = 2
    for i, (name, value) in enumerate(changes):
        block = x[i * 800 : (i + 1) * 800].copy()
        expected = ref.process(block, order)
        np.testing.assert_array_equal(eq.process(block), expected)
        setattr(eq, name, value)
        assert getattr(eq, name) == value
        order = eq.order
        assert eq.latency == order - 1
        ref.set(eq.params)
    block = x[-400:].copy()
    expected = ref.process(block, order)
    np.testing.assert_array_equal(eq.process(block), expected)


def test_reset_starts_the_stream_again():
    x = noise(2000, 6)
    eq = tolvane.Equalizer(96000, 6, **SETTINGS)
    first = eq.process(x.copy())
    eq.process(noise(500, 6, seed=2))
    eq.reset()
    np.testing.assert_array_equal(eq.process(x.copy()), first)


def test_rejected_setting_changes_nothing():
    x = noise(1000, 2)
    eq = tolvane.Equalizer(44100, 2, **SETTINGS)
    twin = tolvane.Equalizer(44100, 2, **SETTINGS)
    for name, value in [("low_freq", 7000.0), ("high_freq", 22050.0), ("order", 0), ("order", 5),
                        ("mid_gain", float("nan")), ("high_gain", 90.0), ("low_freq", -1.0)]:
        with pytest.raises(ValueError):
            setattr(eq, name, value)
    assert repr(eq) == repr(twin)
    np.testing.assert_array_equal(eq.process(x.copy()), twin.process(x.copy()))


def test_design_gives_the_record_values():
    p = tolvane.design(44100, 880, 5000, 6, -6, 3, 2)
    assert p == (17665, 64534, 199526, 50119, 141254)
    assert (p.lowcoef, p.highcoef, p.lowgain, p.midgain, p.highgain) == tuple(p)
    assert tolvane.design(44100) == (17665, 64534, 100000, 100000, 100000)
    assert tolvane.design(44100, order=1).lowcoef != tolvane.design(44100, order=4).lowcoef


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(rate=0), "sample rate"),
        (dict(rate=float("inf")), "sample rate"),
        (dict(rate=44100, order=5), "order"),
        (dict(rate=44100, low_freq=0), "low frequency"),
        (dict(rate=44100, high_freq=30000), "high frequency"),
        (dict(rate=44100, low_freq=5000, high_freq=880), "below high"),
        (dict(rate=44100, low_gain=float("nan")), "low gain"),
        (dict(rate=44100, mid_gain=100), "mid gain"),
        (dict(rate=44100, high_gain=float("inf")), "high gain"),
    ],
)
def test_unusable_settings_raise_value_error(kwargs, message):
    with pytest.raises(ValueError, match=message):
        tolvane.design(**kwargs)
    rate = kwargs.pop("rate")
    with pytest.raises(ValueError, match=message):
        tolvane.Equalizer(rate, 2, **kwargs)


@pytest.mark.parametrize(
    "channels, samples, error",
    [
        (2, [[1, 2], [3, 4]], TypeError),
        (2, np.zeros((4, 2), dtype=np.int32), TypeError),
        (2, np.zeros((4, 2), dtype=">i2"), TypeError),
        (2, np.zeros((4, 2), dtype=np.uint16), TypeError),
        (2, np.zeros((4, 2), dtype=object), TypeError),
        (2, np.zeros((4, 2), dtype=np.complex64), TypeError),
        (2, np.zeros(8, dtype=np.int16), ValueError),
        (2, np.zeros((4, 3), dtype=np.int16), ValueError),
        (2, np.zeros((4, 2, 1), dtype=np.int16), ValueError),
        (1, np.int16(5), TypeError),
        (1, np.array(5, dtype=np.int16), ValueError),
        (1, np.zeros((4, 2), dtype=np.int16), ValueError),
        (6, np.zeros((4, 2), dtype=np.float32), ValueError),
    ],
)
def test_bad_samples_raise(channels, samples, error):
    eq = tolvane.Equalizer(44100, channels)
    with pytest.raises(error):
        eq.process(samples)


@pytest.mark.parametrize(
    "args, error",
    [((44100, 0), ValueError), ((44100, -2), ValueError), ((44100, 2.5), TypeError),
     ((44100, 2, 880, 5000, 0, 0, 0, 2.5), TypeError), (("44100", 2), TypeError)],
)
def test_bad_constructor_arguments_raise(args, error):
    with pytest.raises(error):
        tolvane.Equalizer(*args)


def test_empty_blocks_change_nothing():
    eq = tolvane.Equalizer(44100, 3, **SETTINGS)
    twin = tolvane.Equalizer(44100, 3, **SETTINGS)
    for empty in (np.zeros((0, 3), np.int16), np.zeros((0, 3), np.float32)):
        assert eq.process(empty).shape == (0, 3)
    x = noise(100, 3)
    np.testing.assert_array_equal(eq.process(x.copy()), twin.process(x.copy()))


def test_two_threads_with_their_own_equalizers():
    inputs = [noise(200_000, 2, seed=s) for s in (1, 2)]
    expected = [equalized_copy(x) for x in inputs]
    results = [None, None]
    errors = []

    def work(i):
        try:
            eq = tolvane.Equalizer(44100, 2, **SETTINGS)
            x = inputs[i].copy()
            for start in range(0, len(x), 4096):
                eq.process(x[start : start + 4096])
            results[i] = x
        except Exception as e:  # surfaced below; a thread's exception is otherwise lost
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for got, want in zip(results, expected):
        np.testing.assert_array_equal(got, want)


def test_one_equalizer_shared_by_threads_stays_whole():
    # The blocks of two threads interleave in some order; each block runs
    # whole, so the records end as after some sequence of the same blocks.
    eq = tolvane.Equalizer(44100, 2, **SETTINGS)
    blocks = [noise(4096, 2, seed=s) for s in range(8)]

    def work(mine):
        for b in mine:
            eq.process(b.copy())
            eq.mid_gain = eq.mid_gain

    threads = [threading.Thread(target=work, args=(blocks[i::2],)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert repr(eq) == repr(tolvane.Equalizer(44100, 2, **SETTINGS))
