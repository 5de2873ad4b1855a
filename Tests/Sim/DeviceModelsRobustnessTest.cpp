// The newer device models under arbitrary traffic: random starts, repeated
// starts, bytes with and without the PEC flag, reads and stops on one bus
// (with several models answering the same addresses). After every burst each
// model must still answer a well-formed transaction correctly: nothing left
// half-way, nothing out of bounds (the sanitizers watch the latter).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Sim/Smbus/Eeprom16.h"
#include "Sim/Smbus/Jc42Sensor.h"
#include "Sim/Smbus/PmbusRegulator.h"
#include "Sim/Smbus/SmbusBus.h"
#include "Sim/Smbus/SpdEe1004.h"
#include "Sim/Smbus/SsifBmc.h"
#include "Support/WireMaster.h"

namespace {

TEST(DeviceModelsRobustness, EveryModelRecoversFromArbitraryTraffic) {
  sim::SmbusBus bus;
  bus.RecordEvents(false);
  sim::SpdEe1004 spd0({0x50, std::vector<uint8_t>(512, 0x5A), 0});
  sim::SpdEe1004 spd1({0x51, {}, 0x0F});
  sim::Jc42Sensor::Config sensorConfig;
  sensorConfig.deviceIdRevision = 0x2201;
  sim::Jc42Sensor sensor(sensorConfig);
  sim::Eeprom16 eeprom({0x54, 8192, 0, {}});
  sim::PmbusRegulator::Config regulatorConfig;
  regulatorConfig.mfrId = "ID";
  // A long fixed reply, so that multi-part reads happen too.
  sim::SsifBmc::Config bmcConfig;
  bmcConfig.replies.push_back({0x2E, 0x01, std::vector<uint8_t>(60, 0x00)});
  sim::SsifBmc bmc(bmcConfig);
  sim::PmbusRegulator regulator(regulatorConfig);
  for (sim::SmbusDevice *device : std::vector<sim::SmbusDevice *>{&spd0, &spd1, &sensor, &eeprom, &regulator, &bmc}) {
    bus.Attach(device);
  }
  test::WireMaster master(bus);
  const uint8_t addresses[] = {0x10, 0x18, 0x30, 0x31, 0x33, 0x34, 0x35, 0x36, 0x37, 0x40, 0x50, 0x51, 0x54, 0x7F};
  // Bytes that mean something to one model or another.
  const uint8_t bytes[] = {0x00, 0x01, 0x02, 0x03, 0x05, 0x06, 0x07, 0x08, 0x09, 0x18, 0x1F,
                           0x20, 0x2E, 0x79, 0x7E, 0x8B, 0x99, 0xB8, 0xC0, 0xFE, 0xFF};

  std::mt19937 random(20261225);
  auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  for (int burst = 0; burst < 400; ++burst) {
    bool open = false;
    for (int event = 0; event < 60; ++event) {
      switch (pick(6)) {
        case 0:
        case 1: {
          const uint8_t addressByte = static_cast<uint8_t>(addresses[pick(sizeof(addresses))] << 1 | pick(2));
          open ? bus.RepeatedStart(addressByte) : bus.Start(addressByte);
          open = true;
          break;
        }
        case 2:
          bus.Write(pick(4) == 0 ? static_cast<uint8_t>(random()) : bytes[pick(sizeof(bytes))], pick(5) == 0);
          break;
        case 3:
          bus.Read(pick(3) != 0, pick(5) == 0);
          break;
        case 4:
          if (pick(3) == 0) {
            bus.Stop();
            open = false;
          }
          break;
        default:
          bus.Write(static_cast<uint8_t>(pick(33)));  // a count
          break;
      }
    }
    bus.Stop();
    SCOPED_TRACE(testing::Message() << "after burst " << burst);
    ASSERT_FALSE(bus.Stalled());
    // The SPD parts agree on the page and answer from it.
    ASSERT_EQ(spd0.Page(), spd1.Page());
    ASSERT_TRUE(master.Write(0x36, {}).ack);
    ASSERT_EQ(master.Read(0x50, {0x00}, 1).data.size(), 1u);
    // The sensor's identity, the EEPROM's size, the regulator's identity.
    const test::WireResult id = master.Read(0x18, {sim::Jc42Sensor::kDeviceId}, 2);
    ASSERT_EQ(id.data, (std::vector<uint8_t>{0x22, 0x01}));
    ASSERT_EQ(eeprom.Contents().size(), 8192u);
    ASSERT_TRUE(master.Read(0x54, {0x00, 0x00}, 2).ack);
    ASSERT_LT(regulator.Page() == sim::PmbusRegulator::kAllPages ? 0 : regulator.Page(), 2);
    const test::WireResult mfr = master.BlockRead(0x40, sim::PmbusRegulator::kMfrId, true);
    ASSERT_TRUE(mfr.pecOk);
    ASSERT_EQ(mfr.data, (std::vector<uint8_t>{'I', 'D'}));
    // The BMC takes a request and answers it.
    ASSERT_TRUE(master.BlockWrite(0x10, sim::SsifBmc::kSingleWrite, {0x18, 0x04}, true).ack);
    const test::WireResult reply = master.BlockRead(0x10, sim::SsifBmc::kRead, true);
    ASSERT_TRUE(reply.pecOk);
    ASSERT_EQ(reply.data, (std::vector<uint8_t>{0x1C, 0x04, 0x00, 0x55, 0x00}));
  }
}

}  // namespace
