#include "Tools/Smbus/Host/SpdImage.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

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

void StoreCrc(std::vector<uint8_t> &spd, size_t first, size_t at) {
  const uint16_t crc = SpdCrc16(spd.data() + first, at - first);
  spd[at] = static_cast<uint8_t>(crc);
  spd[at + 1] = static_cast<uint8_t>(crc >> 8);
}

uint8_t WithOddParity(uint8_t value) {
  value &= 0x7F;
  unsigned ones = 0;
  for (unsigned bit = 0; bit < 7; ++bit) ones += (value >> bit) & 1;
  return static_cast<uint8_t>(ones % 2 == 0 ? value | 0x80 : value);
}

uint8_t Bcd(unsigned value) {
  return static_cast<uint8_t>(((value / 10) % 10) << 4 | (value % 10));
}

// A JEP106 identifier as the SPD stores it: the number of continuation codes
// (the bank less one) with odd parity, then the code.
void StoreJep106(std::vector<uint8_t> &spd, size_t at, uint8_t bank, uint8_t code) {
  spd[at] = WithOddParity(static_cast<uint8_t>(bank == 0 ? 0 : bank - 1));
  spd[at + 1] = code;
}

void FillManufacturerBlock(std::vector<uint8_t> &spd, const Ddr4Udimm &module) {
  StoreJep106(spd, 320, module.makerBank, module.makerCode);
  spd[322] = module.location;
  spd[323] = Bcd(module.year % 100);
  spd[324] = Bcd(std::min(module.week, 53u));
  for (size_t i = 0; i < 4; ++i) {
    spd[325 + i] = static_cast<uint8_t>(module.serial >> (24 - 8 * i));
  }
  for (size_t i = 0; i < 20; ++i) {
    const char c = i < module.partNumber.size() ? module.partNumber[i] : ' ';
    spd[329 + i] = static_cast<uint8_t>(c >= 0x20 && c < 0x7F ? c : ' ');
  }
  spd[349] = module.revision;
  StoreJep106(spd, 350, module.dramBank, module.dramCode);
  spd[352] = 0x00;  // DRAM stepping
}

// The standard speed bins, times in picoseconds.
struct SpeedBin {
  unsigned mts;
  unsigned tCk;
  unsigned minCl, maxCl;
  unsigned tAa;  // also tRCD and tRP
  unsigned tRas;
  unsigned tRrdS1k, tRrdS2k;
  unsigned tCcdL;
};
constexpr SpeedBin kBins[] = {
    {2133, 938, 10, 16, 14060, 33000, 3700, 5300, 5355},
    {2400, 833, 10, 18, 14160, 32000, 3300, 5300, 5000},
    {2666, 750, 10, 20, 14250, 32000, 3000, 5300, 5000},
    {3200, 625, 10, 24, 13750, 32000, 2500, 5300, 5000},
};

const SpeedBin &BinFor(unsigned mts) {
  const SpeedBin *best = &kBins[0];
  for (const SpeedBin &bin : kBins) {
    if (std::abs(static_cast<int>(bin.mts) - static_cast<int>(mts)) <
        std::abs(static_cast<int>(best->mts) - static_cast<int>(mts))) {
      best = &bin;
    }
  }
  return *best;
}

unsigned Nearest(unsigned value, std::initializer_list<unsigned> choices) {
  unsigned best = *choices.begin();
  for (unsigned choice : choices) {
    if (std::abs(static_cast<int>(choice) - static_cast<int>(value)) <
        std::abs(static_cast<int>(best) - static_cast<int>(value))) {
      best = choice;
    }
  }
  return best;
}

// A time in medium time base units (125 ps), rounded up, and the fine
// correction (1 ps units, signed, zero or negative) that gives it exactly.
unsigned Mtb(unsigned ps) {
  return (ps + 124) / 125;
}
uint8_t Ftb(unsigned ps) {
  return static_cast<uint8_t>(static_cast<int8_t>(static_cast<int>(ps) - static_cast<int>(Mtb(ps) * 125)));
}

}  // namespace

std::vector<uint8_t> SpdDdr4Image() {
  std::vector<uint8_t> spd(256, 0x00);
  FillBaseConfiguration(spd);
  FillModuleBlock(spd);
  return spd;
}

std::vector<uint8_t> SpdDdr4FullImage() {
  std::vector<uint8_t> spd = SpdDdr4Image();
  spd.resize(512, 0x00);
  Ddr4Udimm module;
  module.makerBank = 1;
  module.makerCode = 0x2C;
  module.dramBank = 1;
  module.dramCode = 0x2C;
  module.year = 2019;
  module.week = 40;
  module.serial = 0x0B5D0001;
  module.partNumber = "SIM4U8G2666X8-1R";
  FillManufacturerBlock(spd, module);
  return spd;
}

