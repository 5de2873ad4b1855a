#!/usr/bin/env python3
"""Writes the seed corpus of the protocol fuzz target: the boards and call
sequences of the driver's tests, in the input layout of ProtocolFuzzInput.h.

    Tests/Fuzz/make_seeds.py Tests/Fuzz/corpus/protocol
"""
import os
import struct
import sys

# Operations.
QUICK_READ, QUICK_WRITE, RECEIVE_BYTE, SEND_BYTE, READ_BYTE, WRITE_BYTE, READ_WORD, WRITE_WORD, READ_BLOCK, \
    WRITE_BLOCK, PROCESS_CALL, BWBR = range(12)


def u16(value):
    return struct.pack("<H", value)


def u64(value):
    return struct.pack("<Q", value)


class Seed:
    def __init__(self, flags=0x00, rare=0x00, property_mask=0x1F, reserved=(), policy=True):
        self.head = bytes([flags | (0 if policy else 0x80), rare, property_mask])
        self.head += bytes([len(reserved)]) + bytes(reserved) if policy else b"\x00"
        self.handoff = b"\x00"
        self.devices = []
        self.firmware = b"\x00\x00"
        self.steps = b""

    # Board.
    def handoff_entries(self, addresses, capabilities=0xC1):
        body = bytes([len(addresses)])
        for address in addresses[:8]:
            body += bytes([address, capabilities])
        self.handoff = b"\x01" + body
        return self

    def handoff_raw(self, length, hob_length):
        self.handoff = b"\x02" + u16(length) + bytes((i * 13) & 0xFF for i in range(min(length, 32))) + u16(hob_length)
        return self

    def no_hob_list(self):
        self.handoff = bytes([self.handoff[0] | 4]) + self.handoff[1:]
        return self

    def eeprom(self, address, size=256, pec=False, contents=b"\x92\x10\x0b\x02\x04\x21\x00\x00"):
        self.devices.append(bytes([0, address, size - 1, int(pec)]) + contents[:8].ljust(8, b"\xff"))
        return self

    def arp(self, udid, reported=0x7F, failures=0, reply_length=17, wrong_pec=False, registers=False):
        options = int(wrong_pec) | (2 if registers else 0)
        self.devices.append(bytes([1]) + bytes(udid) + bytes([reported, failures, reply_length - 15, options]))
        return self

    def scripted(self, address, replies=None, receive=b"", nak=0xFF, stall=0xFF, wrong_pec=False, pec_capable=True):
        replies = replies or {}
        body = bytes([2, address, int(wrong_pec) | (0 if pec_capable else 2), nak, stall, len(receive)]) + receive
        body += bytes([len(replies)])
        for command, reply in replies.items():
            body += bytes([command, len(reply)]) + bytes(reply)
        self.devices.append(body)
        return self

    def notify_source(self, address):
        self.devices.append(bytes([3, address]))
        return self

    def fail_allocation(self, nth):
        self.firmware = bytes([nth]) + self.firmware[1:]
        return self

    def firmware_faults(self, bits):
        self.firmware = self.firmware[:1] + bytes([bits])
        return self

    # Steps.
    def execute(self, address, command, operation, length=1, pec=False, data=b"", nulls=0):
        if length <= 0x3F:
            length_bytes = bytes([length])
        elif length <= 256:
            length_bytes = bytes([0x40, length - 1])
        else:
            length_bytes = bytes([0x88]) + u64(length)
        self.steps += bytes([0, address, command, operation, 1 if pec else 0]) + length_bytes + bytes([nulls, len(data)]) + data
        return self

    def arp_device(self, arp_all=True, udid=bytes(16), slave=0, nulls=0):
        # The caller's EFI_SMBUS_UDID record: the wire order reversed.
        self.steps += bytes([1, 1 if arp_all else 0, nulls]) + bytes(reversed(udid)) + u64(slave)
        return self

    def get_arp_map(self, nulls=0):
        self.steps += bytes([2, nulls])
        return self

    def notify(self, address, data, kind=1):
        self.steps += bytes([3]) + u64(address) + u64(data) + bytes([kind])
        return self

    def advance(self, units_of_50_ms):
        self.steps += bytes([4, units_of_50_ms])
        return self

    def fault(self, which, *arguments):
        self.steps += bytes([5, which]) + bytes(arguments)
        return self

    def host_notify(self, address_byte, word, via_source=False, later=0):
        how = (1 if via_source else 0) | (2 if later else 0) | (later << 2)
        self.steps += bytes([6, how, address_byte]) + u16(word)
        return self

    def timer_near_rollover(self, below):
        self.steps += bytes([7, below])
        return self

    def bytes(self):
        devices = bytes([len(self.devices)]) + b"".join(self.devices)
        return self.head + self.handoff + devices + self.firmware + self.steps


