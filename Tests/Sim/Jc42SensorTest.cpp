// The JC-42.4 thermal sensor model on the wire: the temperature format's
// examples, the flag bits against the limits, the identity registers sent
// most significant byte first, and the configuration's event and locks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Sim/Smbus/Jc42Sensor.h"
#include "Sim/Smbus/SmbusBus.h"
#include "Support/WireMaster.h"

namespace {

struct Jc42OnBus : testing::Test {
  explicit Jc42OnBus(sim::Jc42Sensor::Config config = Config()) : sensor(config), master(bus) { bus.Attach(&sensor); }
  static sim::Jc42Sensor::Config Config() {
    sim::Jc42Sensor::Config config;
    config.address7 = 0x18;
    config.capabilities = 0x006F;
    config.manufacturerId = 0x1C85;
    config.deviceIdRevision = 0x2203;
    return config;
  }
  // A register as the wire carries it: MSB first.
  uint16_t Register(uint8_t pointer) {
    const test::WireResult r = master.Read(0x18, {pointer}, 2);
    EXPECT_TRUE(r.ack);
    return r.data.size() == 2 ? static_cast<uint16_t>(r.data[0] << 8 | r.data[1]) : 0xFFFF;
  }
  bool SetRegister(uint8_t pointer, uint16_t value) {
    return master.Write(0x18, {pointer, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}).ack;
  }
  sim::SmbusBus bus;
  sim::Jc42Sensor sensor;
  test::WireMaster master;
};

TEST_F(Jc42OnBus, TemperatureFormatExamples) {
  // The format's examples: two's complement in 13 bits, 0.0625 degC a step.
  struct Case {
    double celsius;
    uint8_t resolution;
    uint16_t raw;
  } cases[] = {
      {125.0, 3, 0x07D0},   {25.0, 3, 0x0190},    {0.0625, 3, 0x0001},   {0.0, 3, 0x0000},
      {-0.0625, 3, 0x1FFF}, {-25.0, 3, 0x1E70},   {-40.0, 3, 0x1D80},    {-55.0, 3, 0x1C90},
      {25.3125, 3, 0x0195}, {25.3125, 2, 0x0194}, {25.3125, 1, 0x0194},  {25.3125, 0, 0x0190},
      {-0.0625, 1, 0x1FFC}, {-0.0625, 0, 0x1FF8}, {255.9375, 3, 0x0FFF},  // the step cut towards minus infinity
  };
  ASSERT_TRUE(SetRegister(sim::Jc42Sensor::kLowLimit, 0x1C00));  // -64 degC: no below-low flag in the way
  ASSERT_TRUE(SetRegister(sim::Jc42Sensor::kHighLimit, 0x0FFC));
  ASSERT_TRUE(SetRegister(sim::Jc42Sensor::kCriticalLimit, 0x0FFC));
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.celsius << " degC, resolution " << int(c.resolution));
    ASSERT_TRUE(SetRegister(sim::Jc42Sensor::kResolution, c.resolution));
    sensor.SetTemperature(c.celsius);
    EXPECT_EQ(Register(sim::Jc42Sensor::kAmbient) & 0x1FFF, c.raw);
  }
}

TEST_F(Jc42OnBus, FlagBitsFollowTheLimits) {
  ASSERT_TRUE(SetRegister(sim::Jc42Sensor::kHighLimit, 0x0500));  // 80 degC
  ASSERT_TRUE(SetRegister(sim::Jc42Sensor::kLowLimit, 0x00A0));   // 10 degC
  // Bits 1:0 of a limit do not exist: 95.1875 degC is kept as 95.
  ASSERT_TRUE(SetRegister(sim::Jc42Sensor::kCriticalLimit, 0x05F3));
  EXPECT_EQ(Register(sim::Jc42Sensor::kCriticalLimit), 0x05F0);
  struct Case {
    double celsius;
    uint16_t ambient;
  } cases[] = {
      {50.0, 0x0320},   // inside the window
      {80.0, 0x0500},   // at the high limit: not above it
      {80.25, 0x4504},  // above high
      {95.0, 0xC5F0},   // at critical: critical and above high
      {10.0, 0x00A0},   // at the low limit: not below it
      {9.75, 0x209C},   // below low
      {-1.0, 0x3FF0},   // below low, negative
  };
  for (const Case &c : cases) {
    sensor.SetTemperature(c.celsius);
    EXPECT_EQ(Register(sim::Jc42Sensor::kAmbient), c.ambient) << c.celsius;
  }
}

