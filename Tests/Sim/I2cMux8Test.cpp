// The 8-channel I2C switch: its control register, a segment that answers
// only while its channel is connected (seen on the wire trace), the change at
// the stop, several channels as one wired-AND bus, a clock held behind an
// open channel, and a read through the driver.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Sim/Smbus/Eeprom.h"
#include "Sim/Smbus/I2cMux8.h"
#include "Sim/Smbus/ScriptedDevice.h"
#include "Sim/Smbus/SmbusBus.h"
#include "Support/BoardFixture.h"

namespace {

void WriteControl(sim::SmbusBus &bus, uint8_t address7, std::vector<uint8_t> bytes) {
  ASSERT_TRUE(bus.Start(static_cast<uint8_t>(address7 << 1)));
  for (uint8_t byte : bytes) EXPECT_TRUE(bus.Write(byte));
  bus.Stop();
}

uint8_t ReadControl(sim::SmbusBus &bus, uint8_t address7) {
  EXPECT_TRUE(bus.Start(static_cast<uint8_t>((address7 << 1) | 1)));
  const uint8_t value = bus.Read(false);
  bus.Stop();
  return value;
}

// A byte read from an EEPROM-style device: S addr W offset Sr addr R data N P.
bool ReadByteAt(sim::SmbusBus &bus, uint8_t address7, uint8_t offset, uint8_t *value) {
  const bool ack = bus.Start(static_cast<uint8_t>(address7 << 1));
  if (ack) {
    bus.Write(offset);
    bus.RepeatedStart(static_cast<uint8_t>((address7 << 1) | 1));
    *value = bus.Read(false);
  }
  bus.Stop();
  return ack;
}

TEST(I2cMux8Test, ControlRegisterReadsBackAndTheLastByteCounts) {
  sim::SmbusBus bus;
  sim::I2cMux8 mux(0x74);
  bus.Attach(&mux);
  EXPECT_EQ(ReadControl(bus, 0x74), 0x00);  // power-on: every channel open
  WriteControl(bus, 0x74, {0xA5});
  EXPECT_EQ(ReadControl(bus, 0x74), 0xA5);
  WriteControl(bus, 0x74, {0x01, 0x02, 0x04});
  EXPECT_EQ(ReadControl(bus, 0x74), 0x04);
  EXPECT_EQ(mux.Connected(), 0x04);
  EXPECT_FALSE(bus.Start(0xE0));  // 0x70: not this switch
  bus.Stop();
  mux.Reset();
  EXPECT_EQ(ReadControl(bus, 0x74), 0x00);
}

TEST(I2cMux8Test, SegmentAnswersOnlyWhileItsChannelIsConnected) {
  sim::SmbusBus bus;
  sim::I2cMux8 mux(0x70);
  sim::Eeprom behind(0x50, 256, {0x5A});
  mux.AttachDownstream(3, &behind);
  bus.Attach(&mux);

  uint8_t value = 0;
  EXPECT_FALSE(ReadByteAt(bus, 0x50, 0, &value));  // channel 3 open
  WriteControl(bus, 0x70, {0x08});
  ASSERT_TRUE(ReadByteAt(bus, 0x50, 0, &value));
  EXPECT_EQ(value, 0x5A);
  WriteControl(bus, 0x70, {0x04});  // another channel only
  EXPECT_FALSE(ReadByteAt(bus, 0x50, 0, &value));
  EXPECT_EQ(bus.TraceText(),
            "S A0 W N P\n"
            "S E0 W A 08 A P\n"
            "S A0 W A 00 A Sr A1 R A 5A N P\n"
            "S E0 W A 04 A P\n"
            "S A0 W N P");
  // The device behind saw nothing while disconnected: one offset write only.
  EXPECT_EQ(behind.Offset(), 1u);
}

TEST(I2cMux8Test, ConnectionChangesAtTheStopThatEndsTheWrite) {
  sim::SmbusBus bus;
  sim::I2cMux8 mux(0x70);
  sim::Eeprom behind(0x50, 256);
  mux.AttachDownstream(0, &behind);
  bus.Attach(&mux);
  ASSERT_TRUE(bus.Start(0xE0));
  bus.Write(0x01);
  EXPECT_EQ(mux.Control(), 0x01);
  EXPECT_EQ(mux.Connected(), 0x00);
  EXPECT_FALSE(bus.RepeatedStart(0xA0));  // not yet
  bus.Stop();
  EXPECT_TRUE(bus.Start(0xA0));
  bus.Stop();
}

TEST(I2cMux8Test, ConnectedChannelsAndTheMainBusAreOneWiredAndBus) {
  // Three devices at 0x61: one on the main bus, one behind each of two
  // channels. The lowest value wins bit by bit across the switch; losers drop
  // out until the next start, wherever they sit.
  sim::SmbusBus bus;
  sim::I2cMux8 mux(0x70);
  sim::ScriptedDevice main(0x61);
  sim::ScriptedDevice zero(0x61);
  sim::ScriptedDevice one(0x61);
  main.GetScript().receiveReply = {0x40, 0x00};
  zero.GetScript().receiveReply = {0x20, 0x11};
  one.GetScript().receiveReply = {0x20, 0x10};
  bus.Attach(&main);
  bus.Attach(&mux);
  mux.AttachDownstream(0, &zero);
  mux.AttachDownstream(1, &one);

  auto readTwo = [&bus]() {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(bus.Start(0xC3));
    bytes.push_back(bus.Read(true));
    bytes.push_back(bus.Read(false));
    bus.Stop();
    return bytes;
  };
  // Only the main-bus device: its bytes.
  EXPECT_EQ(readTwo(), (std::vector<uint8_t>{0x40, 0x00}));
  // Channel 0 too: 0x20 beats 0x40, and the main device's 0x00 is gone.
  WriteControl(bus, 0x70, {0x01});
  EXPECT_EQ(readTwo(), (std::vector<uint8_t>{0x20, 0x11}));
  // Both channels: they tie at 0x20, then 0x10 beats 0x11.
  WriteControl(bus, 0x70, {0x03});
  EXPECT_EQ(readTwo(), (std::vector<uint8_t>{0x20, 0x10}));
  // The switch's own address still reaches its register.
  EXPECT_EQ(ReadControl(bus, 0x70), 0x03);
}

TEST(I2cMux8Test, HeldClockStallsTheBusOnlyWhileItsChannelIsConnected) {
  sim::SmbusBus bus;
  sim::I2cMux8 mux(0x70);
  sim::ScriptedDevice stuck(0x30);
  stuck.GetScript().stallAtByte = 1;
  mux.AttachDownstream(7, &stuck);
  bus.Attach(&mux);
  // Open channel: the address is refused and the bus goes on.
  EXPECT_FALSE(bus.Start(0x60));
  bus.Stop();
  EXPECT_FALSE(bus.Stalled());
  WriteControl(bus, 0x70, {0x80});
  ASSERT_TRUE(bus.Start(0x60));
  bus.Write(0x00);
  EXPECT_TRUE(bus.Stalled());
  stuck.ReleaseClock();
  EXPECT_TRUE(bus.Start(0xE1));  // the clock is free again
  EXPECT_EQ(bus.Read(false), 0x80);
  bus.Stop();
}

class I2cMux8BoardTest : public test::BoardFixture {
 protected:
  I2cMux8BoardTest() {
    description.reserved = std::vector<uint8_t>{};  // a policy that keeps no address
    description.devices.clear();
  }
};

TEST_F(I2cMux8BoardTest, DriverReadsThroughTheSwitch) {
  Build();
  sim::I2cMux8 mux(0x71);
  sim::Eeprom behind(0x52, 256, {0x11, 0x22});
  mux.AttachDownstream(5, &behind);
  Board().Controller().Bus().Attach(&mux);
  BootOrFail();

  uint8_t byte = 0;
  UINTN length = 1;
  EXPECT_EQ(Execute(0x52, 1, EfiSmbusReadByte, false, &length, &byte), EFI_DEVICE_ERROR);
  byte = 0x20;
  length = 1;
  ASSERT_EQ(Execute(0x71, 0, EfiSmbusSendByte, false, &length, &byte), EFI_SUCCESS);
  length = 1;
  ASSERT_EQ(Execute(0x71, 0, EfiSmbusReceiveByte, false, &length, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 0x20);
  length = 1;
  ASSERT_EQ(Execute(0x52, 1, EfiSmbusReadByte, false, &length, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 0x22);
  Board().Controller().Bus().Detach(&mux);
}

}  // namespace
