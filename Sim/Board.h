// A whole virtual board: the machine, the firmware, the SMBus controller with
// its devices, the platform policy and the hand-off block, built from a
// description, and the images its driver drives it with booted on it in order.
// The board knows no image: whoever drives it (tests, smbus-sim) names them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sim/Firmware.h"
#include "Sim/Machine.h"
#include "Sim/Smbus/ArpDevice.h"
#include "Sim/Smbus/Jc42Sensor.h"
#include "Sim/Smbus/NvmeMiBasic.h"
#include "Sim/Smbus/PmbusRegulator.h"
#include "Sim/Smbus/SmbusController.h"
#include "Sim/Smbus/SsifBmc.h"
#include "Uefi.h"

namespace sim {

class SmbusDevice;

struct HandoffEntry {
  uint64_t address = 0;  // the whole SmbusDeviceAddress field (7-bit address in bits 6..0)
  EFI_SMBUS_UDID udid = {};
};

// The device models a board can carry.
enum class DeviceKind : uint8_t {
  Eeprom,
  Arp,
  NotifySource,
  Scripted,
  SpdEe1004,
  Jc42,
  Eeprom16,
  Pmbus,
  SsifBmc,
  Spd5Hub,
  NvmeMiBasic,
  Mux8
};

struct DeviceDescription {
  DeviceKind kind = DeviceKind::Eeprom;
  uint8_t address = 0;  // 7-bit; an ARP device gets its address by ARP
  size_t size = 256;    // size, contents and pec: an EEPROM, also behind an ARP device
  std::vector<uint8_t> contents;
  bool pec = false;
  // Arp: the UDID in wire order (DeviceCapabilities first), the address its
  // UDID reply reports (0x7F for none), what answers at the assigned address,
  // and its faults.
  std::array<uint8_t, 16> udid = {};
  uint8_t reportedAddress = 0x7F;
  ArpDevice::Function function = ArpDevice::Function::Eeprom;
  uint32_t assignFailures = 0;  // UINT32_MAX: it never takes an address
  uint8_t udidReplyLength = 17;
  bool wrongPec = false;  // Arp and Scripted: the PEC byte it drives is wrong
  // Scripted: the bytes read after each command byte, the bytes of a
  // receive byte, whether it speaks PEC, and where it refuses a byte or
  // holds the clock for ever (byte indices as ScriptedDevice counts them).
  std::map<uint8_t, std::vector<uint8_t>> replies = {};
  std::vector<uint8_t> receiveReply = {};
  bool scriptPec = true;
  std::optional<size_t> nakAtByte = std::nullopt;
  std::optional<size_t> stallAtByte = std::nullopt;
  bool registerFile = false;  // Scripted: a register file instead of fixed replies
  // SpdEe1004: the blocks protected at power-up (bit n: block n); its
  // contents are `contents`. Eeprom16: `size` and `contents`, and the write
  // page (0: that of the size).
  uint8_t protectedBlocks = 0;
  size_t pageSize = 0;
  // Jc42, Pmbus, SsifBmc: the model's configuration (its address is
  // `address`), and a regulator's faults latched at power-up, per page.
  Jc42Sensor::Config jc42 = {};
  PmbusRegulator::Config pmbus = {};
  std::vector<uint16_t> pmbusFaults = {};
  SsifBmc::Config bmc = {};
  // Spd5Hub: its NVM is `contents`, its power-up protection
  // `spd5ProtectedBlocks` (bit n: block n) and the temperature its sensor
  // sees.
  uint16_t spd5ProtectedBlocks = 0;
  double spd5Celsius = 25;
  // NvmeMiBasic: the identity (its address is `address`) and the state at
  // power-up; a temperature code of NvmeMiBasic::TemperatureCode's special
  // values stands for itself, otherwise nvmeCelsius holds.
  NvmeMiBasic::Config nvme = {};
  int nvmeCelsius = 35;
  std::optional<uint8_t> nvmeTemperatureCode = std::nullopt;
  uint8_t nvmeWarnings = 0;
  bool nvmeNotReady = false;
  unsigned nvmePercentageUsed = 3;
  // Mux8: the devices behind it, each with its channel in `channel`.
  std::vector<DeviceDescription> downstream = {};
  uint8_t channel = 0;
};

struct ImageDescription {
  std::string file;                    // as written: relative to the board file's folder
  std::vector<std::string> arguments;  // Argv[1] on
};

struct BoardDescription {
  // Settings.
  uint32_t printLevel = 0;
  uint8_t propertyMask = 0x1F;
  uint64_t pcieBase = 0x80000000;
  unsigned busKhz = 100;
  uint8_t cmos6f = 0x00;
  // Controller.
  uint16_t ioBase = 0xF000;
  // Platform policy: absent means no policy protocol is installed.
  std::optional<std::vector<uint8_t>> reserved;  // 8-bit addresses
  // Hand-off block: absent means none. Raw data overrides the entries (for
  // malformed blocks); hobLength overrides the HOB's length field.
  std::optional<std::vector<HandoffEntry>> handoff;
  std::optional<std::vector<uint8_t>> handoffRaw;
  uint16_t handoffHobLength = 0;
  // A HOB list (hand-off HOB, the block above if any, end HOB) is entered in
  // the configuration table at boot unless this is false.
  bool hobList = true;
  std::vector<DeviceDescription> devices;
  // PE32+ files that whoever runs the board loads after the driver, in
  // order (the board itself boots only what it is given).
  std::vector<ImageDescription> images;
  // What the controller shows from power-on.
  ControllerFaults controllerFaults = {};
};

class Board;

// One mux in front of a device: the mux's address and the channel behind
// which the device (or the next mux) sits.
struct MuxHop {
  uint8_t mux = 0;
  uint8_t channel = 0;
  bool operator==(const MuxHop &other) const = default;
};

// A device of the board and the muxes in front of it, outermost first
// (none on the main segment).
struct PlacedDevice {
  SmbusDevice *device = nullptr;
  std::vector<MuxHop> route = {};
};

// One image the board boots: a name for reports, its entry point, and a
// settings hook run just before the entry (the host build takes an image's
// build settings at run time, so whoever names the image sets them there).
//
// Or a PE32+ file that the simulated firmware loads (LoadImage) and starts
// (StartImage) with `arguments` as its command line (Argv[0] first): then
// `file` holds its bytes and `entry` stays null. It runs in this process.
struct BootImage {
  std::string name;
  EFI_IMAGE_ENTRY_POINT entry = nullptr;
  std::function<void(Board &)> settings;  // may be empty
  std::vector<uint8_t> file = {};
  std::vector<std::string> arguments = {};
};

// The outcome of a boot: EFI_SUCCESS when every entry returned it; otherwise
// the failing entry's status and image, and the images after it were not
// started.
struct BootResult {
  EFI_STATUS status = EFI_SUCCESS;
  std::string failedImage;                // empty when every entry succeeded
  size_t started = 0;                     // entries called, the failing one included
  std::string reason;                     // why the firmware refused a file, when it did
  std::vector<EFI_STATUS> statuses = {};  // what each started entry returned (warnings too)
};

class Board {
 public:
  explicit Board(const BoardDescription &description);
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // Boots `images` in order: for each, its settings hook and then its entry.
  // An entry that returns an error status ends the boot there, as firmware
  // stops at a failing image; an image without an entry or a file fails to
  // load (EFI_LOAD_ERROR) before its hook runs. The first image ever booted on the board gets
  // the firmware's image handle, each later one a handle of its own. The HOB
  // list is finished and installed here, so blocks added through
  // GetFirmware().Hobs() between construction and boot come after the
  // description's hand-off block.
  BootResult Boot(const std::vector<BootImage> &images);
  // A file image refused by the loader ends the boot with the loader's
  // status, its reason in BootResult::reason. An application is unloaded
  // when it returns; a driver stays unless its entry failed.

