// The DDR5 SPD decoder on the two built-in module images, on hand-made
// images of other geometry, on faulty input, and through the SPD hub's page
// pointer; the JEP106 table with its parity rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Sim/Smbus/SmbusBus.h"
#include "Sim/Smbus/Spd5Hub.h"
#include "Sim/Smbus/Spd5Images.h"
#include "Tools/Smbus/Decode/Ddr5Spd.h"
#include "Tools/Smbus/Decode/Jep106.h"
#include "Tools/Smbus/Decode/SpdCrc.h"

namespace {

Ddr5SpdInfo Decode(const std::vector<uint8_t> &image) {
  Ddr5SpdInfo info;
  EXPECT_EQ(Ddr5SpdDecode(image.data(), image.size(), &info), EFI_SUCCESS);
  return info;
}

void Put16(std::vector<uint8_t> &image, size_t at, uint16_t value) {
  image[at] = static_cast<uint8_t>(value);
  image[at + 1] = static_cast<uint8_t>(value >> 8);
}

TEST(Ddr5SpdDecode, SpdCrcHasThePublishedCheckValue) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(SpdCrc16(check, sizeof check), 0x31C3);
  EXPECT_EQ(SpdCrc16(check, 0), 0x0000);
}

TEST(Ddr5SpdDecode, BuiltInRdimm) {
  const Ddr5SpdInfo info = Decode(sim::Ddr5RdimmImage());
  EXPECT_EQ(info.SpdBytes, 1024u);
  EXPECT_STREQ(info.ModuleTypeName, "RDIMM");
  EXPECT_EQ(info.CapacityMiB, 32u * 1024);
  EXPECT_EQ(info.PackageRanks, 2u);
  EXPECT_EQ(info.IoWidth, 8u);
  EXPECT_EQ(info.DensityGbit, 16u);
  EXPECT_EQ(info.DiesPerPackage, 1u);
  EXPECT_EQ(info.RowBits, 16u);
  EXPECT_EQ(info.ColumnBits, 10u);
  EXPECT_EQ(info.BankGroups, 8u);
  EXPECT_EQ(info.BanksPerGroup, 4u);
  EXPECT_EQ(info.SubChannels, 2u);
  EXPECT_EQ(info.PrimaryBusWidth, 32u);
  EXPECT_EQ(info.EccBusWidth, 8u);
  // DDR5-4800B: tCK 0.416 ns, CL 40-40-40 at tAA = tRCD = tRP = 16.666 ns.
  EXPECT_EQ(info.TckAvgMinPs, 416u);
  EXPECT_EQ(info.SpeedMts, 4800u);
  EXPECT_EQ(info.TaaMinPs, 16666u);
  EXPECT_EQ(info.TaaClocks, 40u);
  EXPECT_EQ(info.TrcdClocks, 40u);
  EXPECT_EQ(info.TrpClocks, 40u);
  EXPECT_EQ(info.CasLatency, 40u);
  // CL 22, 26, 28, 30, 32, 36, 40: bit n is CL 20 + 2n.
  EXPECT_EQ(info.CasLatencies, (1u << 1) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 8) | (1u << 10));
  EXPECT_STREQ(info.ModuleMaker.Name, "Micron Technology");
  EXPECT_STREQ(info.DramMaker.Name, "Micron Technology");
  EXPECT_STREQ(info.PartNumber, "SIM5R32G48B-2RX8");
  EXPECT_EQ(info.SerialNumber, 0x12345678u);
  EXPECT_TRUE(info.DateValid);
  EXPECT_EQ(info.Year, 2024u);
  EXPECT_EQ(info.Week, 15u);
  EXPECT_TRUE(info.CrcValid);
}

