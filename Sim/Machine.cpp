// The simulated machine: the port bus, PCI configuration space by both
// mechanisms, the LPC function with the ACPI PM timer, and the legacy devices.
#include "Sim/Machine.h"

#include <map>

#include "Sim/Cmos.h"
#include "Sim/SuperIo.h"
#include "Sim/Uart16550.h"

namespace sim {

namespace {

constexpr uint32_t WidthMask(uint8_t width) {
  return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

// The simulator's own PCI vendor ID for the functions it models.
constexpr uint16_t kSimVendorId = 0x5053;
constexpr uint16_t kLpcDeviceId = 0x0001;
constexpr uint32_t kIsaBridgeClass = 0x060100;

constexpr uint16_t kPciCommand = 0x04;
constexpr uint32_t kPciCommandWritable = 0x0547;
constexpr uint16_t kPciHeaderType = 0x0E;
constexpr uint8_t kMultiFunctionHeader = 0x80;

constexpr uint16_t kAcpiBaseRegister = 0x40;
constexpr uint16_t kAcpiBaseAsSetUp = 0x0401;  // ACPI I/O base 0x400; bit 0 marks I/O space
constexpr uint16_t kAcpiBaseWritable = 0xFFFC;
constexpr uint16_t kLpcIoDecode = 0x80;
constexpr uint16_t kPmTimerOffset = 8;

constexpr uint64_t kPmTimerHz = 3579545;
constexpr uint32_t kPmTimerMask = 0xFFFFFF;

constexpr uint16_t kConfigAddressPort = 0xCF8;
constexpr uint16_t kConfigDataPort = 0xCFC;
constexpr uint32_t kConfigEnable = 0x80000000u;
constexpr uint64_t kPciExpressWindow = 256ull << 20;

// Ticks of a free-running 3.579545 MHz counter since time 0; 128-bit so that
// no virtual time can overflow the product.
uint64_t PmTicksAt(uint64_t nowNs) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(nowNs) * kPmTimerHz / 1000000000u);
}

}  // namespace

// ---------------------------------------------------------------------------
// PciFunction

PciFunction::PciFunction(uint8_t bus, uint8_t device, uint8_t function, uint16_t vendorId, uint16_t deviceId,
                         uint32_t classCode)
    : bus_(bus), device_(device), function_(function) {
  Poke(0x00, 2, vendorId);
  Poke(0x02, 2, deviceId);
  Poke(0x09, 1, classCode & 0xFF);
  Poke(0x0A, 2, (classCode >> 8) & 0xFFFF);
  SetWritable(kPciCommand, 2, kPciCommandWritable);
}

uint32_t PciFunction::ConfigRead(uint16_t offset, uint8_t width) {
  return Peek(offset, width);
}

void PciFunction::ConfigWrite(uint16_t offset, uint8_t width, uint32_t value) {
  for (unsigned i = 0; i < width && offset + i < sizeof(config_); ++i) {
    uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    uint8_t mask = writeMask_[offset + i];
    config_[offset + i] = static_cast<uint8_t>((config_[offset + i] & ~mask) | (byte & mask));
  }
}

void PciFunction::Poke(uint16_t offset, uint8_t width, uint32_t value) {
  for (unsigned i = 0; i < width && offset + i < sizeof(config_); ++i) {
    config_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint32_t PciFunction::Peek(uint16_t offset, uint8_t width) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    // Past the end of the space the bus floats high.
    uint8_t byte = offset + i < sizeof(config_) ? config_[offset + i] : 0xFF;
    value |= static_cast<uint32_t>(byte) << (8 * i);
  }
  return value;
}

void PciFunction::SetWritable(uint16_t offset, uint8_t width, uint32_t mask) {
  for (unsigned i = 0; i < width && offset + i < sizeof(writeMask_); ++i) {
    writeMask_[offset + i] = static_cast<uint8_t>(mask >> (8 * i));
  }
}

// ---------------------------------------------------------------------------
// Built-in port devices

