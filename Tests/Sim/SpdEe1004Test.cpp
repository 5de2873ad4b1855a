// The DDR4 SPD EEPROM model on the wire: the bus-wide page commands and
// their acknowledge rule, reads and writes within a page, and the block
// write protection.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Sim/Smbus/SmbusBus.h"
#include "Sim/Smbus/SpdEe1004.h"
#include "Support/WireMaster.h"

namespace {

// 512 bytes whose value tells where they are: the page in the top bit, the
// offset's low seven bits below it.
std::vector<uint8_t> Marked() {
  std::vector<uint8_t> bytes(512);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(((i >> 8) << 7) | (i & 0x7F));
  return bytes;
}

struct SpdEe1004TwoDimms : testing::Test {
  SpdEe1004TwoDimms() : first({0x50, Marked()}), second({0x51, Marked()}), master(bus) {
    bus.Attach(&first);
    bus.Attach(&second);
  }
  sim::SmbusBus bus;
  sim::SpdEe1004 first;
  sim::SpdEe1004 second;
  test::WireMaster master;
};

TEST_F(SpdEe1004TwoDimms, PageCommandsMoveEveryPartAndThePageReadsBackAsAcknowledge) {
  // Power-up: page 0, and the page read is acknowledged.
  EXPECT_TRUE(master.Read(0x36, {}, 1).ack);
  // Set page 1 (a send byte with a don't-care byte, as drivers do): both parts.
  EXPECT_TRUE(master.Write(0x37, {0x00}).ack);
  EXPECT_EQ(first.Page(), 1);
  EXPECT_EQ(second.Page(), 1);
  EXPECT_FALSE(master.Read(0x36, {}, 1).ack);  // page 1: refused
  EXPECT_FALSE(master.Read(0x37, {}, 1).ack);  // never a read command
  EXPECT_EQ(master.Read(0x50, {0x10}, 1).data, std::vector<uint8_t>{0x90});
  EXPECT_EQ(master.Read(0x51, {0x7F}, 1).data, std::vector<uint8_t>{0xFF});
  // A quick write at 0x36 (an address scan does that) is a set page 0.
  EXPECT_TRUE(master.Write(0x36, {}).ack);
  EXPECT_EQ(second.Page(), 0);
  EXPECT_TRUE(master.Read(0x36, {}, 1).ack);
  EXPECT_EQ(master.Read(0x51, {0x10}, 1).data, std::vector<uint8_t>{0x10});
  EXPECT_EQ(bus.TraceText().substr(0, 30), "S 6D R A FF N P\nS 6E W A 00 A ");
}

TEST_F(SpdEe1004TwoDimms, ReadsRunOnWithinThePage) {
  ASSERT_TRUE(master.Write(0x37, {}).ack);
  // Sequential read across the end of page 1 wraps to its own start.
  const std::vector<uint8_t> wrapped = {0xFE, 0xFF, 0x80, 0x81};
  EXPECT_EQ(master.Read(0x50, {0xFE}, 4).data, wrapped);
  // A receive byte goes on from there.
  EXPECT_EQ(master.Read(0x50, {}, 1).data, std::vector<uint8_t>{0x82});
  EXPECT_EQ(first.Offset(), 3);
  // The other part's counter is its own.
  EXPECT_EQ(master.Read(0x51, {}, 1).data, std::vector<uint8_t>{0x80});
}

TEST_F(SpdEe1004TwoDimms, WritesLandAtTheStopWithinTheirSixteenBytePage) {
  ASSERT_TRUE(master.Write(0x37, {}).ack);
  // 18 bytes from offset 0x1E: the counter rolls over within 0x10-0x1F, so
  // the last two overwrite 0x1E and 0x1F again.
  std::vector<uint8_t> bytes = {0x1E};
  for (uint8_t i = 0; i < 18; ++i) bytes.push_back(static_cast<uint8_t>(0xA0 + i));
  EXPECT_TRUE(master.Write(0x50, bytes).ack);
  const auto &memory = first.Contents();
  EXPECT_EQ(memory[256 + 0x1E], 0xB0);
  EXPECT_EQ(memory[256 + 0x1F], 0xB1);
  EXPECT_EQ(memory[256 + 0x10], 0xA2);
  EXPECT_EQ(memory[256 + 0x1D], 0xAF);
  EXPECT_EQ(memory[256 + 0x20], 0xA0);             // the next write page is untouched
  EXPECT_EQ(second.Contents()[256 + 0x1E], 0x9E);  // and so is the other part

  // A repeated start before the stop drops the bytes: no write cycle.
  ASSERT_TRUE(bus.Start(0xA0));
  bus.Write(0x40);
  bus.Write(0x55);
  bus.RepeatedStart(0xA1);
  EXPECT_EQ(bus.Read(false), 0xC1);  // page 1 offset 0x41: still the old byte
  bus.Stop();
  EXPECT_EQ(memory[256 + 0x40], 0xC0);
}

TEST_F(SpdEe1004TwoDimms, ProtectionNeedsTheHighVoltageAndRefusesWritesIntoItsBlock) {
  // At normal voltage the set and clear commands are refused; the status read works.
  EXPECT_FALSE(master.Write(0x34, {0x00, 0x00}).ack);
  EXPECT_TRUE(master.Read(0x34, {}, 1).ack);  // block 1 unprotected

  first.SetHighVoltage(true);
  EXPECT_TRUE(master.Write(0x34, {0x00, 0x00}).ack);  // block 1 (bytes 128-255)
  EXPECT_EQ(first.ProtectedBlocks(), 0x02);
  EXPECT_EQ(second.ProtectedBlocks(), 0x00);  // without the high voltage it stayed out
  first.SetHighVoltage(false);
  second.SetBlockProtected(1, true);

  struct Status {
    uint8_t address7;
    bool ack;
  } statuses[] = {{0x31, true}, {0x34, false}, {0x35, true}, {0x30, true}, {0x33, false}};
  for (const Status &s : statuses) {
    EXPECT_EQ(master.Read(s.address7, {}, 1).ack, s.ack) << std::hex << int(s.address7);
  }

  // Block 0 takes the write, block 1 refuses its first byte and keeps the rest.
  EXPECT_TRUE(master.Write(0x50, {0x7F, 0x11}).ack);
  EXPECT_FALSE(master.Write(0x50, {0x80, 0x22, 0x33}).ack);
  EXPECT_EQ(first.Contents()[0x7F], 0x11);
  EXPECT_EQ(first.Contents()[0x80], 0x00);
  EXPECT_EQ(first.Contents()[0x81], 0x01);

  first.SetHighVoltage(true);
  EXPECT_TRUE(master.Write(0x33, {0x00, 0x00}).ack);  // clear all
  EXPECT_EQ(first.ProtectedBlocks(), 0x00);
  EXPECT_TRUE(master.Write(0x50, {0x80, 0x22}).ack);
  EXPECT_EQ(first.Contents()[0x80], 0x22);
}

TEST(SpdEe1004Test, NothingAnswersThePageCommandsWithoutAPart) {
  sim::SmbusBus bus;
  test::WireMaster master(bus);
  EXPECT_FALSE(master.Write(0x36, {}).ack);
  sim::SpdEe1004 part({0x52, {0x23, 0x11}});
  bus.Attach(&part);
  EXPECT_TRUE(master.Write(0x36, {}).ack);
  EXPECT_EQ(part.Contents().size(), 512u);
  EXPECT_EQ(part.Contents()[2], 0xFF);  // padded as erased
  EXPECT_FALSE(master.Read(0x53, {}, 1).ack);
}

}  // namespace
