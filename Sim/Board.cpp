/*
 * Builds a virtual board from a description and boots images on it. The constructor creates the
 * firmware, the controller and the devices, recursing through muxes, and then publishes the policy
 * protocol and the hand-off HOB where the description has them. Boot installs the HOB list at most
 * once and runs images in turn until one returns an error. The bus and the muxes are handed raw
 * pointers, so the board's own vectors keep the device models alive.
 */
#include "Sim/Board.h"

#include <cstring>
#include <stdexcept>

#include "Guid/ArpMapHob.h"
#include "Protocol/PlatformPolicy.h"
#include "Sim/Cmos.h"
#include "Sim/Smbus/ArpDevice.h"
#include "Sim/Smbus/Eeprom.h"
#include "Sim/Smbus/Eeprom16.h"
#include "Sim/Smbus/I2cMux8.h"
#include "Sim/Smbus/NotifySource.h"
#include "Sim/Smbus/ScriptedDevice.h"
#include "Sim/Smbus/SmbusController.h"
#include "Sim/Smbus/Spd5Hub.h"
#include "Sim/Smbus/SpdEe1004.h"
#include "Sim/Uart16550.h"

namespace sim {

// The platform policy as the board's platform code would publish it: the
// record, its SMBus part and the reserved addresses, all owned by the board
// so that the driver can read them in place for the board's life.
struct Board::Policy {
  // Points at config, which in turn points into reserved, so the record must stay where it is once
  // installed.
  PLATFORM_POLICY_PROTOCOL protocol = {};
  SMBUS_POLICY_CONFIG config = {};
  // Must not grow after installation: config holds the pointer from data(), which a reallocation
  // would leave dangling.
  std::vector<uint8_t> reserved;
};

namespace {

// Lays the entries out back to back at the stride of EFI_SMBUS_DEVICE_MAP. The buffer starts
// zeroed, so a byte that neither copy covers stays 0, and an empty list gives an empty block.
std::vector<uint8_t> HandoffBytes(const std::vector<HandoffEntry> &entries) {
  std::vector<uint8_t> bytes(entries.size() * sizeof(EFI_SMBUS_DEVICE_MAP));
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t *entry = bytes.data() + i * sizeof(EFI_SMBUS_DEVICE_MAP);
    std::memcpy(entry, &entries[i].address, sizeof(uint64_t));
    std::memcpy(entry + offsetof(EFI_SMBUS_DEVICE_MAP, SmbusDeviceUdid), &entries[i].udid, sizeof(EFI_SMBUS_UDID));
  }
  return bytes;
}

// Reads just the description fields that the kind uses. The caller owns the result and must attach
// it to a bus or a mux itself.
std::unique_ptr<SmbusDevice> MakeDevice(const DeviceDescription &device, Machine &machine, SmbusBus &bus) {
  switch (device.kind) {
    case DeviceKind::NotifySource:
      return std::make_unique<NotifySource>(device.address, bus, machine);
    case DeviceKind::Eeprom:
      return std::make_unique<Eeprom>(device.address, device.size, device.contents, device.pec);
    case DeviceKind::Arp: {
      ArpDevice::Config config;
      config.udid = device.udid;
      config.reportedAddress = device.reportedAddress;
      config.function = device.function;
      config.size = device.size;
      config.contents = device.contents;
      config.pec = device.pec;
      config.faults = {device.assignFailures, device.udidReplyLength, device.wrongPec};
      return std::make_unique<ArpDevice>(config);
    }
    case DeviceKind::Scripted: {
      ScriptedDevice::Script script;
      script.replies = device.replies;
      script.receiveReply = device.receiveReply;
      script.pecCapable = device.scriptPec;
      script.nakAtByte = device.nakAtByte;
      script.wrongPec = device.wrongPec;
      script.stallAtByte = device.stallAtByte;
      script.registerFile = device.registerFile;
      return std::make_unique<ScriptedDevice>(device.address, script);
    }
    case DeviceKind::SpdEe1004:
      return std::make_unique<SpdEe1004>(SpdEe1004::Config{device.address, device.contents, device.protectedBlocks});
    case DeviceKind::Jc42: {
      Jc42Sensor::Config config = device.jc42;
      // The description's address replaces whatever the copied configuration held, so one field
      // places the device; the other kinds with an address7 do the same.
      config.address7 = device.address;
      return std::make_unique<Jc42Sensor>(config);
    }
    case DeviceKind::Eeprom16:
      return std::make_unique<Eeprom16>(
          Eeprom16::Config{device.address, device.size, device.pageSize, device.contents});
    case DeviceKind::Pmbus: {
      PmbusRegulator::Config config = device.pmbus;
      config.address7 = device.address;
      auto regulator = std::make_unique<PmbusRegulator>(config);
      // Entries past the regulator's last page are dropped, and a zero leaves its page untouched.
      // Three entries for a two-page regulator set at most pages 0 and 1.
      for (size_t page = 0; page < device.pmbusFaults.size() && page < regulator->Pages(); page++) {
        if (device.pmbusFaults[page] != 0) {
          regulator->SetFaults(static_cast<uint8_t>(page), device.pmbusFaults[page]);
        }
      }
      return regulator;
    }
    case DeviceKind::SsifBmc: {
      SsifBmc::Config config = device.bmc;
      config.address7 = device.address;
      return std::make_unique<SsifBmc>(config);
    }
    case DeviceKind::Spd5Hub: {
      Spd5Hub::Config config;
      config.protectedBlocks = device.spd5ProtectedBlocks;
      auto hub = std::make_unique<Spd5Hub>(device.address, device.contents, config);
      hub->SetTemperatureCelsius(device.spd5Celsius);
      return hub;
    }
    case DeviceKind::NvmeMiBasic: {
      NvmeMiBasic::Config config = device.nvme;
      config.address7 = device.address;
      auto drive = std::make_unique<NvmeMiBasic>(config);
      // An absent code compares unequal to both special values and so ends in the Celsius branch,
      // as does a code that is neither of them.
      if (device.nvmeTemperatureCode == NvmeMiBasic::TemperatureCode::NoData) {
        drive->SetTemperatureNoData();
      } else if (device.nvmeTemperatureCode == NvmeMiBasic::TemperatureCode::SensorFailure) {
        drive->SetTemperatureSensorFailure();
      } else {
        drive->SetTemperatureCelsius(device.nvmeCelsius);
      }
      drive->SetWarnings(device.nvmeWarnings);
      drive->SetDriveNotReady(device.nvmeNotReady);
      drive->SetPercentageUsed(device.nvmePercentageUsed);
      return drive;
    }
    case DeviceKind::Mux8:
      return std::make_unique<I2cMux8>(device.address);  // its channels are filled by the board
  }
  // Reached just for a value outside the enumerators, such as one cast from an integer.
  throw std::invalid_argument("unknown SMBus device kind " + std::to_string(static_cast<unsigned>(device.kind)));
}

}  // namespace

