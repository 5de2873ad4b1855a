// Fuzz target: the driver image loaded on a virtual board built from the
// input (devices and their replies, injected faults, hand-off data, reserved
// list, allocation failures), then a sequence of protocol calls taken from the
// input: any operation number, any Length, NULL pointers where a caller may
// pass them, ArpDevice both ways, Notify, and virtual time passing so that
// the host-notify poll runs. After every call the invariants below are
// checked; a broken one aborts, which the fuzzer reports with the input.
//
//   - the call returned, within the worst-case virtual time of its operation;
//   - the InUse claim is free again;
//   - no byte outside the caller's buffers changed (guard bytes around each);
//   - DeviceCount is at most 107, never shrinks, and no committed entry
//     changed;
//   - a poll that the call made wait has run before the call returned;
//   - the status is one that the operation can return, on the device that
//     answers at the address and with the faults in force: a success from
//     an address nobody answers, EFI_CRC_ERROR without PEC asked for, or a
//     failure from a well-behaved EEPROM with no fault in force is a fault;
//   - against the reference the target keeps of every device it built: the
//     bytes read are the EEPROM's contents, a write lands where it was
//     addressed and nowhere else, a failed one changes nothing outside it;
//     Length never exceeds the operation's maximum nor the caller's buffer;
//   - the device map: every entry made by this run carries a UDID no other
//     entry carries, is held by the device of that UDID, and (unless that
//     device has a fixed address) holds an address no other entry holds and
//     no reserved list names;
//   - host notify: every message a poll takes is delivered once to every
//     registration that matches it, with its address and word, and to no
//     other; every message sent is latched, refused or still latched.
//
// The input is read front to back (ProtocolFuzzInput.h describes it); bytes
// past its end read as zero, so every input is a valid board and sequence.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Host/HostBackend.h"
#include "Platform/PlatformSettings.h"
#include "ProtocolFuzzInput.h"
#include "Sim/Board.h"
#include "Sim/Smbus/ArpDevice.h"
#include "Sim/Smbus/Eeprom.h"
#include "Sim/Smbus/NotifySource.h"
#include "Sim/Smbus/ScriptedDevice.h"
#include "Sim/Smbus/SmbusController.h"
#include "Sim/Uart16550.h"
#include "Smbus/Dxe/PchSmbusArp.h"
#include "Smbus/Dxe/PchSmbusEntry.h"
#include "Support/WorstCaseTime.h"
#include "Tools/Smbus/Host/BoardImages.h"

namespace {

using fuzzinput::Reader;

[[noreturn]] void Broken(const char *what, unsigned long long a = 0, unsigned long long b = 0) {
  std::fprintf(stderr, "invariant broken: %s (%llx, %llx)\n", what, a, b);
  std::abort();
}

void Check(bool holds, const char *what, unsigned long long a = 0, unsigned long long b = 0) {
  if (!holds) Broken(what, a, b);
}

constexpr uint8_t kGuard = 0xA5;
constexpr uint64_t kNoUartBase = 0x0500;  // no device decodes this port
constexpr size_t kGuardBytes = 16;

// A caller's buffer of `size` bytes with guard bytes on both sides.
class GuardedBuffer {
 public:
  // The first bytes come from the input (a count, then that many), the rest
  // is a pattern.
  GuardedBuffer(size_t size, Reader &in) : size_(size), bytes_(size + 2 * kGuardBytes, kGuard) {
    const size_t given = in.U8() % 9;
    for (size_t i = 0; i < given; ++i) {
      const uint8_t byte = in.U8();
      if (i < size) bytes_[kGuardBytes + i] = byte;
    }
    for (size_t i = given; i < size; ++i) bytes_[kGuardBytes + i] = static_cast<uint8_t>(0x30 + i);
  }
  uint8_t *Data() { return bytes_.data() + kGuardBytes; }
  void CheckGuards(const char *what) const {
    for (size_t i = 0; i < kGuardBytes; ++i) {
      Check(bytes_[i] == kGuard, what, i, size_);
      Check(bytes_[kGuardBytes + size_ + i] == kGuard, what, i, size_);
    }
  }

 private:
  size_t size_;
  std::vector<uint8_t> bytes_;
};

// A value with guard words around it.
template <typename T>
struct Guarded {
  uint64_t before = 0xA5A5A5A5A5A5A5A5ull;
  T value{};
  uint64_t after = 0xA5A5A5A5A5A5A5A5ull;
  void CheckGuards(const char *what) const {
    Check(before == 0xA5A5A5A5A5A5A5A5ull && after == 0xA5A5A5A5A5A5A5A5ull, what);
  }
};

// What a caller must provide for `operation` with `length`: nothing where the
// engine refuses the length, else what the operation reads or writes.
size_t RequiredBufferSize(uint32_t operation, UINTN length) {
  switch (operation) {
    case EfiSmbusReceiveByte:
    case EfiSmbusSendByte:
      return length == 0 ? 0 : 1;
    case EfiSmbusReadByte:
      return length <= 256 ? length : 0;
    case EfiSmbusWriteByte:
      return 1;
    case EfiSmbusReadWord:
    case EfiSmbusWriteWord:
    case EfiSmbusProcessCall:
      return length < 2 ? 0 : 2;
    case EfiSmbusReadBlock:
    case EfiSmbusWriteBlock:
      return length >= 1 && length <= 32 ? length : 0;
    case EfiSmbusBWBRProcessCall:
      // The count sent and a reply of up to 32 less that, both from [0].
      return length >= 1 && length <= 32 ? std::max<size_t>(length, 32 - length) : 0;
    default:
      return 0;
  }
}

bool ExecuteStatusDefined(uint32_t operation, EFI_STATUS status) {
  if (operation > EfiSmbusBWBRProcessCall) {
    // AcquireHost comes before the operation's check.
    return status == EFI_INVALID_PARAMETER || status == EFI_TIMEOUT;
  }
  if (status == EFI_SUCCESS || status == EFI_TIMEOUT || status == EFI_DEVICE_ERROR || status == EFI_CRC_ERROR) {
    return true;
  }
  const bool quick = operation == EfiSmbusQuickRead || operation == EfiSmbusQuickWrite;
  switch (status) {
    case EFI_INVALID_PARAMETER:
      return !quick;  // a NULL Length or Buffer, or a length out of range
    case EFI_UNSUPPORTED:
      return quick || operation == EfiSmbusReadByte;
    case EFI_BUFFER_TOO_SMALL:
      return operation == EfiSmbusReceiveByte || operation == EfiSmbusSendByte || operation == EfiSmbusReadByte ||
             operation == EfiSmbusReadWord || operation == EfiSmbusWriteWord || operation == EfiSmbusProcessCall ||
             operation == EfiSmbusReadBlock || operation == EfiSmbusBWBRProcessCall;
    default:
      return false;
  }
}

// What a caller expects of an EEPROM (an offset byte after the address, then
// bytes stored or read with auto-increment, wrapping at its size), followed
// along the wire sequence each operation puts on the bus. A PEC byte a part
// without PEC takes is stored as data, at a position whose value the mirror
// does not know.
class EepromMirror {
 public:
  EepromMirror(std::vector<uint8_t> memory, size_t offset, bool pecCapable)
      : memory_(std::move(memory)), offset_(offset), pecCapable_(pecCapable) {}
  void Start() { written_ = 0; }
  void Write(uint8_t value) {
    if (written_++ == 0) {
      offset_ = value % memory_.size();
      return;
    }
    Store(value);
  }
  void WritePec() {
    if (pecCapable_) return;
    unknown_.push_back(offset_);
    Store(0);
  }
  uint8_t Read() {
    const uint8_t value = memory_[offset_];
    offset_ = (offset_ + 1) % memory_.size();
    return value;
  }
  void ReadPec() {
    if (!pecCapable_) offset_ = (offset_ + 1) % memory_.size();
  }
  const std::vector<uint8_t> &Memory() const { return memory_; }
  size_t Offset() const { return offset_; }
  bool Stored(size_t at) const { return std::find(stored_.begin(), stored_.end(), at) != stored_.end(); }
  bool Unknown(size_t at) const { return std::find(unknown_.begin(), unknown_.end(), at) != unknown_.end(); }

