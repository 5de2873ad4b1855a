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
//   - the status is one that the operation can return.
//
// The input is read front to back (ProtocolFuzzInput.h describes it); bytes
// past its end read as zero, so every input is a valid board and sequence.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/Host/HostBackend.h"
#include "Platform/PlatformSettings.h"
#include "ProtocolFuzzInput.h"
#include "Sim/Board.h"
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

  GuardedBuffer buffer(RequiredBufferSize(operation, length), in_);
  Guarded<UINTN> lengthBox;
  lengthBox.value = length;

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
    if (status == EFI_SUCCESS) {
      Check(after.size() == countBefore + 1, "directed ARP committed other than one entry", after.size());
      Check((slaveAfter & ~0x7Full) == (slaveValue & ~0x7Full), "directed ARP changed SlaveAddress's upper bits");
      Check((slaveAfter & 0x7F) == after.back().SmbusDeviceAddress.SmbusDeviceAddress,
            "directed ARP reported another address than it committed");
      Check(std::memcmp(&after.back().SmbusDeviceUdid, &udidBefore, sizeof(udidBefore)) == 0,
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
  const uint64_t start = machine.Clock().Now();
  run.inPoll_ = true;
  run.poll_(event, context);
  run.inPoll_ = false;
  const uint64_t elapsed = machine.Clock().Now() - start;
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
}

EFI_STATUS EFIAPI Run::CountingCallback(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  Check(gRun->inPoll_, "a callback ran outside the poll");
  Check(data <= 0xFFFF, "a callback got more than the word", data);
  ++gRun->callbacks_;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Run::RegisteringCallback(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  CountingCallback(address, data);
  Run &run = *gRun;
  if (run.registrations_ < 64) {
    const EFI_STATUS status = run.protocol_->Notify(run.protocol_, address, data, &Run::RegisteringCallback);
    Check(status == EFI_SUCCESS || status == EFI_OUT_OF_RESOURCES || status == EFI_UNSUPPORTED,
          "Notify in a callback returned an undefined status", status);
    if (status == EFI_SUCCESS) ++run.registrations_;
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
  switch (in_.U8() % 10) {
    case 0: {  // collisions on some of the next commands
      const uint8_t mask = in_.U8();
      for (unsigned i = 0; i < 8; ++i) {
        if (mask & (1u << i)) faults.collisionStarts.insert(controller.Starts() + 1 + i);
      }
      break;
    }
    case 1:
      faults.neverComplete = !faults.neverComplete && gSlowFaults;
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
    board_->Controller().LatchHostNotifyByte(addressByte, word);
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