// The order matters: the firmware is built on the machine, and MakeDeviceTree needs controller_
// for the bus before the first device is made.
Board::Board(const BoardDescription &description) : description_(description) {
  machine_.SetPciExpressBase(description.pcieBase);
  firmware_ = std::make_unique<Firmware>(machine_);

  controller_ = &SmbusController::Add(machine_);
  controller_->SetIoBase(description.ioBase);
  controller_->SetBusKhz(description.busKhz);
  controller_->Faults() = description.controllerFaults;
  // Gathered apart and appended after the loop, so that placed_ lists the whole main segment
  // before anything behind a mux.
  std::vector<PlacedDevice> behind;
  for (const DeviceDescription &device : description.devices) {
    devices_.push_back(MakeDeviceTree(device, {}, &behind));
    controller_->Bus().Attach(devices_.back().get());
    placed_.push_back({devices_.back().get(), {}});
  }
  placed_.insert(placed_.end(), behind.begin(), behind.end());

  machine_.Cmos().Set(0x6F, description.cmos6f);

  // A list that is present but empty still installs the protocol, with a count of 0 and a null
  // address pointer.
  if (description.reserved) {
    policy_ = std::make_unique<Policy>();
    policy_->reserved = *description.reserved;
    policy_->config.ReservedCount = static_cast<UINT8>(policy_->reserved.size());
    policy_->config.ReservedAddresses = policy_->reserved.empty() ? nullptr : policy_->reserved.data();
    policy_->protocol.SmbusConfig = &policy_->config;
    // A null handle makes the firmware create a new one for the policy.
    EFI_HANDLE handle = nullptr;
    firmware_->Install(&handle, gPlatformPolicyProtocolGuid, &policy_->protocol);
  }

  if (description.handoffRaw || description.handoff) {
    std::vector<uint8_t> data = description.handoffRaw ? *description.handoffRaw : HandoffBytes(*description.handoff);
    firmware_->Hobs().AddGuidHob(gArpMapHobGuid, data, description.handoffHobLength);
  }
}

// Defined here, where Policy is a complete type, because unique_ptr needs that to delete it.
Board::~Board() = default;

