"""Checksums computed the way the standards define them, bit by bit, for the
Python tests that check what a device sent (never our own implementations)."""


def spd_crc16(data):
    """The SPD's CRC: CRC-16 with polynomial 0x1021 and initial value 0, most
    significant bit first."""
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


def smbus_pec(data):
    """The SMBus packet error code: CRC-8 with polynomial x^8 + x^2 + x + 1."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07 if crc & 0x80 else crc << 1) & 0xFF
    return crc
