// The NVMe basic management command model: the status and identification
// blocks as SMBus block reads return them, their PEC, the composite
// temperature's codes, the inverted SMART warnings, the arbitration flag,
// and a block read with PEC through the driver.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Sim/Smbus/NvmeMiBasic.h"
#include "Sim/Smbus/SmbusBus.h"
#include "Support/BoardFixture.h"
#include "Support/ReferenceCrc8.h"

namespace {

using Drive = sim::NvmeMiBasic;
using test::ReferenceCrc8;

// A block read on the bare bus: S D4 W cmd Sr D5 R, the count, the bytes it
// announces and one more (the PEC); returns everything read, count first.
std::vector<uint8_t> BlockRead(sim::SmbusBus &bus, uint8_t command, uint8_t address7 = 0x6A) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(bus.Start(static_cast<uint8_t>(address7 << 1)));
  EXPECT_TRUE(bus.Write(command));
  EXPECT_TRUE(bus.RepeatedStart(static_cast<uint8_t>((address7 << 1) | 1)));
  const uint8_t count = bus.Read(true);
  bytes.push_back(count);
  for (uint8_t i = 0; i < count; ++i) bytes.push_back(bus.Read(true));
  bytes.push_back(bus.Read(false, true));
  bus.Stop();
  return bytes;
}

// The PEC the SMBus defines for that block read.
uint8_t ExpectedPec(uint8_t command, const std::vector<uint8_t> &block, uint8_t address7 = 0x6A) {
  std::vector<uint8_t> wire = {static_cast<uint8_t>(address7 << 1), command, static_cast<uint8_t>((address7 << 1) | 1)};
  wire.insert(wire.end(), block.begin(), block.end() - 1);
  return ReferenceCrc8(wire);
}

void SendByte(sim::SmbusBus &bus, uint8_t value) {
  EXPECT_TRUE(bus.Start(0xD4));
  bus.Write(value);
  bus.Stop();
}

TEST(NvmeMiBasicTest, StatusBlockLayoutPecAndArbitrationFlag) {
  sim::SmbusBus bus;
  Drive drive;
  bus.Attach(&drive);

  // Power-on: length 6, functional and ready (reserved bits 1), no warning
  // (all ones), 35 degC, 3 % used, two reserved bytes; the arbitration bit is
  // clear until a read has run to its stop.
  std::vector<uint8_t> block = BlockRead(bus, 0);
  ASSERT_EQ(block.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.end() - 1),
            (std::vector<uint8_t>{0x06, 0x3F, 0xFF, 0x23, 0x03, 0x00, 0x00}));
  EXPECT_EQ(block.back(), ExpectedPec(0, block));
  // That read completed uncontested: bit 7 is now set.
  block = BlockRead(bus, 0);
  EXPECT_EQ(block[1], 0xBF);
  EXPECT_EQ(block.back(), ExpectedPec(0, block));
  // Send Byte 0xFF clears it.
  SendByte(bus, 0xFF);
  EXPECT_EQ(BlockRead(bus, 0)[1], 0x3F);
  // Another send byte leaves it.
  SendByte(bus, 0x00);
  EXPECT_EQ(BlockRead(bus, 0)[1], 0xBF);

  // The state a board or script sets.
  drive.SetDriveNotReady(true);
  drive.SetWarnings(Drive::Warning::Temperature | Drive::Warning::ReadOnly);
  drive.SetPercentageUsed(400);
  drive.SetTemperatureCelsius(-5);
  block = BlockRead(bus, 0);
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.end() - 1),
            (std::vector<uint8_t>{0x06, 0xFF, 0xF5, 0xFB, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(block.back(), ExpectedPec(0, block));
  drive.SetDriveNotReady(false);
  drive.SetDriveFunctional(false);
  EXPECT_EQ(BlockRead(bus, 0)[1], 0x9F);

  // The structure is read-only: bytes after the command code are refused.
  ASSERT_TRUE(bus.Start(0xD4));
  EXPECT_TRUE(bus.Write(0x04));
  EXPECT_FALSE(bus.Write(0x00));
  bus.Stop();
}

TEST(NvmeMiBasicTest, CompositeTemperatureCodes) {
  struct Case {
    int celsius;
    uint8_t code;
  };
  const Case cases[] = {
      {0, 0x00},  {25, 0x19},  {126, 0x7E}, {127, 0x7F}, {200, 0x7F},  // 127 degC or more
      {-1, 0xFF}, {-59, 0xC5}, {-60, 0xC4}, {-90, 0xC4},               // -60 degC or less
  };
  sim::SmbusBus bus;
  Drive drive;
  bus.Attach(&drive);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.celsius << " degC");
    EXPECT_EQ(Drive::EncodeTemperature(c.celsius), c.code);
    drive.SetTemperatureCelsius(c.celsius);
    EXPECT_EQ(BlockRead(bus, 0)[3], c.code);
  }
  drive.SetTemperatureNoData();
  EXPECT_EQ(BlockRead(bus, 0)[3], 0x80);
  drive.SetTemperatureSensorFailure();
  EXPECT_EQ(BlockRead(bus, 0)[3], 0x81);
}