  // The protocol as a caller finds it (LocateProtocol through gBS); NULL
  // when none is installed.
  EFI_SMBUS_HC_PROTOCOL *Protocol();

  const BoardDescription &Description() const { return description_; }
  Machine &GetMachine() { return machine_; }
  Firmware &GetFirmware() { return *firmware_; }
  SmbusController &Controller() { return *controller_; }
  // Devices in description order (owned by the board).
  const std::vector<std::unique_ptr<SmbusDevice>> &Devices() const { return devices_; }
  // The devices behind muxes, depth first in description order.
  const std::vector<std::unique_ptr<SmbusDevice>> &DownstreamDevices() const { return downstream_; }
  // Every device with its place: the main segment's in description order,
  // then those behind muxes, each mux's in description order with a mux's
  // own devices right after it (depth first).
  const std::vector<PlacedDevice> &PlacedDevices() const { return placed_; }

  // What the driver wrote on the simulated UART.
  std::string ConsoleText() const;
  // The wire trace in I2C notation.
  std::string WireText() const;
  // The register-access trace (Machine::TraceText); empty of accesses unless
  // GetMachine().EnableTrace(true) was called.
  std::string RegisterTraceText() const;

 private:
  EFI_STATUS BootFile(const BootImage &image, std::string *reason);
  std::unique_ptr<SmbusDevice> MakeDeviceTree(const DeviceDescription &device, const std::vector<MuxHop> &route,
                                              std::vector<PlacedDevice> *placed);
  Machine machine_;
  std::unique_ptr<Firmware> firmware_;
  SmbusController *controller_ = nullptr;
  std::vector<std::unique_ptr<SmbusDevice>> devices_;
  // The devices behind muxes (owned here; the mux holds them unowned).
  std::vector<std::unique_ptr<SmbusDevice>> downstream_;
  std::vector<PlacedDevice> placed_;
  struct Policy;
  std::unique_ptr<Policy> policy_;
  BoardDescription description_;
  bool hobListInstalled_ = false;
  size_t imagesBooted_ = 0;
};

}  // namespace sim
