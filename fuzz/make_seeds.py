#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (fuzz/corpus/<target>/), in the byte grammar
that fuzz/cases.cpp reads. Each seed is a short, well-formed session, its audio one period of a
sine that the host repeats over the block; the fuzzer mutates from there. Run it again after changing the grammar, and commit the result."""

import math
import random
import struct
from pathlib import Path

ROOT = Path(__file__).resolve().parent / "corpus"

# Indexes into the tables of cases.cpp.
RATE_44100, RATE_48000, RATE_88200, RATE_96000, RATE_32000 = 0, 1, 2, 3, 4
FORMAT_FLOAT, FORMAT_16, FORMAT_8_24, FORMAT_32 = 0, 1, 2, 3  # first four of kFormats
FORMAT_BYTES = {FORMAT_FLOAT: 4, FORMAT_16: 2, FORMAT_8_24: 4, FORMAT_32: 4}
REPLY_4, REPLY_16, REPLY_19, REPLY_20, REPLY_272, REPLY_64 = 1, 3, 4, 5, 9, 7
DEVICE_SPEAKER, DEVICE_HEADPHONE = 0, 1
ID_GAINS, ID_PAUSE, ID_STATUS = 0, 1, 2


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def buffer_bytes(data):
    """A buffer's fill: how many bytes it takes, then the bytes."""
    return u16(len(data)) + data


def samples(frames, fmt, amplitude=0.5, freq=1000.0, rate=48000.0):
    """One period of a sine (or the whole block, if shorter): the host repeats it to the end."""
    out = bytearray()
    for k in range(min(frames, round(rate / freq))):
        v = amplitude * math.sin(2 * math.pi * freq * k / rate)
        for channel in (v, -0.8 * v):
            if fmt == FORMAT_FLOAT:
                out += struct.pack("<f", channel)
            elif fmt == FORMAT_16:
                out += struct.pack("<h", max(-32768, min(32767, round(channel * 32767))))
            elif fmt == FORMAT_8_24:
                out += struct.pack("<i", round(channel * 8388607))
            else:
                out += struct.pack("<i", max(-2**31, min(2**31 - 1, round(channel * 2147483647))))
    return bytes(out)


# --- command target -------------------------------------------------------------------------

def reply(index=REPLY_4, size_given=True, buffer_given=True):
    flags = (1 if size_given else 0) | (4 if buffer_given else 0)
    return bytes([flags, index])


def command(code, shape, payload, reply_bytes=None):
    return bytes([0, code, shape]) + payload + (reply_bytes or reply())


def config(rate=RATE_48000, fmt=FORMAT_FLOAT, accumulate=False):
    # flags 0: stereo both sides, input read, same rate and format on both sides
    return command(1, 2, bytes([0, rate, fmt, 1 if accumulate else 0]))


def param(code, param_id, value=b"", reply_bytes=None):
    payload = bytes([0]) + u32(0) + u16(len(value)) + bytes([param_id]) + value
    return command(code, 3, payload, reply_bytes)


def word(code, value):
    return command(code, 4, bytes([1, 1]) + u32(value))


def no_data(code, reply_bytes=None):
    return command(code, 0, bytes([0, 0]), reply_bytes)


def gains(values):
    return b"".join(struct.pack("<f", g) for g in values)


def play(frames, fmt=FORMAT_FLOAT, shared=False, amplitude=0.5):
    data = buffer_bytes(samples(frames, fmt, amplitude))
    if not shared:
        data += buffer_bytes(samples(frames, fmt, 0.25, 300.0))
    return bytes([5, 1 if shared else 0]) + u16(frames) + data


