#include "Tools/Smbus/Host/SpdImage.h"

namespace smbustool {

uint16_t SpdCrc16(const uint8_t *data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; i++) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; bit++) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

namespace {

// Timings are in units of the medium time base (125 ps), corrections in the
// fine time base (1 ps, signed).
void FillBaseConfiguration(std::vector<uint8_t> &spd) {
  const uint8_t head[] = {
      0x23,                    // 0: 384 bytes used of 512
      0x11,                    // 1: revision 1.1
      0x0C,                    // 2: DDR4 SDRAM
      0x02,                    // 3: unbuffered DIMM
      0x45,                    // 4: 8 Gb per die, 4 bank groups of 4 banks
      0x21,                    // 5: 16 row and 10 column address bits
      0x00,                    // 6: monolithic package
      0x08,                    // 7: unlimited maximum activate count
      0x00,                    // 8: thermal and refresh options
      0x60,                    // 9: post package repair, soft repair
      0x00,                    // 10: secondary package
      0x03,                    // 11: 1.2 V, operable and endurant
      0x01,                    // 12: one rank, x8 devices
      0x03,                    // 13: 64-bit bus, no ECC
      0x80,                    // 14: thermal sensor
      0x00,                    // 15: extended module type
      0x00,                    // 16: reserved
      0x00,                    // 17: time bases 125 ps and 1 ps
      0x06,                    // 18: tCKAVGmin 0.750 ns (DDR4-2666)
      0x0D,                    // 19: tCKAVGmax 1.625 ns
      0xFC, 0x3F, 0x00, 0x00,  // 20-23: CAS latencies 9 to 20
      0x6E,                    // 24: tAAmin 13.75 ns
      0x6E,                    // 25: tRCDmin 13.75 ns
      0x6E,                    // 26: tRPmin 13.75 ns
      0x11,                    // 27: upper nibbles of tRASmin and tRCmin
      0x00,                    // 28: tRASmin 32 ns
      0x6E,                    // 29: tRCmin 45.75 ns
      0xF0, 0x0A,              // 30-31: tRFC1min 350 ns
      0x20, 0x08,              // 32-33: tRFC2min 260 ns
      0x00, 0x05,              // 34-35: tRFC4min 160 ns
      0x00, 0xA8,              // 36-37: tFAWmin 21 ns
      0x18,                    // 38: tRRD_Smin 3 ns
      0x28,                    // 39: tRRD_Lmin 5 ns, corrected below
      0x28,                    // 40: tCCD_Lmin 5 ns
      0x00, 0x78,              // 41-42: tWRmin 15 ns
      0x00,                    // 43: upper nibbles of tWTR
      0x14,                    // 44: tWTR_Smin 2.5 ns
      0x3C,                    // 45: tWTR_Lmin 7.5 ns
  };
  for (size_t i = 0; i < sizeof(head); i++) {
    spd[i] = head[i];
  }
  // 60-77: the connector-to-device bit mapping, the usual package swizzle.
  for (size_t i = 60; i <= 77; i++) {
    spd[i] = (i % 2 == 0) ? 0x16 : 0x36;
  }
  spd[118] = 0x9C;  // tRRD_Lmin correction -100 ps: 4.9 ns
  uint16_t crc = SpdCrc16(spd.data(), 126);
  spd[126] = static_cast<uint8_t>(crc);
  spd[127] = static_cast<uint8_t>(crc >> 8);
}

void FillModuleBlock(std::vector<uint8_t> &spd) {
  spd[128] = 0x11;  // nominal height 31 mm
  spd[129] = 0x11;  // maximum thickness 2 mm front and back
  spd[130] = 0x01;  // reference raw card B
  spd[131] = 0x00;  // standard address mapping
  uint16_t crc = SpdCrc16(spd.data() + 128, 126);
  spd[254] = static_cast<uint8_t>(crc);
  spd[255] = static_cast<uint8_t>(crc >> 8);
}

}  // namespace

std::vector<uint8_t> SpdDdr4Image() {
  std::vector<uint8_t> spd(256, 0x00);
  FillBaseConfiguration(spd);
  FillModuleBlock(spd);
  return spd;
}

}  // namespace smbustool