TEST(NvmeMiBasicTest, IdentificationBlockAndWholeStructureRead) {
  sim::SmbusBus bus;
  Drive drive({.address7 = 0x6A, .vendorId = 0x144D, .serialNumber = "S4EWNX0R123456"});
  bus.Attach(&drive);
  const std::vector<uint8_t> block = BlockRead(bus, 8);
  ASSERT_EQ(block.size(), 24u);
  EXPECT_EQ(block[0], 22);    // length
  EXPECT_EQ(block[1], 0x14);  // vendor ID, most significant byte first
  EXPECT_EQ(block[2], 0x4D);
  EXPECT_EQ(std::string(block.begin() + 3, block.begin() + 23), "S4EWNX0R123456      ");
  EXPECT_EQ(block.back(), ExpectedPec(8, block));

  // An I2C-style read from offset 0 runs through both blocks; the PEC bytes
  // stored at 7 and 31 are those of the block reads.
  ASSERT_TRUE(bus.Start(0xD4));
  bus.Write(0x00);
  bus.RepeatedStart(0xD5);
  std::vector<uint8_t> all;
  for (int i = 0; i < 34; ++i) all.push_back(bus.Read(i < 33));
  bus.Stop();
  EXPECT_EQ(all[7], ExpectedPec(0, std::vector<uint8_t>(all.begin(), all.begin() + 8)));
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + 8, all.begin() + 32), block);
  EXPECT_EQ(all[32], 0xFF);  // vendor specific
  // A serial number longer than 20 characters is cut.
  Drive longSerial({.serialNumber = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"});
  sim::SmbusBus other;
  other.Attach(&longSerial);
  const std::vector<uint8_t> cut = BlockRead(other, 8);
  EXPECT_EQ(std::string(cut.begin() + 3, cut.begin() + 23), "ABCDEFGHIJKLMNOPQRST");
}

TEST(NvmeMiBasicTest, OnlyTheDriveThatWinsArbitrationSetsTheFlag) {
  // Two drives at one address (no mux between them): the lower serial number
  // wins the read of the identification block, the other drops out.
  sim::SmbusBus bus;
  Drive first({.serialNumber = "B0000000000000000001"});
  Drive second({.serialNumber = "A0000000000000000002"});
  bus.Attach(&first);
  bus.Attach(&second);
  SendByte(bus, 0xFF);
  const std::vector<uint8_t> block = BlockRead(bus, 8);
  EXPECT_EQ(std::string(block.begin() + 3, block.begin() + 23), "A0000000000000000002");

  sim::SmbusBus alone;
  alone.Attach(&first);
  EXPECT_EQ(BlockRead(alone, 0)[1] & 0x80, 0x00);  // lost: flag clear
  alone.Detach(&first);
  alone.Attach(&second);
  SendByte(alone, 0x00);  // not 0xFF: leaves the flag
  EXPECT_EQ(BlockRead(alone, 0)[1] & 0x80, 0x80);
}

class NvmeMiBasicBoardTest : public test::BoardFixture {
 protected:
  NvmeMiBasicBoardTest() {
    description.reserved = std::vector<uint8_t>{};  // a policy that keeps no address
    description.devices.clear();
  }
};

TEST_F(NvmeMiBasicBoardTest, BlockReadWithPecThroughTheDriver) {
  Build();
  Drive drive;
  drive.SetTemperatureCelsius(41);
  Board().Controller().Bus().Attach(&drive);
  BootOrFail();

  uint8_t buffer[32] = {};
  UINTN length = sizeof buffer;
  ASSERT_EQ(Execute(0x6A, 0, EfiSmbusReadBlock, true, &length, buffer), EFI_SUCCESS);
  ASSERT_EQ(length, 6u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), (std::vector<uint8_t>{0x3F, 0xFF, 41, 0x03, 0x00, 0x00}));

  length = sizeof buffer;
  ASSERT_EQ(Execute(0x6A, 8, EfiSmbusReadBlock, true, &length, buffer), EFI_SUCCESS);
  ASSERT_EQ(length, 22u);
  EXPECT_EQ(buffer[0], 0x1B);
  EXPECT_EQ(buffer[1], 0x36);
  EXPECT_EQ(std::string(buffer + 2, buffer + 22), "SIMNVME0000000000001");
  Board().Controller().Bus().Detach(&drive);
}

}  // namespace
