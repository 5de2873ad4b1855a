// The DDR5 SPD hub model on the wire: its register map, the page pointer
// that maps the NVM into the upper half, block write protection, the
// temperature register form with JEDEC's example values, the latched limit
// status, and the built-in module images' CRC.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Sim/Smbus/SmbusBus.h"
#include "Sim/Smbus/Spd5Hub.h"
#include "Sim/Smbus/Spd5Images.h"

namespace {

using Hub = sim::Spd5Hub;

// An NVM whose every byte tells where it is: byte n holds n's page in the
// high three bits and its offset in the page's low five.
std::vector<uint8_t> NumberedNvm() {
  std::vector<uint8_t> nvm(1024);
  for (size_t i = 0; i < nvm.size(); ++i) nvm[i] = static_cast<uint8_t>(((i / 128) << 5) | (i % 32));
  return nvm;
}

class Spd5HubTest : public ::testing::Test {
 protected:
  Spd5HubTest() : hub_(0x51, NumberedNvm()) { bus_.Attach(&hub_); }

  // Reads `count` bytes from `offset`, as an I2C-style read does.
  std::vector<uint8_t> Read(uint8_t offset, size_t count) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(bus_.Start(0xA2));
    EXPECT_TRUE(bus_.Write(offset));
    EXPECT_TRUE(bus_.RepeatedStart(0xA3));
    for (size_t i = 0; i < count; ++i) bytes.push_back(bus_.Read(i + 1 < count));
    bus_.Stop();
    return bytes;
  }
  // Writes bytes from `offset`; returns each byte's acknowledge.
  std::vector<bool> Write(uint8_t offset, const std::vector<uint8_t> &bytes) {
    std::vector<bool> acks;
    EXPECT_TRUE(bus_.Start(0xA2));
    EXPECT_TRUE(bus_.Write(offset));
    for (uint8_t byte : bytes) acks.push_back(bus_.Write(byte));
    bus_.Stop();
    return acks;
  }
  uint16_t Word(uint8_t offset) {
    const std::vector<uint8_t> bytes = Read(offset, 2);
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  }

  sim::SmbusBus bus_;
  Hub hub_;
};

TEST_F(Spd5HubTest, RegistersIdentifyTheHubAndOnlyItsAddressAnswers) {
  // MR0-MR5: device type 5118, revision, JEP106 vendor, capability (hub and
  // thermal sensor).
  EXPECT_EQ(Read(0x00, 6), (std::vector<uint8_t>{0x51, 0x18, 0x10, 0x80, 0xB3, 0x03}));
  EXPECT_FALSE(bus_.Start(0xA0));  // 0x50: another DIMM's hub
  bus_.Stop();

  // Read-only registers keep their values; reserved ones read 0.
  EXPECT_EQ(Write(0x00, {0x00, 0x00}), (std::vector<bool>{true, true}));
  EXPECT_EQ(Read(0x00, 2), (std::vector<uint8_t>{0x51, 0x18}));
  Write(0x40, {0x5A});
  EXPECT_EQ(Read(0x40, 1), (std::vector<uint8_t>{0x00}));
}

TEST_F(Spd5HubTest, PagePointerSelectsTheNvmPageSeenInTheUpperHalf) {
  for (uint8_t page = 0; page < 8; ++page) {
    SCOPED_TRACE(testing::Message() << "page " << int(page));
    Write(Hub::Register::LegacyConfig, {page});
    EXPECT_EQ(hub_.Page(), page);
    // Offset 0x80 + n is NVM byte page * 128 + n.
    EXPECT_EQ(Read(0x80, 2), (std::vector<uint8_t>{uint8_t(page << 5), uint8_t((page << 5) | 1)}));
    EXPECT_EQ(Read(0xE1, 1), (std::vector<uint8_t>{uint8_t((page << 5) | 1)}));  // byte 97: 97 % 32 = 1
  }
  // A sequential read stays in its page: after 0xFF comes 0x80 again.
  Write(Hub::Register::LegacyConfig, {5});
  EXPECT_EQ(Read(0xFF, 2), (std::vector<uint8_t>{0xBF, 0xA0}));
  // ... and the registers wrap within themselves.
  EXPECT_EQ(Read(0x7F, 2), (std::vector<uint8_t>{0x00, 0x51}));
  // Only the page bits are kept; the two-byte addressing mode is not offered.
  Write(Hub::Register::LegacyConfig, {0xFA});
  EXPECT_EQ(Read(Hub::Register::LegacyConfig, 1), (std::vector<uint8_t>{0x02}));
}