TEST(Ddr5SpdDecode, BuiltInUdimm) {
  const Ddr5SpdInfo info = Decode(sim::Ddr5UdimmImage());
  EXPECT_STREQ(info.ModuleTypeName, "UDIMM");
  EXPECT_EQ(info.CapacityMiB, 16u * 1024);
  EXPECT_EQ(info.PackageRanks, 1u);
  EXPECT_EQ(info.EccBusWidth, 0u);
  // DDR5-5600B: tCK 0.357 ns, CL 46 at 16.428 ns.
  EXPECT_EQ(info.SpeedMts, 5600u);
  EXPECT_EQ(info.TaaClocks, 46u);
  EXPECT_EQ(info.CasLatency, 46u);
  EXPECT_STREQ(info.ModuleMaker.Name, "SK hynix");
  EXPECT_STREQ(info.PartNumber, "SIM5U16G56B-1RX8");
  EXPECT_EQ(info.Year, 2025u);
  EXPECT_EQ(info.Week, 3u);
  EXPECT_TRUE(info.CrcValid);
}

// A hand-made module: a DDR5-6400 LRDIMM of 4-high 3DS stacks of x4 24 Gb
// dies, two package ranks, 18-bit rows and 11-bit columns, 4 bank groups of
// 4 banks, 4 ECC bits per sub-channel, CL 52 at 16.25 ns.
std::vector<uint8_t> HandMadeLrdimm() {
  std::vector<uint8_t> image(1024, 0x00);
  image[0] = 0x30;
  image[1] = 0x10;
  image[2] = 0x12;
  image[3] = 0x04;               // LRDIMM
  image[4] = (0x3 << 5) | 0x05;  // 4 dies, 24 Gb
  image[5] = (0x1 << 5) | 0x02;  // 11 columns, 18 rows
  image[6] = 0x00;               // x4
  image[7] = (0x2 << 5) | 0x02;  // 4 bank groups of 4 banks
  Put16(image, 20, 312);         // tCKAVGmin
  image[28] = 0x01;              // bit 32 only: CL 84
  image[26] = 0x10;              // bit 20: CL 60
  image[25] = 0x80;              // bit 15: CL 50
  image[27] = 0x00;
  image[24] = 0x00;
  Put16(image, 30, 16250);                      // tAAmin
  Put16(image, 32, 15000);                      // tRCDmin
  Put16(image, 34, 14060);                      // tRPmin
  image[234] = 0x08;                            // two package ranks
  image[235] = (0x1 << 5) | (0x1 << 3) | 0x02;  // two sub-channels of 32 bits with 4 ECC bits
  image[512] = 0x83;                            // Nanya: bank 4
  image[513] = 0x0B;
  image[515] = 0x19;
  image[516] = 0x52;
  image[517] = 0xDE;
  image[518] = 0xAD;
  image[519] = 0xBE;
  image[520] = 0xEF;
  std::memset(&image[521], ' ', 30);
  std::memcpy(&image[521], "HAND-MADE 3DS", 13);
  image[552] = 0x85;  // Crucial: bank 6
  image[553] = 0x9B;
  sim::Spd5StoreCrc(image);
  return image;
}

