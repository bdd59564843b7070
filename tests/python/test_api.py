"""What the module promises its callers: where results go, the one-shot
call, the tail of a stream, copies and pickles, keyword-only settings, the
errors and the signatures."""

import copy
import inspect
import pickle
import pydoc
import warnings

import numpy as np
import pytest

import tolvane
from reference import SETTINGS, float_input, noise

DTYPES = [np.int16, np.float32, np.float64]


def signal(frames, channels, dtype):
    if dtype == np.int16:
        return noise(frames, channels)
    return float_input(frames, channels).astype(dtype)


def unaligned(x):
    raw = np.zeros(x.nbytes + 1, dtype=np.uint8)
    y = np.frombuffer(raw.data, dtype=x.dtype, count=x.size, offset=1).reshape(x.shape)
    y[...] = x
    return y


def read_only(x):
    x = x.copy()
    x.flags.writeable = False
    return x


# Each makes an array with the values of x in another memory layout.
LAYOUTS = {
    "C-ordered": np.ascontiguousarray,
    "view": lambda x: np.concatenate([x[:5], x])[5:],
    "read-only": read_only,
    "fortran-order": np.asfortranarray,
    "unaligned": unaligned,
    "strided": lambda x: np.repeat(x, 2, axis=0)[::2],
    "reversed": lambda x: x[::-1].copy()[::-1],
}


def streamed(x, **settings):
    """What one fresh Equalizer makes of x in one C-ordered block."""
    channels = 1 if x.ndim == 1 else x.shape[1]
    return tolvane.Equalizer(44100, channels, **settings).process(np.ascontiguousarray(x))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("layout", LAYOUTS)
def test_process_returns_a_new_array_and_leaves_x_alone(dtype, layout):
    x = LAYOUTS[layout](signal(3000, 2, dtype))
    before = x.copy()
    got = tolvane.Equalizer(44100, 2, **SETTINGS).process(x)
    assert got is not x and not np.shares_memory(got, x)
    assert got.dtype == dtype and got.shape == x.shape and got.flags.c_contiguous
    np.testing.assert_array_equal(x, before)
    np.testing.assert_array_equal(got, streamed(before, **SETTINGS))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("layout", [name for name in LAYOUTS if name != "read-only"])
@pytest.mark.parametrize("into", ["x itself", "another array"])
def test_out_is_written_and_returned(dtype, layout, into):
    x = LAYOUTS[layout](signal(3000, 2, dtype))
    expected = streamed(x, **SETTINGS)
    out = x if into == "x itself" else LAYOUTS[layout](np.zeros_like(x))
    got = tolvane.Equalizer(44100, 2, **SETTINGS).process(x, out=out)
    assert got is out
    np.testing.assert_array_equal(out, expected)


def test_results_of_several_calls_are_several_arrays():
    # Three settings over one input: three different results, input kept.
    x = noise(4000, 2)
    before = x.copy()
    results = {g: tolvane.Equalizer(44100, 2, low_gain=g).process(x) for g in (-6, 0, 6)}
    np.testing.assert_array_equal(x, before)
    assert len({r.tobytes() for r in results.values()}) == 3


@pytest.mark.parametrize("shift", [1, -1, 3])
def test_out_overlapping_x_reads_x_first(shift):
    base = noise(3001 + abs(shift), 1)[:, 0]
    x = base[max(0, -shift) : len(base) - max(0, shift)]
    out = base[max(0, shift) : len(base) - max(0, -shift)]
    expected = streamed(x.copy(), **SETTINGS)
    tolvane.Equalizer(44100, 1, **SETTINGS).process(x, out=out)
    np.testing.assert_array_equal(out, expected)


@pytest.mark.parametrize(
    "make_out, error, message",
    [
        (lambda x: x.tolist(), TypeError, "out must be a numpy array"),
        (lambda x: x.astype(np.float32), TypeError, r"dtype of x \(int16\), not float32"),
        (lambda x: x[:-1].copy(), ValueError, r"shape of x \(100, 2\), not \(99, 2\)"),
        (lambda x: x.T.copy(), ValueError, "shape of x"),
        (read_only, ValueError, "out is read-only"),
    ],
)
def test_unusable_out_raises(make_out, error, message):
    x = noise(100, 2)
    with pytest.raises(error, match=message):
        tolvane.Equalizer(44100, 2).process(x, out=make_out(x))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("channels", [1, 2, 3])
@pytest.mark.parametrize("order", [1, 2, 3, 4])
def test_equalize_is_the_stream_without_its_delay(dtype, channels, order):
    x = signal(5000, channels, dtype)
    eq = tolvane.Equalizer(44100, channels, order=order, **SETTINGS)
    stream = np.concatenate([eq.process(x[:1234]), eq.process(x[1234:]), eq.flush()])
    got = tolvane.equalize(x, 44100, order=order, **SETTINGS)
    assert got.dtype == dtype and got.shape == x.shape
    np.testing.assert_array_equal(got, stream[order - 1 :])