namespace {

// The ACPI PM timer: a read-only 32-bit port at ACPI base + 8 whose low 24
// bits count. Narrower reads inside the dword see the matching bytes.
class PmTimerDevice : public IoDevice {
 public:
  explicit PmTimerDevice(const Machine &machine) : machine_(machine) {}
  bool Claims(uint16_t port, uint8_t width) const override {
    uint16_t timerPort = machine_.PmTimerPort();
    return timerPort != 0 && port >= timerPort && port + width <= timerPort + 4;
  }
  uint32_t IoRead(uint16_t port, uint8_t width) override {
    unsigned shift = 8 * (port - machine_.PmTimerPort());
    return (machine_.PmTimerCount() >> shift) & WidthMask(width);
  }
  void IoWrite(uint16_t, uint8_t, uint32_t) override {}

 private:
  const Machine &machine_;
};

}  // namespace

struct Machine::Impl {
  // The legacy configuration mechanism: a 32-bit address latch at 0xCF8 and
  // the data window 0xCFC..0xCFF into the same functions the memory-mapped
  // space reaches. Only dword accesses reach the latch; bytes at 0xCF8..0xCFB
  // belong to other chipset registers.
  class ConfigPorts : public IoDevice {
   public:
    explicit ConfigPorts(Machine &machine) : machine_(machine) {}
    bool Claims(uint16_t port, uint8_t width) const override {
      if (port == kConfigAddressPort) return width == 4;
      return port >= kConfigDataPort && port + width <= kConfigDataPort + 4 && (port & (width - 1)) == 0;
    }
    uint32_t IoRead(uint16_t port, uint8_t width) override {
      if (port == kConfigAddressPort) return address_;
      PciFunction *function = Selected();
      if (function == nullptr) return WidthMask(width);
      return function->ConfigRead(Register(port), width) & WidthMask(width);
    }
    void IoWrite(uint16_t port, uint8_t width, uint32_t value) override {
      if (port == kConfigAddressPort) {
        // Bits 30..24 and 1..0 are reserved and read back as zero.
        address_ = value & 0x80FFFFFCu;
        return;
      }
      if (PciFunction *function = Selected()) function->ConfigWrite(Register(port), width, value);
    }

   private:
    PciFunction *Selected() const {
      if ((address_ & kConfigEnable) == 0) return nullptr;
      return machine_.FindPciFunction(static_cast<uint8_t>(address_ >> 16), (address_ >> 11) & 0x1F,
                                      (address_ >> 8) & 0x07);
    }
    uint16_t Register(uint16_t port) const {
      return static_cast<uint16_t>((address_ & 0xFC) + (port - kConfigDataPort));
    }

    Machine &machine_;
    uint32_t address_ = 0;
  };

  std::vector<std::unique_ptr<IoDevice>> ioDevices;
  std::vector<std::unique_ptr<PciFunction>> pciFunctions;
  // Functions replaced by a later AddPciFunction at the same address: kept
  // alive so pointers handed out earlier stay valid.
  std::vector<std::unique_ptr<PciFunction>> retiredFunctions;
  Uart16550 *uart = nullptr;
  sim::Cmos *cmos = nullptr;
  sim::SuperIo *superIo = nullptr;
  uint32_t pmOffset = 0;  // added to the free-running count, mod 2^24
  bool pmStopped = false;
  uint32_t pmFrozen = 0;
  std::multimap<uint64_t, std::function<void()>> scheduled;
};

// ---------------------------------------------------------------------------
// Machine

Machine::Machine() : impl_(std::make_unique<Impl>()) {
  auto lpc = std::make_unique<PciFunction>(0, 31, 0, kSimVendorId, kLpcDeviceId, kIsaBridgeClass);
  lpc->Poke(kPciHeaderType, 1, kMultiFunctionHeader);
  lpc->Poke(kAcpiBaseRegister, 2, kAcpiBaseAsSetUp);
  lpc->SetWritable(kAcpiBaseRegister, 2, kAcpiBaseWritable);
  lpc->SetWritable(kLpcIoDecode, 4, 0xFFFFFFFFu);
  lpc_ = AddPciFunction(std::move(lpc));

  AddIoDevice(std::make_unique<PmTimerDevice>(*this));
  AddIoDevice(std::make_unique<Impl::ConfigPorts>(*this));
  impl_->uart = static_cast<Uart16550 *>(AddIoDevice(std::make_unique<Uart16550>()));
  impl_->cmos = static_cast<sim::Cmos *>(AddIoDevice(std::make_unique<sim::Cmos>()));
  impl_->superIo = static_cast<sim::SuperIo *>(AddIoDevice(std::make_unique<sim::SuperIo>()));
}

