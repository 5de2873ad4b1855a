// The newer device models behind the simulated controller and the driver's
// transaction engine: each one's usual traffic as firmware sends it (quick
// commands for the SPD page, words MSB first from the thermal sensor, PEC
// with the regulator and the BMC, a two-byte pointer through byte-data and
// receive-byte commands), so the models and the controller agree on where
// the PEC byte sits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Sim/Smbus/Eeprom16.h"
#include "Sim/Smbus/Jc42Sensor.h"
#include "Sim/Smbus/PmbusRegulator.h"
#include "Sim/Smbus/SpdEe1004.h"
#include "Sim/Smbus/SsifBmc.h"
#include "Smbus/Common/PchSmbusExec.h"
#include "Support/ControllerFixture.h"

namespace {

// Attaches one simulated device per test, sends it transactions through the driver's engine, and
// checks both the returned bytes and, in some tests, the state the model holds afterwards. Run
// carries a vector in and out as the transaction buffer, and Quick wraps it for commands without
// data. Steps within a test build on one another, because the device keeps its page, limit, output
// state or pointer between transactions, so reordering them changes the expected values.
class DeviceModelsOnDriver : public test::ControllerFixture {
 protected:
  // The vector's size on entry is the Length passed in: room for a read, byte count for a write. A
  // null vector passes length 0 and no buffer.
  EFI_STATUS Run(UINTN slave, UINTN command, EFI_SMBUS_OPERATION operation, BOOLEAN pec, std::vector<uint8_t> *data) {
    EFI_SMBUS_DEVICE_ADDRESS address = {};
    address.SmbusDeviceAddress = slave & 0x7F;
    UINTN length = data ? data->size() : 0;
    const EFI_STATUS status = RunTransaction(address, command, operation, pec, &length, data ? data->data() : nullptr);
    // Shrinks a block read's 32 bytes to what arrived; after a failure the vector keeps its size.
    if (data && status == EFI_SUCCESS) data->resize(length);
    return status;
  }
  EFI_STATUS Quick(UINTN slave, EFI_SMBUS_OPERATION operation) { return Run(slave, 0, operation, FALSE, nullptr); }
};

TEST_F(DeviceModelsOnDriver, SpdPageByQuickCommands) {
  std::vector<uint8_t> contents(512, 0x11);
  // Offset 0x40 of page 1, so the same command 0x40 reads 0x22 there and 0x11 on page 0.
  contents[256 + 0x40] = 0x22;
  sim::SpdEe1004 &spd = AddDevice<sim::SpdEe1004>(sim::SpdEe1004::Config{0x50, contents, 0});
  EXPECT_EQ(Quick(0x36, EfiSmbusQuickRead), EFI_SUCCESS);  // page 0
  EXPECT_EQ(Quick(0x37, EfiSmbusQuickWrite), EFI_SUCCESS);
  EXPECT_EQ(spd.Page(), 1);
  // The acknowledge is the answer: 0x36 responds to a quick read while page 0 is selected, and its
  // refusal here shows the page moved.
  EXPECT_EQ(Quick(0x36, EfiSmbusQuickRead), EFI_DEVICE_ERROR);  // page 1
  std::vector<uint8_t> byte(1);
  ASSERT_EQ(Run(0x50, 0x40, EfiSmbusReadByte, FALSE, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte[0], 0x22);
  EXPECT_EQ(Quick(0x36, EfiSmbusQuickWrite), EFI_SUCCESS);
  ASSERT_EQ(Run(0x50, 0x40, EfiSmbusReadByte, FALSE, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte[0], 0x11);
}

TEST_F(DeviceModelsOnDriver, ThermalSensorWordsComeMostSignificantByteFirst) {
  sim::Jc42Sensor::Config config;
  config.celsius = -25.0;
  config.lowLimit = -20.0;
  config.highLimit = 85.0;
  config.criticalLimit = 95.0;
  AddDevice<sim::Jc42Sensor>(config);
  std::vector<uint8_t> word(2);
  ASSERT_EQ(Run(0x18, sim::Jc42Sensor::kAmbient, EfiSmbusReadWord, FALSE, &word), EFI_SUCCESS);
  // -25 * 16 is -400, or 0x1E70 in 13-bit two's complement; the below-low flag 0x2000 makes it
  // 0x3E70.
  EXPECT_EQ(word, (std::vector<uint8_t>{0x3E, 0x70}));  // below low, -25 degC
  // 85 * 16 = 1360 = 0x0550.
  std::vector<uint8_t> limit = {0x05, 0x50};            // 85 degC, MSB first
  EXPECT_EQ(Run(0x18, sim::Jc42Sensor::kCriticalLimit, EfiSmbusWriteWord, FALSE, &limit), EFI_SUCCESS);
  ASSERT_EQ(Run(0x18, sim::Jc42Sensor::kCriticalLimit, EfiSmbusReadWord, FALSE, &word), EFI_SUCCESS);
  EXPECT_EQ(word, (std::vector<uint8_t>{0x05, 0x50}));
}

TEST_F(DeviceModelsOnDriver, RegulatorWithPec) {
  sim::PmbusRegulator::Config config;
  config.mfrModel = "VR-1";
  config.telemetry = {{12.0, 1.0, 1.2, 10.0, 40.0, 12.0}};
  sim::PmbusRegulator &regulator = AddDevice<sim::PmbusRegulator>(config);
  std::vector<uint8_t> word(2);
  ASSERT_EQ(Run(0x40, sim::PmbusRegulator::kReadVout, EfiSmbusReadWord, TRUE, &word), EFI_SUCCESS);
  // Low byte first: 0x0266 is 614, which is 1.2 V in steps of 1/512 V, rounded down.
  EXPECT_EQ(word, (std::vector<uint8_t>{0x66, 0x02}));
  std::vector<uint8_t> off = {0x00};
  ASSERT_EQ(Run(0x40, sim::PmbusRegulator::kOperation, EfiSmbusWriteByte, TRUE, &off), EFI_SUCCESS);
  EXPECT_FALSE(regulator.OutputOn(0));
  ASSERT_EQ(Run(0x40, sim::PmbusRegulator::kStatusWord, EfiSmbusReadWord, TRUE, &word), EFI_SUCCESS);
  // The word is 0x0841: output off (0x40), power not good (0x0800), and bit 0 for a condition
  // outside the low byte's other bits. It is read before the unsupported command below, whose
  // communication fault has a bit of its own in this word.
  EXPECT_EQ(word, (std::vector<uint8_t>{0x41, 0x08}));
  std::vector<uint8_t> block(32);
  ASSERT_EQ(Run(0x40, sim::PmbusRegulator::kMfrModel, EfiSmbusReadBlock, TRUE, &block), EFI_SUCCESS);
  EXPECT_EQ(block, (std::vector<uint8_t>{'V', 'R', '-', '1'}));
  std::vector<uint8_t> byte(1);
  EXPECT_EQ(Run(0x40, 0xD0, EfiSmbusReadByte, TRUE, &byte), EFI_DEVICE_ERROR);  // unsupported
  EXPECT_EQ(regulator.StatusCml(), sim::PmbusRegulator::kCmlInvalidCommand);
}

TEST_F(DeviceModelsOnDriver, BmcRequestAndResponseAsBlocks) {
  AddDevice<sim::SsifBmc>(sim::SsifBmc::Config{});
  for (BOOLEAN pec : {FALSE, TRUE}) {
    // 0x18 is network function 6 shifted left by two, and 0x01 asks for the device ID. The reply
    // carries function 7, so it starts with 0x1C, then the command and completion code 0x00.
    std::vector<uint8_t> request = {0x18, 0x01};
    ASSERT_EQ(Run(0x10, sim::SsifBmc::kSingleWrite, EfiSmbusWriteBlock, pec, &request), EFI_SUCCESS);
    // Made anew in each pass, since Run shrinks it to the 14 bytes received.
    std::vector<uint8_t> response(32);
    ASSERT_EQ(Run(0x10, sim::SsifBmc::kRead, EfiSmbusReadBlock, pec, &response), EFI_SUCCESS);
    EXPECT_EQ(response, (std::vector<uint8_t>{0x1C, 0x01, 0x00, 0x20, 0x00, 0x00, 0x00, 0x02, 0x07, 0x00, 0x00, 0x00,
                                              0x00, 0x00}));
  }
}

TEST_F(DeviceModelsOnDriver, TwoBytePointerThroughByteCommands) {
  std::vector<uint8_t> contents(4096, 0x00);
  contents[0x0ABC] = 0x5A;
  contents[0x0ABD] = 0xA5;
  sim::Eeprom16 &eeprom = AddDevice<sim::Eeprom16>(sim::Eeprom16::Config{0x57, 4096, 0, contents});
  // Byte data write: the command is the high byte, the data the low byte.
  std::vector<uint8_t> low = {0xBC};
  // Sets the pointer to 0x0ABC and stores nothing, as no data byte follows the two address bytes.
  ASSERT_EQ(Run(0x57, 0x0A, EfiSmbusWriteByte, FALSE, &low), EFI_SUCCESS);
  std::vector<uint8_t> byte(1);
  ASSERT_EQ(Run(0x57, 0, EfiSmbusReceiveByte, FALSE, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte[0], 0x5A);
  // The previous read moved the pointer on to 0x0ABD.
  ASSERT_EQ(Run(0x57, 0, EfiSmbusReceiveByte, FALSE, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte[0], 0xA5);
  // Word write: pointer and one byte.
  std::vector<uint8_t> write = {0x10, 0x77};
  // Command 0x01 and first data byte 0x10 form pointer 0x0110; the second byte, 0x77, is stored
  // there.
  ASSERT_EQ(Run(0x57, 0x01, EfiSmbusWriteWord, FALSE, &write), EFI_SUCCESS);
  EXPECT_EQ(eeprom.Contents()[0x0110], 0x77);
}

}  // namespace