def command_seeds():
    session = (no_data(0) + config() + word(9, 8) + word(11, 0) + no_data(3)
               + param(5, ID_GAINS, gains([6, 4, 2, 0, -2, -3, 0, 2, 5, 8]))
               + play(480) + play(480)
               + param(8, ID_STATUS, reply_bytes=reply(REPLY_272))
               + param(5, ID_PAUSE) + play(256) + no_data(4))
    states = (no_data(3) + no_data(3) + no_data(4) + no_data(4)
              + no_data(3, reply(REPLY_16)) + no_data(3, reply(REPLY_4, size_given=False))
              + no_data(4, reply(REPLY_4, buffer_given=False)))
    get_param = (config() + param(8, ID_STATUS, reply_bytes=reply(REPLY_20))
                 + param(8, ID_STATUS, reply_bytes=reply(REPLY_64))
                 + param(8, ID_STATUS, reply_bytes=reply(REPLY_19))
                 + param(8, ID_GAINS, reply_bytes=reply(REPLY_272)))
    unknown = (no_data(2) + no_data(6) + no_data(7) + no_data(10) + no_data(12)
               + no_data(21) + bytes([0, 24, 0, 0, 0, 0]) + reply())
    pcm16 = (config(RATE_44100, FORMAT_16, accumulate=True) + no_data(3)
             + param(5, ID_GAINS, gains([-6, 0, 3, 0, 0, 0, 0, 0, 4, 0]))
             + play(1024, FORMAT_16) + play(1024, FORMAT_16, shared=True)
             + word(9, 2) + play(300, FORMAT_16) + bytes([7]) + play(64))
    return {"session": session, "enable-disable": states, "get-param": get_param,
            "unknown-codes": unknown, "pcm16-accumulate": pcm16}


# --- process target -------------------------------------------------------------------------

def setup(rate, fmt, accumulate, gain_values, device=DEVICE_HEADPHONE, enabled=True):
    head = bytes([0 if enabled else 255, rate, fmt, 1 if accumulate else 0])
    return head + bytes([100]) + bytes((round(g * 2) & 0xFF) for g in gain_values) + bytes([device])


def block(frames, fmt, shared=False, amplitude=0.5, freq=1000.0):
    data = buffer_bytes(samples(frames, fmt, amplitude, freq))
    if not shared:
        data += buffer_bytes(samples(frames, fmt, 0.1, 500.0))
    return bytes([0, 1 if shared else 0]) + u16(frames) + data


def silence(frames):
    return bytes([0, 1]) + u16(frames) + buffer_bytes(bytes(8))  # shared, eight zero bytes repeated


def process_seeds():
    eq = [6, 4, 2, 0, -2, -3, 0, 2, 5, 8]
    plain = setup(RATE_48000, FORMAT_FLOAT, False, eq) + b"".join(block(480, FORMAT_FLOAT) for _ in range(4))
    hot = (setup(RATE_44100, FORMAT_16, True, [12] * 10) + block(4096, FORMAT_16, amplitude=1.0, freq=250.0)
           + bytes([9, 100]) + bytes([0] * 10) + block(1200, FORMAT_16))
    pause = (setup(RATE_48000, FORMAT_FLOAT, False, eq) + block(1200, FORMAT_FLOAT) + bytes([10])
             + b"".join(block(1200, FORMAT_FLOAT) for _ in range(5))
             + b"".join(silence(1200) for _ in range(6)) + block(1200, FORMAT_FLOAT))
    q8_23 = (setup(RATE_96000, FORMAT_8_24, False, [-8, -6, 0, 0, 3, 3, 0, 0, -4, -9])
             + block(2048, FORMAT_8_24, amplitude=3.0) + bytes([12, 200]) + block(512, FORMAT_8_24)
             + bytes([12, 0]) + block(512, FORMAT_8_24))
    random.seed(7)
    raw_gains = bytes([0, RATE_48000, FORMAT_32, 0, 1]) + b"".join(
        u32(random.getrandbits(32)) for _ in range(10)) + bytes([DEVICE_SPEAKER])
    pcm32 = raw_gains + block(700, FORMAT_32, shared=True) + bytes([13]) + block(700, FORMAT_32) + bytes([13]) \
        + bytes([14, RATE_88200, FORMAT_FLOAT, 1]) + block(333, FORMAT_FLOAT)
    return {"float-48k": plain, "pcm16-hot-accumulate": hot, "pause-and-mute": pause,
            "q8_23-96k-modes": q8_23, "pcm32-raw-gains": pcm32}


def write(target, seeds):
    folder = ROOT / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        old.unlink()
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    write("command", command_seeds())
    write("process", process_seeds())
