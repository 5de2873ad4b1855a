// The DDR4 SPD images: the 512-byte form of the built-in image and the
// generated modules, read back with the layout's own rules (CRC-16 over
// bytes 0-125 and 128-253, JEP106 codes with odd parity, BCD dates, capacity
// and clock from the organisation and timing bytes).
#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Tools/Smbus/Host/SpdImage.h"

namespace {

void ExpectBothCrcs(const std::vector<uint8_t> &spd) {
  ASSERT_EQ(spd.size(), 512u);
  EXPECT_EQ(spd[126] | (spd[127] << 8), smbustool::SpdCrc16(spd.data(), 126));
  EXPECT_EQ(spd[254] | (spd[255] << 8), smbustool::SpdCrc16(spd.data() + 128, 126));
}

void ExpectManufacturerBlock(const std::vector<uint8_t> &spd) {
  for (size_t at : {320, 321, 350, 351}) {
    EXPECT_EQ(std::bitset<8>(spd[at]).count() % 2, 1u) << "byte " << at << " has odd parity";
  }
  for (size_t at : {323, 324}) {  // year and week, BCD
    EXPECT_LE(spd[at] & 0x0F, 9);
    EXPECT_LE(spd[at] >> 4, 9);
  }
  EXPECT_GE(spd[324], 0x01);
  EXPECT_LE(spd[324], 0x53);
  for (size_t at = 329; at < 349; ++at) {
    EXPECT_TRUE(spd[at] >= 0x20 && spd[at] < 0x7F) << "part number byte " << at;
  }
  EXPECT_NE(spd[329], ' ');
}

// Capacity = die density / 8 x bus width / device width x ranks.
uint32_t CapacityMib(const std::vector<uint8_t> &spd) {
  const uint32_t dieMbit = 256u << (spd[4] & 0x0F);
  const uint32_t busBits = 8u << (spd[13] & 0x07);
  const uint32_t width = 4u << (spd[12] & 0x07);
  const uint32_t ranks = ((spd[12] >> 3) & 0x07) + 1;
  return dieMbit / 8 * (busBits / width) * ranks;
}

int FineCorrected(const std::vector<uint8_t> &spd, size_t coarse, size_t fine) {
  return spd[coarse] * 125 + static_cast<int8_t>(spd[fine]);
}

TEST(SpdDdr4Image, FullImageKeepsThePageZeroBytesAndAddsTheMaker) {
  const std::vector<uint8_t> full = smbustool::SpdDdr4FullImage();
  ExpectBothCrcs(full);
  const std::vector<uint8_t> lower = smbustool::SpdDdr4Image();
  EXPECT_EQ(std::vector<uint8_t>(full.begin(), full.begin() + 256), lower);
  EXPECT_EQ(full[0], 0x23);  // 384 bytes used of 512: the maker block is in use
  ExpectManufacturerBlock(full);
}

TEST(SpdDdr4Image, GeneratedModulesDifferInSizeSpeedAndMaker) {
  struct Expected {
    uint32_t mib;
    int tCkPs;
    int tAaPs;
    bool ecc;
  } expected[] = {
      {8192, 750, 14250, false}, {16384, 625, 13750, false}, {4096, 938, 14060, false}, {32768, 833, 14160, true}};
  const std::vector<smbustool::Ddr4Udimm> modules = smbustool::BuiltinDdr4Udimms();
  ASSERT_EQ(modules.size(), 4u);
  std::set<std::vector<uint8_t>> makers;
  std::set<std::string> parts;
  for (size_t i = 0; i < modules.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "module " << i);
    const std::vector<uint8_t> spd = smbustool::SpdDdr4UdimmImage(modules[i]);
    ExpectBothCrcs(spd);
    ExpectManufacturerBlock(spd);
    EXPECT_EQ(spd[2], 0x0C);  // DDR4 SDRAM
    EXPECT_EQ(spd[3], 0x02);  // unbuffered
    EXPECT_EQ(spd[14], 0x80);
    EXPECT_EQ(CapacityMib(spd), expected[i].mib);
    EXPECT_EQ(FineCorrected(spd, 18, 125), expected[i].tCkPs);
    EXPECT_EQ(FineCorrected(spd, 24, 123), expected[i].tAaPs);
    EXPECT_EQ((spd[13] & 0x18) != 0, expected[i].ecc);
    // The CAS latency of the bin (tAA / tCK, rounded up) is among those listed.
    const int cl = (expected[i].tAaPs + expected[i].tCkPs - 1) / expected[i].tCkPs;
    const uint32_t latencies = spd[20] | (spd[21] << 8) | (spd[22] << 16) | (uint32_t{spd[23]} << 24);
    EXPECT_TRUE(latencies & (1u << (cl - 7))) << "CL" << cl;
    // tRC = tRAS + tRP.
    const int tRas = ((spd[27] & 0x0F) << 8 | spd[28]) * 125;
    const int tRc = ((spd[27] >> 4) << 8 | spd[29]) * 125 + static_cast<int8_t>(spd[120]);
    EXPECT_EQ(tRc, tRas + FineCorrected(spd, 26, 121));
    makers.insert({spd[320], spd[321]});
    parts.insert(std::string(spd.begin() + 329, spd.begin() + 349));
  }
  EXPECT_EQ(makers.size(), 4u);
  EXPECT_EQ(parts.size(), 4u);
  // Bank 2: one continuation code, stored as 0x01 (odd parity already).
  const std::vector<uint8_t> fourth = smbustool::SpdDdr4UdimmImage(modules[3]);
  EXPECT_EQ(fourth[320], 0x01);
  EXPECT_EQ(fourth[321], 0x98);
  EXPECT_EQ(fourth[323], 0x22);  // 2022, week 48 in BCD
  EXPECT_EQ(fourth[324], 0x48);
}

}  // namespace
