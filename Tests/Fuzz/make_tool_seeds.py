#!/usr/bin/env python3
"""Writes the seed corpus of the tool fuzz target (Tests/Fuzz/ToolFuzz.cpp
describes the input): every verb with its modes and flags on the core and on
the shell front from shell parameters, a few as raw load options, with calls
that succeed and calls that fail.

    make_tool_seeds.py [DIRECTORY]   (default: Tests/Fuzz/corpus/tool)
"""
import os
import struct

from seed_corpus import write_seeds

HERE = os.path.dirname(os.path.abspath(__file__))

LINES = [
    "detect", "detect -q", "detect -r -a 0 7f", "detect 50 57 --json",
    "get 50", "get 50 0", "get 50 0 w", "get 50 0 s", "get 50 0 i 100", "get 50 0 bp", "get 50 0 c", "get 50 --json",
    "set 50 0 12", "set 50 0 1234 w", "set 50 0 1 2 3 4 s", "set 50 7 c", "set 50 0 12 -p",
    "dump 50", "dump 50 w", "dump 50 i", "dump 50 bp --json",
    "quick 50 r", "quick 50 w -p",
    "call 50 10 1234", "bcall 50 10 1 2 3", "bcall 50 10 " + " ".join("%x" % i for i in range(31)),
    "exec 50 0 ReadBlock 20", "exec 50 0 BWBRProcessCall 1 5", "exec 50 0 11 3 1 2 3 -p", "exec 50 0 4 -l 100",
    "map", "map --json", "arp", "arp c1018086200100041ab40001a5000001 --json",
    "watch 2c 5 1", "help", "-h", "get -h", "bogus", "get 80", "set 50 0 " + " ".join(["1"] * 33) + " s",
    "spd 50", "spd 50 --hex --json", "temp 50", "temp 18 --json", "nvme 6a", "nvme 6a --json", "nvme 80",
    "mux 70", "mux 70 0,3", "mux 70 none --json", "mux 77 0xff -y", "mux 70 8", "detect --mux 70:1",
    "detect 50 57 --mux 71:7 --json", "dump 50 -r 0-1f --mux 70:0", "dump 50 w --mux 70:9",
]
# (front, map entries, statuses): the statuses index ToolFuzz.cpp's table
# (0 success, 3 device error, 4 time-out, 5 CRC, 6 buffer too small).
RUNS = [(0, 3, []), (0, 107, [0, 3]), (0, 0, [6]), (1, 2, []), (1, 107, [4, 0, 5])]


def words(line):
    return b"\x00".join(word.encode() for word in line.split())


def seeds():
    found = {}
    for index, line in enumerate(LINES):
        front, entries, statuses = RUNS[index % len(RUNS)]
        name = "%s-%02d" % ("core" if front == 0 else "shell", index)
        found[name] = bytes([front, entries, len(statuses)] + statuses) + words(line)
    for index, line in enumerate(["smbus.efi get 50 0 w", "fs0:\\smbus.efi map --json", "smbus.efi  set 50 0 1 2 s",
                                  "", "smbus.efi \"get\" 50"]):
        text = line.encode("utf-16-le") + b"\x00\x00"
        for size in (len(text), len(text) - 2, len(text) - 1):
            data = bytes([2, 3, 0]) + struct.pack("<H", max(size, 0)) + text[:max(size, 0)]
            found["options-%d-%d" % (index, size)] = data
    return found


if __name__ == "__main__":
    write_seeds(seeds(), os.path.join(HERE, "corpus", "tool"))
