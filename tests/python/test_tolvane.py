"""The tolvane module's samples against the C library itself, block by block."""

import threading

import numpy as np
import pytest

import tolvane
from reference import SETTINGS, Reference, float_input, noise, to_pcm16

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
        block = x[start : start + n]
        expected = ref.process(block.copy(), order)
        got = eq.process(block)
        np.testing.assert_array_equal(got, expected, err_msg=f"block at {start}")
        start += n


@pytest.mark.parametrize("shape", [(5000,), (5000, 1)])
def test_mono_takes_both_shapes(shape):
    x = noise(5000, 1).reshape(shape)
    eq = tolvane.Equalizer(48000, 1, **SETTINGS)
    expected = Reference(1, eq.params).process(x.copy(), 2).reshape(shape)
    got = eq.process(x)
    assert got.shape == shape
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("channels", [1, 2, 5])
def test_float_samples_go_through_16_bits(dtype, channels):
    x = float_input(9000, channels).astype(dtype)
    eq = tolvane.Equalizer(44100, channels, order=3, **SETTINGS)
    pcm = to_pcm16(x)
    expected = (Reference(channels, eq.params).process(pcm, 3).astype(np.float64) / 32768.0).astype(dtype)
    got = eq.process(x)
    assert got.dtype == dtype
    np.testing.assert_array_equal(got, expected)


def test_float32_and_float64_of_the_same_values_agree():
    x32 = float_input(5000, 2).astype(np.float32)
    a = tolvane.Equalizer(44100, 2, **SETTINGS).process(x32)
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
        block = x[i * 800 : (i + 1) * 800]
        expected = ref.process(block.copy(), order)
        np.testing.assert_array_equal(eq.process(block), expected)
        setattr(eq, name, value)
        assert getattr(eq, name) == value
        order = eq.order
        assert eq.latency == order - 1
        ref.set(eq.params)
    block = x[-400:]
    expected = ref.process(block.copy(), order)
    np.testing.assert_array_equal(eq.process(block), expected)


def test_reset_starts_the_stream_again():
    x = noise(2000, 6)
    eq = tolvane.Equalizer(96000, 6, **SETTINGS)
    first = eq.process(x)
    eq.process(noise(500, 6, seed=2))
    eq.reset()
    np.testing.assert_array_equal(eq.process(x), first)


def test_rejected_setting_changes_nothing():
    x = noise(1000, 2)
    eq = tolvane.Equalizer(44100, 2, **SETTINGS)
    twin = tolvane.Equalizer(44100, 2, **SETTINGS)
    for name, value in [("low_freq", 7000.0), ("high_freq", 22050.0), ("order", 0), ("order", 5),
                        ("mid_gain", float("nan")), ("high_gain", 90.0), ("low_freq", -1.0)]:
        with pytest.raises(ValueError):
            setattr(eq, name, value)
    assert repr(eq) == repr(twin)
    np.testing.assert_array_equal(eq.process(x), twin.process(x))


def test_design_gives_the_record_values():
    p = tolvane.design(44100, low_freq=880, high_freq=5000, low_gain=6, mid_gain=-6, high_gain=3, order=2)
    assert p == (17665, 64534, 199526, 50119, 141254)
    assert (p.lowcoef, p.highcoef, p.lowgain, p.midgain, p.highgain) == tuple(p)
    assert tolvane.design(44100) == (17665, 64534, 100000, 100000, 100000)
    assert tolvane.design(44100, order=1).lowcoef != tolvane.design(44100, order=4).lowcoef


def test_empty_blocks_change_nothing():
    eq = tolvane.Equalizer(44100, 3, **SETTINGS)
    twin = tolvane.Equalizer(44100, 3, **SETTINGS)
    for empty in (np.zeros((0, 3), np.int16), np.zeros((0, 3), np.float32)):
        assert eq.process(empty).shape == (0, 3)
    x = noise(100, 3)
    np.testing.assert_array_equal(eq.process(x), twin.process(x))


def test_two_threads_with_their_own_equalizers():
    inputs = [noise(200_000, 2, seed=s) for s in (1, 2)]
    expected = [tolvane.Equalizer(44100, 2, **SETTINGS).process(x) for x in inputs]
    results = [None, None]
    errors = []

    def work(i):
        try:
            eq = tolvane.Equalizer(44100, 2, **SETTINGS)
            x = inputs[i].copy()
            for start in range(0, len(x), 4096):
                block = x[start : start + 4096]
                eq.process(block, out=block)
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
            eq.process(b)
            eq.mid_gain = eq.mid_gain
            eq.__getstate__()

    threads = [threading.Thread(target=work, args=(blocks[i::2],)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert repr(eq) == repr(tolvane.Equalizer(44100, 2, **SETTINGS))