TEST(Ddr5SpdDecode, HandMadeImageOfOtherGeometry) {
  const Ddr5SpdInfo info = Decode(HandMadeLrdimm());
  EXPECT_STREQ(info.ModuleTypeName, "LRDIMM");
  EXPECT_EQ(info.DiesPerPackage, 4u);
  EXPECT_EQ(info.DensityGbit, 24u);
  EXPECT_EQ(info.IoWidth, 4u);
  EXPECT_EQ(info.RowBits, 18u);
  EXPECT_EQ(info.ColumnBits, 11u);
  EXPECT_EQ(info.BankGroups, 4u);
  EXPECT_EQ(info.BanksPerGroup, 4u);
  EXPECT_EQ(info.EccBusWidth, 4u);
  // 2 sub-channels x 8 packages x 4 dies x 3 GiB x 2 ranks = 384 GiB.
  EXPECT_EQ(info.CapacityMiB, 384u * 1024);
  EXPECT_EQ(info.SpeedMts, 6400u);
  // The rounding keeps 0.3 % of tolerance: 14.06 ns at 0.312 ns is 45.06
  // clocks but counts as 45 (a plain ceiling would give 46).
  EXPECT_EQ(info.TaaClocks, 52u);
  EXPECT_EQ(info.TrcdClocks, 48u);
  EXPECT_EQ(info.TrpClocks, 45u);
  // The lowest supported CL not below tAA's 52: 60.
  EXPECT_EQ(info.CasLatency, 60u);
  EXPECT_EQ(info.CasLatencies, (1ull << 15) | (1ull << 20) | (1ull << 32));
  EXPECT_STREQ(info.ModuleMaker.Name, "Nanya Technology");
  EXPECT_STREQ(info.DramMaker.Name, "Crucial Technology");
  EXPECT_STREQ(info.PartNumber, "HAND-MADE 3DS");
  EXPECT_EQ(info.SerialNumber, 0xDEADBEEFu);
  EXPECT_TRUE(info.DateValid);
  EXPECT_EQ(info.Year, 2019u);
  EXPECT_EQ(info.Week, 52u);
  EXPECT_TRUE(info.CrcValid);
}

TEST(Ddr5SpdDecode, JedecRoundingOfTimesToClocks) {
  // Speed-bin values: the clocks each time gives at its bin's tCK.
  struct Case {
    uint16_t tck;
    uint16_t taa;
    uint32_t clocks;
    uint32_t speed;
  };
  const Case cases[] = {
      {416, 14166, 34, 4800},  // DDR5-4800A, CL 34
      {416, 16666, 40, 4800},  // DDR5-4800B
      {416, 17500, 42, 4800},  // DDR5-4800C
      {357, 16428, 46, 5600},  // DDR5-5600B
      {312, 16250, 52, 6400},  // DDR5-6400B
      {625, 13750, 22, 3200},  // DDR5-3200: 22 clocks
      {0, 16000, 0, 0},        // no clock: nothing to count in
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "tCK " << c.tck << " tAA " << c.taa);
    std::vector<uint8_t> image = sim::Ddr5RdimmImage();
    Put16(image, 20, c.tck);
    Put16(image, 30, c.taa);
    const Ddr5SpdInfo info = Decode(image);
    EXPECT_EQ(info.TaaClocks, c.clocks);
    EXPECT_EQ(info.SpeedMts, c.speed);
  }
}

TEST(Ddr5SpdDecode, AsymmetricRanksCountEachKind) {
  // Even ranks x8 16 Gb, odd ranks x16 8 Gb: 2 x (4 x 2 GiB + 2 x 1 GiB).
  std::vector<uint8_t> image = sim::Ddr5UdimmImage();
  image[234] = 0x40 | 0x08;  // two ranks, mixed
  image[8] = 0x02;           // 8 Gb
  image[10] = 0x40;          // x16
  image[11] = 0x62;
  EXPECT_EQ(Decode(image).CapacityMiB, 20u * 1024);
  EXPECT_TRUE(Decode(image).AsymmetricRanks);
  image[10] = 0xE0;  // a reserved width for the second kind
  EXPECT_EQ(Decode(image).CapacityMiB, 0u);
}