 private:
  void Store(uint8_t value) {
    memory_[offset_] = value;
    stored_.push_back(offset_);
    offset_ = (offset_ + 1) % memory_.size();
  }
  std::vector<uint8_t> memory_;
  size_t offset_;
  bool pecCapable_;
  size_t written_ = 0;
  std::vector<size_t> stored_;
  std::vector<size_t> unknown_;
};

// The wire sequence of `operation` against the mirror; `read` gets the bytes
// the caller should see (a block's data without its count). False where the
// sequence depends on what the controller does with a count it cannot take.
bool RunOnMirror(EepromMirror &mirror, uint32_t operation, uint8_t command, bool pec, UINTN length,
                 const uint8_t *buffer, std::vector<uint8_t> *read) {
  mirror.Start();
  switch (operation) {
    case EfiSmbusQuickRead:
    case EfiSmbusQuickWrite:
      return true;
    case EfiSmbusReceiveByte:
      read->push_back(mirror.Read());
      if (pec) mirror.ReadPec();
      return true;
    case EfiSmbusSendByte:
      mirror.Write(buffer[0]);
      if (pec) mirror.WritePec();
      return true;
    case EfiSmbusReadByte:
      mirror.Write(command);
      mirror.Start();
      for (UINTN i = 0; i < length; ++i) read->push_back(mirror.Read());
      if (pec) mirror.ReadPec();
      return true;
    case EfiSmbusWriteByte:
    case EfiSmbusWriteWord:
      mirror.Write(command);
      mirror.Write(buffer[0]);
      if (operation == EfiSmbusWriteWord) mirror.Write(buffer[1]);
      if (pec) mirror.WritePec();
      return true;
    case EfiSmbusReadWord:
    case EfiSmbusProcessCall:
      mirror.Write(command);
      if (operation == EfiSmbusProcessCall) {
        mirror.Write(buffer[0]);
        mirror.Write(buffer[1]);
      }
      mirror.Start();
      read->push_back(mirror.Read());
      read->push_back(mirror.Read());
      if (pec) mirror.ReadPec();
      return true;
    case EfiSmbusWriteBlock:
    case EfiSmbusBWBRProcessCall:
    case EfiSmbusReadBlock: {
      mirror.Write(command);
      if (operation != EfiSmbusReadBlock) {
        mirror.Write(static_cast<uint8_t>(length));
        for (UINTN i = 0; i < length; ++i) mirror.Write(buffer[i]);
        if (operation == EfiSmbusWriteBlock) {
          if (pec) mirror.WritePec();
          return true;
        }
      }
      mirror.Start();
      const uint8_t count = mirror.Read();
      if (count > 32) return false;
      for (unsigned i = 0; i < count; ++i) read->push_back(mirror.Read());
      if (pec) mirror.ReadPec();
      return true;
    }
    default:
      return false;
  }
}

// An 8-bit address that the driver's table or the platform's list reserves.
bool ReservedAddress(uint8_t address7, const std::optional<std::vector<uint8_t>> &platform) {
  const uint8_t address8 = static_cast<uint8_t>(address7 << 1);
  if (std::find(ReservedAddressTable, ReservedAddressTable + SMBUS_RESERVED_ADDRESS_COUNT, address8) !=
      ReservedAddressTable + SMBUS_RESERVED_ADDRESS_COUNT) {
    return true;
  }
  return platform && std::find(platform->begin(), platform->end(), address8) != platform->end();
}

// The UDID a device sends in wire order (most significant byte first), as
// the protocol's record holds it.
EFI_SMBUS_UDID UdidFromWire(const std::array<uint8_t, 16> &wire) {
  auto big16 = [&](size_t at) { return static_cast<UINT16>((wire[at] << 8) | wire[at + 1]); };
  EFI_SMBUS_UDID udid = {};
  udid.DeviceCapabilities = wire[0];
  udid.VendorRevision = wire[1];
  udid.VendorId = big16(2);
  udid.DeviceId = big16(4);
  udid.Interface = big16(6);
  udid.SubsystemVendorId = big16(8);
  udid.SubsystemDeviceId = big16(10);
  udid.VendorSpecificId = (static_cast<UINT32>(big16(12)) << 16) | big16(14);
  return udid;
}

// PROTOCOL_FUZZ_VERBOSE=1 prints every call with its status and duration
// (for reading what a seed or a crash input does).
bool gVerbose = false;
// PROTOCOL_FUZZ_SLOW_FAULTS=0 leaves out what costs much host time and adds
// little coverage per second: a command that never completes, a device that
// holds the clock for ever (each one full completion wait of 100000 polls), a
// UART that never empties (500000 reads per debug line), and the rare
// settings (debug text, whose every byte the UART model takes at the line
// rate, an assertion report on every register access, a 10 kHz bus). The
// input is read the same either way.
bool gSlowFaults = true;

class Run;
Run *gRun = nullptr;  // the run the callbacks and the poll wrapper report to

class Run {
 public:
  explicit Run(Reader &in) : in_(in) {}
  ~Run() {
    gRun = nullptr;
    gPlatformSettings = savedSettings_;
  }

  void Go();

  // Notify callbacks.
  static EFI_STATUS EFIAPI CountingCallback(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data);
  static EFI_STATUS EFIAPI ReadingCallback(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data);
  // Registers itself again, as a caller that wants the next message too
  // (up to a limit: each message doubles such entries).
  static EFI_STATUS EFIAPI RegisteringCallback(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data);
  // Stands in for the poll's notification routine, so that each poll is
  // measured on its own.
  static VOID EFIAPI MeasuredPoll(EFI_EVENT event, VOID *context);

 private:
  void DescribeBoard();
  void AttachExtraDevices();
  void Step();
  void Execute();
  void ArpDevice();
  void GetArpMap();
  void Notify();
  void AdvanceTime();
  void SetFault();
  void SendHostNotify();

  // Around every protocol call.
  void BeforeCall();
  void AfterCall(const char *name, uint64_t boundNs, EFI_STATUS status, unsigned long long detail = 0);
  std::vector<EFI_SMBUS_DEVICE_MAP> CommittedMap();
  // The This argument: the protocol, or NULL when both bits of `nullBits`
  // are set (no operation consults it).
  EFI_SMBUS_HC_PROTOCOL *This(unsigned nullBits) const {
    return nullBits != 0 && (nullBits & (nullBits - 1)) != 0 ? nullptr : protocol_;
  }
  void WrapPoll();