UDID_A = [0xC1, 0x01, 0x80, 0x86, 0x20, 0x01, 0x00, 0x04, 0x1A, 0xB4, 0x00, 0x01, 0xA5, 0x00, 0x00, 0x01]
UDID_B = [0xC1, 0x01, 0x80, 0x86, 0x20, 0x02, 0x00, 0x04, 0x1A, 0xB4, 0x00, 0x02, 0xA5, 0x00, 0x00, 0x02]
UDID_FIXED = [0x01] + UDID_A[1:]

COLLISIONS, NEVER_COMPLETE, BUSY, IN_USE, TIMER, UART, FAIL_NEXT_ALLOCATION, FAIL_ALL, EVENT_FAULTS, SCRIPTED = \
    range(10)


def seeds():
    every_operation = Seed().eeprom(0x50)
    for operation, length in [(QUICK_READ, 0), (QUICK_WRITE, 0), (RECEIVE_BYTE, 1), (SEND_BYTE, 1), (READ_BYTE, 1),
                              (READ_BYTE, 4), (WRITE_BYTE, 1), (READ_WORD, 2), (WRITE_WORD, 2), (READ_BLOCK, 32),
                              (WRITE_BLOCK, 3), (PROCESS_CALL, 2), (BWBR, 3)]:
        every_operation.execute(0x50, 0x10, operation, length, data=b"\x01\x02\x03")
    yield "every-operation", every_operation

    lengths = Seed().eeprom(0x50)
    for operation, length in [(READ_BYTE, 0), (READ_BYTE, 256), (READ_BYTE, 257), (RECEIVE_BYTE, 0), (READ_WORD, 1),
                              (READ_BLOCK, 0), (READ_BLOCK, 33), (WRITE_BLOCK, 2**64 - 1), (BWBR, 32),
                              (12, 1), (0xF3, 1)]:
        lengths.execute(0x50, 0x00, operation, length)
    lengths.execute(0x50, 0, READ_WORD, 2, nulls=0x0F).execute(0x50, 0, QUICK_WRITE, 0, pec=True, nulls=0x0F)
    yield "lengths-and-nulls", lengths

    yield "this-null", Seed().eeprom(0x50).arp(UDID_A).execute(0x50, 0, READ_BYTE, 1, nulls=0x30) \
        .arp_device(nulls=0x0C).get_arp_map(nulls=0x0C)

    yield "pec-eeprom", Seed().eeprom(0x50, pec=True).execute(0x50, 0, READ_BYTE, 1, pec=True) \
        .execute(0x50, 0, WRITE_WORD, 2, pec=True, data=b"\x12\x34").execute(0x50, 0, READ_BYTE, 4, pec=True)

    blocks = Seed().scripted(0x2C, replies={0x05: [4, 1, 2, 3, 4], 0x06: [33] + list(range(33)), 0x07: [0],
                                            0x08: [29] + [0x55] * 29, 0x09: [3, 9, 8, 7]})
    blocks.execute(0x2C, 0x05, READ_BLOCK, 32).execute(0x2C, 0x06, READ_BLOCK, 32).execute(0x2C, 0x07, BWBR, 4)
    blocks.execute(0x2C, 0x08, BWBR, 4).execute(0x2C, 0x09, BWBR, 20).execute(0x2C, 0x05, READ_BLOCK, 3)
    yield "scripted-blocks", blocks

    for nak in range(0, 8):
        yield f"nak-at-byte-{nak}", Seed().scripted(0x2C, replies={0x05: [2, 1, 2]}, nak=nak) \
            .execute(0x2C, 0x05, WRITE_BLOCK, 4, data=b"\x01\x02\x03\x04").execute(0x2C, 0x05, PROCESS_CALL, 2) \
            .execute(0x2C, 0x05, READ_BYTE, 1)

    yield "wrong-pec", Seed().scripted(0x2C, replies={0x01: [0x42, 0x43]}, wrong_pec=True) \
        .execute(0x2C, 0x01, READ_WORD, 2, pec=True).execute(0x2C, 0x01, READ_BYTE, 1, pec=True)

    yield "stall", Seed().scripted(0x2C, replies={0x01: [1, 2, 3, 4]}, stall=3) \
        .execute(0x2C, 0x01, READ_BYTE, 4).execute(0x2C, 0x01, READ_BYTE, 1)

    yield "collisions", Seed().eeprom(0x50).fault(COLLISIONS, 0x01).execute(0x50, 0, READ_WORD, 2) \
        .fault(COLLISIONS, 0x03).execute(0x50, 0, READ_WORD, 2).fault(COLLISIONS, 0x07).execute(0x50, 0, READ_WORD, 2)

    yield "never-completes", Seed().eeprom(0x50).fault(NEVER_COMPLETE).execute(0x50, 0, READ_BYTE, 1) \
        .execute(0x50, 0, READ_BYTE, 1)

    yield "busy-and-in-use", Seed().eeprom(0x50).fault(BUSY).execute(0x50, 0, READ_BYTE, 1).fault(BUSY) \
        .fault(IN_USE).execute(0x50, 0, READ_BYTE, 1).arp_device().fault(IN_USE).execute(0x50, 0, READ_BYTE, 1)

    yield "timer-stopped", Seed().eeprom(0x50).fault(TIMER).execute(0x50, 0, READ_BYTE, 8) \
        .execute(0x50, 0, READ_WORD, 2).timer_near_rollover(3).fault(TIMER).execute(0x50, 0, READ_BYTE, 2)

    yield "uart-fifos-off-and-fast", Seed(rare=0x0F).eeprom(0x50).fault(UART, 1).execute(0x50, 0, READ_BYTE, 1) \
        .fault(UART, 1).fault(UART, 2 | (1 << 2)).arp_device().notify(0x2C, 1)

    yield "uart-never-empties", Seed(rare=0x0F).eeprom(0x50).fault(UART, 0).execute(0x50, 0, READ_BYTE, 1) \
        .arp_device().notify(0x2C, 0x1234)

    yield "uart-never-empties-invalid-io-base", Seed(rare=0xFF).eeprom(0x50).notify(0x2C, 1).fault(UART, 0) \
        .execute(0x50, 0, READ_BYTE, 1)

    yield "invalid-io-base", Seed(rare=0xF0).eeprom(0x50).execute(0x50, 0, READ_BYTE, 1).arp_device()

    full_arp = Seed().arp(UDID_A).arp(UDID_B, reported=0x30).arp(UDID_FIXED, reported=0x61)
    full_arp.arp_device().get_arp_map().arp_device().get_arp_map(nulls=3)
    yield "full-arp", full_arp

    yield "directed-arp", Seed().arp(UDID_A).arp_device(False, UDID_A, slave=0xABC00).get_arp_map() \
        .arp_device(False, UDID_B, slave=5).arp_device(False, UDID_A, nulls=1)

    yield "arp-faults", Seed().arp(UDID_A, failures=0xFF).arp(UDID_B, reply_length=18).arp(UDID_FIXED, wrong_pec=True) \
        .arp_device().arp_device(False, UDID_A)

    yield "arp-full-map", Seed().handoff_entries(list(range(0x10, 0x10 + 107))).arp(UDID_A) \
        .arp_device().arp_device(False, UDID_A).get_arp_map()

    yield "arp-no-free-address", Seed(reserved=list(range(0x20, 0xF0, 2))).arp(UDID_A).arp(UDID_B) \
        .arp_device().arp_device(False, UDID_B)

    yield "handoff-oversized", Seed().handoff_raw(2999, 0xFFFF).get_arp_map().arp_device()
    yield "handoff-short", Seed().handoff_raw(40, 20).get_arp_map()
    yield "no-hob-list", Seed().handoff_entries([0x20, 0x21]).no_hob_list().get_arp_map()
    yield "no-policy", Seed(policy=False).execute(0x50, 0, READ_BYTE, 1)
    yield "context-allocation-fails", Seed().fail_allocation(1).execute(0x50, 0, READ_BYTE, 1)
    yield "install-fails", Seed().firmware_faults(1).execute(0x50, 0, READ_BYTE, 1)

    notify = Seed(rare=0x0F).eeprom(0x50).notify_source(0x2C)
    notify.notify(0x2C, 0x0180).notify(0xD5, 0x1FFFF, kind=2).notify(0x2C, 0x0180, kind=0)
    notify.host_notify(0x58, 0x0180).advance(25).host_notify(0xAA, 0xFFFF).advance(25)
    notify.host_notify(0, 0x0180, via_source=True).advance(25).host_notify(0, 0x0180, via_source=True, later=3)
    notify.execute(0x50, 0, READ_BYTE, 4).advance(40)
    yield "notify", notify

    yield "notify-faults", Seed().fault(FAIL_NEXT_ALLOCATION, 0).notify(0x2C, 1).fault(EVENT_FAULTS, 1) \
        .notify(0x2C, 1).fault(EVENT_FAULTS, 2).notify(0x2C, 1).fault(EVENT_FAULTS, 0).notify(0x2C, 1) \
        .host_notify(0x58, 1).advance(30)

    yield "callback-registers-again", Seed().notify(0x2C, 5, kind=3).host_notify(0x58, 5).advance(25) \
        .host_notify(0x58, 5).advance(25).host_notify(0x58, 5).advance(25)

    yield "poll-inside-arp", Seed().arp(UDID_A).arp(UDID_B).notify(0x2C, 7, kind=2).advance(19) \
        .host_notify(0x58, 7).arp_device().advance(30)

    # A sequence as long as the target takes (48 steps): writes and reads
    # back on an EEPROM and an ARP device's function, ARP run again, two
    # notify sources, collisions switched on and off, time passing.
    long = Seed().eeprom(0x50, pec=True).arp(UDID_A).arp(UDID_B).notify_source(0x30).notify_source(0x31) \
        .arp_device().notify(0x30, 0x11, kind=1).notify(0x31, 0x22, kind=2)
    for round in range(7):
        long.execute(0x50, 0x10 + round, WRITE_WORD, 2, pec=True, data=bytes([round, round + 1]))
        long.execute(0x50, 0x10 + round, READ_WORD, 2, pec=True)
        long.execute(0x2C, round, WRITE_BYTE, 1, data=bytes([0xA0 + round]))
        long.host_notify(round % 2, 0x11 if round % 2 == 0 else 0x22, via_source=True, later=round)
        long.fault(COLLISIONS, 0x01 if round % 2 else 0x00)
        long.arp_device(arp_all=round % 3 == 0, udid=UDID_B)
        long.advance(21)
    yield "long-sequence", long


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, seed in seeds():
        with open(os.path.join(out, name), "wb") as handle:
            handle.write(seed.bytes())


if __name__ == "__main__":
    main()
