// The NVMe basic management decoder: the composite temperature's codes, the
// status flags and inverted SMART warnings spelled out, the identification
// block, and short or missing input; and the decoder on the drive model's
// blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Sim/Smbus/NvmeMiBasic.h"
#include "Sim/Smbus/SmbusBus.h"
#include "Tools/Smbus/Decode/NvmeBasic.h"

namespace {

// Codes 0x00 to 0x7E are plain degrees and 0xC5 to 0xFF are negative ones in two's complement, so
// 0xC5 is 197 - 256 = -59. 0x7F and 0xC4 are limits rather than readings, and only the kind tells
// them from exact values. 0x82 and 0xC3 are the two ends of the reserved range.
TEST(NvmeBasicDecode, CompositeTemperatureCodes) {
  struct Case {
    uint8_t code;
    NvmeTemperatureKind kind;
    int32_t celsius;
  };
  const Case cases[] = {
      {0x00, NvmeTemperatureKind::Celsius, 0},         {0x25, NvmeTemperatureKind::Celsius, 37},
      {0x7E, NvmeTemperatureKind::Celsius, 126},       {0x7F, NvmeTemperatureKind::AtLeast127, 127},
      {0x80, NvmeTemperatureKind::NoData, 0},          {0x81, NvmeTemperatureKind::SensorFailure, 0},
      {0x82, NvmeTemperatureKind::Reserved, 0},        {0xC3, NvmeTemperatureKind::Reserved, 0},
      {0xC4, NvmeTemperatureKind::AtMostMinus60, -60}, {0xC5, NvmeTemperatureKind::Celsius, -59},
      {0xFF, NvmeTemperatureKind::Celsius, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << std::hex << int(c.code));
    NvmeTemperatureKind kind;
    // 99 is no row's answer, so a decoder that leaves the output unwritten for the kinds without a
    // reading fails; those must store 0.
    INT32 celsius = 99;
    NvmeBasicDecodeTemperature(c.code, &kind, &celsius);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(celsius, c.celsius);
  }
}

TEST(NvmeBasicDecode, StatusFlagsAndWarningsSpelledOut) {
  // Ready, functional, uncontested read, no warning: nothing to spell out.
  const uint8_t healthy[] = {0xBF, 0xFF, 0x23, 0x05, 0x00, 0x00};
  NvmeBasicStatus status;
  // The bytes are flags, warnings, temperature and wear, in that order. In 0xBF bit 7 is set
  // (arbitration complete), bit 6 clear (ready) and bit 5 set (functional); 0x23 is 35 degrees.
  ASSERT_EQ(NvmeBasicDecodeStatus(healthy, sizeof healthy, &status), EFI_SUCCESS);
  EXPECT_TRUE(status.ArbitrationComplete);
  EXPECT_FALSE(status.DriveNotReady);
  EXPECT_TRUE(status.DriveFunctional);
  EXPECT_EQ(status.Warnings, 0);
  EXPECT_EQ(status.Celsius, 35);
  EXPECT_EQ(status.PercentageUsed, 5);
  // A null list with capacity 0 is a valid way to ask for the count alone.
  EXPECT_EQ(NvmeBasicConditions(&status, nullptr, 0), 0u);

  // Not ready, not functional, every warning bit cleared (0 means it holds).
  const uint8_t failing[] = {0x5F, 0xE0, 0x81, 0xFF};
  // Four bytes are enough. 0x5F turns bits 7, 6 and 5 of the healthy flags around, and 0xE0 clears
  // warning bits 4:0, which all five warnings read as raised. The wear byte 0xFF comes through as
  // 255, not clamped to 100.
  ASSERT_EQ(NvmeBasicDecodeStatus(failing, sizeof failing, &status), EFI_SUCCESS);
  EXPECT_EQ(status.Warnings, NVME_BASIC_WARNING_ALL);
  EXPECT_EQ(status.TemperatureKind, NvmeTemperatureKind::SensorFailure);
  EXPECT_EQ(status.PercentageUsed, 255);
  const CHAR8 *names[8] = {};
  // Two drive flags come first, then the five warnings from bit 0 upwards. The unfinished
  // arbitration in 0x5F is not counted as a condition.
  ASSERT_EQ(NvmeBasicConditions(&status, names, 8), 7u);
  const std::vector<std::string> expected = {
      "drive not ready",      "drive not functional", "spare below threshold",        "temperature out of range",
      "reliability degraded", "media read-only",      "volatile memory backup failed"};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_STREQ(names[i], expected[i].c_str());
  // A short list gets what fits, and the count of all.
  const CHAR8 *two[2] = {};
  EXPECT_EQ(NvmeBasicConditions(&status, two, 2), 7u);
  EXPECT_STREQ(two[1], "drive not functional");

  // One warning: the reserved bits 7:5 set as they should be.
  const uint8_t oneWarning[] = {0xBF, 0xFB, 0x30, 0x10};
  // 0xFB has only bit 2 clear, so inverting it gives 0x04. The reserved ones invert to zero and
  // must not show up as warnings.
  ASSERT_EQ(NvmeBasicDecodeStatus(oneWarning, sizeof oneWarning, &status), EFI_SUCCESS);
  EXPECT_EQ(status.Warnings, NVME_BASIC_WARNING_RELIABILITY);
}

TEST(NvmeBasicDecode, IdentityAndBadInput) {
  std::vector<uint8_t> block = {0x14, 0x4D};
  // Two vendor bytes and a serial number padded with spaces to 20 characters make the 22-byte
  // block.
  for (char c : std::string("S4EWNX0R123456      ")) block.push_back(static_cast<uint8_t>(c));
  NvmeBasicIdentity identity;
  ASSERT_EQ(NvmeBasicDecodeIdentity(block.data(), block.size(), &identity), EFI_SUCCESS);
  // The vendor ID is sent high byte first: 0x14, 0x4D reads as 0x144D. The six padding spaces are
  // dropped from the serial number.
  EXPECT_EQ(identity.VendorId, 0x144D);
  EXPECT_STREQ(identity.SerialNumber, "S4EWNX0R123456");
  // Index 3 is the second serial character. An unprintable byte becomes a question mark, so the
  // characters after it keep their positions.
  block[3] = 0x07;
  ASSERT_EQ(NvmeBasicDecodeIdentity(block.data(), block.size(), &identity), EFI_SUCCESS);
  EXPECT_STREQ(identity.SerialNumber, "S?EWNX0R123456");

  NvmeBasicStatus status;
  // One byte short of 22 is refused, as is one short of the status decoder's 4. Null pointers give
  // a different error even when the size is good.
  EXPECT_EQ(NvmeBasicDecodeIdentity(block.data(), 21, &identity), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(NvmeBasicDecodeIdentity(nullptr, 22, &identity), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NvmeBasicDecodeStatus(block.data(), 3, &status), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(NvmeBasicDecodeStatus(block.data(), 6, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NvmeBasicConditions(nullptr, nullptr, 0), 0u);
}

TEST(NvmeBasicDecode, DecodesTheDriveModelsBlocks) {
  sim::SmbusBus bus;
  sim::NvmeMiBasic drive;
  drive.SetTemperatureCelsius(-12);
  drive.SetWarnings(sim::NvmeMiBasic::Warning::SpareBelowThreshold);
  bus.Attach(&drive);
  ASSERT_TRUE(bus.Start(0xD4));
  // A block read: command 0 goes out under the write address 0xD4, then a repeated start turns the
  // bus round with the read address 0xD5.
  bus.Write(0);
  bus.RepeatedStart(0xD5);
  const uint8_t count = bus.Read(true);
  std::vector<uint8_t> data;
  // The argument is false only for the last byte, which the host leaves unacknowledged to end the
  // transfer. The count byte is kept out of the data, so index 0 is the flags byte the decoder
  // expects.
  for (uint8_t i = 0; i < count; ++i) data.push_back(bus.Read(i + 1 < count));
  bus.Stop();
  NvmeBasicStatus status;
  ASSERT_EQ(NvmeBasicDecodeStatus(data.data(), data.size(), &status), EFI_SUCCESS);
  EXPECT_EQ(status.Celsius, -12);
  EXPECT_EQ(status.Warnings, NVME_BASIC_WARNING_SPARE);
  EXPECT_TRUE(status.DriveFunctional);
}

}  // namespace