  // The reference.
  // The EEPROM functions that answer at `address7` now; `others` is set when
  // a device of another kind (or the host's own port) answers there too.
  std::vector<sim::Eeprom *> EepromsAt(uint8_t address7, bool *others);
  // No fault in force that can make a call to a well-behaved device fail.
  bool FaultFree();
  void CheckMap(const std::vector<EFI_SMBUS_DEVICE_MAP> &map);
  void CheckNotifyAccounts();

  Reader &in_;
  PLATFORM_SETTINGS savedSettings_ = gPlatformSettings;
  sim::BoardDescription description_;
  std::vector<std::unique_ptr<sim::SmbusDevice>> extraDevices_;  // outlive the board
  std::unique_ptr<sim::Board> board_;
  std::unique_ptr<ScopedHostBackend> backend_;
  EFI_SMBUS_HC_PROTOCOL *protocol_ = nullptr;
  test::BoundConditions conditions_;
  std::vector<sim::NotifySource *> notifySources_;
  std::vector<sim::ScriptedDevice *> scripted_;
  // Devices that board descriptions do not carry, added once the board
  // stands: scripted ones and notify sources, in input order.
  struct ExtraDevice {
    bool notifySource = false;
    uint8_t address = 0;
    sim::ScriptedDevice::Script script;
  };
  std::vector<ExtraDevice> pendingDevices_;

  // Per call.
  uint64_t callStartNs_ = 0;
  uint64_t pollNsInCall_ = 0;
  std::vector<EFI_SMBUS_DEVICE_MAP> mapBefore_;

  bool realUart_ = false;  // the console on the machine's UART
  bool timerStopped_ = false;
  bool uartFull_ = false;
  bool uartFifosOff_ = false;

  // The poll.
  EFI_EVENT_NOTIFY poll_ = nullptr;
  bool inPoll_ = false;
  UINTN registrations_ = 0;
  unsigned callbacks_ = 0;

  // The reference's own records.
  size_t handoffCount_ = 0;         // entries the map had after start-up
  bool controllerMayHang_ = false;  // a command was left that never completes
  unsigned pollsInCall_ = 0;
  struct Registration {
    uint8_t address7;
    UINTN data;
  };
  std::vector<Registration> registered_;
  struct Delivery {
    EFI_SMBUS_DEVICE_ADDRESS address;
    UINTN data;
  };
  std::vector<Delivery> deliveries_;  // callbacks of the poll running now
  unsigned messagesTaken_ = 0;        // by polls
  unsigned directLatched_ = 0;        // messages put in the latch by the target itself
};

void Run::DescribeBoard() {
  const uint8_t flags = in_.U8();
  static constexpr unsigned kBusKhz[] = {100, 400, 1000, 100};
  description_.busKhz = kBusKhz[flags & 3];
  static constexpr uint16_t kIoBases[] = {0xF000, 0xF000, 0x0400, 0xEFA0, 0xF000, 0xF000, 0xF000, 0xF000};
  description_.ioBase = kIoBases[(flags >> 2) & 7];
  // Settings that cost much host time per call (debug text through the
  // UART, an assertion report on every register access, a slow bus), each
  // chosen by one value of a nibble so that most inputs run without them.
  const uint8_t rare = gSlowFaults ? in_.U8() : (in_.U8(), 0);
  if ((rare & 0x0F) == 0x0F) description_.printLevel = 0x80000040;
  if ((rare & 0x0F) == 0x0E) description_.printLevel = 0x80000000;
  if ((rare >> 4) == 0x0F) description_.ioBase = 0x0000;
  if ((rare >> 4) == 0x0E) description_.ioBase = 0xFFE0;
  if ((rare >> 4) == 0x0D) description_.busKhz = 10;
  realUart_ = (rare >> 4) == 0x0C || (rare & 0x0F) >= 0x0E;
  description_.propertyMask = in_.U8();
  if ((flags & 0x80) == 0) {
    std::vector<uint8_t> reserved(in_.U8() % 48);
    for (uint8_t &address : reserved) address = in_.U8();
    description_.reserved = reserved;
  } else if (in_.U8() < 0x80) {
    description_.reserved = std::vector<uint8_t>{};
  }

  const uint8_t handoff = in_.U8();
  switch (handoff & 3) {
    case 1: {  // entries: the count may exceed what the map holds
      std::vector<sim::HandoffEntry> entries(in_.U8());
      for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].address = (i < 8 ? in_.U8() : 0x10 + i) & 0x7F;
        entries[i].udid.VendorSpecificId = static_cast<UINT32>(0xA5000000u | i);
        entries[i].udid.DeviceCapabilities = static_cast<UINT8>(i < 8 ? in_.U8() : 0xC1);
      }
      description_.handoff = entries;
      break;
    }
    case 2: {  // raw bytes with any length field
      std::vector<uint8_t> raw(in_.U16() % 3000);
      for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i < 32 ? in_.U8() : i * 7);
      description_.handoffRaw = raw;
      description_.handoffHobLength = in_.U16();
      break;
    }
    default:
      break;
  }
  description_.hobList = (handoff & 4) == 0;

  const unsigned devices = in_.U8() % 7;
  for (unsigned i = 0; i < devices; ++i) {
    switch (in_.U8() % 4) {
      case 0: {
        sim::DeviceDescription eeprom;
        eeprom.kind = sim::DeviceKind::Eeprom;
        eeprom.address = in_.U8() & 0x7F;
        eeprom.size = 1 + in_.U8();
        eeprom.pec = in_.Bool();
        for (unsigned j = 0; j < 8; ++j) eeprom.contents.push_back(in_.U8());
        description_.devices.push_back(eeprom);
        break;
      }
      case 1: {
        sim::DeviceDescription arp;
        arp.kind = sim::DeviceKind::Arp;
        for (uint8_t &byte : arp.udid) byte = in_.U8();
        arp.reportedAddress = in_.U8() & 0x7F;
        const uint8_t failures = in_.U8();
        arp.assignFailures = failures == 0xFF ? UINT32_MAX : failures % 5;
        arp.udidReplyLength = static_cast<uint8_t>(15 + in_.U8() % 5);
        const uint8_t options = in_.U8();
        arp.wrongPec = (options & 1) != 0;
        arp.function = (options & 2) != 0 ? sim::ArpDevice::Function::Registers : sim::ArpDevice::Function::Eeprom;
        arp.pec = (options & 4) != 0;
        description_.devices.push_back(arp);
        break;
      }
      case 2: {
        ExtraDevice device;
        device.address = in_.U8() & 0x7F;
        const uint8_t options = in_.U8();
        device.script.wrongPec = (options & 1) != 0;
        device.script.pecCapable = (options & 2) == 0;
        const uint8_t nak = in_.U8();
        if (nak != 0xFF) device.script.nakAtByte = nak % 40;
        const uint8_t stall = in_.U8();
        if (stall != 0xFF && gSlowFaults) device.script.stallAtByte = stall % 40;
        device.script.receiveReply.resize(in_.U8() % 4);
        for (uint8_t &byte : device.script.receiveReply) byte = in_.U8();
        const unsigned replies = in_.U8() % 8;
        for (unsigned r = 0; r < replies; ++r) {
          std::vector<uint8_t> &reply = device.script.replies[in_.U8()];
          reply.resize(in_.U8() % 40);
          for (uint8_t &byte : reply) byte = in_.U8();
        }
        pendingDevices_.push_back(std::move(device));
        break;
      }
      default: {
        ExtraDevice device;
        device.notifySource = true;
        device.address = in_.U8() & 0x7F;
        pendingDevices_.push_back(std::move(device));
        break;
      }
    }
  }
}

