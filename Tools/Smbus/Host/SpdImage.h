// Serial presence detect contents for the virtual board's memory modules:
// what a board file's "contents": "spd-ddr4" stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// The whole 512 bytes of that module's SPD, for a part with page select:
// SpdDdr4Image() as its first page, then the manufacturer block (bytes
// 320-383: JEP106 module maker, location, date, serial, part number,
// revision, DRAM maker) and the end-user bytes (384-511, zero).
std::vector<uint8_t> SpdDdr4FullImage();

// A DDR4 unbuffered DIMM as its SPD describes it. The timings follow the
// speed bin (JEDEC's standard bins at 2133, 2400, 2666 and 3200 MT/s) and
// the device width (page size); the refresh times follow the die density.
struct Ddr4Udimm {
  unsigned dieGbit = 8;      // 4, 8 or 16
  unsigned deviceWidth = 8;  // 8 or 16
  unsigned ranks = 1;        // 1 or 2
  bool ecc = false;          // 72-bit bus (8 bits of ECC)
  unsigned speedMts = 2666;  // 2133, 2400, 2666 or 3200
  uint8_t makerBank = 1;     // JEP106 bank (1 = no continuation code)
  uint8_t makerCode = 0x00;  // JEP106 code in its bank, odd parity bit included
  uint8_t dramBank = 1;      // the DRAM devices' maker, the same way
  uint8_t dramCode = 0x00;
  uint8_t location = 0x01;  // manufacturing location, the maker's own code
  unsigned year = 2020;     // 2000-2099
  unsigned week = 1;        // 1-53
  uint32_t serial = 0;      // stored most significant byte first
  std::string partNumber;   // at most 20 ASCII characters, padded with spaces
  uint8_t revision = 0x00;  // module revision code
};

// The 512-byte SPD of `module`: base configuration, module block and
// manufacturer block, both CRCs valid. Speeds, widths and densities outside
// the lists above are taken as the nearest one listed.
std::vector<uint8_t> SpdDdr4UdimmImage(const Ddr4Udimm &module);

// Four modules of different sizes, speeds and makers for a board with four
// DIMM slots: 8 GB DDR4-2666 1Rx8, 16 GB DDR4-3200 2Rx8, 4 GB DDR4-2133
// 1Rx16 and 32 GB DDR4-2400 2Rx8 with ECC.
std::vector<Ddr4Udimm> BuiltinDdr4Udimms();

}  // namespace smbustool
