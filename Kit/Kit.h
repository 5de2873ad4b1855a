// The test kit: the virtual board as a library for another project's tests.
// A test boots a board (the built-in one, a board file, or a description of
// its own), starts the SMBus driver on it, then its own client (a PE32+ file
// its UEFI toolchain built, or client code linked into the test program),
// lets virtual time pass, sets what the devices see, and checks the wire and
// what each device was sent.
//
//   #include <pch-smbus-test-kit/Kit.h>
//
//   smbuskit::TestBoard board;                 // the built-in board
//   ASSERT_EQ(board.BootDriver(), EFI_SUCCESS);
//   board.Sensor(0x18).SetTemperature(41.5);
//   ASSERT_EQ(board.LoadImage("MyClient.efi"), EFI_SUCCESS) << board.LastRefusal();
//   board.AdvanceTime(2 * smbuskit::kSecondNs);
//   EXPECT_FALSE(board.DeviceLog(0x18).empty());   // what the sensor was sent
//
// One board lives at a time in a process: the driver keeps its state in
// module globals, as firmware does, and every hardware access of the images
// reaches the board alive. The classes under sim:: (the board, its
// firmware, the machine and the device models) are the simulator's own,
// reached through TestBoard for what the kit does not wrap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Sim/Board.h"
#include "Sim/Firmware.h"
#include "Sim/Machine.h"
#include "Sim/Smbus/Jc42Sensor.h"
#include "Sim/Smbus/NotifySource.h"
#include "Sim/Smbus/PmbusRegulator.h"
#include "Sim/Smbus/ScriptedDevice.h"
#include "Sim/Smbus/SmbusBus.h"
#include "Sim/Smbus/SsifBmc.h"
#include "Sim/Smbus/TransactionLog.h"
#include "Uefi.h"

namespace smbuskit {

// The kit's version, that of the package it came with.
const char *Version();

// A status's own name ("EFI_INVALID_PARAMETER"), or its value in hex for one
// without a name: for failure messages, as GoogleTest prints a status as a
// number.
std::string StatusText(EFI_STATUS status);

inline constexpr uint64_t kMillisecondNs = 1000000;
inline constexpr uint64_t kSecondNs = 1000 * kMillisecondNs;

// -- Board descriptions -----------------------------------------------------
// The built-in board of smbus-sim: four DDR4 DIMMs (SPD at 0x50-0x53, JC-42.4
// thermal sensors at 0x18-0x1B), a PMBus regulator at 0x40, a BMC on SSIF at
// 0x10, three ARP devices, a host-notify source at 0x2C and a platform policy
// that keeps the fixed addresses out of ARP.
sim::BoardDescription BuiltInBoard();
// A board file (JSON, the format smbus-sim reads; its documentation is
// boards.md). False with `error` set to one line "FILE:LINE: PATH: MESSAGE"
// when it cannot be read.
bool ReadBoardFile(const std::string &path, sim::BoardDescription *board, std::string *error);
// The same for board text in memory; `name` is what errors call it.
bool ParseBoardText(const std::string &text, const std::string &name, sim::BoardDescription *board, std::string *error);

// -- Device logs ------------------------------------------------------------
// A transaction that addressed one device, from its start to its stop, as
// the wire carried it: one segment per start or repeated start, with the
// direction, whether anything acknowledged the address, and the bytes that
// went one way after it (the address byte not counted, a PEC byte counted).
struct Segment {
  bool read = false;
  bool acknowledged = false;
  std::vector<uint8_t> bytes;
  bool operator==(const Segment &) const = default;
};
struct Transaction {
  uint64_t startNs = 0;  // virtual time of its start
  std::vector<Segment> segments;
};
// The bytes written in a transaction (every write segment's, in order): for
// a register write such as a sensor's limit, the register and its value.
std::vector<uint8_t> WrittenBytes(const Transaction &transaction);

// -- The board ---------------------------------------------------------------
class TestBoard {
 public:
  // Builds the board and puts its machine behind the driver's hardware
  // access. Throws std::logic_error when another TestBoard is alive.
  explicit TestBoard(const sim::BoardDescription &description = BuiltInBoard());
  ~TestBoard();  // restores the driver's settings; frees all firmware memory
  TestBoard(const TestBoard &) = delete;
  TestBoard &operator=(const TestBoard &) = delete;

  // Starts the SMBus driver with the board's settings (PCI Express base,
  // debug print level and property mask); its entry's status. On success
  // EFI_SMBUS_HC_PROTOCOL is installed.
  EFI_STATUS BootDriver();