TEST_F(Spd5HubTest, WritesToAProtectedBlockAreRefused) {
  // MR12 bit 1 protects block 1 (NVM bytes 64-127), MR13 bit 0 block 8
  // (512-575).
  Write(Hub::Register::ProtectLow, {0x02, 0x01});
  EXPECT_EQ(Read(Hub::Register::ProtectLow, 2), (std::vector<uint8_t>{0x02, 0x01}));

  Write(Hub::Register::LegacyConfig, {0});
  // Bytes 62 and 63 (block 0) are stored; byte 64 is refused, and so is the
  // rest of the write.
  EXPECT_EQ(Write(0x80 + 62, {0x11, 0x22, 0x33, 0x44}), (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(hub_.Nvm()[62], 0x11);
  EXPECT_EQ(hub_.Nvm()[63], 0x22);
  EXPECT_EQ(hub_.Nvm()[64], NumberedNvm()[64]);
  EXPECT_EQ(hub_.Nvm()[65], NumberedNvm()[65]);

  struct Case {
    uint8_t page;
    uint8_t offset;
    bool stored;
  };
  const Case cases[] = {
      {4, 0x80, false},  // byte 512: block 8
      {4, 0xBF, false},  // byte 575: block 8
      {4, 0xC0, true},   // byte 576: block 9
      {3, 0xFF, true},   // byte 511: block 7
      {0, 0xC0, false},  // byte 64: block 1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << int(c.page) << " offset " << int(c.offset));
    Write(Hub::Register::LegacyConfig, {c.page});
    const size_t at = c.page * 128u + (c.offset - 0x80u);
    EXPECT_EQ(Write(c.offset, {0xEE}), (std::vector<bool>{c.stored}));
    EXPECT_EQ(hub_.Nvm()[at], c.stored ? 0xEE : NumberedNvm()[at]);
  }

  // Cleared protection lets the block be written again.
  Write(Hub::Register::ProtectLow, {0x00, 0x00});
  Write(Hub::Register::LegacyConfig, {4});
  EXPECT_EQ(Write(0x80, {0xEE}), (std::vector<bool>{true}));
}

TEST_F(Spd5HubTest, PowerOnProtectionComesFromTheConfiguration) {
  Hub hub(0x52, {}, {.protectedBlocks = 0x00FF});
  sim::SmbusBus bus;
  bus.Attach(&hub);
  ASSERT_TRUE(bus.Start(0xA4));
  bus.Write(Hub::Register::ProtectLow);
  bus.RepeatedStart(0xA5);
  EXPECT_EQ(bus.Read(true), 0xFF);
  EXPECT_EQ(bus.Read(false), 0x00);
  bus.Stop();
  ASSERT_TRUE(bus.Start(0xA4));
  bus.Write(0x80);
  EXPECT_FALSE(bus.Write(0x00));  // page 0 is block 0 and 1
  bus.Stop();
  EXPECT_EQ(hub.Nvm()[0], 0xFF);  // an NVM not given is erased
}

TEST(Spd5HubTemperature, RegisterFormMatchesJedecExamples) {
  // The thermal sensor's two's complement form in sixteenths of a degree,
  // with the values JEDEC's thermal sensor documents list.
  struct Case {
    int32_t sixteenths;
    uint16_t word;
  };
  const Case cases[] = {
      {125 * 16, 0x07D0},
      {25 * 16, 0x0190},
      {4, 0x0004},
      {0, 0x0000},
      {-4, 0x1FFC},
      {-25 * 16, 0x1E70},
      {-55 * 16, 0x1C90},
      // Below the 0.25 degC step the reading rounds down, also below zero.
      {25 * 16 + 3, 0x0190},
      {-1, 0x1FFC},
      // Out of the range the form holds: its ends.
      {300 * 16, 0x0FFC},
      {-300 * 16, 0x1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "sixteenths " << c.sixteenths);
    EXPECT_EQ(Hub::EncodeTemperature(c.sixteenths), c.word);
    sim::SmbusBus bus;
    Hub hub(0x50, {});
    bus.Attach(&hub);
    hub.SetTemperatureSixteenths(c.sixteenths);
    ASSERT_TRUE(bus.Start(0xA0));
    bus.Write(Hub::Register::Temperature);
    bus.RepeatedStart(0xA1);
    const uint8_t low = bus.Read(true);
    const uint8_t high = bus.Read(false);
    bus.Stop();
    EXPECT_EQ(low, c.word & 0xFF);  // MR49
    EXPECT_EQ(high, c.word >> 8);   // MR50
  }
  EXPECT_EQ(Hub::DecodeTemperature(0x1E70), -25 * 16);
  EXPECT_EQ(Hub::DecodeTemperature(0x0194), 25 * 16 + 4);
}

TEST_F(Spd5HubTest, LimitsLatchTheStatusUntilClearedAndTheConditionIsGone) {
  // Power-on limits: high 55, low 0, critical high 85, critical low 0 degC.
  EXPECT_EQ(Word(Hub::Register::HighLimit), 0x0370);
  EXPECT_EQ(Word(Hub::Register::LowLimit), 0x0000);
  EXPECT_EQ(Word(Hub::Register::CriticalHighLimit), 0x0550);
  EXPECT_EQ(Word(Hub::Register::CriticalLowLimit), 0x0000);
  EXPECT_EQ(Read(Hub::Register::TempStatus, 1)[0], 0x00);

  hub_.SetTemperatureCelsius(90.0);
  EXPECT_EQ(Read(Hub::Register::TempStatus, 1)[0], Hub::TempStatus::AboveHigh | Hub::TempStatus::AboveCriticalHigh);
  hub_.SetTemperatureCelsius(60.0);
  // Latched: the critical-high bit stays though the reading fell below it.
  EXPECT_EQ(Read(Hub::Register::TempStatus, 1)[0], Hub::TempStatus::AboveHigh | Hub::TempStatus::AboveCriticalHigh);
  // Clearing both: the high limit is still passed, so that bit comes back.
  Write(Hub::Register::ClearTempStatus, {0x05});
  EXPECT_EQ(Read(Hub::Register::TempStatus, 1)[0], Hub::TempStatus::AboveHigh);
  EXPECT_EQ(Read(Hub::Register::ClearTempStatus, 1)[0], 0x00);  // a command, not state

  hub_.SetTemperatureCelsius(-10.0);
  Write(Hub::Register::ClearTempStatus, {0x0F});
  EXPECT_EQ(Read(Hub::Register::TempStatus, 1)[0], Hub::TempStatus::BelowLow | Hub::TempStatus::BelowCriticalLow);

  // A limit written by the host: 30.25 degC, with the bits the form does not
  // have dropped.
  hub_.SetTemperatureCelsius(31.0);
  Write(Hub::Register::ClearTempStatus, {0x0F});
  Write(Hub::Register::HighLimit, {0xE7, 0xE1});
  EXPECT_EQ(Word(Hub::Register::HighLimit), 0x01E4);
  EXPECT_EQ(Read(Hub::Register::TempStatus, 1)[0], Hub::TempStatus::AboveHigh);
}

TEST_F(Spd5HubTest, DisabledSensorKeepsItsLastReading) {
  hub_.SetTemperatureCelsius(40.0);
  Write(Hub::Register::SensorConfig, {0x01});
  hub_.SetTemperatureCelsius(70.0);
  EXPECT_EQ(Word(Hub::Register::Temperature), 40 * 16);
  Write(Hub::Register::SensorConfig, {0x00});
  EXPECT_EQ(Word(Hub::Register::Temperature), 70 * 16);
  hub_.SetTemperatureCelsius(std::nan(""));
  EXPECT_EQ(Word(Hub::Register::Temperature), 70 * 16);
  hub_.SetTemperatureCelsius(1e300);  // far out of range: the form's top
  EXPECT_EQ(Word(Hub::Register::Temperature), 0x0FFC);
}

TEST(Spd5Images, CrcIsTheSpdCrcOfBytes0To509) {
  // The published check value of this CRC (CRC-16 with polynomial 0x1021,
  // initial value 0, not reflected).
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(sim::Spd5Crc16(check, sizeof check), 0x31C3);
  for (const std::vector<uint8_t> &image : {sim::Ddr5RdimmImage(), sim::Ddr5UdimmImage()}) {
    ASSERT_EQ(image.size(), 1024u);
    EXPECT_EQ(image[0], 0x30);  // 1024 bytes
    EXPECT_EQ(image[2], 0x12);  // DDR5 SDRAM
    const uint16_t crc = sim::Spd5Crc16(image.data(), 510);
    EXPECT_EQ(image[510], crc & 0xFF);
    EXPECT_EQ(image[511], crc >> 8);
  }
  EXPECT_EQ(sim::Ddr5RdimmImage()[3], 0x01);  // RDIMM
  EXPECT_EQ(sim::Ddr5UdimmImage()[3], 0x02);  // UDIMM
}

}  // namespace
