// The two-byte-offset EEPROM model on the wire: the pointer, page writes
// rolling over within the page of each size, sequential reads wrapping at
// the end of the memory, write protection.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Sim/Smbus/Eeprom16.h"
#include "Sim/Smbus/SmbusBus.h"
#include "Support/WireMaster.h"

namespace {

std::vector<uint8_t> Counting(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  return bytes;
}

TEST(Eeprom16Test, EachSizeRollsOverWithinItsPageAndWrapsAtItsEnd) {
  struct Case {
    size_t size;
    size_t pageSize;
  } cases[] = {{4096, 32}, {8192, 32}, {16384, 64}, {32768, 64}, {65536, 128}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes");
    sim::SmbusBus bus;
    sim::Eeprom16 eeprom({0x54, c.size, 0, Counting(c.size)});
    bus.Attach(&eeprom);
    test::WireMaster master(bus);
    EXPECT_EQ(eeprom.Size(), c.size);
    EXPECT_EQ(eeprom.PageSize(), c.pageSize);
    const std::vector<uint8_t> original = eeprom.Contents();

    // Three bytes from two before the end of the second page: the third
    // goes to that page's first byte, not the next page.
    const size_t at = 2 * c.pageSize - 2;
    ASSERT_TRUE(master.Write(0x54, {static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), 0xA1, 0xA2, 0xA3}).ack);
    EXPECT_EQ(eeprom.Contents()[at], 0xA1);
    EXPECT_EQ(eeprom.Contents()[at + 1], 0xA2);
    EXPECT_EQ(eeprom.Contents()[c.pageSize], 0xA3);
    EXPECT_EQ(eeprom.Contents()[at + 2], original[at + 2]);
    EXPECT_EQ(eeprom.Contents()[c.pageSize + 1], original[c.pageSize + 1]);

    // A sequential read from two before the end wraps to the first byte.
    const size_t end = c.size - 2;
    const std::vector<uint8_t> wrapped = {original[end], original[end + 1], original[0], original[1]};
    EXPECT_EQ(master.Read(0x54, {static_cast<uint8_t>(end >> 8), static_cast<uint8_t>(end)}, 4).data, wrapped);
    // Address bits above the size are ignored: 0xFFFF is the last byte.
    EXPECT_EQ(master.Read(0x54, {0xFF, 0xFF}, 1).data, std::vector<uint8_t>{original[c.size - 1]});
  }
}

TEST(Eeprom16Test, PointerBytesWriteCycleAndProtection) {
  sim::SmbusBus bus;
  sim::Eeprom16 eeprom({0x50, 8192, 0, Counting(8192)});
  bus.Attach(&eeprom);
  test::WireMaster master(bus);
  const std::vector<uint8_t> original = eeprom.Contents();

  // Random read, then a current-address read going on from it.
  EXPECT_EQ(master.Read(0x50, {0x12, 0x34}, 2).data, (std::vector<uint8_t>{original[0x1234], original[0x1235]}));
  EXPECT_EQ(master.Read(0x50, {}, 1).data, std::vector<uint8_t>{original[0x1236]});
  // One pointer byte (an SMBus byte-data read) replaces the high byte only.
  EXPECT_EQ(master.Read(0x50, {0x05}, 1).data, std::vector<uint8_t>{original[0x0537]});

  // More than a page: the counter goes round the page and the last bytes win.
  std::vector<uint8_t> bytes = {0x01, 0x00};
  for (int i = 0; i < 34; ++i) bytes.push_back(static_cast<uint8_t>(0xC0 + i));
  ASSERT_TRUE(master.Write(0x50, bytes).ack);
  EXPECT_EQ(eeprom.Contents()[0x100], 0xE0);
  EXPECT_EQ(eeprom.Contents()[0x101], 0xE1);
  EXPECT_EQ(eeprom.Contents()[0x102], 0xC2);
  EXPECT_EQ(eeprom.Contents()[0x11F], 0xDF);
  EXPECT_EQ(eeprom.Contents()[0x120], original[0x120]);

  // A repeated start drops the bytes before their write cycle.
  ASSERT_TRUE(bus.Start(0xA0));
  for (uint8_t b : {0x02, 0x00, 0x77}) bus.Write(b);
  bus.RepeatedStart(0xA1);
  EXPECT_EQ(bus.Read(false), original[0x201]);
  bus.Stop();
  EXPECT_EQ(eeprom.Contents()[0x200], original[0x200]);

  // Write protect: the pointer is taken, the data refused, nothing written.
  eeprom.SetWriteProtect(true);
  EXPECT_FALSE(master.Write(0x50, {0x03, 0x00, 0x55}).ack);
  EXPECT_EQ(eeprom.Contents()[0x300], original[0x300]);
  EXPECT_EQ(master.Read(0x50, {}, 1).data, std::vector<uint8_t>{original[0x300]});
  eeprom.SetWriteProtect(false);
  EXPECT_TRUE(master.Write(0x50, {0x03, 0x00, 0x55}).ack);
  EXPECT_EQ(eeprom.Contents()[0x300], 0x55);
}

TEST(Eeprom16Test, SizesOutsideTheRangeTakeTheNearestPart) {
  struct Case {
    size_t requested, size;
  } cases[] = {{0, 4096}, {100, 4096}, {5000, 8192}, {65536, 65536}, {1u << 20, 65536}};
  for (const Case &c : cases) {
    sim::Eeprom16 eeprom({0x50, c.requested, 0, {}});
    EXPECT_EQ(eeprom.Size(), c.size) << c.requested;
    EXPECT_EQ(eeprom.Contents().size(), c.size);
  }
  sim::Eeprom16 odd({0x50, 4096, 48, {}});  // not a power of two: the part's own
  EXPECT_EQ(odd.PageSize(), 32u);
  sim::Eeprom16 small({0x50, 4096, 16, {}});
  EXPECT_EQ(small.PageSize(), 16u);
}

}  // namespace
