#!/usr/bin/env python3
"""Writes the seed corpus of plugin_fuzz (see the input layout there)."""
import os
import random
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "plugin_fuzz")
rng = random.Random(11)


def control(port, unit):
    """Operation 0: set control `port` to a plausible value (unit in 0..1)."""
    return bytes([0, port, 2]) + struct.pack("<H", int(unit * 65535))


def special_control(port, which):
    return bytes([0, port, 0, which])


def run(frames, mode=0, in_place=False):
    """Operation 6: a run; frames below 16 or a multiple of 4 below 1000."""
    length = frames if frames < 16 else frames // 4
    head = bytes([6, mode | (0x10 if in_place else 0), length])
    per_sample = {0: 2, 1: 2, 2: 3, 3: 4}[mode % 4]
    return head + bytes(rng.getrandbits(8) for _ in range(frames * 2 * per_sample))


def headroom(db):
    """Operation 5: the headroom control, db from -4 to 27 (0 to 24 in range)."""
    return bytes([5, 64 + db + 4])


def activate():
    return bytes([3])


def disconnect(port):
    return bytes([2, port, 1, 2, 0, 0])


# rate byte indexes 8000, 11025, 22050, 44100, 48000, 96000, 192000, ...
seeds = {
    "stereo_steady": bytes([1, 3]) + run(200) + run(0) + run(13) + run(1),
    "mono_gain_change": bytes([0, 4]) + run(64) + control(3, 0.9) + run(9) + run(300),
    "stereo_changes_in_place": bytes([1, 4]) + run(40, in_place=True) + control(0, 0.2) + control(5, 0.7)
    + run(100, in_place=True) + control(2, 0.1) + run(7),
    "mono_specials": bytes([0, 0]) + special_control(1, 0) + special_control(2, 2) + special_control(5, 3)
    + run(50, mode=2) + run(30, mode=3),
    "stereo_reactivate": bytes([1, 5]) + run(16) + control(4, 0.95) + run(5) + activate() + run(120)
    + activate() + activate() + run(3),
    "stereo_loud_input": bytes([1, 6]) + run(100, mode=1) + disconnect(5) + run(60, mode=1),
    "mono_low_rate_order": bytes([0, 0]) + control(5, 0.9) + run(12) + control(5, 0.1) + run(12),
    "stereo_headroom_boost": bytes([1, 4]) + control(2, 0.95) + headroom(6) + run(200, mode=1) + headroom(24)
    + run(100, mode=1) + headroom(0) + run(40),
}
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
