// The PCH SMBus host controller as PCI function 0:31:3 with its 32-byte I/O
// window, driving a wire-level SmbusBus. Commands run on the wire when they
// are started, with honest time: HostBusy stays set for the wire time of the
// command at the bus frequency, and the result (status flags, data
// registers, block buffer) appears only once the virtual clock has passed the
// end of that time. The state is brought up to date lazily on every access.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>

#include "Sim/MachineCore.h"
#include "Sim/Smbus/SmbusBus.h"

namespace sim {

class Machine;

// The register map below is the simulator's own reading of the hardware,
// kept apart from the driver's on purpose: the model must not include the
// driver's constants, so that a wrong value there is caught by the model
// instead of being copied into it.
//
// Offsets of the controller registers in the I/O window.
namespace SmbusReg {
inline constexpr uint8_t HostStatus = 0x00;
inline constexpr uint8_t HostControl = 0x02;
inline constexpr uint8_t HostCommand = 0x03;
inline constexpr uint8_t TransmitSlaveAddress = 0x04;
inline constexpr uint8_t HostData0 = 0x05;
inline constexpr uint8_t HostData1 = 0x06;
inline constexpr uint8_t HostBlockData = 0x07;
inline constexpr uint8_t AuxStatus = 0x0C;
inline constexpr uint8_t AuxControl = 0x0D;
inline constexpr uint8_t SlaveStatus = 0x10;
inline constexpr uint8_t NotifyDeviceAddress = 0x14;
inline constexpr uint8_t NotifyDataLow = 0x16;
inline constexpr uint8_t NotifyDataHigh = 0x17;
}  // namespace SmbusReg

namespace SmbusBit {
// HostStatus
inline constexpr uint8_t HostBusy = 0x01;
inline constexpr uint8_t CommandComplete = 0x02;
inline constexpr uint8_t DeviceError = 0x04;
inline constexpr uint8_t BusError = 0x08;
inline constexpr uint8_t InUse = 0x40;
inline constexpr uint8_t ByteDone = 0x80;
// HostControl
inline constexpr uint8_t CommandCodeMask = 0x1C;
inline constexpr uint8_t LastByte = 0x20;
inline constexpr uint8_t Start = 0x40;
// AuxStatus / AuxControl
inline constexpr uint8_t CrcError = 0x01;
inline constexpr uint8_t AppendCrc = 0x01;
inline constexpr uint8_t BlockBuffer = 0x02;
// SlaveStatus
inline constexpr uint8_t HostNotifyStatus = 0x01;
// PCI configuration
inline constexpr uint8_t IoSpaceEnable = 0x01;
inline constexpr uint8_t HostEnable = 0x01;
}  // namespace SmbusBit

// CommandCode values (HostControl bits 4..2).
enum class SmbusCommand : uint8_t {
  Quick = 0,
  Byte = 1,
  ByteData = 2,
  WordData = 3,
  ProcessCall = 4,
  Block = 5,
  I2cRead = 6,
  BlockProcessCall = 7,
};

// Faults the controller can be told to show.
struct ControllerFaults {
  // 1-based numbers of the commands (counted by Starts()) that lose
  // arbitration to another master: nothing of ours reaches the wire and the
  // command ends with BusError.
  std::set<unsigned> collisionStarts;
  // Commands started while this is set never finish: HostBusy stays set.
  bool neverComplete = false;
  // A controller left busy by earlier firmware: HostBusy reads 1 while this
  // is set, even with no command running.
  bool hostBusyStuck = false;
  // Another agent holds the controller: every read of HostStatus shows InUse.
  bool inUseHeld = false;
};

class SmbusController : public PciFunction {
 public:
  static constexpr uint8_t kBus = 0;
  static constexpr uint8_t kDevice = 31;
  static constexpr uint8_t kFunction = 3;
  static constexpr uint16_t kDefaultIoBase = 0xF000;
  static constexpr uint16_t kWindowSize = 32;
  static constexpr uint16_t kConfigCommand = 0x04;
  static constexpr uint16_t kConfigBase = 0x20;
  static constexpr uint16_t kConfigHostConfiguration = 0x40;

  // Puts a new controller on `machine`: as PCI function 0:31:3 and, through
  // its I/O window, on the port bus. The machine owns both, so the controller
  // lives as long as the machine.
  static SmbusController &Add(Machine &machine);

  // A controller whose commands take their time on `clock` (which outlives
  // it), on no machine yet. The configuration starts as earlier firmware
  // leaves it: base 0xF000, I/O decoding on, host enabled.
  explicit SmbusController(const VirtualClock &clock);
  ~SmbusController() override;
  SmbusController(const SmbusController &) = delete;
  SmbusController &operator=(const SmbusController &) = delete;

  // Programs the base register (bits 15..5; bit 0 always reads 1).
  void SetIoBase(uint16_t base);
  uint16_t IoBase() const;
  // The window decodes only while IoSpaceEnable and HostEnable are set and a
  // base is assigned.
  bool Decoding() const;