@pytest.mark.parametrize("frames", [0, 1, 2, 3, 4])
def test_equalize_of_fewer_frames_than_the_delay(frames):
    x = noise(frames, 2)
    eq = tolvane.Equalizer(44100, 2, order=4, **SETTINGS)
    stream = np.concatenate([eq.process(x), eq.flush()])
    np.testing.assert_array_equal(tolvane.equalize(x, 44100, order=4, **SETTINGS), stream[3:])


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape", [(3000,), (3000, 1), (3000, 2), (3000, 5)])
@pytest.mark.parametrize("order", [1, 2, 3, 4])
def test_equalize_at_flat_settings_gives_the_input(dtype, shape, order):
    # Samples within the engine's +-32700, on the 16-bit grid for floats.
    pcm = np.random.default_rng(3).integers(-32700, 32701, size=shape, dtype=np.int16)
    x = pcm if dtype == np.int16 else (pcm / 32768.0).astype(dtype)
    got = tolvane.equalize(x, 48000, order=order)
    np.testing.assert_array_equal(got, x)


def test_equalize_takes_any_layout_and_leaves_x_alone():
    x = np.asfortranarray(noise(2000, 2))
    before = x.copy()
    got = tolvane.equalize(x, 44100, **SETTINGS)
    np.testing.assert_array_equal(x, before)
    np.testing.assert_array_equal(got, tolvane.equalize(np.ascontiguousarray(x), 44100, **SETTINGS))


@pytest.mark.parametrize(
    "blocks, dtype, shape",
    [
        ([], np.int16, (3, 2)),
        ([np.zeros((5, 2), np.float32)], np.float32, (3, 2)),
        ([np.zeros((5, 2), np.float32), np.zeros((5, 2), np.float64)], np.float64, (3, 2)),
    ],
)
def test_flush_returns_the_tail_as_the_last_block_was(blocks, dtype, shape):
    eq = tolvane.Equalizer(44100, 2, order=4)
    for b in blocks:
        eq.process(b)
    tail = eq.flush()
    assert tail.dtype == dtype and tail.shape == shape


def test_flush_of_a_mono_stream_of_1d_blocks_is_1d():
    eq = tolvane.Equalizer(44100, 1, order=3)
    eq.process(np.zeros(10, np.int16))
    assert eq.flush().shape == (2,)


def test_flush_starts_the_next_stream():
    x = noise(3000, 2)
    eq = tolvane.Equalizer(44100, 2, order=3, **SETTINGS)
    first = eq.process(x)
    eq.flush()
    np.testing.assert_array_equal(eq.process(x), first)
    assert tolvane.Equalizer(44100, 2, order=1).flush().shape == (0, 2)


COPIES = {
    "pickle": lambda eq: pickle.loads(pickle.dumps(eq)),
    "pickle protocol 2": lambda eq: pickle.loads(pickle.dumps(eq, protocol=2)),
    "copy.copy": copy.copy,
    "copy.deepcopy": copy.deepcopy,
}


@pytest.mark.parametrize("make_copy", COPIES)
@pytest.mark.parametrize("channels, dtype", [(1, np.float32), (2, np.int16), (3, np.float64)])
def test_a_copy_continues_the_stream_bit_for_bit(make_copy, channels, dtype):
    x = signal(6000, channels, dtype)
    eq = tolvane.Equalizer(44100, channels, order=3, **SETTINGS)
    eq.process(x[:2500])
    twin = COPIES[make_copy](eq)
    assert type(twin) is tolvane.Equalizer and repr(twin) == repr(eq)
    np.testing.assert_array_equal(twin.process(x[2500:]), eq.process(x[2500:]))
    np.testing.assert_array_equal(twin.flush(), eq.flush())
    # The two are independent from then on.
    twin.low_gain = -3.0
    assert eq.low_gain == SETTINGS["low_gain"]


def test_a_state_keeps_settings_changed_on_the_way():
    eq = tolvane.Equalizer(44100, 2, order=2, **SETTINGS)
    eq.process(noise(100, 2))
    eq.order = 4
    eq.high_freq = 9000.0
    twin = pickle.loads(pickle.dumps(eq))
    assert (twin.order, twin.high_freq, twin.latency) == (4, 9000.0, 3)
    assert twin.params == eq.params
    x = noise(500, 2, seed=4)
    np.testing.assert_array_equal(twin.process(x), eq.process(x))


def good_state():
    return tolvane.Equalizer(44100, 2, **SETTINGS).__getstate__()


