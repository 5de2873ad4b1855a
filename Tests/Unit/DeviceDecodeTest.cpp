// The DDR4 SPD, JC-42.4 and IPMI Get Device ID decoders on the standards'
// encodings: geometry and timing fields the built-in modules do not use,
// the temperature register's examples, and short or foreign input.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Tools/Smbus/Decode/Ddr4Spd.h"
#include "Tools/Smbus/Decode/Ipmi.h"
#include "Tools/Smbus/Decode/Jc42.h"
#include "Tools/Smbus/Host/SpdImage.h"

namespace {

std::vector<uint8_t> Module() {
  return smbustool::SpdDdr4UdimmImage(smbustool::BuiltinDdr4Udimms()[0]);
}

TEST(Ddr4SpdDecode, GeometryAndTimingCodes) {
  // An 8-high 3DS stack of 16 Gb x4 dies, two package ranks, a registered
  // module: 16 logical ranks x 16 devices x 2 GiB = 512 GiB.
  std::vector<uint8_t> spd = Module();
  spd[3] = 0x01;                // RDIMM
  spd[4] = 0x86;                // four bank groups of four banks, 16 Gb
  spd[6] = 0x80 | 0x70 | 0x02;  // non-monolithic, eight dies, 3DS
  spd[12] = 0x08 | 0x00;        // two package ranks of x4
  // The high CAS range (bit 31): bits 0 and 2 are CL 23 and 25.
  spd[20] = 0x05;
  spd[21] = spd[22] = 0;
  spd[23] = 0x80;
  // tAA 13.75 ns at tCK 0.625 ns: 22 clocks, and CL 23 the first that covers it.
  spd[18] = 5;
  spd[125] = 0;
  spd[24] = 110;
  spd[123] = 0;
  Ddr4SpdInfo info;
  ASSERT_EQ(Ddr4SpdDecode(spd.data(), spd.size(), &info), EFI_SUCCESS);
  EXPECT_STREQ(info.ModuleTypeName, "RDIMM");
  EXPECT_EQ(info.DensityMbit, 16384u);
  EXPECT_EQ(info.DiesPerPackage, 8u);
  EXPECT_TRUE(info.Stacked3ds);
  EXPECT_EQ(info.DeviceWidth, 4u);
  EXPECT_EQ(info.PackageRanks, 2u);
  EXPECT_EQ(info.CapacityMiB, 512u * 1024);
  EXPECT_EQ(info.FirstCas, 23u);
  EXPECT_EQ(info.CasLatencies, 0x5u);
  EXPECT_EQ(info.SpeedMts, 3200u);
  EXPECT_EQ(info.TaaClocks, 22u);
  EXPECT_EQ(info.CasLatency, 23u);
  // The CRCs were not brought up to date.
  EXPECT_FALSE(info.BaseCrcValid);
  EXPECT_TRUE(info.ModuleCrcValid);

  // The rounding takes a time within 2.5 % below a whole clock as that clock
  // (13.5 ns at 0.75 ns is 18 clocks exactly; 13.51 ns is still 18).
  spd = Module();
  spd[24] = 108;  // 13.500 ns
  spd[123] = 10;  // + 10 ps
  ASSERT_EQ(Ddr4SpdDecode(spd.data(), spd.size(), &info), EFI_SUCCESS);
  EXPECT_EQ(info.TaaMinPs, 13510u);
  EXPECT_EQ(info.TaaClocks, 18u);

  // Reserved codes decode to 0 instead of a guess.
  spd = Module();
  spd[3] = 0x0F;
  spd[4] = 0x0F;
  spd[12] = 0x07;
  spd[17] = 0x05;  // unknown time bases: no timings
  ASSERT_EQ(Ddr4SpdDecode(spd.data(), spd.size(), &info), EFI_SUCCESS);
  EXPECT_EQ(info.ModuleTypeName, nullptr);
  EXPECT_EQ(info.DensityMbit, 0u);
  EXPECT_EQ(info.DeviceWidth, 0u);
  EXPECT_EQ(info.CapacityMiB, 0u);
  EXPECT_FALSE(info.TimebasesKnown);
  EXPECT_EQ(info.TckMinPs, 0u);
}

TEST(Ddr4SpdDecode, ForeignAndShortInput) {
  std::vector<uint8_t> spd = Module();
  Ddr4SpdInfo info;
  EXPECT_EQ(Ddr4SpdDecode(spd.data(), 511, &info), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Ddr4SpdDecode(nullptr, 512, &info), EFI_INVALID_PARAMETER);
  spd[2] = 0x12;  // DDR5
  EXPECT_EQ(Ddr4SpdDecode(spd.data(), spd.size(), &info), EFI_UNSUPPORTED);
  // A date that is not BCD, and a part number with a control character.
  spd = Module();
  spd[323] = 0x2A;
  spd[329] = 0x07;
  ASSERT_EQ(Ddr4SpdDecode(spd.data(), spd.size(), &info), EFI_SUCCESS);
  EXPECT_FALSE(info.DateValid);
  EXPECT_EQ(info.PartNumber[0], '?');
}

// The temperature register's encodings as JC-42.4 tabulates them.
TEST(Jc42Decode, TemperatureExamples) {
  const struct {
    uint16_t raw;
    int sixteenths;
  } examples[] = {{0x07D0, 125 * 16}, {0x0190, 25 * 16},  {0x0001, 1},       {0x0000, 0},
                  {0x1FFF, -1},       {0x1E70, -25 * 16}, {0x1D80, -40 * 16}};
  for (const auto &example : examples) {
    EXPECT_EQ(Jc42Sixteenths(example.raw), example.sixteenths) << std::hex << example.raw;
    // The flag bits above stay out of the value.
    EXPECT_EQ(Jc42Sixteenths(static_cast<uint16_t>(example.raw | 0xE000)), example.sixteenths);
  }
  uint16_t registers[JC42_REGISTERS] = {0x006F, 0x0000, 0x0500, 0x0000, 0x05F0, 0xC5F4, 0x1B09, 0x0803, 0x0003};
  Jc42Reading reading;
  ASSERT_EQ(Jc42Decode(registers, &reading), EFI_SUCCESS);
  EXPECT_EQ(reading.Sixteenths, 0x5F4);  // 95.25 degC
  EXPECT_TRUE(reading.AtOrAboveCritical);
  EXPECT_TRUE(reading.AboveHigh);
  EXPECT_FALSE(reading.BelowLow);
  EXPECT_EQ(reading.HighSixteenths, 80 * 16);
  EXPECT_EQ(reading.CriticalSixteenths, 95 * 16);
  EXPECT_EQ(reading.ResolutionSixteenths, 1);
  // A limit with its reserved low bits set is no JC-42.4 register.
  registers[JC42_HIGH_LIMIT] |= 0x0001;
  EXPECT_EQ(Jc42Decode(registers, &reading), EFI_UNSUPPORTED);
}

TEST(IpmiDecode, DeviceIdAndCompletionCodes) {
  // Device 0x20 revision 1, firmware 2.15, IPMI 2.0, support 0x07,
  // manufacturer 0x00C0DE and product 0x0501 low bytes first, no aux.
  const uint8_t data[] = {0x20, 0x01, 0x02, 0x15, 0x02, 0x07, 0xDE, 0xC0, 0x00, 0x01, 0x05};
  IpmiDeviceId id;
  ASSERT_EQ(IpmiDecodeDeviceId(data, sizeof data, &id), EFI_SUCCESS);
  EXPECT_EQ(id.ManufacturerId, 0xC0DEu);
  EXPECT_EQ(id.ProductId, 0x0501);
  EXPECT_EQ(id.IpmiMajor, 2);
  EXPECT_EQ(id.IpmiMinor, 0);
  EXPECT_TRUE(id.FirmwareAvailable);
  EXPECT_FALSE(id.HasAuxRevision);
  EXPECT_EQ(IpmiDecodeDeviceId(data, 10, &id), EFI_BAD_BUFFER_SIZE);
  EXPECT_STREQ(IpmiCompletionText(0xC1), "invalid command");
  EXPECT_STREQ(IpmiCompletionText(0xFF), "unspecified error");
  EXPECT_EQ(IpmiCompletionText(0x80), nullptr);  // command-specific
}

}  // namespace
