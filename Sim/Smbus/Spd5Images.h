// Built-in contents of a DDR5 SPD hub's 1 KiB NVM, laid out as DDR5 serial
// presence detect: the base configuration and DRAM parameters (bytes
// 0-127), the common and module-specific parameters (192-447), the CRC of
// bytes 0-509 at 510-511 (least significant byte first), the manufacturing
// information (512-639, not covered by any CRC) and the end-user area
// (640-1023, zero).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// CRC-16, polynomial x^16 + x^12 + x^5 + 1, initial value 0, most significant
// bit first: the CRC that protects SPD contents.
uint16_t Spd5Crc16(const uint8_t *data, size_t length);

// Stores the CRC of bytes 0-509 at 510-511 of a 1 KiB image.
void Spd5StoreCrc(std::vector<uint8_t> &image);

// A 32 GB DDR5-4800B registered DIMM: two package ranks of x8 devices of
// 16 Gb, two 32-bit sub-channels with 8 ECC bits each, CL 40-40-40.
std::vector<uint8_t> Ddr5RdimmImage();

// A 16 GB DDR5-5600B unbuffered DIMM: one rank of x8 devices of 16 Gb, two
// 32-bit sub-channels without ECC, CL 46-46-46.
std::vector<uint8_t> Ddr5UdimmImage();

}  // namespace sim