void Run::AttachExtraDevices() {
  sim::SmbusBus &bus = board_->Controller().Bus();
  for (ExtraDevice &device : pendingDevices_) {
    if (device.notifySource) {
      auto source = std::make_unique<sim::NotifySource>(device.address, bus, board_->GetMachine());
      notifySources_.push_back(source.get());
      extraDevices_.push_back(std::move(source));
    } else {
      auto scripted = std::make_unique<sim::ScriptedDevice>(device.address, std::move(device.script));
      scripted_.push_back(scripted.get());
      extraDevices_.push_back(std::move(scripted));
    }
    bus.Attach(extraDevices_.back().get());
  }
}

void Run::Go() {
  gRun = this;
  DescribeBoard();
  const unsigned failAllocation = in_.U8();
  const uint8_t firmwareFaults = in_.U8();

  try {
    board_ = std::make_unique<sim::Board>(description_);
  } catch (...) {
    return;  // a description the board refuses (none of the above should be)
  }
  AttachExtraDevices();
  backend_ = std::make_unique<ScopedHostBackend>(board_->GetMachine());
  sim::FirmwareFaults &faults = board_->GetFirmware().Faults();
  faults.failAllocation = failAllocation;
  if (firmwareFaults & 1) faults.installProtocol = EFI_OUT_OF_RESOURCES;
  if (firmwareFaults & 2) faults.createEvent = EFI_OUT_OF_RESOURCES;
  if (firmwareFaults & 4) faults.setTimer = EFI_DEVICE_ERROR;
  if (firmwareFaults & 8) faults.hideConfigurationTable = true;

  conditions_.costs = board_->GetMachine().Costs();
  const uint16_t base = description_.ioBase & 0xFFE0;
  conditions_.invalidIoBase = base == 0 || base == 0xFFE0;

  // The debug console: by default at a port where no UART answers (as on a
  // board without the debug UART fitted: every status read shows it ready
  // and the text goes nowhere), since the UART model takes each byte at the
  // line rate and would spend most of the run's host time; the rare settings
  // put it on the machine's UART.
  sim::BootImage driver = smbustool::DriverImage();
  driver.settings = [settings = driver.settings, this](sim::Board &board) {
    settings(board);
    gPlatformSettings.ConsoleBase = realUart_ ? sim::Uart16550::kDefaultBase : kNoUartBase;
  };
  const sim::BootResult boot = board_->Boot({driver});
  if (gVerbose) {
    std::fprintf(stderr, "boot: status %#llx, %zu devices, io base %#x\n", static_cast<unsigned long long>(boot.status),
                 description_.devices.size() + pendingDevices_.size(), description_.ioBase);
  }
  Check(!board_->Controller().Claimed(), "claim held after start-up");
  protocol_ = board_->Protocol();
  if (protocol_ == nullptr) {
    return;
  }
  handoffCount_ = CommittedMap().size();
  bool slowStepTaken = false;
  for (unsigned step = 0; step < fuzzinput::kMaxSteps && !in_.AtEnd(); ++step) {
    Step();
    // A UART that never empties costs 500000 reads a message; with debug
    // text or an assertion report on every register access, one call can
    // take seconds of host time. One step more with that is enough to check
    // it.
    if (uartFull_ && (description_.printLevel != 0 || conditions_.invalidIoBase)) {
      if (slowStepTaken) break;
      slowStepTaken = true;
    }
  }
  CheckNotifyAccounts();
}

std::vector<sim::Eeprom *> Run::EepromsAt(uint8_t address7, bool *others) {
  std::vector<sim::Eeprom *> eeproms;
  *others = false;
  const std::vector<std::unique_ptr<sim::SmbusDevice>> &devices = board_->Devices();
  for (size_t i = 0; i < devices.size(); ++i) {
    switch (description_.devices[i].kind) {
      case sim::DeviceKind::Eeprom: {
        auto *eeprom = static_cast<sim::Eeprom *>(devices[i].get());
        if (eeprom->Address() == address7) eeproms.push_back(eeprom);
        break;
      }
      case sim::DeviceKind::Arp: {
        auto *arp = static_cast<sim::ArpDevice *>(devices[i].get());
        if (address7 == sim::ArpDevice::kDefaultAddress) {
          *others = true;
        } else if (arp->AddressValid() && arp->Address() == address7) {
          eeproms.push_back(&arp->FunctionModel());
        }
        break;
      }
      default:
        *others = true;  // the target puts no other kind in descriptions
        break;
    }
  }
  for (sim::ScriptedDevice *device : scripted_) *others = *others || device->Address() == address7;
  for (sim::NotifySource *source : notifySources_) *others = *others || source->Address() == address7;
  return eeproms;
}

bool Run::FaultFree() {
  sim::SmbusController &controller = board_->Controller();
  const sim::ControllerFaults &faults = controller.Faults();
  for (unsigned start : faults.collisionStarts) {
    if (start > controller.Starts()) return false;
  }
  for (sim::ScriptedDevice *device : scripted_) {
    if (device->HoldsClock()) return false;
  }
  return !faults.neverComplete && !controllerMayHang_ && !faults.hostBusyStuck && !faults.inUseHeld && !timerStopped_ &&
         !conditions_.invalidIoBase;
}