std::vector<uint8_t> SpdDdr4UdimmImage(const Ddr4Udimm &module) {
  const SpeedBin &bin = BinFor(module.speedMts);
  const unsigned gbit = Nearest(module.dieGbit, {4, 8, 16});
  const unsigned width = Nearest(module.deviceWidth, {8, 16});
  const unsigned ranks = Nearest(module.ranks, {1, 2});
  const bool x16 = width == 16;
  std::vector<uint8_t> spd(512, 0x00);

  spd[0] = 0x23;  // 384 bytes used of 512
  spd[1] = 0x11;  // revision 1.1
  spd[2] = 0x0C;  // DDR4 SDRAM
  spd[3] = 0x02;  // unbuffered DIMM
  // Density and banks: four banks per group; x16 devices have two bank
  // groups, x8 four.
  const uint8_t densityCode = gbit == 4 ? 0x4 : gbit == 8 ? 0x5 : 0x6;
  spd[4] = static_cast<uint8_t>((x16 ? 0x40 : 0x80) | densityCode);
  // Row bits from the density: bits / (banks x 1024 columns x width).
  unsigned banks = x16 ? 8 : 16;
  unsigned rowBits = 0;
  for (uint64_t rows = (uint64_t{gbit} << 30) / (banks * 1024ull * width); rows > 1; rows >>= 1) rowBits++;
  spd[5] = static_cast<uint8_t>(((rowBits - 12) << 3) | 0x1);  // 10 column bits
  spd[6] = 0x00;                                               // monolithic package
  spd[7] = 0x08;                                               // unlimited maximum activate count
  spd[8] = 0x00;                                               // thermal and refresh options
  spd[9] = 0x60;                                               // post package repair, soft repair
  spd[10] = 0x00;                                              // secondary package
  spd[11] = 0x03;                                              // 1.2 V, operable and endurant
  spd[12] = static_cast<uint8_t>(((ranks - 1) << 3) | (x16 ? 0x02 : 0x01));
  spd[13] = static_cast<uint8_t>(module.ecc ? 0x0B : 0x03);  // 64 bits, with 8 of ECC or none
  spd[14] = 0x80;                                            // thermal sensor
  spd[17] = 0x00;                                            // time bases 125 ps and 1 ps

  spd[18] = static_cast<uint8_t>(Mtb(bin.tCk));
  spd[125] = Ftb(bin.tCk);
  spd[19] = static_cast<uint8_t>(Mtb(1600));  // tCKAVGmax 1.6 ns
  spd[124] = Ftb(1600);
  uint32_t latencies = 0;
  for (unsigned cl = bin.minCl; cl <= bin.maxCl; ++cl) latencies |= 1u << (cl - 7);
  for (size_t i = 0; i < 4; ++i) spd[20 + i] = static_cast<uint8_t>(latencies >> (8 * i));
  spd[24] = static_cast<uint8_t>(Mtb(bin.tAa));  // tAAmin
  spd[123] = Ftb(bin.tAa);
  spd[25] = spd[24];  // tRCDmin
  spd[122] = spd[123];
  spd[26] = spd[24];  // tRPmin
  spd[121] = spd[123];
  const unsigned tRas = Mtb(bin.tRas);
  const unsigned tRcPs = bin.tRas + bin.tAa;
  const unsigned tRc = Mtb(tRcPs);
  spd[27] = static_cast<uint8_t>(((tRc >> 8) << 4) | (tRas >> 8));
  spd[28] = static_cast<uint8_t>(tRas);
  spd[29] = static_cast<uint8_t>(tRc);
  spd[120] = Ftb(tRcPs);
  const unsigned tRfc[3] = {gbit == 4   ? 260000u
                            : gbit == 8 ? 350000u
                                        : 550000u,
                            gbit == 4   ? 160000u
                            : gbit == 8 ? 260000u
                                        : 350000u,
                            gbit == 4   ? 110000u
                            : gbit == 8 ? 160000u
                                        : 260000u};
  for (size_t i = 0; i < 3; ++i) {
    const unsigned units = Mtb(tRfc[i]);
    spd[30 + 2 * i] = static_cast<uint8_t>(units);
    spd[31 + 2 * i] = static_cast<uint8_t>(units >> 8);
  }
  const unsigned tFaw = Mtb(x16 ? 30000 : 21000);
  spd[36] = static_cast<uint8_t>(tFaw >> 8);
  spd[37] = static_cast<uint8_t>(tFaw);
  const unsigned tRrdS = x16 ? bin.tRrdS2k : bin.tRrdS1k;
  const unsigned tRrdL = x16 ? 6400 : 4900;
  spd[38] = static_cast<uint8_t>(Mtb(tRrdS));
  spd[119] = Ftb(tRrdS);
  spd[39] = static_cast<uint8_t>(Mtb(tRrdL));
  spd[118] = Ftb(tRrdL);
  spd[40] = static_cast<uint8_t>(Mtb(bin.tCcdL));
  spd[117] = Ftb(bin.tCcdL);
  const unsigned tWr = Mtb(15000);
  spd[41] = static_cast<uint8_t>(tWr >> 8);
  spd[42] = static_cast<uint8_t>(tWr);
  const unsigned tWtrS = Mtb(2500);
  const unsigned tWtrL = Mtb(7500);
  spd[43] = static_cast<uint8_t>(((tWtrL >> 8) << 4) | (tWtrS >> 8));
  spd[44] = static_cast<uint8_t>(tWtrS);
  spd[45] = static_cast<uint8_t>(tWtrL);
  // 60-77: the connector-to-device bit mapping, the usual package swizzle.
  for (size_t i = 60; i <= 77; i++) spd[i] = (i % 2 == 0) ? 0x16 : 0x36;
  StoreCrc(spd, 0, 126);

  // The unbuffered module block: height 31-32 mm, 2 mm thick front and back,
  // the reference raw card of the organisation, rank 1 mirrored on two-rank
  // modules.
  spd[128] = 0x11;
  spd[129] = 0x11;
  spd[130] = static_cast<uint8_t>(x16 ? 0x02 : ranks == 2 ? 0x01 : module.ecc ? 0x04 : 0x00);
  spd[131] = static_cast<uint8_t>(ranks == 2 ? 0x01 : 0x00);
  StoreCrc(spd, 128, 254);

  FillManufacturerBlock(spd, module);
  return spd;
}