TEST(Ddr5SpdDecode, BadInputAndReservedCodes) {
  const std::vector<uint8_t> image = sim::Ddr5RdimmImage();
  Ddr5SpdInfo info;
  EXPECT_EQ(Ddr5SpdDecode(nullptr, 1024, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ddr5SpdDecode(image.data(), 1024, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ddr5SpdDecode(image.data(), 1023, &info), EFI_BAD_BUFFER_SIZE);
  std::vector<uint8_t> ddr4 = image;
  ddr4[2] = 0x0C;
  EXPECT_EQ(Ddr5SpdDecode(ddr4.data(), ddr4.size(), &info), EFI_UNSUPPORTED);

  struct Case {
    const char *what;
    size_t at;
    uint8_t value;
  };
  const Case cases[] = {
      {"reserved density", 4, 0x1F},
      {"reserved die count", 4, 0x24},
      {"reserved I/O width", 6, 0x80},
      {"reserved bus width", 235, 0x27},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = image;
    bad[c.at] = c.value;
    info = Decode(bad);
    EXPECT_EQ(info.CapacityMiB, 0u);
    EXPECT_FALSE(info.CrcValid);
  }
  std::vector<uint8_t> reservedType = image;
  reservedType[3] = 0x0E;
  EXPECT_EQ(Decode(reservedType).ModuleTypeName, nullptr);
  EXPECT_EQ(Decode(reservedType).ModuleType, 0x0E);

  std::vector<uint8_t> odd = image;
  odd[515] = 0x2A;  // not BCD
  odd[521] = 0x01;  // not printable
  odd[512] = 0x00;  // bank byte without its parity bit
  info = Decode(odd);
  EXPECT_FALSE(info.DateValid);
  EXPECT_EQ(info.PartNumber[0], '?');
  EXPECT_EQ(info.ModuleMaker.Name, nullptr);
  // Bytes past 509 are outside the CRC: the manufacturing data may change.
  EXPECT_TRUE(info.CrcValid);
}

TEST(Jep106, NamesBanksAndParity) {
  struct Case {
    uint8_t bank;
    uint8_t code;
    uint32_t bankNumber;
    const char *name;
  };
  const Case cases[] = {
      {0x80, 0xCE, 1, "Samsung"},  {0x80, 0x2C, 1, "Micron Technology"}, {0x80, 0xAD, 1, "SK hynix"},
      {0x01, 0x98, 2, "Kingston"}, {0x83, 0x0B, 4, "Nanya Technology"},  {0x85, 0x9B, 6, "Crucial Technology"},
      {0x00, 0x2C, 1, nullptr},  // bank byte with even parity
      {0x80, 0x2D, 1, nullptr},  // code with even parity
      {0x80, 0x01, 1, nullptr},  // not in the table
      {0x02, 0x98, 3, nullptr},  // Kingston's code in another bank
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.bank) << " " << int(c.code));
    EXPECT_EQ(Jep106Bank(c.bank), c.bankNumber);
    const CHAR8 *name = Jep106Name(c.bank, c.code);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr);
    } else {
      EXPECT_STREQ(name, c.name);
    }
  }
  EXPECT_TRUE(Jep106OddParity(0x80));
  EXPECT_FALSE(Jep106OddParity(0x00));
  EXPECT_FALSE(Jep106OddParity(0x03));
}

TEST(Ddr5SpdDecode, ContentsReadThroughTheHubsPagePointer) {
  // What the tool will do: read the eight pages through MR11 and decode.
  sim::SmbusBus bus;
  sim::Spd5Hub hub(0x50, sim::Ddr5RdimmImage());
  bus.Attach(&hub);
  std::vector<uint8_t> read;
  for (uint8_t page = 0; page < 8; ++page) {
    ASSERT_TRUE(bus.Start(0xA0));
    bus.Write(sim::Spd5Hub::Register::LegacyConfig);
    bus.Write(page);
    bus.Stop();
    ASSERT_TRUE(bus.Start(0xA0));
    bus.Write(0x80);
    bus.RepeatedStart(0xA1);
    for (int i = 0; i < 128; ++i) read.push_back(bus.Read(i < 127));
    bus.Stop();
  }
  EXPECT_EQ(read, sim::Ddr5RdimmImage());
  const Ddr5SpdInfo info = Decode(read);
  EXPECT_TRUE(info.CrcValid);
  EXPECT_EQ(info.CapacityMiB, 32u * 1024);
}

}  // namespace
