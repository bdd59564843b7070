#!/usr/bin/env python3
"""Writes the seed corpora of engine_fuzz and channels_fuzz (see the input
layouts there)."""
import os
import random
import struct

corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
here = os.path.join(corpus, "engine_fuzz")
rng = random.Random(6)


def record(plain, params):
    w = [rng.getrandbits(32) for _ in range(21)]
    if plain:
        for i, v in zip((5, 10, 18, 19, 20), params):
            w[i] = v + 50000  # the target maps w % 250001 - 50000
        for i in range(21):
            if i not in (0, 5, 10, 18, 19, 20):
                w[i] = rng.getrandbits(16) if rng.random() < 0.5 else 0
    else:
        specials = (0x7F800000, 0xFF800000, 0x7FC00001, 0x00000001, 0x3089705F)
        for i in range(21):
            if rng.random() < 0.2:
                w[i] = rng.choice(specials)
    return struct.pack("<21I", *w)


def seed(order, channels, frames, frames_mode, flags, params, cuts, samples):
    b = bytes([order, channels]) + struct.pack("<H", frames) + bytes([frames_mode, flags])
    plain = bool(flags & 2)
    b += record(plain, params) + record(plain, params[::-1])
    b += bytes([len(cuts)])
    for at, o in cuts:
        b += struct.pack("<H", at) + bytes([o])
    return b + bytes(rng.getrandbits(8) for _ in range(samples))


unity = (30000, 70000, 100000, 100000, 100000)
eq = (17665, 64534, 199526, 50119, 141254)
seeds = {
    "mono_order1": seed(0, 0, 64, 3, 0x02, unity, [], 160),
    "mono_order4_odd": seed(3, 0, 200, 3, 0x32, eq, [(50, 1), (51, 3)], 500),
    "stereo_order2": seed(1, 3, 128, 3, 0x02, eq, [], 600),
    "stereo_order3_alias_upward": seed(2, 3, 97, 3, 0x07, eq, [(13, 2), (60, 0)], 450),
    "stereo_wild_records": seed(3, 4, 300, 3, 0x10, eq, [(1, 3), (299, 1)], 1300),
    "mono_wild_downward": seed(0, 1, 33, 3, 0x58, eq, [(7, 5), (20, 3)], 100),
    "invalid_order": seed(4, 3, 16, 3, 0x02, eq, [(8, 1)], 100),
    "invalid_channels": seed(1, 6, 16, 3, 0x02, eq, [], 100),
    "negative_frames": seed(1, 3, 5, 1, 0x02, eq, [], 40),
    "min_frames": seed(0, 0, 0, 2, 0x02, eq, [], 40),
    "many_cuts": seed(1, 4, 1000, 3, 0xF6, eq, [(i * 97 % 1000, i % 8) for i in range(8)], 4100),
}
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)


def channel_seed(channels, order, frames, flags, cuts, samples):
    """channels_fuzz: channel count, order, frames, flags, one record per
    channel, split points, buffer bytes."""
    b = bytes([channels, order]) + struct.pack("<H", frames) + bytes([3, flags])
    plain = bool(flags & 1)
    for c in range(channels if channels < 12 else 0):
        b += record(plain, eq if c % 2 else unity)
    b += bytes([len(cuts)])
    for at, o in cuts:
        b += struct.pack("<H", at) + bytes([o])
    return b + bytes(rng.getrandbits(8) for _ in range(samples))


channel_seeds = {
    "mono_order2": channel_seed(1, 1, 64, 0x01, [], 140),
    "three_order4_upward": channel_seed(3, 3, 100, 0x03, [(40, 1)], 620),
    "quad_order3": channel_seed(4, 2, 256, 0x11, [(2, 3)], 2100),
    "six_order4_wild": channel_seed(6, 3, 300, 0x04, [(1, 3), (150, 0)], 3700),
    "seven_downward": channel_seed(7, 0, 90, 0x05, [], 1300),
    "eight_cuts": channel_seed(8, 1, 500, 0x31, [(i * 61 % 500, i % 8) for i in range(8)], 8100),
    "eleven_order2": channel_seed(11, 1, 40, 0x01, [(20, 2)], 900),
    "no_channels": channel_seed(12, 1, 16, 0x01, [], 40),
}
here = os.path.join(corpus, "channels_fuzz")
os.makedirs(here, exist_ok=True)
for name, data in channel_seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
