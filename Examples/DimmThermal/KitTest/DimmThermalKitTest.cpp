// The DIMM thermal example on the installed kit, twice: as the
// DimmThermalDxe.efi its UEFI build made, loaded on the example's board, and
// as its source compiled into this program and started as a linked image on
// the built-in board. A client team's tests of its own driver look the same.
#include <gtest/gtest.h>
#include <pch-smbus-test-kit/Kit.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "Examples/DimmThermal/DimmThermalDxe.h"
#include "Examples/DimmThermal/DimmThermalProtocol.h"

namespace {

using smbuskit::TestBoard;
using smbuskit::Transaction;

constexpr uint8_t kCriticalLimit = 0x04;

// Whether the device at `address7` was sent the critical limit of 85 degC
// (0x0550, most significant byte first as the sensor takes it).
bool SentTheLimit(const TestBoard &board, uint8_t address7) {
  std::vector<Transaction> log = board.DeviceLog(address7);
  return std::any_of(log.begin(), log.end(), [](const Transaction &transaction) {
    return smbuskit::WrittenBytes(transaction) == std::vector<uint8_t>{kCriticalLimit, 0x05, 0x50};
  });
}

DIMM_THERMAL_PROTOCOL *Thermal(TestBoard &board) {
  return board.Locate<DIMM_THERMAL_PROTOCOL>(gDimmThermalProtocolGuid);
}

// The sensors the installed protocol counts; SIZE_MAX without it.
UINTN SensorCount(TestBoard &board) {
  DIMM_THERMAL_PROTOCOL *thermal = Thermal(board);
  UINTN count = SIZE_MAX;
  if (thermal == nullptr || thermal->GetSensorCount(thermal, &count) != EFI_SUCCESS) return SIZE_MAX;
  return count;
}

TEST(DimmThermalImage, FindsTheSensorsSetsTheirLimitReadsTemperaturesAndCountsAnEvent) {
  if (!std::ifstream(DIMM_THERMAL_IMAGE)) GTEST_SKIP() << DIMM_THERMAL_IMAGE << " is not there";
  sim::BoardDescription description;
  std::string error;
  ASSERT_TRUE(smbuskit::ReadBoardFile(DIMM_THERMAL_BOARD, &description, &error)) << error;
  TestBoard board(description);
  ASSERT_EQ(board.BootDriver(), EFI_SUCCESS);

  ASSERT_EQ(board.LoadImage(DIMM_THERMAL_IMAGE), EFI_SUCCESS) << board.LastRefusal() << board.ImageErrors();
  DIMM_THERMAL_PROTOCOL *thermal = Thermal(board);
  ASSERT_NE(thermal, nullptr);
  EXPECT_EQ(SensorCount(board), 3u) << board.ImageOutput();

  // The three sensors got the limit; the device at 0x1c in their range,
  // which is no sensor, was only read.
  for (uint8_t sensor : {0x18, 0x19, 0x1A}) {
    SCOPED_TRACE(sensor);
    EXPECT_TRUE(SentTheLimit(board, sensor)) << board.WireText(sensor);
    EXPECT_EQ(board.Sensor(sensor).ReadRegister(kCriticalLimit), 0x0550);
  }
  // The sensor's own log saw the write as the wire carried it.
  const std::vector<sim::LoggedTransaction> &own = board.ModelLog(0x18)->Transactions();
  EXPECT_TRUE(std::any_of(own.begin(), own.end(), [](const sim::LoggedTransaction &transaction) {
    return transaction.segments.size() == 1 &&
           transaction.segments[0].bytes == std::vector<uint8_t>{kCriticalLimit, 0x05, 0x50};
  }));
  for (const Transaction &transaction : board.DeviceLog(0x1C)) {
    EXPECT_LE(smbuskit::WrittenBytes(transaction).size(), 1u) << board.WireText(0x1C);
  }

  // What the board's sensors see now is what the protocol reads.
  board.Sensor(0x19).SetTemperature(-5.25);
  INT32 sixteenths = 0;
  UINT8 address = 0;
  ASSERT_EQ(thermal->ReadTemperature(thermal, 1, &sixteenths, &address), EFI_SUCCESS);
  EXPECT_EQ(address, 0x19);
  EXPECT_EQ(sixteenths, -84);
  EXPECT_EQ(thermal->ReadTemperature(thermal, 3, &sixteenths, nullptr), EFI_INVALID_PARAMETER);

  // A thermal event for 0x18 from the monitor reaches the driver at the
  // SMBus driver's next once-a-second poll.
  ASSERT_EQ(board.SendNotify(DIMM_THERMAL_EVENT_SENDER, 0x18), sim::DeviceWriteResult::Acknowledged);
  UINT64 events = 0;
  board.AdvanceTime(1100 * smbuskit::kMillisecondNs);
  ASSERT_EQ(thermal->GetNotifyCount(thermal, &events), EFI_SUCCESS);
  EXPECT_EQ(events, 1u);
  EXPECT_EQ(board.UnsupportedSummary(), "");
}

TEST(DimmThermalLinked, TheSourceLinkedIntoTheTestKeepsALockedSensorsLimit) {
  TestBoard board;  // the built-in board: sensors at 0x18-0x1B
  ASSERT_EQ(board.BootDriver(), EFI_SUCCESS);
  // Firmware that ran earlier locked the critical limit of 0x1b
  // (configuration bit 7; a word goes out low byte first).
  EFI_SMBUS_HC_PROTOCOL *smbus = board.Protocol();
  EFI_SMBUS_DEVICE_ADDRESS target = {};
  target.SmbusDeviceAddress = 0x1B;
  UINT8 lock[2] = {0x00, 0x80};
  UINTN length = sizeof lock;
  ASSERT_EQ(smbus->Execute(smbus, target, 0x01, EfiSmbusWriteWord, FALSE, &length, lock), EFI_SUCCESS);
  const uint16_t lockedLimit = board.Sensor(0x1B).ReadRegister(kCriticalLimit);

  ASSERT_EQ(board.StartEntry("DimmThermalDxe", DimmThermalDxeEntryPoint), EFI_SUCCESS);
  EXPECT_EQ(SensorCount(board), 4u) << board.ImageOutput();
  for (uint8_t sensor : {0x18, 0x19, 0x1A}) {
    EXPECT_EQ(board.Sensor(sensor).ReadRegister(kCriticalLimit), 0x0550) << int(sensor);
  }
  EXPECT_EQ(board.Sensor(0x1B).ReadRegister(kCriticalLimit), lockedLimit);
}

}  // namespace
