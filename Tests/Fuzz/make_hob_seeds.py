#!/usr/bin/env python3
"""Writes the seed corpus of the HOB-list fuzz target (Tests/Fuzz/HobFuzz.cpp
describes the input): well-formed lists with and without the device-map HOB,
the map HOB after other HOBs, twice, short, long, past the list's end, with
a length that is not a multiple of 8, an end HOB in the middle, no end HOB.

    make_hob_seeds.py [DIRECTORY]   (default: Tests/Fuzz/corpus/hob)
"""
import os
import struct

from seed_corpus import write_seeds

HERE = os.path.dirname(os.path.abspath(__file__))


def raw(hob_type, length, body):
    return bytes([0]) + struct.pack("<HHB", hob_type, length, len(body)) + bytes(body)


def map_hob(entries, length=0):
    data = bytes((0x10 + i // 24) & 0x7F if i % 24 == 0 else (i * 5) & 0xFF for i in range(entries * 24))
    return bytes([1]) + struct.pack("<HH", length, len(data)) + data[:64]


def other_guid(length=0, body=b"\x01\x02\x03\x04"):
    return bytes([2]) + bytes(range(16)) + struct.pack("<HB", length, len(body)) + body


END = bytes([3])

SEEDS = {
    "map-only": b"\x01" + map_hob(3),
    "map-no-end": b"\x00" + map_hob(3),
    "map-after-others": b"\x01" + raw(4, 48, b"\x00" * 40) + other_guid() + map_hob(2),
    "map-twice": b"\x01" + map_hob(1) + map_hob(4),
    "map-full": b"\x01" + map_hob(107),
    "map-oversized": b"\x01" + map_hob(120),
    "map-short-length": b"\x01" + map_hob(2, length=20),
    "map-length-past-end": b"\x00" + map_hob(1, length=0x4000),
    "map-odd-length": b"\x01" + map_hob(2, length=75),
    "end-in-middle": b"\x01" + other_guid() + END + map_hob(2),
    "zero-length": b"\x00" + raw(4, 0, b"") + map_hob(1),
    "nothing": b"\x00",
    "others-no-end": b"\x00" + raw(3, 24, b"\x00" * 16) + other_guid(length=0x100),
}


def main():
    write_seeds(SEEDS, os.path.join(HERE, "corpus", "hob"))


if __name__ == "__main__":
    main()
