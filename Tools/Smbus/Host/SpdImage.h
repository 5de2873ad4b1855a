// Serial presence detect contents for the virtual board's memory modules:
// what a board file's "contents": "spd-ddr4" stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace smbustool {

// The CRC the SPD layout protects its blocks with: CRC-16, polynomial
// x^16 + x^12 + x^5 + 1, initial value 0, bits most significant first.
uint16_t SpdCrc16(const uint8_t *data, size_t length);

// The first 256 bytes of a DDR4 unbuffered DIMM's SPD (single rank, x8
// devices of 8 Gb, DDR4-2666, 1.2 V, thermal sensor): the base configuration
// (bytes 0-125) and the module block (128-253), each followed by its CRC,
// least significant byte first. The upper half of a DDR4 SPD sits behind a
// page select that the one-byte-offset EEPROM model does not have.
std::vector<uint8_t> SpdDdr4Image();

}  // namespace smbustool
