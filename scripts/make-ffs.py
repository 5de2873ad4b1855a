#!/usr/bin/env python3
"""Writes what a firmware build takes besides the driver image: its
dependency expression as a DXE dependency section (NAME.depex) and a firmware
file of type DRIVER (NAME.ffs) holding that section, the image in a PE32
section and a user-interface section with the driver's name.

    make-ffs.py --image PchSmbusDxe.efi --guid FILE-GUID --name PchSmbusDxe
                --protocol-header Include/Protocol/PlatformPolicy.h
                --depex OUT.depex --ffs OUT.ffs

The dependency expression is PUSH of the protocol GUID that the header
defines (the platform policy the driver locates at its start), then END: the
dispatcher starts the driver once that protocol is installed.

The file is laid out as a firmware volume with erase polarity 1 keeps it:
its state byte is that of a complete, valid file (construction, header valid
and data valid set) with every bit inverted, and the data checksum is
present (the attributes' checksum bit)."""

import argparse
import re
import struct
import sys
import uuid

# Section types.
SECTION_PE32 = 0x10
SECTION_DXE_DEPEX = 0x13
SECTION_USER_INTERFACE = 0x15
# Dependency expression opcodes.
DEPEX_PUSH = 0x02
DEPEX_END = 0x08
# File type, attributes and state bits.
FILETYPE_DRIVER = 0x07
FFS_ATTRIB_CHECKSUM = 0x40
FILE_HEADER_CONSTRUCTION = 0x01
FILE_HEADER_VALID = 0x02
FILE_DATA_VALID = 0x04
FILE_HEADER_SIZE = 24
MAX_SIZE = 0xFFFFFF  # a 3-byte size; larger files need the large-file header


def guid_bytes(text):
    """An EFI_GUID as stored: Data1, Data2 and Data3 little-endian, Data4 as is."""
    return uuid.UUID(text).bytes_le


def header_guid(path):
    """The GUID a header defines as `... Guid = {0x..., 0x..., 0x..., {8 bytes}}`."""
    with open(path) as header:
        text = header.read()
    numbers = r"\s*(0x[0-9A-Fa-f]+)\s*"
    match = re.search(r"Guid\s*=\s*\{%s,%s,%s,\s*\{%s\}\s*\}" % (numbers, numbers, numbers, r"([^}]*)"), text)
    if not match:
        raise ValueError("%s defines no GUID" % path)
    data4 = [int(byte, 16) for byte in match.group(4).split(",")]
    if len(data4) != 8:
        raise ValueError("%s: the GUID's last part has %d bytes, not 8" % (path, len(data4)))
    return struct.pack("<IHH", int(match.group(1), 16), int(match.group(2), 16), int(match.group(3), 16)) + bytes(data4)


def section(kind, data):
    """EFI_COMMON_SECTION_HEADER (a 3-byte size that counts the header, the type) and the data."""
    size = 4 + len(data)
    if size > MAX_SIZE:
        raise ValueError("section of type 0x%02x too large (%d bytes)" % (kind, size))
    return size.to_bytes(3, "little") + bytes([kind]) + data


def checksum8(data):
    """The byte that makes data sum to zero."""
    return (-sum(data)) & 0xFF


def ffs_file(name_guid, sections):
    """An EFI_FFS_FILE_HEADER and the sections, each 4-byte aligned from the
    file's start, padded with zeros between them (no padding after the last)."""
    body = b""
    for item in sections:
        body += b"\0" * (-(FILE_HEADER_SIZE + len(body)) % 4) + item
    size = FILE_HEADER_SIZE + len(body)
    if size > MAX_SIZE:
        raise ValueError("file too large for the 24-byte header (%d bytes)" % size)
    attributes = FFS_ATTRIB_CHECKSUM
    # The header checksum counts the header with the state and the data
    # checksum taken as zero; the data checksum covers everything after it.
    header = bytearray(name_guid + bytes([0, 0, FILETYPE_DRIVER, attributes]) + size.to_bytes(3, "little") + b"\0")
    header[16] = checksum8(header)
    header[17] = checksum8(body)
    header[23] = ~(FILE_HEADER_CONSTRUCTION | FILE_HEADER_VALID | FILE_DATA_VALID) & 0xFF
    return bytes(header) + body


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--image", required=True, help="the driver's PE32+ image")
    parser.add_argument("--guid", required=True, help="the firmware file's name GUID")
    parser.add_argument("--name", required=True, help="the name in the user-interface section")
    parser.add_argument("--protocol-header", required=True,
                        help="the header defining the GUID of the protocol the driver depends on")
    parser.add_argument("--depex", required=True, help="where the dependency section goes")
    parser.add_argument("--ffs", required=True, help="where the firmware file goes")
    options = parser.parse_args()
    try:
        with open(options.image, "rb") as image:
            pe32 = image.read()
        if pe32[:2] != b"MZ":
            raise ValueError("%s is not a PE image" % options.image)
        depex = section(SECTION_DXE_DEPEX, bytes([DEPEX_PUSH]) + header_guid(options.protocol_header) +
                        bytes([DEPEX_END]))  # fmt: skip
        name = section(SECTION_USER_INTERFACE, (options.name + "\0").encode("utf-16-le"))
        ffs = ffs_file(guid_bytes(options.guid), [depex, section(SECTION_PE32, pe32), name])
    except (OSError, ValueError) as error:
        print("make-ffs: %s" % error, file=sys.stderr)
        return 1
    with open(options.depex, "wb") as out:
        out.write(depex)
    with open(options.ffs, "wb") as out:
        out.write(ffs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