  // Reads a PE32+ file, loads it (LoadImage) and starts it (StartImage) with
  // the command line Argv[0] = `path`, then `arguments`. The status is the
  // image's own, or the loader's when it refused the file (its one-line
  // reason in LastRefusal()), or EFI_NOT_FOUND when the file cannot be read.
  // The file runs in this process, as native code: load only images you
  // would run yourself.
  EFI_STATUS LoadImage(const std::string &path, const std::vector<std::string> &arguments = {});
  // The same for an image in memory; `name` is Argv[0] and what reports call it.
  EFI_STATUS LoadImageBytes(const std::string &name, const std::vector<uint8_t> &file,
                            const std::vector<std::string> &arguments = {});
  const std::string &LastRefusal() const;
  // Client code linked into the test: its entry point runs as a started
  // image does, with a handle of its own and the system table.
  EFI_STATUS StartEntry(const std::string &name, EFI_IMAGE_ENTRY_POINT entry);

  // What a client finds: the SMBus protocol (null before BootDriver), any
  // protocol by GUID through LocateProtocol (null when none), the tables.
  EFI_SMBUS_HC_PROTOCOL *Protocol();
  void *LocateProtocol(const EFI_GUID &guid);
  template <typename T>
  T *Locate(const EFI_GUID &guid) {
    return static_cast<T *>(LocateProtocol(guid));
  }
  EFI_SYSTEM_TABLE *SystemTable();
  EFI_BOOT_SERVICES *BootServices();

  // Virtual time: nothing here depends on the host's clock. AdvanceTime lets
  // `ns` pass as Stall does, with the firmware's timers firing at their own
  // times (the driver's host-notify poll runs once a second).
  uint64_t NowNs();
  void AdvanceTime(uint64_t ns);

  // Devices by 7-bit address: the first of model T there, on the main bus
  // and then behind muxes; null when there is none. The models' setters
  // change what the driver reads next (Jc42Sensor::SetTemperature,
  // PmbusRegulator::SetFaults and SetTelemetry, ScriptedDevice::GetScript).
  template <typename T>
  T *Find(uint8_t address7) {
    for (const auto *devices : {&board_->Devices(), &board_->DownstreamDevices()}) {
      for (const auto &device : *devices) {
        auto *candidate = dynamic_cast<T *>(device.get());
        if (candidate != nullptr && candidate->Address() == address7) return candidate;
      }
    }
    return nullptr;
  }
  // The same, throwing std::invalid_argument (which fails the test with its
  // message) when the board has no such device there.
  sim::Jc42Sensor &Sensor(uint8_t address7);
  sim::PmbusRegulator &Regulator(uint8_t address7);
  sim::ScriptedDevice &Scripted(uint8_t address7);
  // The host-notify source at `address7` sends the host a message now.
  sim::DeviceWriteResult SendNotify(uint8_t address7, uint16_t word);

  // The wire since power-on or the last ClearWire(), in I2C notation, one
  // transaction a line ("S A0 W A 00 A Sr A1 R A 23 N P"); with an address,
  // only the transactions that named it.
  std::string WireText() const;
  std::string WireText(uint8_t address7) const;
  const std::vector<sim::WireEvent> &WireEvents() const;
  // Every transaction that addressed `address7`, in order: what the device
  // there saw, whatever its model (and for an address nothing answers, what
  // was tried).
  std::vector<Transaction> DeviceLog(uint8_t address7) const;
  // The log the model at `address7` keeps itself, as it took part (scripted
  // devices, jc42 sensors, PMBus regulators and SSIF BMCs keep one;
  // ModelLog(a)->Transactions()); null when no such device is there.
  const sim::TransactionLog *ModelLog(uint8_t address7);
  void ClearWire();

  // What images wrote on ConOut, and on StdErr together with the
  // firmware's notes; ConIn reads `text` (a newline is Enter).
  const std::string &ImageOutput() const;
  const std::string &ImageErrors() const;
  void SetImageInput(const std::string &text);
  // What the driver wrote on the board's UART (its debug text).
  std::string ConsoleText() const;
  // The firmware services something called that the board lacks, as one
  // line; empty when there were none.
  std::string UnsupportedSummary() const;

  // The simulator's own objects, for what the kit does not wrap.
  sim::Board &Board() { return *board_; }
  sim::Firmware &Firmware() { return board_->GetFirmware(); }
  sim::Machine &Machine() { return board_->GetMachine(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;  // before the board: holds the settings it restores last
  std::unique_ptr<sim::Board> board_;
  std::unique_ptr<ScopedHostBackend> backend_;
};

}  // namespace smbuskit
