// A client team's tests on the installed kit: the SMBus driver booted on the
// virtual board, then the client as a UEFI image file or as code linked into
// this program; the board's devices set, time let pass, and the wire and
// what each device was sent checked.
#include <gtest/gtest.h>
#include <pch-smbus-test-kit/Kit.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "Protocol/SmbusHc.h"

namespace {

using smbuskit::Segment;
using smbuskit::TestBoard;

// The JC-42.4 sensors' registers this client uses.
constexpr UINT8 kCriticalLimit = 0x04;
constexpr UINT8 kAmbient = 0x05;

// -- A client linked into the test --------------------------------------------
// A small driver: it finds EFI_SMBUS_HC_PROTOCOL, sets the critical limit of
// the built-in board's four DIMM sensors to 85 degC and counts the host-notify
// messages 0x2C sends with 0x1234.
EFI_SMBUS_HC_PROTOCOL *gClientSmbus = nullptr;
unsigned gClientNotifies = 0;

EFI_STATUS EFIAPI ClientOnNotify(EFI_SMBUS_DEVICE_ADDRESS, UINTN) {
  gClientNotifies++;
  return EFI_SUCCESS;
}

EFI_SMBUS_DEVICE_ADDRESS Address(UINTN address7) {
  EFI_SMBUS_DEVICE_ADDRESS address = {};
  address.SmbusDeviceAddress = address7;
  return address;
}

EFI_STATUS EFIAPI ClientEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *systemTable) {
  void *found = nullptr;
  EFI_STATUS status = systemTable->BootServices->LocateProtocol(&gEfiSmbusHcProtocolGuid, nullptr, &found);
  if (EFI_ERROR(status)) return status;
  gClientSmbus = static_cast<EFI_SMBUS_HC_PROTOCOL *>(found);
  for (UINTN sensor = 0x18; sensor <= 0x1B; sensor++) {
    // 85 degC in the limit's 0.25 degC steps (bits 12:2), most significant
    // byte first on the wire as the sensor takes it.
    UINT8 limit[2] = {0x05, 0x50};
    UINTN length = sizeof limit;
    status =
        gClientSmbus->Execute(gClientSmbus, Address(sensor), kCriticalLimit, EfiSmbusWriteWord, FALSE, &length, limit);
    if (EFI_ERROR(status)) return status;
  }
  return gClientSmbus->Notify(gClientSmbus, Address(0x2C), 0x1234, ClientOnNotify);
}

// The test as a caller of the protocol.
EFI_STATUS ReadWord(TestBoard &board, UINT8 address7, UINT8 command, bool pec, UINT16 *word) {
  UINT8 buffer[2] = {};
  UINTN length = sizeof buffer;
  EFI_SMBUS_HC_PROTOCOL *smbus = board.Protocol();
  EFI_STATUS status = smbus->Execute(smbus, Address(address7), command, EfiSmbusReadWord, pec, &length, buffer);
  *word = static_cast<UINT16>(buffer[0] | buffer[1] << 8);
  return status;
}

TEST(KitLinkedClient, SetsTheSensorLimitsAndSeesAHostNotify) {
  TestBoard board;
  ASSERT_EQ(board.BootDriver(), EFI_SUCCESS);
  gClientNotifies = 0;
  ASSERT_EQ(board.StartEntry("ClientDxe", ClientEntry), EFI_SUCCESS);

  for (UINT8 sensor = 0x18; sensor <= 0x1B; sensor++) {
    SCOPED_TRACE(sensor);
    // The sensor holds the limit, and its log shows the one write that set it.
    EXPECT_EQ(board.Sensor(sensor).ReadRegister(kCriticalLimit), 0x0550);
    std::vector<smbuskit::Transaction> log = board.DeviceLog(sensor);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].segments, (std::vector<Segment>{{false, true, {kCriticalLimit, 0x05, 0x50}}}));
  }
  EXPECT_EQ(board.WireText(0x18), "S 30 W A 04 A 05 A 50 A P");

  // The driver polls for host-notify messages once a second.
  ASSERT_EQ(board.SendNotify(0x2C, 0x1234), sim::DeviceWriteResult::Acknowledged);
  board.AdvanceTime(500 * smbuskit::kMillisecondNs);
  EXPECT_EQ(gClientNotifies, 0u);
  board.AdvanceTime(600 * smbuskit::kMillisecondNs);
  EXPECT_EQ(gClientNotifies, 1u);
  EXPECT_EQ(board.UnsupportedSummary(), "");
}