Machine::~Machine() = default;

IoDevice *Machine::AddIoDevice(std::unique_ptr<IoDevice> device) {
  impl_->ioDevices.push_back(std::move(device));
  return impl_->ioDevices.back().get();
}

PciFunction *Machine::AddPciFunction(std::unique_ptr<PciFunction> function) {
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
  uint16_t base = static_cast<uint16_t>(lpc_->Peek(kAcpiBaseRegister, 2) & 0xFFFC);
  return base == 0 ? 0 : static_cast<uint16_t>(base + kPmTimerOffset);
}

uint32_t Machine::PmTimerCount() const {
  if (impl_->pmStopped) return impl_->pmFrozen;
  return static_cast<uint32_t>(PmTicksAt(clock_.Now()) + impl_->pmOffset) & kPmTimerMask;
}

void Machine::SetPmTimerCount(uint32_t count) {
  count &= kPmTimerMask;
  impl_->pmFrozen = count;
  impl_->pmOffset = static_cast<uint32_t>(count - PmTicksAt(clock_.Now())) & kPmTimerMask;
}

void Machine::StopPmTimer(bool stopped) {
  if (stopped == impl_->pmStopped) return;
  if (stopped) {
    impl_->pmFrozen = PmTimerCount();
    impl_->pmStopped = true;
  } else {
    impl_->pmStopped = false;
    SetPmTimerCount(impl_->pmFrozen);
  }
}

// Every access runs at its start time (devices and the PM timer see that
// time), then costs its virtual time, is traced, and lets the firmware's timer
// interrupt in through the access hook.
UINT32 Machine::IoRead(UINT16 port, UINT8 width) {
  uint64_t start = clock_.Now();
  uint32_t value = WidthMask(width);
  for (auto &device : impl_->ioDevices) {
    if (device->Claims(port, width)) {
      value = device->IoRead(port, width) & WidthMask(width);
      break;
    }
  }
  FinishAccess(AccessKind::IoRead, width, port, value, start, costs_.ioNs);
  return value;
}

void Machine::IoWrite(UINT16 port, UINT8 width, UINT32 value) {
  uint64_t start = clock_.Now();
  value &= WidthMask(width);
  for (auto &device : impl_->ioDevices) {
    if (device->Claims(port, width)) {
      device->IoWrite(port, width, value);
      break;
    }
  }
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
  uint64_t start = clock_.Now();
  uint32_t value = WidthMask(width);
  ConfigTarget target;
  if (DecodePciExpress(pciExpressBase_, address, width, target)) {
    if (PciFunction *function = FindPciFunction(target.bus, target.device, target.function)) {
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
    if (PciFunction *function = FindPciFunction(target.bus, target.device, target.function)) {
      function->ConfigWrite(target.offset, width, value);
    }
  }
  FinishAccess(AccessKind::MmioWrite, width, address, value, start, costs_.mmioNs);
}

void Machine::FinishAccess(AccessKind kind, uint8_t width, uint64_t address, uint32_t value, uint64_t startNs,
                           uint64_t costNs) {
  clock_.Advance(costNs);
  if (traceOn_) trace_.push_back(AccessRecord{kind, width, address, value, startNs});
  RunDueWork();
  if (accessHook_) accessHook_();
}

void Machine::ScheduleAt(uint64_t atNs, std::function<void()> work) {
  impl_->scheduled.emplace(atNs, std::move(work));
}

uint64_t Machine::NextScheduledNs() const {
  return impl_->scheduled.empty() ? UINT64_MAX : impl_->scheduled.begin()->first;
}

void Machine::RunDueWork() {
  auto &scheduled = impl_->scheduled;
  while (!scheduled.empty() && scheduled.begin()->first <= clock_.Now()) {
    std::function<void()> work = std::move(scheduled.begin()->second);
    scheduled.erase(scheduled.begin());
    work();
  }
}

void Machine::OnBreakpoint() {
  ++breakpoints_;
  if (breakpointHook_) breakpointHook_();
}

void Machine::OnDeadLoop() {
  ++deadLoops_;
}

}  // namespace sim