TEST_F(Jc42OnBus, RegistersGoMostSignificantByteFirstAndRepeat) {
  const std::vector<uint8_t> capabilities = {0x00, 0x6F, 0x00, 0x6F};
  EXPECT_EQ(master.Read(0x18, {sim::Jc42Sensor::kCapabilities}, 4).data, capabilities);
  EXPECT_EQ(Register(sim::Jc42Sensor::kManufacturerId), 0x1C85);
  EXPECT_EQ(Register(sim::Jc42Sensor::kDeviceId), 0x2203);
  EXPECT_EQ(Register(sim::Jc42Sensor::kResolution), 0x0001);  // 0.25 degC at power-up
  EXPECT_EQ(Register(0x09), 0x0000);
  // The pointer stays: a read without a pointer byte gets the last register.
  EXPECT_EQ(master.Read(0x18, {}, 2).data, (std::vector<uint8_t>{0x00, 0x00}));
  // A word read (SMBus, low byte first) therefore sees the bytes swapped.
  EXPECT_EQ(master.ReadWord(0x18, sim::Jc42Sensor::kDeviceId), 0x0322);
  // Read-only registers ignore writes; a third data byte is refused.
  EXPECT_TRUE(SetRegister(sim::Jc42Sensor::kManufacturerId, 0x1234));
  EXPECT_EQ(Register(sim::Jc42Sensor::kManufacturerId), 0x1C85);
  EXPECT_FALSE(master.Write(0x18, {sim::Jc42Sensor::kResolution, 0x00, 0x03, 0x00}).ack);
  EXPECT_EQ(Register(sim::Jc42Sensor::kResolution), 0x0003);
  EXPECT_FALSE(master.Read(0x19, {0x05}, 2).ack);
}

TEST_F(Jc42OnBus, EventModesLocksAndShutdown) {
  using S = sim::Jc42Sensor;
  ASSERT_TRUE(SetRegister(S::kHighLimit, 0x0500));      // 80
  ASSERT_TRUE(SetRegister(S::kLowLimit, 0x00A0));       // 10
  ASSERT_TRUE(SetRegister(S::kCriticalLimit, 0x05F0));  // 95
  sensor.SetTemperature(50.0);
  ASSERT_TRUE(SetRegister(S::kConfiguration, S::kEventEnable));  // comparator mode
  EXPECT_FALSE(sensor.EventAsserted());
  sensor.SetTemperature(85.0);
  EXPECT_TRUE(sensor.EventAsserted());
  EXPECT_EQ(Register(S::kConfiguration), S::kEventEnable | S::kEventStatus);
  sensor.SetTemperature(50.0);
  EXPECT_FALSE(sensor.EventAsserted());  // comparator: follows the reading

  // Interrupt mode: the crossing latches until clear event.
  ASSERT_TRUE(SetRegister(S::kConfiguration, S::kEventEnable | S::kEventMode));
  sensor.SetTemperature(85.0);
  sensor.SetTemperature(50.0);
  EXPECT_TRUE(sensor.EventAsserted());
  ASSERT_TRUE(SetRegister(S::kConfiguration, S::kEventEnable | S::kEventMode | S::kClearEvent));
  EXPECT_FALSE(sensor.EventAsserted());
  EXPECT_EQ(Register(S::kConfiguration), S::kEventEnable | S::kEventMode);  // clear event reads 0
  // Critical holds the output whatever clear event does; critical only ignores the window.
  ASSERT_TRUE(SetRegister(S::kConfiguration, S::kEventEnable | S::kCriticalOnly));
  sensor.SetTemperature(90.0);
  EXPECT_FALSE(sensor.EventAsserted());
  sensor.SetTemperature(96.0);
  EXPECT_TRUE(sensor.EventAsserted());

  // The critical lock: the limit is frozen, the lock cannot be cleared and
  // shutdown cannot be entered.
  ASSERT_TRUE(SetRegister(S::kConfiguration, S::kEventEnable | S::kCriticalLock));
  ASSERT_TRUE(SetRegister(S::kCriticalLimit, 0x0640));
  EXPECT_EQ(Register(S::kCriticalLimit), 0x05F0);
  ASSERT_TRUE(SetRegister(S::kConfiguration, S::kShutdown));
  EXPECT_EQ(Register(S::kConfiguration) & ~S::kEventStatus, S::kCriticalLock);
  ASSERT_TRUE(SetRegister(S::kHighLimit, 0x0540));  // the window is not locked
  EXPECT_EQ(Register(S::kHighLimit), 0x0540);
}

TEST(Jc42SensorTest, ShutdownKeepsTheLastReading) {
  sim::Jc42Sensor::Config config;
  config.celsius = 30.0;
  config.highLimit = 85.0;
  config.criticalLimit = 95.0;
  sim::Jc42Sensor sensor(config);
  EXPECT_EQ(sensor.ReadRegister(sim::Jc42Sensor::kAmbient), 0x01E0);
  sim::SmbusBus bus;
  bus.Attach(&sensor);
  test::WireMaster master(bus);
  ASSERT_TRUE(master.Write(0x18, {sim::Jc42Sensor::kConfiguration, 0x01, 0x00}).ack);  // shutdown
  sensor.SetTemperature(70.0);
  EXPECT_EQ(sensor.ReadRegister(sim::Jc42Sensor::kAmbient), 0x01E0);
  ASSERT_TRUE(master.Write(0x18, {sim::Jc42Sensor::kConfiguration, 0x00, 0x00}).ack);
  EXPECT_EQ(sensor.ReadRegister(sim::Jc42Sensor::kAmbient), 0x0460);
}

}  // namespace
