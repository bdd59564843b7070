#!/usr/bin/env python3
"""Writes the seed corpus of engine_fuzz (see the input layout there)."""
import os
import random
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "engine_fuzz")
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