@pytest.mark.parametrize(
    "change, message",
    [
        (lambda s: s[:5], "a tuple of 12 items"),
        (lambda s: (99,) + s[1:], "unknown layout"),
        (lambda s: s[:2] + ("two",) + s[3:], "wrong type"),
        (lambda s: s[:2] + (0,) + s[3:], "channels must be at least 1"),
        (lambda s: s[:8] + (7,) + s[9:], "order must be 1, 2, 3 or 4; 7 given"),
        (lambda s: s[:9] + (s[9][:-1],) + s[10:], "167 bytes of records for 2 channels"),
        (lambda s: s[:10] + ("int8",) + s[11:], "sample type int8"),
    ],
)
def test_a_broken_state_is_refused(change, message):
    blank = tolvane.Equalizer.__new__(tolvane.Equalizer)  # as pickle.loads makes it
    with pytest.raises(ValueError, match=message):
        blank.__setstate__(change(good_state()))


@pytest.mark.parametrize(
    "call",
    [
        lambda: tolvane.Equalizer(48000, 2, 6),
        lambda: tolvane.Equalizer(48000, 2, 880, 5000, 0, 0, 0, 2),
        lambda: tolvane.design(48000, 880),
        lambda: tolvane.equalize(np.zeros(4, np.int16), 48000, 880),
        lambda: tolvane.Equalizer(48000, 2).process(np.zeros((4, 2), np.int16), np.zeros((4, 2), np.int16)),
    ],
    ids=["Equalizer gain", "Equalizer all", "design", "equalize", "process out"],
)
def test_settings_are_keyword_only(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize(
    "rate, settings, low, high, note",
    [
        (8000, {}, 880, 3920,
         "default crossovers are at or above half the sample rate (4000 Hz at 8000 Hz): high crossover 5000 Hz "
         "-> 3920 Hz"),
        (1000, {}, 485.1, 490,
         "default crossovers are at or above half the sample rate (500 Hz at 1000 Hz): high crossover 5000 Hz "
         "-> 490 Hz, low crossover 880 Hz -> 485.1 Hz"),
        (8000, {"low_freq": 3000}, 3000, 3920,
         "default crossovers are at or above half the sample rate (4000 Hz at 8000 Hz): high crossover 5000 Hz "
         "-> 3920 Hz"),
        (8000, {"high_freq": 3000}, 880, 3000, None),
        (11025, {}, 880, 5000, None),
    ],
)
def test_default_crossovers_follow_low_rates(rate, settings, low, high, note):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        eq = tolvane.Equalizer(rate, 1, **settings)
        params = tolvane.design(rate, **settings)
        tolvane.equalize(np.zeros(10, np.int16), rate, **settings)
    assert (eq.low_freq, eq.high_freq) == pytest.approx((low, high))
    assert params == eq.params
    assert [str(w.message) for w in caught] == ([note] * 3 if note else [])
    assert all(w.category is UserWarning and w.filename == __file__ for w in caught)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(rate=0), "sample rate must be positive and finite; 0 Hz given"),
        (dict(rate=float("inf")), "sample rate must be positive and finite; inf Hz given"),
        (dict(rate=44100, order=5), "order must be 1, 2, 3 or 4; 5 given"),
        (dict(rate=44100, low_freq=0),
         r"low frequency must be between 0 and half the sample rate \(22050 Hz at 44100 Hz\); 0 Hz given"),
        (dict(rate=8000, high_freq=5000),
         r"high frequency must be between 0 and half the sample rate \(4000 Hz at 8000 Hz\); 5000 Hz given"),
        (dict(rate=44100, low_freq=5000, high_freq=880),
         r"low frequency must be below high frequency \(5000 Hz and 880 Hz given\)"),
        (dict(rate=44100, low_gain=float("nan")), "low gain must be finite and at most 86.6 dB; nan dB given"),
        (dict(rate=44100, mid_gain=100), "mid gain must be finite and at most 86.6 dB; 100 dB given"),
        (dict(rate=44100, high_gain=float("inf")), "high gain must be finite and at most 86.6 dB; inf dB given"),
    ],
)
def test_unusable_settings_raise_with_the_numbers(kwargs, message):
    with pytest.raises(ValueError, match=message):
        tolvane.design(**kwargs)
    with pytest.raises(ValueError, match=message):
        tolvane.equalize(np.zeros(4, np.int16), **kwargs)
    rate = kwargs.pop("rate")
    with pytest.raises(ValueError, match=message):
        tolvane.Equalizer(rate, 2, **kwargs)


