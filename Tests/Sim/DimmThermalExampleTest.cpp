// The worked example client (Examples/DimmThermal) on a virtual board, as
// the DimmThermalDxe.efi the UEFI build makes (loaded by the simulated
// firmware) and as the host build linked into this program: each test runs
// on both. The board has three DIMM thermal sensors (one whose critical
// limit was locked before the driver came), two devices in the sensors'
// address range that are not sensors, the thermal monitor that sends host
// notify and another sender.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "Examples/DimmThermal/DimmThermalDxe.h"
#include "Examples/DimmThermal/DimmThermalProtocol.h"
#include "Sim/Smbus/Jc42Sensor.h"
#include "Sim/Smbus/NotifySource.h"
#include "Sim/Smbus/ScriptedDevice.h"
#include "Sim/Smbus/TransactionLog.h"
#include "Support/BoardFixture.h"

namespace {

enum class Build { LoadedImage, Linked };

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

sim::DeviceDescription Sensor(uint8_t address, double celsius) {
  sim::DeviceDescription device;
  device.kind = sim::DeviceKind::Jc42;
  device.address = address;
  device.jc42.address7 = address;
  device.jc42.celsius = celsius;
  device.jc42.manufacturerId = 0x1C0D;
  device.jc42.deviceIdRevision = 0x2201;
  device.jc42.highLimit = 80;
  device.jc42.criticalLimit = 95;
  return device;
}

// A register file of bytes: a word read at pointer P gives the bytes at P
// and P + 1, so that pointer 0 reads the capabilities from bytes 0-1, 6 the
// manufacturer ID from bytes 6-7 and 7 the device ID from bytes 7-8.
sim::DeviceDescription NotASensor(uint8_t address, UINT16 capabilities, UINT16 manufacturer, UINT8 deviceLow) {
  sim::DeviceDescription device;
  device.kind = sim::DeviceKind::Scripted;
  device.address = address;
  device.registerFile = true;
  device.replies[0x00] = {
      static_cast<uint8_t>(capabilities >> 8), static_cast<uint8_t>(capabilities), 0,        0, 0, 0,
      static_cast<uint8_t>(manufacturer >> 8), static_cast<uint8_t>(manufacturer), deviceLow};
  return device;
}

sim::DeviceDescription NotifySender(uint8_t address) {
  sim::DeviceDescription device;
  device.kind = sim::DeviceKind::NotifySource;
  device.address = address;
  return device;
}

class DimmThermalExample : public test::BoardFixture, public ::testing::WithParamInterface<Build> {
 protected:
  DimmThermalExample() { description.reserved = std::vector<uint8_t>{}; }

  // The sensors' board, unless the test filled the devices itself.
  void AddTheBoardsDevices() {
    description.devices = {
        Sensor(0x18, 41.25),
        Sensor(0x1A, -5.5),
        Sensor(0x1F, 83.75),
        // The capabilities of a sensor, but the IDs read all ones.
        NotASensor(0x1C, 0x006F, 0xFFFF, 0xFF),
        // Believable IDs, but reserved capability bits set.
        NotASensor(0x1D, 0x806F, 0x1C0D, 0x22),
        NotifySender(DIMM_THERMAL_EVENT_SENDER),
        NotifySender(0x2D),
    };
  }

  // Boots the SMBus driver (unless told not to), then the example; the
  // example's status.
  EFI_STATUS BootExample(bool withSmbusDriver = true) {
    if (description.devices.empty()) AddTheBoardsDevices();
    Build();
    Firmware().SetConsoleOutput([this](const std::string &text) { console += text; });
    if (withSmbusDriver) {
      EXPECT_EQ(Boot(), EFI_SUCCESS);
    }
    sim::BootImage image;
    if (GetParam() == Build::LoadedImage) {
      image.name = "DimmThermalDxe.efi";
      image.file = ReadFile(std::string(PCH_SMBUS_UEFI_DIR) + "/DimmThermalDxe.efi");
      EXPECT_FALSE(image.file.empty()) << "no DimmThermalDxe.efi in " << PCH_SMBUS_UEFI_DIR;
    } else {
      image.name = "DimmThermalDxe";
      image.entry = DimmThermalDxeEntryPoint;
    }
    sim::BootResult result = Board().Boot({image});
    EXPECT_EQ(result.reason, "");
    // As another driver finds it.
    VOID *found = nullptr;
    EFI_STATUS located = Firmware().BootServices()->LocateProtocol(&gDimmThermalProtocolGuid, nullptr, &found);
    EXPECT_EQ(located == EFI_SUCCESS, found != nullptr);
    thermal = static_cast<DIMM_THERMAL_PROTOCOL *>(found);
    return result.status;
  }

