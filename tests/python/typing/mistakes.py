"""Mistakes mypy must find in code that uses tolvane: each line marked
"error" is one."""

import numpy as np

import tolvane

x = np.zeros((100, 2), dtype=np.int16)
tolvane.Equalizer(48000, 2, 6.0)  # error: a gain given as a crossover
tolvane.design(48000, 880.0)  # error: settings are keyword-only
tolvane.equalize(x, 48000, low_gain="6")  # error: a gain is a number
wrong: np.ndarray[tuple[int, int], np.dtype[np.float32]] = tolvane.equalize(x, 48000)  # error: int16 in, int16 out
tolvane.Equalizer(48000, 2).process(x, out=np.zeros((100, 2), np.float64))  # error: out of another dtype
tolvane.Equalizer(48000, 2).latency = 4  # error: read-only
tolvane.Equalizer(48000, 2).process(x.astype(np.int32))  # error: not a sample type
tolvane.equalize_file("a.wav", "b.wav", 3.0)  # error: settings are keyword-only
tolvane.equalize_file("a.wav", "b.wav", bits=20)  # error: not an output format
tolvane.batch(["a.wav"], out_dir="out", dither="yes")  # error: a flag is a bool