void Run::CheckMap(const std::vector<EFI_SMBUS_DEVICE_MAP> &map) {
  const std::vector<std::unique_ptr<sim::SmbusDevice>> &devices = board_->Devices();
  // Another kind of device at the ARP address acknowledges an assignment
  // and answers Get UDID as it likes: the driver cannot tell it from an ARP
  // device, so what it maps then is not checked against the devices.
  bool othersAtArpAddress = false;
  const std::vector<sim::Eeprom *> atArpAddress = EepromsAt(sim::ArpDevice::kDefaultAddress, &othersAtArpAddress);
  bool onlyArpDevices = atArpAddress.empty();
  for (size_t d = 0; d < devices.size() && onlyArpDevices; ++d) {
    onlyArpDevices = description_.devices[d].kind != sim::DeviceKind::Eeprom ||
                     static_cast<sim::Eeprom *>(devices[d].get())->Address() != sim::ArpDevice::kDefaultAddress;
  }
  for (sim::ScriptedDevice *device : scripted_) {
    onlyArpDevices = onlyArpDevices && device->Address() != sim::ArpDevice::kDefaultAddress;
  }
  for (sim::NotifySource *source : notifySources_) {
    onlyArpDevices = onlyArpDevices && source->Address() != sim::ArpDevice::kDefaultAddress;
  }
  if (!onlyArpDevices) return;
  for (size_t i = handoffCount_; i < map.size(); ++i) {
    const EFI_SMBUS_DEVICE_MAP &entry = map[i];
    const uint8_t address = entry.SmbusDeviceAddress.SmbusDeviceAddress;
    const bool fixed = (entry.SmbusDeviceUdid.DeviceCapabilities & 0xC0) == 0;
    for (size_t j = 0; j < map.size(); ++j) {
      if (j == i) continue;
      Check(std::memcmp(&map[j].SmbusDeviceUdid, &entry.SmbusDeviceUdid, sizeof(EFI_SMBUS_UDID)) != 0,
            "two map entries carry one UDID", i, j);
      Check(fixed || map[j].SmbusDeviceAddress.SmbusDeviceAddress != address, "two map entries hold one address",
            address, j);
    }
    Check(fixed || !ReservedAddress(address, description_.reserved), "a map entry holds a reserved address", address);
    bool held = false, known = false;
    for (size_t d = 0; d < devices.size(); ++d) {
      if (description_.devices[d].kind != sim::DeviceKind::Arp) continue;
      auto *arp = static_cast<sim::ArpDevice *>(devices[d].get());
      const EFI_SMBUS_UDID udid = UdidFromWire(arp->GetConfig().udid);
      if (std::memcmp(&udid, &entry.SmbusDeviceUdid, sizeof(udid)) != 0) continue;
      known = true;
      held = held || (arp->AddressValid() && arp->Address() == address);
    }
    Check(known, "a map entry carries a UDID no device has", i);
    Check(held, "a map entry's address is not held by the device of its UDID", i, address);
  }
}

void Run::CheckNotifyAccounts() {
  sim::SmbusController &controller = board_->Controller();
  unsigned fromSources = 0;
  for (sim::NotifySource *source : notifySources_) fromSources += source->Delivered();
  // A device at the host's address acknowledges messages too (the wire
  // cannot tell who did), so only without one is every acknowledged message
  // the controller's.
  bool others = false;
  if (EepromsAt(sim::NotifySource::kHostAddress, &others).empty() && !others) {
    Check(controller.HostNotifiesLatched() == directLatched_ + fromSources,
          "a message acknowledged on the wire was not latched", controller.HostNotifiesLatched(), fromSources);
  }
  Check(controller.HostNotifiesLatched() == messagesTaken_ + (controller.HostNotifyLatched() ? 1u : 0u),
        "a latched message was cleared other than by a poll", controller.HostNotifiesLatched(), messagesTaken_);
}

void Run::Step() {
  switch (in_.U8() % 8) {
    case 0:
      return Execute();
    case 1:
      return ArpDevice();
    case 2:
      return GetArpMap();
    case 3:
      return Notify();
    case 4:
      return AdvanceTime();
    case 5:
      return SetFault();
    case 6:
      return SendHostNotify();
    default: {
      // The PM timer just below its roll-over.
      board_->GetMachine().SetPmTimerCount(0xFFFFFFu - in_.U8());
      return;
    }
  }
}

std::vector<EFI_SMBUS_DEVICE_MAP> Run::CommittedMap() {
  UINTN length = 0;
  EFI_SMBUS_DEVICE_MAP *map = nullptr;
  Check(protocol_->GetArpMap(protocol_, &length, &map) == EFI_SUCCESS, "GetArpMap failed");
  Check(length % sizeof(EFI_SMBUS_DEVICE_MAP) == 0, "map length not whole entries", length);
  const size_t count = length / sizeof(EFI_SMBUS_DEVICE_MAP);
  Check(count <= SMBUS_DEVICE_MAP_CAPACITY, "DeviceCount above 107", count);
  Check(map == mSmbusContext->DeviceMap, "map is not the driver's own");
  return std::vector<EFI_SMBUS_DEVICE_MAP>(map, map + count);
}

void Run::BeforeCall() {
  mapBefore_ = CommittedMap();
  callStartNs_ = board_->GetMachine().Clock().Now();
  pollNsInCall_ = 0;
  pollsInCall_ = 0;
}

void Run::AfterCall(const char *name, uint64_t boundNs, EFI_STATUS status, unsigned long long detail) {
  const uint64_t elapsed = board_->GetMachine().Clock().Now() - callStartNs_ - pollNsInCall_;
  if (gVerbose) {
    std::fprintf(stderr, "  %-9s %3llx status %#llx, %llu ns (bound %llu ns), map %zu\n", name, detail,
                 static_cast<unsigned long long>(status), static_cast<unsigned long long>(elapsed),
                 static_cast<unsigned long long>(boundNs), mapBefore_.size());
  }
  if (elapsed > boundNs) {
    std::fprintf(stderr, "%s took %llu ns, bound %llu ns\n", name, static_cast<unsigned long long>(elapsed),
                 static_cast<unsigned long long>(boundNs));
    Broken("a call took longer than its worst case");
  }
  Check(!board_->Controller().Claimed(), "claim held after a call");
  Check(!mSmbusPollSkipped, "a poll skipped during the call has not run");
  const std::vector<EFI_SMBUS_DEVICE_MAP> after = CommittedMap();
  CheckMap(after);
  Check(after.size() >= mapBefore_.size(), "committed entries lost", mapBefore_.size(), after.size());
  Check(mapBefore_.empty() ||
            std::memcmp(after.data(), mapBefore_.data(), mapBefore_.size() * sizeof(EFI_SMBUS_DEVICE_MAP)) == 0,
        "a committed entry changed");
}