// A device and, for a mux, the devices behind it on their channels, each
// placed in `placed` with the route to it (a device on the main segment,
// with no route, is placed by the caller).
std::unique_ptr<SmbusDevice> Board::MakeDeviceTree(const DeviceDescription &device, const std::vector<MuxHop> &route,
                                                   std::vector<PlacedDevice> *placed) {
  std::unique_ptr<SmbusDevice> made = MakeDevice(device, machine_, controller_->Bus());
  // Placed before the recursion below, so a mux comes ahead of the devices behind it.
  if (!route.empty()) {
    placed->push_back({made.get(), route});
  }
  if (device.kind == DeviceKind::Mux8) {
    auto *mux = static_cast<I2cMux8 *>(made.get());
    for (const DeviceDescription &behind : device.downstream) {
      // A child's route is this device's route plus one hop. Behind a main-segment mux at 0x70, a
      // mux at 0x71 on channel 2 has the route {0x70, 2}, and its own child on channel 0 has
      // {0x70, 2}, {0x71, 0}.
      std::vector<MuxHop> further = route;
      further.push_back({device.address, behind.channel});
      std::unique_ptr<SmbusDevice> child = MakeDeviceTree(behind, further, placed);
      mux->AttachDownstream(behind.channel, child.get());
      // Moving the unique_ptr leaves the model where it is, so the mux's pointer stays good. The
      // nested call has already stored the child's own children, which therefore precede it in
      // downstream_.
      downstream_.push_back(std::move(child));
    }
  }
  return made;
}

BootResult Board::Boot(const std::vector<BootImage> &images) {
  // The HOB list is finished here, so that a test may add blocks between
  // building the board and booting it.
  if (description_.hobList && !hobListInstalled_) {
    firmware_->InstallHobList();
    hobListInstalled_ = true;
  }
  // Applied again on each call, so a boot starts from the description's base even if it was
  // changed since construction.
  machine_.SetPciExpressBase(description_.pcieBase);

  BootResult result;
  for (const BootImage &image : images) {
    // An entry takes precedence: an image with both an entry and a file runs its entry below.
    if (image.entry == nullptr && !image.file.empty()) {
      if (image.settings) image.settings(*this);
      // Counted before the load, so a file that the loader refuses still counts as started and
      // leaves its status in the list.
      ++result.started;
      EFI_STATUS status = BootFile(image, &result.reason);
      result.statuses.push_back(status);
      if (EFI_ERROR(status)) {
        result.status = status;
        result.failedImage = image.name;
        break;
      }
      continue;
    }
    if (image.entry == nullptr) {
      // An image with nothing to start fails to load, as a broken image does.
      result.status = EFI_LOAD_ERROR;
      result.failedImage = image.name;
      break;
    }
    if (image.settings) image.settings(*this);
    // The counter moves for entry images alone, across calls of Boot; file images get their handle
    // from LoadImage.
    EFI_HANDLE handle = imagesBooted_++ == 0 ? firmware_->ImageHandle() : firmware_->CreateHandle();
    ++result.started;
    EFI_STATUS status = image.entry(handle, firmware_->SystemTable());
    result.statuses.push_back(status);
    // EFI_ERROR is true for error codes and not for warnings, so a warning is recorded in statuses
    // while the boot goes on.
    if (EFI_ERROR(status)) {
      result.status = status;
      result.failedImage = image.name;
      break;
    }
  }
  return result;
}

// The command line has to be set between loading, which yields the handle, and starting, which
// runs the code that may read it.
EFI_STATUS Board::BootFile(const BootImage &image, std::string *reason) {
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = firmware_->LoadImage(image.file.data(), image.file.size(), image.name, &handle, reason);
  if (EFI_ERROR(status)) return status;
  std::vector<std::string> argv = {image.name};
  argv.insert(argv.end(), image.arguments.begin(), image.arguments.end());
  firmware_->SetImageCommandLine(handle, argv);
  return firmware_->StartImage(handle);
}

// Goes through the boot-services table, so an injected LocateProtocol fault shows here as null
// too.
EFI_SMBUS_HC_PROTOCOL *Board::Protocol() {
  void *interface = nullptr;
  EFI_STATUS status = firmware_->BootServices()->LocateProtocol(&gEfiSmbusHcProtocolGuid, nullptr, &interface);
  return EFI_ERROR(status) ? nullptr : static_cast<EFI_SMBUS_HC_PROTOCOL *>(interface);
}

std::string Board::ConsoleText() const {
  return machine_.Uart().Transmitted();
}

std::string Board::RegisterTraceText() const {
  return machine_.TraceText();
}

std::string Board::WireText() const {
  return controller_->Bus().TraceText();
}

}  // namespace sim
