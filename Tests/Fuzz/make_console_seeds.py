#!/usr/bin/env python3
"""Writes the seed corpus of the console fuzz target (Tests/Fuzz/ConsoleFuzz.cpp
describes the input): the legacy UART at each CMOS rate, I/O base 0 and
another port, Super I/O devices left active or moved, a PCI UART behind
none, one and two bridges (assigned and unassigned BARs, D3, damaged paths),
the FIFO and flow settings, and the UART faults.

    make_console_seeds.py [DIRECTORY]   (default: Tests/Fuzz/corpus/console)
"""
import os
import struct

from seed_corpus import write_seeds

HERE = os.path.dirname(os.path.abspath(__file__))


def seed(where=0, base=None, lcr=0x03, fifo=0, flow=0, cmos=0, superio=(), pci=None, faults=0, msr=None, text=40):
    out = bytes([where]) + (struct.pack("<H", base) if base is not None else b"")
    out += bytes([lcr, fifo, flow, cmos, len(superio)]) + b"".join(bytes(t) for t in superio)
    if pci is not None:
        bridges, uart, damage = pci
        out += bytes([len(bridges)])
        for device, function, buses, window, power, command, pm in bridges:
            out += bytes([device, function, buses, window, power, command, pm])
        device, function, bar_index, bar, power, pm = uart
        out += bytes([device, function, bar_index]) + struct.pack("<H", bar) + bytes([power, pm, damage])
    out += bytes([faults]) + (bytes([msr]) if msr is not None else b"") + bytes([text])
    return out


TWO_BRIDGES = [(28, 0, 0, 0, 0, 1, 1), (0, 0, 0, 0, 3, 0, 1)]
UART_D3 = (0, 0, 1, 0, 3, 1)
SEEDS = {
    "legacy": seed(),
    "legacy-57600": seed(cmos=0x02),
    "legacy-19200": seed(cmos=0x04),
    "legacy-9600-7n1": seed(cmos=0x06, lcr=0x02),
    "legacy-active": seed(superio=[(3, 0x60, 0x03), (3, 0x61, 0xF8), (3, 0x30, 0x01)]),
    "legacy-moved": seed(superio=[(3, 0x60, 0x02), (3, 0x61, 0xE8), (3, 0x30, 0x01), (2, 0x30, 0x01)]),
    "com2": seed(where=1),
    "base-zero": seed(where=2),
    "base-any": seed(where=3, base=0x0408),
    "fifos-off": seed(fifo=1),
    "fifo-any": seed(fifo=0xF0) + b"",
    "flow-cable": seed(flow=3),
    "flow-held": seed(flow=1, faults=4, msr=0x00),
    "never-empties": seed(faults=1, text=20),
    "fifos-reported-off": seed(faults=2),
    "slow-line": seed(faults=0xF8),
    "pci-direct": seed(where=4, pci=([], (3, 0, 0, 0, 0, 1), 0)),
    "pci-over-legacy": seed(where=7, base=0x3F8, pci=([], (3, 0, 0, 0, 0, 1), 0)),
    "pci-two-bridges": seed(where=4, pci=(TWO_BRIDGES, UART_D3, 0)),
    "pci-assigned-bar": seed(where=4, pci=(TWO_BRIDGES, (0, 0, 2, 0xD100, 0, 1), 0)),
    "pci-bar-outside": seed(where=4, pci=(TWO_BRIDGES, (0, 0, 1, 0xE000, 0, 1), 0)),
    "pci-skewed-buses": seed(where=4, pci=([(28, 0, 3, 0, 0, 1, 1), (0, 0, 4, 0, 0, 0, 1)], UART_D3, 0)),
    "pci-narrow-window": seed(where=4, pci=([(28, 0, 0, 0x81, 0, 1, 1)], UART_D3, 0)),
    "pci-wrong-record": seed(where=4, pci=(TWO_BRIDGES, UART_D3, 0xF1)),
    "pci-no-end": seed(where=4, pci=(TWO_BRIDGES, UART_D3, 0x0F)),
    "pci-three-bridges": seed(where=4, pci=(TWO_BRIDGES + [(1, 2, 0, 0, 3, 0, 0)], UART_D3, 0)),
    "pci-base-zero": seed(where=6, pci=(TWO_BRIDGES, UART_D3, 0)),
}


def main():
    write_seeds(SEEDS, os.path.join(HERE, "corpus", "console"))


if __name__ == "__main__":
    main()