void Run::Execute() {
  const uint8_t addressByte = in_.U8();
  EFI_SMBUS_DEVICE_ADDRESS address = {};
  address.SmbusDeviceAddress = addressByte & 0x7F;
  if (addressByte & 0x80) address.Reserved = 0x1234567;
  UINTN command = in_.U8();
  if (addressByte & 0x80) command |= 0xABCD00;
  const uint8_t operationByte = in_.U8();
  uint32_t operation = operationByte < 0xF0 ? operationByte % 12 : operationByte;
  if (operationByte == 0xFF) operation = static_cast<uint32_t>(in_.U64());
  static constexpr BOOLEAN kPec[] = {FALSE, TRUE, 2, 0xFF};
  const BOOLEAN pec = kPec[in_.U8() & 3];

  const uint8_t lengthByte = in_.U8();
  UINTN length = 0;
  switch (lengthByte >> 6) {
    case 0:
      length = lengthByte & 0x3F;
      break;
    case 1:
      length = 1 + in_.U8();
      break;
    case 2: {
      static constexpr UINTN kLarge[] = {257, 256, 33, 0x100000001ull, UINTN(-1), UINTN(-1) / 2, 0x80, 0};
      length = kLarge[lengthByte & 7];
      if ((lengthByte & 8) != 0) length = in_.U64();
      break;
    }
    default:
      length = 1 + (lengthByte & 0x1F);
      break;
  }
  const uint8_t nulls = in_.U8();
  const bool lengthNull = (nulls & 3) == 3;
  const bool bufferNull = (nulls & 0xC) == 0xC;

  const size_t bufferSize = RequiredBufferSize(operation, length);
  GuardedBuffer buffer(bufferSize, in_);
  Guarded<UINTN> lengthBox;
  lengthBox.value = length;
  const std::vector<uint8_t> sent(buffer.Data(), buffer.Data() + bufferSize);

  // The reference: the device that answers, as it stands before the call.
  const uint8_t address7 = address.SmbusDeviceAddress;
  bool others = false;
  const std::vector<sim::Eeprom *> eeproms = EepromsAt(address7, &others);
  others = others || address7 == sim::NotifySource::kHostAddress;  // the controller's own port
  const bool pecOn = pec == TRUE;                                  // only TRUE asks for PEC
  const bool quick = operation == EfiSmbusQuickRead || operation == EfiSmbusQuickWrite;
  const bool faultFree = FaultFree();
  sim::Eeprom *lone = eeproms.size() == 1 && !others ? eeproms[0] : nullptr;
  std::vector<uint8_t> memoryBefore;
  size_t offsetBefore = 0;
  if (lone != nullptr) {
    memoryBefore = lone->Contents();
    offsetBefore = lone->Offset();
  }

  BeforeCall();
  const EFI_STATUS status =
      protocol_->Execute(This(nulls & 0x30), address, command, static_cast<EFI_SMBUS_OPERATION>(operation), pec,
                         lengthNull ? nullptr : &lengthBox.value, bufferNull ? nullptr : buffer.Data());
  AfterCall("Execute", test::ExecuteBoundNs(conditions_, operation, lengthNull ? 0 : length), status, operation);

  Check(ExecuteStatusDefined(operation, status), "Execute returned a status it does not define", operation, status);
  buffer.CheckGuards("Execute wrote outside the buffer");
  lengthBox.CheckGuards("Execute wrote outside Length");
  if (status == EFI_INVALID_PARAMETER || status == EFI_UNSUPPORTED) {
    Check(lengthBox.value == length, "a refused call changed Length", operation, lengthBox.value);
  }
  if (status == EFI_SUCCESS && !lengthNull && RequiredBufferSize(operation, length) != 0) {
    Check(lengthBox.value <= 256, "success with a Length beyond any buffer", operation, lengthBox.value);
  }

  // Per device and fault.
  Check(status != EFI_CRC_ERROR || (pecOn && !quick), "EFI_CRC_ERROR without PEC asked for", operation, pec);
  Check(status != EFI_UNSUPPORTED || pecOn, "EFI_UNSUPPORTED without PEC asked for", operation);
  Check(status != EFI_SUCCESS || others || !eeproms.empty(), "success from an address nobody answers", operation,
        address7);
  // Length: within the operation's maximum and the caller's buffer.
  if (status == EFI_SUCCESS && !quick && !lengthNull) {
    Check(lengthBox.value <= bufferSize, "Length beyond the caller's buffer", operation, lengthBox.value);
    if (operation == EfiSmbusBWBRProcessCall) {
      Check(lengthBox.value >= 1 && length + lengthBox.value <= 32, "a process call's reply beyond the block buffer",
            length, lengthBox.value);
    }
  }
  if (lone == nullptr || lengthNull || bufferNull) return;

  EepromMirror mirror(memoryBefore, offsetBefore, lone->PecCapable());
  std::vector<uint8_t> expected;
  // A length the engine refuses puts nothing on the wire (and the caller's
  // buffer holds nothing to follow).
  const bool followed = (quick || bufferSize != 0) && RunOnMirror(mirror, operation, static_cast<uint8_t>(command),
                                                                  pecOn, length, sent.data(), &expected);
  const std::vector<uint8_t> &memoryAfter = lone->Contents();
  if (status == EFI_SUCCESS && followed) {
    if (!expected.empty()) {
      Check(lengthBox.value == expected.size(), "Length is not what the device sent", operation, lengthBox.value);
      Check(std::memcmp(buffer.Data(), expected.data(), expected.size()) == 0,
            "the bytes read are not the device's contents", operation, command & 0xFF);
    }
    for (size_t at = 0; at < memoryAfter.size(); ++at) {
      Check(mirror.Unknown(at) || memoryAfter[at] == mirror.Memory()[at], "a write did not land as addressed",
            operation, at);
    }
    if (pollsInCall_ == 0) {
      Check(lone->Offset() == mirror.Offset(), "the device's offset is not where the operation left it", operation,
            lone->Offset());
    }
  } else {
    // A failed call may have stored part of what it was writing, nothing else.
    for (size_t at = 0; at < memoryAfter.size(); ++at) {
      Check(memoryAfter[at] == memoryBefore[at] || mirror.Stored(at), "a failed call changed bytes it did not address",
            operation, at);
    }
  }
  // A well-behaved EEPROM with no fault in force answers every operation it
  // can take.
  if (faultFree && (!pecOn || lone->PecCapable())) {
    bool plain = false;
    switch (operation) {
      case EfiSmbusQuickRead:
      case EfiSmbusQuickWrite:
        plain = !pecOn;
        break;
      case EfiSmbusReceiveByte:
      case EfiSmbusSendByte:
        plain = length >= 1;
        break;
      case EfiSmbusReadByte:
        plain = length == 1 || (length >= 2 && length <= 256 && !pecOn);
        break;
      case EfiSmbusWriteByte:
        plain = true;
        break;
      case EfiSmbusReadWord:
      case EfiSmbusWriteWord:
      case EfiSmbusProcessCall:
        plain = length >= 2;
        break;
      case EfiSmbusWriteBlock:
        plain = length >= 1 && length <= 32;
        break;
      default:
        break;
    }
    Check(!plain || status == EFI_SUCCESS, "a well-behaved EEPROM's operation failed with no fault in force", operation,
          status);
  }
}