std::vector<Ddr4Udimm> BuiltinDdr4Udimms() {
  std::vector<Ddr4Udimm> modules(4);
  // 8 GB DDR4-2666, one rank of x8 devices of 8 Gb.
  modules[0].dieGbit = 8;
  modules[0].deviceWidth = 8;
  modules[0].ranks = 1;
  modules[0].speedMts = 2666;
  modules[0].makerBank = modules[0].dramBank = 1;
  modules[0].makerCode = modules[0].dramCode = 0xCE;
  modules[0].location = 0x03;
  modules[0].year = 2020;
  modules[0].week = 14;
  modules[0].serial = 0x3A1F07C2;
  modules[0].partNumber = "D4U8G26V1R8-CE";
  // 16 GB DDR4-3200, two ranks of x8 devices of 8 Gb.
  modules[1].dieGbit = 8;
  modules[1].deviceWidth = 8;
  modules[1].ranks = 2;
  modules[1].speedMts = 3200;
  modules[1].makerBank = modules[1].dramBank = 1;
  modules[1].makerCode = modules[1].dramCode = 0x2C;
  modules[1].location = 0x0F;
  modules[1].year = 2021;
  modules[1].week = 33;
  modules[1].serial = 0x1E88A905;
  modules[1].partNumber = "D4U16G32AA2R8-2C";
  modules[1].revision = 0x01;
  // 4 GB DDR4-2133, one rank of x16 devices of 8 Gb.
  modules[2].dieGbit = 8;
  modules[2].deviceWidth = 16;
  modules[2].ranks = 1;
  modules[2].speedMts = 2133;
  modules[2].makerBank = modules[2].dramBank = 1;
  modules[2].makerCode = modules[2].dramCode = 0xAD;
  modules[2].location = 0x01;
  modules[2].year = 2018;
  modules[2].week = 7;
  modules[2].serial = 0x00C4D21B;
  modules[2].partNumber = "D4U4G21P1R16-AD";
  // 32 GB DDR4-2400 with ECC, two ranks of x8 devices of 16 Gb, a module
  // maker in bank 2 fitted with another maker's devices.
  modules[3].dieGbit = 16;
  modules[3].deviceWidth = 8;
  modules[3].ranks = 2;
  modules[3].ecc = true;
  modules[3].speedMts = 2400;
  modules[3].makerBank = 2;
  modules[3].makerCode = 0x98;
  modules[3].dramBank = 1;
  modules[3].dramCode = 0xAD;
  modules[3].location = 0x0A;
  modules[3].year = 2022;
  modules[3].week = 48;
  modules[3].serial = 0x7D0312E4;
  modules[3].partNumber = "D4E32G24T2R8-98";
  modules[3].revision = 0x02;
  return modules;
}

}  // namespace smbustool