TEST(KitImage, TheToolImageReadsTheTemperatureTheTestSet) {
  TestBoard board;
  ASSERT_EQ(board.BootDriver(), EFI_SUCCESS);
  board.Sensor(0x19).SetTemperature(47.25);
  board.ClearWire();

  ASSERT_EQ(board.LoadImage(SMBUS_TOOL_IMAGE, {"temp", "0x19"}), EFI_SUCCESS) << board.LastRefusal();
  EXPECT_NE(board.ImageOutput().find("temp 0x19: EFI_SUCCESS (Success), 47.25 degC"), std::string::npos)
      << board.ImageOutput();
  // Among what the sensor saw: its temperature register read, 47.25 degC in
  // sixteenths (0x2F4) with no alarm flag.
  std::vector<smbuskit::Transaction> log = board.DeviceLog(0x19);
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const smbuskit::Transaction &transaction) {
    return transaction.segments == std::vector<Segment>{{false, true, {kAmbient}}, {true, true, {0x02, 0xF4}}};
  })) << board.WireText(0x19);
  EXPECT_TRUE(board.DeviceLog(0x1A).empty());
}

TEST(KitDevices, ARegulatorFaultTheTestLatchesReadsBack) {
  TestBoard board;
  ASSERT_EQ(board.BootDriver(), EFI_SUCCESS);
  sim::PmbusRegulator &regulator = board.Regulator(0x40);
  UINT16 status = 0;
  ASSERT_EQ(ReadWord(board, 0x40, sim::PmbusRegulator::kStatusWord, true, &status), EFI_SUCCESS);
  EXPECT_EQ(status & sim::PmbusRegulator::kStatusTemperature, 0);

  regulator.SetFaults(0, sim::PmbusRegulator::kStatusTemperature);
  ASSERT_EQ(ReadWord(board, 0x40, sim::PmbusRegulator::kStatusWord, true, &status), EFI_SUCCESS);
  EXPECT_NE(status & sim::PmbusRegulator::kStatusTemperature, 0);
  // The regulator's own log: the two reads, each a command byte and then
  // the word with its PEC.
  ASSERT_NE(board.ModelLog(0x40), nullptr);
  const std::vector<sim::LoggedTransaction> &log = board.ModelLog(0x40)->Transactions();
  ASSERT_EQ(log.size(), 2u);
  ASSERT_EQ(log[1].segments.size(), 2u);
  EXPECT_EQ(log[1].segments[0].bytes, std::vector<uint8_t>{sim::PmbusRegulator::kStatusWord});
  EXPECT_EQ(log[1].segments[1].bytes.size(), 3u);
  EXPECT_EQ(board.ModelLog(0x2C), nullptr);  // a notify source keeps none
}

TEST(KitBoards, ABoardOfItsOwnWithAScriptedRegisterFile) {
  sim::BoardDescription description;
  std::string error;
  EXPECT_FALSE(smbuskit::ParseBoardText("{\"devices\": []}", "mine.json", &description, &error));
  EXPECT_EQ(error.rfind("mine.json:", 0), 0u) << error;
  ASSERT_TRUE(smbuskit::ParseBoardText(R"({"policy": {"reserved": []},
      "devices": [{"kind": "scripted", "address": "0x30", "register_file": true}]})",
                                       "mine.json", &description, &error))
      << error;

  TestBoard board(description);
  EXPECT_THROW(TestBoard second, std::logic_error);  // one board at a time
  ASSERT_EQ(board.BootDriver(), EFI_SUCCESS);
  UINT8 value = 0x5A;
  UINTN length = 1;
  EFI_SMBUS_HC_PROTOCOL *smbus = board.Protocol();
  ASSERT_EQ(smbus->Execute(smbus, Address(0x30), 0x10, EfiSmbusWriteByte, FALSE, &length, &value), EFI_SUCCESS);
  sim::ScriptedDevice &device = board.Scripted(0x30);
  EXPECT_EQ(device.Registers()[0x10], 0x5A);
  ASSERT_EQ(device.Log().size(), 1u);
  EXPECT_EQ(device.Log()[0].segments[0].bytes, (std::vector<uint8_t>{0x10, 0x5A}));
  EXPECT_EQ(smbuskit::WrittenBytes(board.DeviceLog(0x30).at(0)), (std::vector<uint8_t>{0x10, 0x5A}));
  EXPECT_THROW(board.Sensor(0x18), std::invalid_argument);

  // A file that is no image is refused with its reason; nothing of it runs.
  EXPECT_EQ(smbuskit::StatusText(board.LoadImageBytes("broken.efi", std::vector<uint8_t>{'M', 'Z'})), "EFI_LOAD_ERROR");
  EXPECT_FALSE(board.LastRefusal().empty());
  EXPECT_EQ(board.LoadImage("/nonexistent/client.efi"), EFI_NOT_FOUND);
}

}  // namespace