void Run::ArpDevice() {
  static constexpr BOOLEAN kArpAll[] = {FALSE, TRUE, 0x80, 0x02};
  const BOOLEAN arpAll = kArpAll[in_.U8() & 3];
  const uint8_t nulls = in_.U8();
  Guarded<EFI_SMBUS_UDID> udid;
  uint8_t *udidBytes = reinterpret_cast<uint8_t *>(&udid.value);
  for (size_t i = 0; i < sizeof(EFI_SMBUS_UDID); ++i) udidBytes[i] = in_.U8();
  const EFI_SMBUS_UDID udidBefore = udid.value;
  Guarded<EFI_SMBUS_DEVICE_ADDRESS> slave;
  const uint64_t slaveValue = in_.U64();
  std::memcpy(&slave.value, &slaveValue, sizeof(slaveValue));
  const bool udidNull = (nulls & 1) != 0;
  const bool slaveNull = (nulls & 2) != 0;

  BeforeCall();
  const UINTN countBefore = mapBefore_.size();
  const EFI_STATUS status = protocol_->ArpDevice(This(nulls & 0x0C), arpAll, udidNull ? nullptr : &udid.value,
                                                 slaveNull ? nullptr : &slave.value);
  AfterCall("ArpDevice", test::ArpDeviceBoundNs(conditions_, arpAll != FALSE, countBefore), status, arpAll);

  Check(status == EFI_SUCCESS || status == EFI_INVALID_PARAMETER || status == EFI_OUT_OF_RESOURCES ||
            status == EFI_DEVICE_ERROR || status == EFI_TIMEOUT || status == EFI_CRC_ERROR,
        "ArpDevice returned a status it does not define", status);
  udid.CheckGuards("ArpDevice wrote around the UDID");
  slave.CheckGuards("ArpDevice wrote around SlaveAddress");
  Check(std::memcmp(&udid.value, &udidBefore, sizeof(udidBefore)) == 0, "ArpDevice changed the caller's UDID");

  const std::vector<EFI_SMBUS_DEVICE_MAP> after = CommittedMap();
  if (!arpAll) {
    Check((status == EFI_INVALID_PARAMETER) == (udidNull || slaveNull), "directed ARP's NULL check", status);
    uint64_t slaveAfter = 0;
    std::memcpy(&slaveAfter, &slave.value, sizeof(slaveAfter));
    // A UDID the map holds keeps its one entry and is given its address
    // again; a new one gets one entry.
    const EFI_SMBUS_DEVICE_MAP *mapped = nullptr;
    for (const EFI_SMBUS_DEVICE_MAP &entry : mapBefore_) {
      if (mapped == nullptr && std::memcmp(&entry.SmbusDeviceUdid, &udidBefore, sizeof(udidBefore)) == 0) {
        mapped = &entry;
      }
    }
    if (status == EFI_SUCCESS) {
      const EFI_SMBUS_DEVICE_MAP &entry = mapped != nullptr ? *mapped : after.back();
      Check(after.size() == countBefore + (mapped != nullptr ? 0 : 1), "directed ARP committed other than one entry",
            after.size());
      Check((slaveAfter & ~0x7Full) == (slaveValue & ~0x7Full), "directed ARP changed SlaveAddress's upper bits");
      Check((slaveAfter & 0x7F) == entry.SmbusDeviceAddress.SmbusDeviceAddress,
            "directed ARP reported another address than its entry's");
      Check(std::memcmp(&entry.SmbusDeviceUdid, &udidBefore, sizeof(udidBefore)) == 0,
            "directed ARP committed another UDID");
    } else {
      Check(after.size() == countBefore, "a failed directed ARP committed an entry");
      Check(slaveAfter == slaveValue, "a failed directed ARP changed SlaveAddress");
    }
  } else {
    Check(status != EFI_INVALID_PARAMETER, "full ARP refused its arguments");
  }
}

void Run::GetArpMap() {
  const uint8_t nulls = in_.U8();
  Guarded<UINTN> length;
  length.value = 0x5A5A;
  Guarded<EFI_SMBUS_DEVICE_MAP *> map;
  map.value = reinterpret_cast<EFI_SMBUS_DEVICE_MAP *>(0x1234);
  const bool lengthNull = (nulls & 1) != 0;
  const bool mapNull = (nulls & 2) != 0;

  BeforeCall();
  const EFI_STATUS status =
      protocol_->GetArpMap(This(nulls & 0x0C), lengthNull ? nullptr : &length.value, mapNull ? nullptr : &map.value);
  AfterCall("GetArpMap", test::GetArpMapBoundNs(conditions_), status);

  length.CheckGuards("GetArpMap wrote around Length");
  map.CheckGuards("GetArpMap wrote around the map pointer");
  if (lengthNull || mapNull) {
    Check(status == EFI_INVALID_PARAMETER, "GetArpMap took a NULL pointer", status);
    Check(length.value == 0x5A5A && map.value == reinterpret_cast<EFI_SMBUS_DEVICE_MAP *>(0x1234),
          "a refused GetArpMap wrote an output");
  } else {
    Check(status == EFI_SUCCESS, "GetArpMap failed", status);
    Check(length.value == mapBefore_.size() * sizeof(EFI_SMBUS_DEVICE_MAP), "GetArpMap's Length", length.value);
  }
}

void Run::Notify() {
  EFI_SMBUS_DEVICE_ADDRESS address = {};
  const uint64_t addressValue = in_.U64();
  std::memcpy(&address, &addressValue, sizeof(address));
  const UINTN data = in_.U64();
  const uint8_t kind = in_.U8() % 4;
  static constexpr EFI_SMBUS_NOTIFY_FUNCTION kFunctions[] = {nullptr, &Run::CountingCallback, &Run::ReadingCallback,
                                                             &Run::RegisteringCallback};
  const EFI_SMBUS_NOTIFY_FUNCTION function = kFunctions[kind];

  BeforeCall();
  const EFI_STATUS status = protocol_->Notify(protocol_, address, data, function);
  AfterCall("Notify", test::NotifyBoundNs(conditions_), status);

  Check(status == EFI_SUCCESS || status == EFI_INVALID_PARAMETER || status == EFI_OUT_OF_RESOURCES ||
            status == EFI_UNSUPPORTED,
        "Notify returned a status it does not define", status);
  Check((status == EFI_INVALID_PARAMETER) == (function == nullptr), "Notify's NULL check", status);
  if (status == EFI_SUCCESS) {
    ++registrations_;
    registered_.push_back({static_cast<uint8_t>(address.SmbusDeviceAddress), data});
  }
  WrapPoll();
}

void Run::WrapPoll() {
  for (const std::unique_ptr<sim::SimEvent> &event : board_->GetFirmware().Events()) {
    if (event->notify == PollSmbusNotify) {
      poll_ = event->notify;
      event->notify = &Run::MeasuredPoll;
    }
  }
}

VOID EFIAPI Run::MeasuredPoll(EFI_EVENT event, VOID *context) {
  Run &run = *gRun;
  Check(!run.inPoll_, "the poll ran inside itself");
  sim::Machine &machine = run.board_->GetMachine();
  sim::SmbusController &controller = run.board_->Controller();
  const uint64_t start = machine.Clock().Now();
  // The message waiting, if any, and the registrations it may go to (those
  // a callback makes join from the next message).
  const bool latched = controller.HostNotifyLatched();
  const uint8_t messageAddress = controller.LatchedNotifyAddressByte() >> 1;
  const uint16_t messageWord = controller.LatchedNotifyWord();
  const unsigned latchedBefore = controller.HostNotifiesLatched();
  const size_t registeredBefore = run.registered_.size();
  run.deliveries_.clear();
  run.inPoll_ = true;
  run.poll_(event, context);
  run.inPoll_ = false;
  const uint64_t elapsed = machine.Clock().Now() - start;
  ++run.pollsInCall_;

  // Taken: the latch was cleared (a message latched after the clear shows as
  // a later count).
  const bool arrived = controller.HostNotifiesLatched() != latchedBefore;
  const bool taken = latched && (arrived || !controller.HostNotifyLatched());
  if (taken) ++run.messagesTaken_;
  // With an invalid base every register reads all ones, so the poll sees a
  // message from 0x7F in every tick; a message that arrived during the poll
  // may have been taken by it.
  if (!run.conditions_.invalidIoBase && !(arrived && !latched)) {
    size_t matching = 0;
    if (taken) {
      for (size_t i = 0; i < registeredBefore; ++i) {
        const Registration &registration = run.registered_[i];
        if (registration.address7 == messageAddress && (registration.data & 0xFFFF) == messageWord) ++matching;
      }
    }
    Check(run.deliveries_.size() == matching, "a message was not delivered once to each matching registration",
          run.deliveries_.size(), matching);
    for (const Delivery &delivery : run.deliveries_) {
      uint64_t addressValue = 0;
      std::memcpy(&addressValue, &delivery.address, sizeof(addressValue));
      Check(addressValue == messageAddress && delivery.data == messageWord,
            "a callback got another address or word than the message's", addressValue, delivery.data);
    }
  }
  const uint64_t bound = test::PollBoundNs(run.conditions_, run.registrations_,
                                           test::ExecuteBoundNs(run.conditions_, EfiSmbusReadByte, 1));
  if (gVerbose) {
    std::fprintf(stderr, "  poll      %llu ns (bound %llu ns), callbacks so far %u\n",
                 static_cast<unsigned long long>(elapsed), static_cast<unsigned long long>(bound), run.callbacks_);
  }
  Check(elapsed <= bound, "a poll took longer than its worst case", elapsed, bound);
  // A poll that interrupted an operation must leave its claim alone; one
  // that ran on its own must not keep one.
  if (mSmbusOperationsInProgress == 0) {
    Check(!run.board_->Controller().Claimed(), "claim held after a poll");
  }
  run.pollNsInCall_ += elapsed;
  run.CheckNotifyAccounts();
}

