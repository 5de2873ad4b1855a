#!/usr/bin/env python3
"""Writes the seed corpus of the image fuzz target: the project's own UEFI
images whole, and copies of the smallest one broken in the ways the loader
must refuse (truncated, oversized, overlapping sections, a bad relocation,
the entry point outside its code, imports, another machine or subsystem).

    Tests/Fuzz/make_image_seeds.py UEFI_DIR OUT_DIR
"""
import os
import struct
import sys

IMAGES = ["smbus.efi", "PchSmbusDxe.efi", "Q35PolicyDxe.efi"]


class Pe:
    """Offsets of the fields the variants change."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        self.coff = self.pe + 4
        self.sections = struct.unpack_from("<H", data, self.coff + 2)[0]
        optional_size = struct.unpack_from("<H", data, self.coff + 16)[0]
        self.optional = self.coff + 20
        self.table = self.optional + optional_size

    def section(self, index):
        return self.table + index * 40

    def directory(self, index):
        return self.optional + 112 + index * 8

    def u16(self, at, value):
        struct.pack_into("<H", self.data, at, value)

    def u32(self, at, value):
        struct.pack_into("<I", self.data, at, value)

    def get32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def rva_to_file(self, rva):
        for index in range(self.sections):
            at = self.section(index)
            size, address, _, raw = struct.unpack_from("<IIII", self.data, at + 8)
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError(hex(rva))


def variants(base):
    def change(edit):
        pe = Pe(base)
        edit(pe)
        return bytes(pe.data)

    pe = Pe(base)
    out = {
        "truncated-headers": base[:pe.table + 20],
        "truncated-section": base[:len(base) // 2],
        "oversized": change(lambda p: p.u32(p.optional + 56, 0x7FFFF000)),
        "overlapping": change(lambda p: p.u32(p.section(1) + 12, p.get32(p.section(0) + 12))),
        "entry-outside": change(lambda p: p.u32(p.optional + 16, 0x00FFFFF0)),
        "entry-in-data": change(lambda p: p.u32(p.optional + 16, p.get32(p.section(p.sections - 1) + 12))),
        "writable-code": change(lambda p: p.u32(p.section(0) + 36, p.get32(p.section(0) + 36) | 0x80000000)),
        "imports": change(lambda p: (p.u32(p.directory(1), 0x1000), p.u32(p.directory(1) + 4, 20))),
        "machine-i386": change(lambda p: p.u16(p.coff, 0x014C)),
        "pe32": change(lambda p: p.u16(p.optional, 0x10B)),
        "subsystem-windows": change(lambda p: p.u16(p.optional + 68, 3)),
        "section-alignment-512": change(lambda p: p.u32(p.optional + 32, 0x200)),
    }
    reloc_rva, reloc_size = struct.unpack_from("<II", base, pe.directory(5))
    if reloc_size >= 10:
        block = pe.rva_to_file(reloc_rva)

        def bad_type(p):
            first = struct.unpack_from("<H", p.data, block + 8)[0]
            p.u16(block + 8, (first & 0x0FFF) | 0x3000)

        out["relocation-highlow"] = change(bad_type)
        out["relocation-outside"] = change(lambda p: p.u32(block, 0x7FFFF000))
        out["relocation-block-short"] = change(lambda p: p.u32(block + 4, 4))
    return out


def main():
    uefi_dir, out = sys.argv[1:3]
    os.makedirs(out, exist_ok=True)
    images = {}
    for name in IMAGES:
        with open(os.path.join(uefi_dir, name), "rb") as handle:
            images[name] = handle.read()
    for name, data in images.items():
        with open(os.path.join(out, name), "wb") as handle:
            handle.write(data)
    smallest = min(images.values(), key=len)
    for name, data in variants(smallest).items():
        with open(os.path.join(out, f"small-{name}"), "wb") as handle:
            handle.write(data)


if __name__ == "__main__":
    main()