  template <typename T>
  T &Device(uint8_t address) {
    for (const auto &device : Board().Devices()) {
      if (auto *model = dynamic_cast<T *>(device.get()); model != nullptr && model->Address() == address) {
        return *model;
      }
    }
    ADD_FAILURE() << "no such device at " << int(address);
    throw std::runtime_error("no device");
  }

  // The bytes each transaction wrote (its first segment), in order.
  std::vector<std::vector<uint8_t>> Writes(const sim::SmbusDevice &device) {
    std::vector<std::vector<uint8_t>> writes;
    for (const sim::LoggedTransaction &transaction : device.GetTransactionLog()->Transactions()) {
      writes.push_back(transaction.segments.at(0).bytes);
    }
    return writes;
  }

  UINT64 NotifyCount() {
    UINT64 count = ~0ull;
    EXPECT_EQ(thermal->GetNotifyCount(thermal, &count), EFI_SUCCESS);
    return count;
  }

  DIMM_THERMAL_PROTOCOL *thermal = nullptr;
  std::string console;
};

INSTANTIATE_TEST_SUITE_P(Builds, DimmThermalExample, ::testing::Values(Build::LoadedImage, Build::Linked),
                         [](const auto &info) { return info.param == Build::LoadedImage ? "LoadedImage" : "Linked"; });

TEST_P(DimmThermalExample, FindsTheSensorsSetsTheirCriticalLimitAndReadsTheirTemperatures) {
  // Firmware before this driver locked the critical limit of 0x1A
  // (configuration bit 7), which then keeps its 95 degC.
  AddTheBoardsDevices();
  Build();
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  UINT8 lock[2] = {0x00, 0x80};
  UINTN length = 2;
  ASSERT_EQ(Execute(0x1A, 0x01, EfiSmbusWriteWord, false, &length, lock), EFI_SUCCESS);
  ASSERT_EQ(BootExample(false), EFI_SUCCESS);
  ASSERT_NE(thermal, nullptr);
  EXPECT_EQ(thermal->Revision, DIMM_THERMAL_PROTOCOL_REVISION);
  EXPECT_EQ(console,
            "DimmThermalDxe: 3 DIMM thermal sensors (0x18 0x1a 0x1f), critical limit 85.00 C; limit locked: 0x1a\n");

  UINTN count = 0;
  ASSERT_EQ(thermal->GetSensorCount(thermal, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 3u);
  struct Expected {
    UINT8 address;
    INT32 sixteenths;
  } expected[] = {{0x18, 660}, {0x1A, -88}, {0x1F, 1340}};
  for (UINTN index = 0; index < count; index++) {
    INT32 sixteenths = 0;
    UINT8 address = 0;
    ASSERT_EQ(thermal->ReadTemperature(thermal, index, &sixteenths, &address), EFI_SUCCESS) << index;
    EXPECT_EQ(address, expected[index].address) << index;
    EXPECT_EQ(sixteenths, expected[index].sixteenths) << index;
  }
  // A reading is taken when asked: what the sensor sees now.
  Device<sim::Jc42Sensor>(0x18).SetTemperature(90.5);
  INT32 sixteenths = 0;
  ASSERT_EQ(thermal->ReadTemperature(thermal, 0, &sixteenths, nullptr), EFI_SUCCESS);
  EXPECT_EQ(sixteenths, 1448);

  // The limit writes, as the sensors saw them: the IDs and capabilities
  // read (pointer only), the critical limit written most significant byte
  // first and read back, then the ambient reads above.
  const std::vector<std::vector<uint8_t>> identify = {{0x06}, {0x07}, {0x00}, {0x04, 0x05, 0x50}, {0x04}};
  for (UINT8 address : {0x18, 0x1A, 0x1F}) {
    std::vector<std::vector<uint8_t>> writes = Writes(Device<sim::Jc42Sensor>(address));
    if (address == 0x1A) {
      ASSERT_EQ(writes.at(0), (std::vector<uint8_t>{0x01, 0x00, 0x80}));  // the lock, before the driver
      writes.erase(writes.begin());
    }
    ASSERT_GE(writes.size(), identify.size()) << int(address);
    EXPECT_EQ(std::vector<std::vector<uint8_t>>(writes.begin(), writes.begin() + identify.size()), identify)
        << int(address);
    for (size_t i = identify.size(); i < writes.size(); i++) {
      EXPECT_EQ(writes[i], std::vector<uint8_t>{0x05}) << int(address);
    }
  }
  EXPECT_EQ(Device<sim::Jc42Sensor>(0x18).ReadRegister(sim::Jc42Sensor::kCriticalLimit), 0x0550);
  EXPECT_EQ(Device<sim::Jc42Sensor>(0x1A).ReadRegister(sim::Jc42Sensor::kCriticalLimit), 0x05F0);
  // What is not a sensor is read and left alone.
  for (UINT8 address : {0x1C, 0x1D}) {
    for (const std::vector<uint8_t> &write : Writes(Device<sim::ScriptedDevice>(address))) {
      EXPECT_EQ(write.size(), 1u) << int(address);
    }
  }

  // Bad arguments.
  EXPECT_EQ(thermal->ReadTemperature(thermal, 3, &sixteenths, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(thermal->ReadTemperature(thermal, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  DIMM_THERMAL_PROTOCOL copy = *thermal;
  EXPECT_EQ(thermal->GetSensorCount(&copy, &count), EFI_INVALID_PARAMETER);
  EXPECT_EQ(thermal->GetSensorCount(thermal, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(thermal->GetNotifyCount(thermal, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Firmware().UnsupportedCalls().empty());
}

TEST_P(DimmThermalExample, AReadThatFailsReturnsTheBusStatus) {
  ASSERT_EQ(BootExample(), EFI_SUCCESS);
  ASSERT_NE(thermal, nullptr);
  // The sensor at 0x1A goes away (its module pulled, say).
  Board().Controller().Bus().Detach(&Device<sim::Jc42Sensor>(0x1A));
  INT32 sixteenths = 12345;
  UINT8 address = 0x77;
  EXPECT_EQ(thermal->ReadTemperature(thermal, 1, &sixteenths, &address), EFI_DEVICE_ERROR);
  EXPECT_EQ(sixteenths, 12345);
  EXPECT_EQ(address, 0x77);
}

TEST_P(DimmThermalExample, CountsTheThermalEventsForItsSensors) {
  ASSERT_EQ(BootExample(), EFI_SUCCESS);
  ASSERT_NE(thermal, nullptr);
  EXPECT_EQ(NotifyCount(), 0u);
  struct Message {
    UINT8 sender;
    uint16_t word;
    UINT64 countAfter;
  } messages[] = {
      {DIMM_THERMAL_EVENT_SENDER, 0x0018, 1},
      {DIMM_THERMAL_EVENT_SENDER, 0x001C, 1},  // not a sensor the driver found
      {0x2D, 0x0018, 1},                       // another sender
      {DIMM_THERMAL_EVENT_SENDER, 0x001F, 2},
      {DIMM_THERMAL_EVENT_SENDER, 0x0018, 3},
  };
  for (const Message &message : messages) {
    SCOPED_TRACE(testing::Message() << int(message.sender) << " " << message.word);
    ASSERT_EQ(Device<sim::NotifySource>(message.sender).Send(message.word), sim::DeviceWriteResult::Acknowledged);
    Firmware().AdvanceTime(1000000000);  // the SMBus driver polls once a second
    EXPECT_EQ(NotifyCount(), message.countAfter);
  }
}

TEST_P(DimmThermalExample, WithoutSensorsItInstallsAnEmptyProtocol) {
  description.devices = {NotifySender(DIMM_THERMAL_EVENT_SENDER)};
  ASSERT_EQ(BootExample(), EFI_SUCCESS);
  ASSERT_NE(thermal, nullptr);
  EXPECT_EQ(console, "DimmThermalDxe: no DIMM thermal sensors\n");
  UINTN count = 99;
  ASSERT_EQ(thermal->GetSensorCount(thermal, &count), EFI_SUCCESS);
  EXPECT_EQ(count, 0u);
  INT32 sixteenths = 0;
  EXPECT_EQ(thermal->ReadTemperature(thermal, 0, &sixteenths, nullptr), EFI_INVALID_PARAMETER);
  // Nothing registered for host notify: a message is not counted.
  ASSERT_EQ(Device<sim::NotifySource>(DIMM_THERMAL_EVENT_SENDER).Send(0x0018), sim::DeviceWriteResult::Acknowledged);
  Firmware().AdvanceTime(1000000000);
  EXPECT_EQ(NotifyCount(), 0u);
}

TEST_P(DimmThermalExample, WithoutTheSmbusProtocolItFailsAndInstallsNothing) {
  EXPECT_EQ(BootExample(false), EFI_NOT_FOUND);
  EXPECT_EQ(thermal, nullptr);
  EXPECT_EQ(console, "");
}

}  // namespace