EFI_STATUS EFIAPI Run::CountingCallback(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  Check(gRun->inPoll_, "a callback ran outside the poll");
  Check(data <= 0xFFFF, "a callback got more than the word", data);
  ++gRun->callbacks_;
  gRun->deliveries_.push_back({address, data});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Run::RegisteringCallback(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  CountingCallback(address, data);
  Run &run = *gRun;
  if (run.registrations_ < 64) {
    const EFI_STATUS status = run.protocol_->Notify(run.protocol_, address, data, &Run::RegisteringCallback);
    Check(status == EFI_SUCCESS || status == EFI_OUT_OF_RESOURCES || status == EFI_UNSUPPORTED,
          "Notify in a callback returned an undefined status", status);
    if (status == EFI_SUCCESS) {
      ++run.registrations_;
      run.registered_.push_back({static_cast<uint8_t>(address.SmbusDeviceAddress), data});
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Run::ReadingCallback(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  CountingCallback(address, data);
  // What a caller does on a notification: read the device that sent it.
  Run &run = *gRun;
  uint8_t bytes[1 + 2 * kGuardBytes];
  std::memset(bytes, kGuard, sizeof(bytes));
  UINTN length = 1;
  const EFI_STATUS status =
      run.protocol_->Execute(run.protocol_, address, 0, EfiSmbusReadByte, FALSE, &length, bytes + kGuardBytes);
  Check(ExecuteStatusDefined(EfiSmbusReadByte, status), "Execute in a callback returned an undefined status", status);
  for (size_t i = 0; i < kGuardBytes; ++i) {
    Check(bytes[i] == kGuard && bytes[kGuardBytes + 1 + i] == kGuard, "Execute in a callback wrote outside");
  }
  Check(!run.board_->Controller().Claimed(), "claim held after Execute in a callback");
  return EFI_SUCCESS;
}

void Run::AdvanceTime() {
  const uint64_t ns = static_cast<uint64_t>(in_.U8()) * 50000000ull;  // up to 12.75 s
  pollNsInCall_ = 0;
  board_->GetFirmware().AdvanceTime(ns);
  Check(!board_->Controller().Claimed(), "claim held after time passed");
}

void Run::SetFault() {
  sim::SmbusController &controller = board_->Controller();
  sim::ControllerFaults &faults = controller.Faults();
  sim::FirmwareFaults &firmware = board_->GetFirmware().Faults();
  const unsigned which = in_.U8() % 10;
  if (gVerbose) std::fprintf(stderr, "  fault     %u\n", which);
  switch (which) {
    case 0: {  // collisions on some of the next commands
      const uint8_t mask = in_.U8();
      for (unsigned i = 0; i < 8; ++i) {
        if (mask & (1u << i)) faults.collisionStarts.insert(controller.Starts() + 1 + i);
      }
      break;
    }
    case 1:
      faults.neverComplete = !faults.neverComplete && gSlowFaults;
      controllerMayHang_ = controllerMayHang_ || faults.neverComplete;  // the model has no kill yet
      break;
    case 2:
      faults.hostBusyStuck = !faults.hostBusyStuck;
      break;
    case 3:
      faults.inUseHeld = !faults.inUseHeld;
      break;
    case 4:
      timerStopped_ = !timerStopped_;
      board_->GetMachine().StopPmTimer(timerStopped_);
      break;
    case 5: {  // the debug UART: its faults, or a line fast enough to cost nothing
      sim::Uart16550 &uart = board_->GetMachine().Uart();
      const uint8_t which = in_.U8();
      if ((which & 3) == 0) {
        uartFull_ = !uartFull_ && gSlowFaults;
        uart.SetNeverEmpties(uartFull_);
      } else if ((which & 3) == 1) {
        uartFifosOff_ = !uartFifosOff_;
        uart.SetFifosReportedOff(uartFifosOff_);
      } else {
        uart.SetByteTimeNs((which >> 2) * 10ull);  // 0: the line rate
      }
      if (uartFull_ || uartFifosOff_ || (which & 3) >= 2) {
        realUart_ = true;
        gPlatformSettings.ConsoleBase = sim::Uart16550::kDefaultBase;
      }
      break;
    }
    case 6:
      firmware.failAllocation = static_cast<unsigned>(board_->GetFirmware().PoolAllocationCount() + 1 + in_.U8() % 4);
      break;
    case 7:
      firmware.failAllAllocations = !firmware.failAllAllocations;
      break;
    case 8: {
      const uint8_t which = in_.U8();
      firmware.createEvent = (which & 1) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
      firmware.setTimer = (which & 2) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
      break;
    }
    default: {  // a scripted device changes its faults
      const uint8_t index = in_.U8();
      const uint8_t nak = in_.U8();
      const uint8_t options = in_.U8();
      if (scripted_.empty()) break;
      sim::ScriptedDevice::Script &script = scripted_[index % scripted_.size()]->GetScript();
      script.nakAtByte.reset();
      if (nak != 0xFF) script.nakAtByte = nak % 40;
      script.wrongPec = (options & 1) != 0;
      if (options & 2) scripted_[index % scripted_.size()]->ReleaseClock();
      break;
    }
  }
}

void Run::SendHostNotify() {
  const uint8_t how = in_.U8();
  const uint8_t addressByte = in_.U8();
  const uint16_t word = in_.U16();
  if ((how & 1) == 0 || notifySources_.empty()) {
    if (board_->Controller().LatchHostNotifyByte(addressByte, word)) ++directLatched_;
    return;
  }
  sim::NotifySource *source = notifySources_[addressByte % notifySources_.size()];
  if (how & 2) {
    source->SendAt(board_->GetMachine().Clock().Now() + (how >> 2) * 100000ull, word);
  } else {
    source->Send(word);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const char *verbose = std::getenv("PROTOCOL_FUZZ_VERBOSE");
  gVerbose = verbose != nullptr && *verbose != '\0' && *verbose != '0';
  const char *slow = std::getenv("PROTOCOL_FUZZ_SLOW_FAULTS");
  gSlowFaults = slow == nullptr || *slow != '0';
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzinput::Reader in(data, size);
  Run run(in);
  run.Go();
  return 0;
}