@pytest.mark.parametrize(
    "channels, samples, error, message",
    [
        (2, [[1, 2], [3, 4]], TypeError, "x must be a numpy array, not list"),
        (2, np.zeros((4, 2), dtype=np.int32), TypeError, "not int32"),
        (2, np.zeros((4, 2), dtype=">i2"), TypeError, "native byte order"),
        (2, np.zeros((4, 2), dtype=np.uint16), TypeError, "not uint16"),
        (2, np.zeros((4, 2), dtype=object), TypeError, "not object"),
        (2, np.zeros((4, 2), dtype=np.complex64), TypeError, "not complex64"),
        (2, np.zeros(8, dtype=np.int16), ValueError, r"1-D array is one channel.*pass shape \(frames, 2\)"),
        (2, np.zeros((4, 3), dtype=np.int16), ValueError, "x has 3 channels; this Equalizer has 2$"),
        (2, np.zeros((2, 500), dtype=np.int16), ValueError,
         r"x has 500 channels; this Equalizer has 2. An array of shape \(2, 500\) holds its channels in rows: "
         r"pass x.T"),
        (2, np.zeros((4, 2, 1), dtype=np.int16), ValueError, r"shape \(frames,\) or \(frames, channels\)"),
        (1, np.int16(5), TypeError, "not int16"),
        (1, np.array(5, dtype=np.int16), ValueError, r"not \(\)"),
        (1, np.zeros((4, 2), dtype=np.int16), ValueError, "x has 2 channels; this Equalizer has 1"),
        (6, np.zeros((4, 2), dtype=np.float32), ValueError, "x has 2 channels; this Equalizer has 6"),
    ],
)
def test_bad_samples_raise(channels, samples, error, message):
    eq = tolvane.Equalizer(44100, channels)
    with pytest.raises(error, match=message):
        eq.process(samples)


@pytest.mark.parametrize(
    "x, error, message",
    [
        ([1, 2, 3], TypeError, "x must be a numpy array"),
        (np.zeros(4, np.int32), TypeError, "not int32"),
        (np.zeros((4, 0), np.int16), ValueError, r"x has no channels: shape \(4, 0\)"),
        (np.zeros((2, 2, 2), np.int16), ValueError, r"shape \(frames,\) or \(frames, channels\)"),
        # A second of stereo in rows, as scipy and librosa keep it: not two
        # million channels of two frames.
        (np.zeros((2, 2_000_000), np.int16), ValueError, r"x of shape \(2, 2000000\) has more channels .*pass x\.T"),
        (np.zeros((20, 1025), np.float32), ValueError, "x has 1025 channels; at most 1024 are taken"),
    ],
)
def test_bad_signals_for_equalize_raise(x, error, message):
    with pytest.raises(error, match=message):
        tolvane.equalize(x, 44100)


@pytest.mark.parametrize("shape, warned", [((2, 500), True), ((8, 9), True), ((1, 2), True), ((9, 10), False),
                                           ((0, 2), False), ((4, 4), False), ((500, 2), False)])
def test_channels_in_rows_are_warned_about(shape, warned):
    x = np.zeros(shape, np.float32)
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        assert tolvane.equalize(x, 44100).shape == shape
    assert [str(w.message) for w in said] == ([f"x of shape {shape} has more channels than frames: its channels "
                                               "are probably in rows; pass x.T"] if warned else [])
    assert all(w.filename == __file__ for w in said)


@pytest.mark.parametrize(
    "args, error, message",
    [((44100, 0), ValueError, "channels must be at least 1; 0 given"),
     ((44100, -2), ValueError, "channels must be at least 1; -2 given"),
     ((44100, 2.5), TypeError, ""), (("44100", 2), TypeError, "")],
)
def test_bad_constructor_arguments_raise(args, error, message):
    with pytest.raises(error, match=message):
        tolvane.Equalizer(*args)


SETTING_PARAMETERS = "*, low_freq=None, high_freq=None, low_gain=0.0, mid_gain=0.0, high_gain=0.0, order=2"


@pytest.mark.parametrize(
    "function, signature",
    [
        (tolvane.Equalizer, f"(rate, channels, {SETTING_PARAMETERS})"),
        (tolvane.equalize, f"(x, rate, {SETTING_PARAMETERS})"),
        (tolvane.design, f"(rate, {SETTING_PARAMETERS})"),
        (tolvane.Equalizer.process, "(self, x, *, out=None)"),
        (tolvane.Equalizer(44100, 1).process, "(x, *, out=None)"),
        (tolvane.Equalizer.flush, "(self)"),
        (tolvane.Equalizer.reset, "(self)"),
    ],
)
def test_signatures_are_the_real_ones(function, signature):
    assert str(inspect.signature(function)) == signature
    # help() shows them too.
    assert signature in pydoc.render_doc(function, renderer=pydoc.plaintext)


def test_the_package_names_its_version_and_exports():
    import importlib.metadata

    assert tolvane.__version__ == importlib.metadata.version("tolvane")
    assert sorted(tolvane.__all__) == [
        "EqualizeError", "Equalizer", "Params", "Report", "batch", "design", "equalize", "equalize_file"]
    assert tolvane.Equalizer.__module__ == tolvane.Params.__module__ == "tolvane"
