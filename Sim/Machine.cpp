// The simulated machine: the port bus, memory-mapped PCI configuration space,
// and the devices every machine has (the LPC function with the ACPI PM timer,
// the legacy configuration ports and the legacy devices).
#include "Sim/Machine.h"

#include <cstdio>
#include <map>

#include "Sim/Cmos.h"
#include "Sim/PciConfigPorts.h"
#include "Sim/PmTimer.h"
#include "Sim/SuperIo.h"
#include "Sim/Uart16550.h"

namespace sim {

namespace {

// The simulator's own PCI vendor ID for the functions it models.
constexpr uint16_t kSimVendorId = 0x5053;
constexpr uint16_t kLpcDeviceId = 0x0001;
constexpr uint32_t kIsaBridgeClass = 0x060100;

constexpr uint16_t kPciHeaderType = 0x0E;
constexpr uint8_t kMultiFunctionHeader = 0x80;

constexpr uint16_t kAcpiBaseAsSetUp = 0x0401;  // ACPI I/O base 0x400; bit 0 marks I/O space
constexpr uint16_t kAcpiBaseWritable = 0xFFFC;
constexpr uint16_t kLpcIoDecode = 0x80;

constexpr uint64_t kPciExpressWindow = 256ull << 20;

constexpr uint8_t kSuperIoUartDevice = 3;

}  // namespace

struct Machine::Impl {
  std::vector<std::unique_ptr<IoDevice>> ioDevices;
  std::vector<std::unique_ptr<PciFunction>> pciFunctions;
  // Functions replaced by a later AddPciFunction at the same address: kept
  // alive so pointers handed out earlier stay valid.
  std::vector<std::unique_ptr<PciFunction>> retiredFunctions;
  Uart16550 *uart = nullptr;
  sim::Cmos *cmos = nullptr;
  sim::SuperIo *superIo = nullptr;
  std::multimap<uint64_t, std::function<void()>> scheduled;
};

// ---------------------------------------------------------------------------
// Machine

Machine::Machine() : impl_(std::make_unique<Impl>()) {
  auto lpc = std::make_unique<PciFunction>(0, 31, 0, kSimVendorId, kLpcDeviceId, kIsaBridgeClass);
  lpc->Poke(kPciHeaderType, 1, kMultiFunctionHeader);
  lpc->Poke(PmTimer::kAcpiBaseRegister, 2, kAcpiBaseAsSetUp);
  lpc->SetWritable(PmTimer::kAcpiBaseRegister, 2, kAcpiBaseWritable);
  lpc->SetWritable(kLpcIoDecode, 4, 0xFFFFFFFFu);
  lpc_ = AddPciFunction(std::move(lpc));

  pmTimer_ = static_cast<PmTimer *>(AddIoDevice(std::make_unique<PmTimer>(clock_, *this)));
  AddIoDevice(std::make_unique<PciConfigPorts>(*this));
  impl_->uart = static_cast<Uart16550 *>(AddIoDevice(std::make_unique<Uart16550>(clock_)));
  impl_->cmos = static_cast<sim::Cmos *>(AddIoDevice(std::make_unique<sim::Cmos>()));
  impl_->superIo = static_cast<sim::SuperIo *>(AddIoDevice(std::make_unique<sim::SuperIo>()));
  // The UART is the Super I/O's serial logical device 3.
  impl_->superIo->AttachUart(kSuperIoUartDevice, impl_->uart);
}

Machine::~Machine() = default;

IoDevice *Machine::AddIoDevice(std::unique_ptr<IoDevice> device) {
  DecodeMayHaveChanged();
  impl_->ioDevices.push_back(std::move(device));
  return impl_->ioDevices.back().get();
}

PciFunction *Machine::AddPciFunction(std::unique_ptr<PciFunction> function) {
  DecodeMayHaveChanged();
  PciFunction *added = function.get();
  for (auto &slot : impl_->pciFunctions) {
    if (slot->Bus() == added->Bus() && slot->Device() == added->Device() && slot->Function() == added->Function()) {
      if (slot.get() == lpc_) lpc_ = added;
      impl_->retiredFunctions.push_back(std::move(slot));
      slot = std::move(function);
      return added;
    }
  }
  impl_->pciFunctions.push_back(std::move(function));
  return added;
}

PciFunction *Machine::FindPciFunction(uint8_t bus, uint8_t device, uint8_t function) const {
  for (const auto &candidate : impl_->pciFunctions) {
    if (candidate->Bus() == bus && candidate->Device() == device && candidate->Function() == function) {
      return candidate.get();
    }
  }
  return nullptr;
}

Uart16550 &Machine::Uart() const {
  return *impl_->uart;
}
sim::Cmos &Machine::Cmos() const {
  return *impl_->cmos;
}
sim::SuperIo &Machine::SuperIo() const {
  return *impl_->superIo;
}

uint16_t Machine::PmTimerPort() const {
  return pmTimer_->Port();
}

uint32_t Machine::PmTimerCount() const {
  return pmTimer_->Count();
}

void Machine::SetPmTimerCount(uint32_t count) {
  pmTimer_->SetCount(count);
}

void Machine::StopPmTimer(bool stopped) {
  pmTimer_->Stop(stopped);
}

const Machine::PortCacheEntry &Machine::LookUpDevice(uint16_t port, uint8_t width) {
  IoDevice *found = nullptr;
  for (auto &device : impl_->ioDevices) {
    if (device->Claims(port, width)) {
      found = device.get();
      break;
    }
  }
  PortCacheEntry &entry = portCache_[PortSlot(port, width)];
  entry = PortCacheEntry{gDecodeEpoch, PortKey(port, width), found == nullptr || found->WritesMoveWindows(), found};
  return entry;
}

void Machine::AfterAccess(const AccessRecord &record) {
  if (traceOn_) trace_.push_back(record);
  if (traceSink_) traceSink_(record);
  if (clock_.Now() >= nextDueNs_) RunDue();
  if (accessHook_) accessHook_();
}

void Machine::RunDue() {
  if (clock_.Now() >= nextWorkNs_) RunDueWork();
  if (clock_.Now() >= timerDueNs_ && timerInterrupt_) timerInterrupt_();
}

PciFunction *Machine::LookUpFunction(uint32_t key) {
  PciFunction *found = FindPciFunction(static_cast<uint8_t>(key >> 8), (key >> 3) & 0x1F, key & 0x07);
  functionCache_[FunctionSlot(key)] = FunctionCacheEntry{gDecodeEpoch, key, found};
  return found;
}

// Every access runs at its start time (devices and the PM timer see that
// time), then costs its virtual time, is traced, and lets the firmware's timer
// interrupt in. A write may move a window (a Super I/O programming a UART's
// base), so the port lookup starts afresh after it.
UINT32 Machine::IoRead(UINT16 port, UINT8 width) {
  // Most reads are the PM timer's (every delay polls it): while the lookup
  // of its port stands, it is read without asking anyone, on a path of its
  // own that needs no stack frame (what follows the access is a tail call).
  if (width == 4 && port == timerPort_ && timerPortEpoch_ == gDecodeEpoch) {
    const uint64_t start = clock_.Now();
    const uint32_t value = pmTimer_->CountAt(start);
    clock_.Advance(costs_.ioNs);
    if (clock_.Now() >= slowPathNs_) [[unlikely]] {
      return AfterRead(AccessKind::IoRead, width, port, value, start);
    }
    return value;
  }
  return ReadOtherPort(port, width);
}

uint32_t Machine::ReadOtherPort(uint16_t port, uint8_t width) {
  // The device the port cache holds for the port (the controller's status
  // polls), with only its read between the checks and the clock.
  const PortCacheEntry &entry = portCache_[PortSlot(port, width)];
  if (entry.epoch == gDecodeEpoch && entry.key == PortKey(port, width) && entry.device != nullptr &&
      entry.device != pmTimer_) {
    const uint64_t start = clock_.Now();
    const uint32_t value = entry.device->IoRead(port, width) & WidthMask(width);
    clock_.Advance(costs_.ioNs);
    if (clock_.Now() >= slowPathNs_) [[unlikely]] {
      return AfterRead(AccessKind::IoRead, width, port, value, start);
    }
    return value;
  }
  return ReadAnyDevice(port, width);
}

uint32_t Machine::AfterRead(AccessKind kind, uint8_t width, uint64_t address, uint32_t value, uint64_t startNs) {
  AfterAccess(AccessRecord{kind, width, address, value, startNs});
  // Opaque to the optimiser: seeing that the value comes back as it went
  // in, it would keep it across the call in the caller, which then needs a
  // frame instead of ending in a jump here.
  asm("" : "+r"(value));
  return value;
}

uint32_t Machine::ReadAnyDevice(uint16_t port, uint8_t width) {
  const uint64_t start = clock_.Now();
  const uint32_t value = ReadDevice(port, width);
  FinishAccess(AccessKind::IoRead, width, port, value, start, costs_.ioNs);
  return value;
}

uint32_t Machine::ReadDevice(uint16_t port, uint8_t width) {
  IoDevice *device = DeviceAt(port, width);
  if (device == pmTimer_ && width == 4) {
    timerPort_ = port;
    timerPortEpoch_ = gDecodeEpoch;
  }
  return device != nullptr ? device->IoRead(port, width) & WidthMask(width) : WidthMask(width);
}

void Machine::IoWrite(UINT16 port, UINT8 width, UINT32 value) {
  uint64_t start = clock_.Now();
  value &= WidthMask(width);
  const PortCacheEntry &entry = PortEntry(port, width);
  IoDevice *device = entry.device;
  const bool movesWindows = entry.writesMoveWindows;
  if (device != nullptr) device->IoWrite(port, width, value);
  if (movesWindows) DecodeMayHaveChanged();
  FinishAccess(AccessKind::IoWrite, width, port, value, start, costs_.ioNs);
}

namespace {

struct ConfigTarget {
  uint8_t bus, device, function;
  uint16_t offset;
};

bool DecodePciExpress(uint64_t base, uint64_t address, uint8_t width, ConfigTarget &target) {
  if (address < base || address - base >= kPciExpressWindow) return false;
  uint64_t offset = address - base;
  target = ConfigTarget{static_cast<uint8_t>(offset >> 20), static_cast<uint8_t>((offset >> 15) & 0x1F),
                        static_cast<uint8_t>((offset >> 12) & 0x07), static_cast<uint16_t>(offset & 0xFFF)};
  // An access that would run past its function's 4 KiB is not decoded.
  return target.offset + width <= 0x1000;
}

}  // namespace

UINT32 Machine::MmioRead(UINT64 address, UINT8 width) {
  // The driver reads a base before every register access: a read of a
  // function the cache knows, whose reads are its storage's, takes a path
  // without calls (what follows the access is a tail call).
  const uint64_t offset = address - pciExpressBase_;  // wraps below the base
  const uint16_t reg = static_cast<uint16_t>(offset & 0xFFF);
  // (The last dword of a function's space takes the other path: a read
  // there may run past its end.)
  if (offset < kPciExpressWindow && reg <= 0x1000 - 4) {
    const uint32_t key = static_cast<uint32_t>(offset >> 12);  // bus, device, function
    const FunctionCacheEntry &entry = functionCache_[FunctionSlot(key)];
    if (entry.epoch == gDecodeEpoch && entry.key == key && entry.function != nullptr &&
        !entry.function->InterceptsReads()) {
      const uint64_t start = clock_.Now();
      const uint32_t value = entry.function->Peek(reg, width);
      clock_.Advance(costs_.mmioNs);
      if (clock_.Now() >= slowPathNs_) [[unlikely]] {
        return AfterRead(AccessKind::MmioRead, width, address, value, start);
      }
      return value;
    }
  }
  return MmioReadAny(address, width);
}

uint32_t Machine::MmioReadAny(uint64_t address, uint8_t width) {
  uint64_t start = clock_.Now();
  uint32_t value = WidthMask(width);
  ConfigTarget target;
  if (DecodePciExpress(pciExpressBase_, address, width, target)) {
    if (PciFunction *function = FunctionAt(target.bus, target.device, target.function)) {
      value = function->ConfigRead(target.offset, width) & WidthMask(width);
    }
  }
  FinishAccess(AccessKind::MmioRead, width, address, value, start, costs_.mmioNs);
  return value;
}

void Machine::MmioWrite(UINT64 address, UINT8 width, UINT32 value) {
  uint64_t start = clock_.Now();
  value &= WidthMask(width);
  ConfigTarget target;
  if (DecodePciExpress(pciExpressBase_, address, width, target)) {
    if (PciFunction *function = FunctionAt(target.bus, target.device, target.function)) {
      // The function counts a change of its bytes (gDecodeEpoch) itself.
      function->ConfigWrite(target.offset, width, value);
    }
  }
  FinishAccess(AccessKind::MmioWrite, width, address, value, start, costs_.mmioNs);
}

void Machine::ScheduleAt(uint64_t atNs, std::function<void()> work) {
  impl_->scheduled.emplace(atNs, std::move(work));
  SetNextWorkNs(NextScheduledNs());
}

uint64_t Machine::NextScheduledNs() const {
  return impl_->scheduled.empty() ? UINT64_MAX : impl_->scheduled.begin()->first;
}

void Machine::RunDueWork() {
  auto &scheduled = impl_->scheduled;
  while (!scheduled.empty() && scheduled.begin()->first <= clock_.Now()) {
    std::function<void()> work = std::move(scheduled.begin()->second);
    scheduled.erase(scheduled.begin());
    SetNextWorkNs(NextScheduledNs());
    work();
  }
  SetNextWorkNs(NextScheduledNs());
}

namespace {

const char *AccessKindName(AccessKind kind) {
  switch (kind) {
    case AccessKind::IoRead:
      return "io-read";
    case AccessKind::IoWrite:
      return "io-write";
    case AccessKind::MmioRead:
      return "mmio-read";
    case AccessKind::MmioWrite:
      return "mmio-write";
  }
  return "?";
}

}  // namespace

void AppendTraceLine(const AccessRecord &record, std::string *text) {
  char line[96];
  const int length =
      std::snprintf(line, sizeof line, "%llu %s %u 0x%llx 0x%0*x\n", static_cast<unsigned long long>(record.timeNs),
                    AccessKindName(record.kind), static_cast<unsigned>(record.width),
                    static_cast<unsigned long long>(record.address), record.width * 2, record.value);
  if (length > 0) text->append(line, std::min(static_cast<size_t>(length), sizeof line - 1));
}

std::string Machine::TraceText() const {
  std::string text = kTraceTextHeader;
  for (const AccessRecord &record : trace_) AppendTraceLine(record, &text);
  return text;
}

void Machine::OnBreakpoint() {
  ++breakpoints_;
  if (breakpointHook_) breakpointHook_();
}

void Machine::OnDeadLoop() {
  ++deadLoops_;
}

}  // namespace sim