  // Bus frequency; 100 kHz unless the board says otherwise.
  void SetBusKhz(uint32_t khz);
  uint32_t BusKhz() const { return busKhz_; }

  SmbusBus &Bus() { return bus_; }
  const SmbusBus &Bus() const { return bus_; }
  ControllerFaults &Faults() { return faults_; }
  // Commands started so far (writes of HostControl with Start while idle).
  unsigned Starts() const { return starts_; }
  // Whether software holds the InUse claim, seen without the side effect of a
  // HostStatus read (another agent's claim, the inUseHeld fault, not counted).
  bool Claimed() const { return inUse_; }

  // The host-notify latch. A bus device sends a message by writing to the
  // host's own slave address 0x08 its address byte (the 7-bit address in
  // bits 7..1) and a data word, low byte first; the controller's slave port
  // on the bus takes it and latches it here. These put a message in the
  // latch directly: `address7` as its sender's 7-bit address, or
  // `addressByte` exactly as NotifyDeviceAddress will read. Each returns
  // false, keeping the message already latched, while HostNotifyStatus is
  // still set: the controller refuses (NAKs) a second message until software
  // has taken the first.
  bool LatchHostNotify(uint8_t address7, uint16_t word);
  bool LatchHostNotifyByte(uint8_t addressByte, uint16_t word);
  bool HostNotifyLatched() const { return (slaveStatus_ & SmbusBit::HostNotifyStatus) != 0; }
  // Messages the slave port refused on the wire (one was still latched).
  unsigned HostNotifiesRefused() const { return notifiesRefused_; }
  // Messages latched so far, by the wire or directly; with the refused ones
  // and the one still latched, what a test accounts every message by.
  unsigned HostNotifiesLatched() const { return notifiesLatched_; }
  // The latched message as NotifyDeviceAddress and the data registers hold
  // it, seen without an access; meaningful while HostNotifyLatched().
  uint8_t LatchedNotifyAddressByte() const { return notifyAddress_; }
  uint16_t LatchedNotifyWord() const { return static_cast<uint16_t>(notifyLow_ | (notifyHigh_ << 8)); }

  // The I/O window, one register per call, with the side effects of a port
  // access (the I/O device the machine calls lands here).
  uint8_t ReadRegister(uint8_t offset);
  void WriteRegister(uint8_t offset, uint8_t value);
  bool ClaimsPort(uint16_t port, uint8_t width) const;

 private:
  enum class Phase : uint8_t { Idle, Running, ByteWait, Hung };
  // What a running command will publish when its wire time is over.
  struct Result {
    uint64_t endNs = 0;
    uint8_t status = 0;
    uint8_t auxStatus = 0;
    bool setData0 = false;
    uint8_t data0 = 0;
    bool setData1 = false;
    uint8_t data1 = 0;
    bool setBlock = false;
    std::array<uint8_t, 32> block = {};
    bool setBlockByte = false;
    uint8_t blockByte = 0;
    Phase next = Phase::Idle;
  };

  uint64_t Now() const;
  void Settle();
  void Publish();
  void StartCommand(uint8_t control);
  class Transfer;
  void RunOnWire(SmbusCommand command);
  void SendBlock(Transfer &wire);
  void ReceiveBlock(Transfer &wire, bool pec);
  void ReceiveFirstI2cByte(Transfer &wire);
  void EndCommand(Transfer &wire, bool pec, bool endsWithWrite);
  void NextI2cByte();
  class HostPort;
  friend class HostPort;
  uint8_t ReadHostStatus();
  void WriteHostStatus(uint8_t value);

  const VirtualClock &clock_;
  SmbusBus bus_;
  ControllerFaults faults_;
  uint32_t busKhz_ = 100;
  unsigned starts_ = 0;

  Phase phase_ = Phase::Idle;
  Result result_;

  // Registers.
  uint8_t status_ = 0;  // HostStatus flags other than HostBusy and InUse
  bool inUse_ = false;
  uint8_t hostControl_ = 0;
  uint8_t hostCommand_ = 0;
  uint8_t address_ = 0;
  uint8_t data0_ = 0;
  uint8_t data1_ = 0;
  std::array<uint8_t, 32> block_ = {};
  size_t blockIndex_ = 0;
  uint8_t blockByte_ = 0;  // HostBlockData outside block-buffer mode
  uint8_t auxStatus_ = 0;
  uint8_t auxControl_ = 0;
  uint8_t slaveStatus_ = 0;
  uint8_t notifyAddress_ = 0;
  uint8_t notifyLow_ = 0;
  uint8_t notifyHigh_ = 0;
  unsigned notifiesRefused_ = 0;
  unsigned notifiesLatched_ = 0;
  std::unique_ptr<HostPort> hostPort_;
};

}  // namespace sim
