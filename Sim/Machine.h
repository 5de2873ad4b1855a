// The simulated x86 platform: a virtual clock, the port-I/O bus, PCI
// configuration space (memory-mapped and through 0xCF8/0xCFC), the LPC
// function with the ACPI PM timer, and a trace of the accesses. The machine
// implements the host backend interface (Platform/Host); whoever drives it puts
// it behind the backend (ScopedHostBackend), so every access of the images it
// runs lands here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Host/HostBackend.h"
#include "Sim/MachineCore.h"
#include "Sim/PciFunction.h"

namespace sim {

class Uart16550;
class Cmos;
class SuperIo;
class PmTimer;

enum class AccessKind : uint8_t { IoRead, IoWrite, MmioRead, MmioWrite };

// One hardware access as the driver made it.
struct AccessRecord {
  AccessKind kind;
  uint8_t width;     // bytes: 1, 2 or 4
  uint64_t address;  // port number or memory address
  uint32_t value;    // value read or written
  uint64_t timeNs;   // virtual time at the access
};

// The trace's text form (Machine::TraceText), for whoever writes it as the
// run goes: the header line, then one line per access appended with
// AppendTraceLine.
inline constexpr const char kTraceTextHeader[] = "# time_ns kind width address value\n";
void AppendTraceLine(const AccessRecord &record, std::string *text);

// Virtual time each kind of access costs. The defaults model a PCH: a port
// access is a read or write across to the PCH's I/O fabric, about 1 us as
// the classic port I/O cycle (the time a write to the POST port 0x80 takes,
// which firmware and OS code use as a 1 us delay); a memory-mapped
// configuration access is an uncached memory read or write that the root
// complex turns into a configuration cycle, taken as half of that.
struct AccessCosts {
  uint64_t ioNs = 1000;
  uint64_t mmioNs = 500;
};

// The machine implements the narrow views its models take (MachineCore.h).
class Machine : public HostBackend, public LpcView, public PciFunctionLookup, public Scheduler {
 public:
  Machine();
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  VirtualClock &Clock() { return clock_; }
  AccessCosts &Costs() { return costs_; }

  // Devices. The machine owns what it is given.
  IoDevice *AddIoDevice(std::unique_ptr<IoDevice> device);
  PciFunction *AddPciFunction(std::unique_ptr<PciFunction> function);
  PciFunction *FindPciFunction(uint8_t bus, uint8_t device, uint8_t function) const override;

  // Base of memory-mapped PCI configuration space (256 buses, 256 MiB).
  void SetPciExpressBase(uint64_t base) { pciExpressBase_ = base; }
  uint64_t PciExpressBase() const { return pciExpressBase_; }

  // The LPC function 0:31:0 and the ACPI PM timer behind its ACPI base.
  PciFunction &Lpc() { return *lpc_; }
  const PciFunction &Lpc() const override { return *lpc_; }
  // Current 24-bit count of the PM timer (3.579545 MHz from the virtual clock).
  // A port read samples the count at the start of the access, before the
  // access's own cost is added to the clock.
  uint32_t PmTimerCount() const;
  // Shift the PM timer so that it reads `count` now (tests of roll-over): the
  // next read, made at the current virtual time, returns exactly `count`.
  void SetPmTimerCount(uint32_t count);
  // A stopped PM timer keeps returning the same count; started again, it goes
  // on counting from there.
  void StopPmTimer(bool stopped);
  // The port of the PM timer under the current ACPI base (0 while the base is
  // 0: the timer then decodes nowhere).
  uint16_t PmTimerPort() const;

  // Legacy devices every machine has: CMOS at 0x70/0x71, the Super I/O chip
  // at 0x370/0x371, and the UART behind its logical device 3 (decoding
  // wherever that device is activated; after power-on nowhere).
  sim::Uart16550 &Uart() const;
  sim::Cmos &Cmos() const;
  sim::SuperIo &SuperIo() const;

  // Trace of every access made while recording is on, in order. Recording
  // costs host time, so it is off until asked for.
  const std::vector<AccessRecord> &Trace() const { return trace_; }
  void ClearTrace() { trace_.clear(); }
  void EnableTrace(bool on) {
    traceOn_ = on;
    UpdateWatched();
  }
  bool TraceEnabled() const { return traceOn_; }
  // The trace as text: a header line, then one line per access,
  // "TIME_NS KIND WIDTH ADDRESS VALUE" (e.g. "12000 io-read 1 0xf000 0x42";
  // kinds io-read, io-write, mmio-read, mmio-write; the value has two hex
  // digits per byte of the access).
  std::string TraceText() const;
  // Hands `sink` every access as it is made (an empty function: none),
  // whether or not the trace keeps it, so that a long run can write its trace
  // as it goes with nothing held. The sink costs host time only, never
  // virtual time; it runs before the work and the timer interrupt that the
  // access lets in.
  void SetTraceSink(std::function<void(const AccessRecord &)> sink) {
    traceSink_ = std::move(sink);
    UpdateWatched();
  }

  // Called after every access (tests watch the accesses with it).
  void SetAccessHook(std::function<void()> hook) {
    accessHook_ = std::move(hook);
    UpdateWatched();
  }
  // The firmware's timer interrupt: called after an access (after the
  // scheduled work, before the access hook) once the clock has reached the
  // due time the firmware set; UINT64_MAX: nothing is due, 0: at the next
  // access.
  void SetTimerInterrupt(std::function<void()> handler) { timerInterrupt_ = std::move(handler); }
  void SetTimerDueNs(uint64_t ns) {
    timerDueNs_ = ns;
    UpdateSlowPath();
  }

  // Work that a device does at a time of its own (a message sent on a
  // schedule). It runs once the clock has reached `atNs`: after the access
  // during which it came due (before the access hook), or at that time
  // exactly when the firmware lets time pass. Work due at the same time runs
  // in the order it was scheduled, and may schedule more.
  void ScheduleAt(uint64_t atNs, std::function<void()> work) override;
  // The clock's time (what a scheduling device reads).
  uint64_t Now() const override { return clock_.Now(); }
  // The earliest time of scheduled work; UINT64_MAX when there is none.
  uint64_t NextScheduledNs() const;
  // Runs the work that is due now, earliest first.
  void RunDueWork();

  // Breakpoint and dead-loop hooks of the assertion actions.
  unsigned Breakpoints() const { return breakpoints_; }
  unsigned DeadLoops() const { return deadLoops_; }
  void SetBreakpointHook(std::function<void()> hook) { breakpointHook_ = std::move(hook); }

  // HostBackend.
  UINT32 IoRead(UINT16 port, UINT8 width) override;
  void IoWrite(UINT16 port, UINT8 width, UINT32 value) override;
  UINT32 MmioRead(UINT64 address, UINT8 width) override;
  void MmioWrite(UINT64 address, UINT8 width, UINT32 value) override;
  void OnBreakpoint() override;
  void OnDeadLoop() override;

 private:
  // After an access: its cost in virtual time, its trace record, and the
  // firmware's chance to run due timers.
  [[gnu::always_inline]] void FinishAccess(AccessKind kind, uint8_t width, uint64_t address, uint32_t value,
                                           uint64_t startNs, uint64_t costNs) {
    clock_.Advance(costNs);
    if (clock_.Now() >= slowPathNs_) AfterAccess(AccessRecord{kind, width, address, value, startNs});
  }
  // The trace record, the work and the timer interrupt that are due, and
  // the access hook, in this order.
  [[gnu::noinline]] void AfterAccess(const AccessRecord &record);
  // AfterAccess for a read, returning the value read: a fast path ends in
  // it as a tail call.
  [[gnu::noinline]] uint32_t AfterRead(AccessKind kind, uint8_t width, uint64_t address, uint32_t value,
                                       uint64_t startNs);
  // A port read other than the PM timer's (kept out of IoRead, so that the
  // timer's path needs no frame).
  [[gnu::noinline]] uint32_t ReadOtherPort(uint16_t port, uint8_t width);
  // A configuration read off the fast path: any address, any function.
  [[gnu::noinline]] uint32_t MmioReadAny(uint64_t address, uint8_t width);
  // The scheduled work that is due, then the timer interrupt if it is due.
  [[gnu::noinline]] void RunDue();
  void UpdateWatched() {
    watched_ = traceOn_ || traceSink_ != nullptr || accessHook_ != nullptr;
    UpdateSlowPath();
  }
  void SetNextWorkNs(uint64_t ns) {
    nextWorkNs_ = ns;
    UpdateSlowPath();
  }
  // One comparison per access decides whether anything but the access
  // itself has to run: from slowPathNs_ on, AfterAccess does.
  void UpdateSlowPath() {
    nextDueNs_ = std::min(nextWorkNs_, timerDueNs_);
    slowPathNs_ = watched_ ? 0 : nextDueNs_;
  }

  // The device that answers `port` at `width` now (NULL: nobody, the bus
  // floats), through a small cache of recent answers.
  static uint32_t PortKey(uint16_t port, uint8_t width) { return (static_cast<uint32_t>(width) << 16) | port; }
  static size_t PortSlot(uint16_t port, uint8_t width) { return (port ^ (port >> 6) ^ width) % kPortCacheSize; }
  struct PortCacheEntry;
  const PortCacheEntry &PortEntry(uint16_t port, uint8_t width) {
    const PortCacheEntry &entry = portCache_[PortSlot(port, width)];
    if (entry.epoch == gDecodeEpoch && entry.key == PortKey(port, width)) return entry;
    return LookUpDevice(port, width);
  }
  IoDevice *DeviceAt(uint16_t port, uint8_t width) { return PortEntry(port, width).device; }
  [[gnu::noinline]] const PortCacheEntry &LookUpDevice(uint16_t port, uint8_t width);
  // A read of whatever device answers, remembering the PM timer's port.
  [[gnu::noinline]] uint32_t ReadAnyDevice(uint16_t port, uint8_t width);
  uint32_t ReadDevice(uint16_t port, uint8_t width);
  PciFunction *FunctionAt(uint8_t bus, uint8_t device, uint8_t function) {
    const uint32_t key = (static_cast<uint32_t>(bus) << 8) | (static_cast<uint32_t>(device) << 3) | function;
    const FunctionCacheEntry &entry = functionCache_[FunctionSlot(key)];
    if (entry.epoch == gDecodeEpoch && entry.key == key) return entry.function;
    return LookUpFunction(key);
  }
  [[gnu::noinline]] PciFunction *LookUpFunction(uint32_t key);
  static size_t FunctionSlot(uint32_t key) { return (key ^ (key >> 3)) % kFunctionCacheSize; }

  struct PortCacheEntry {
    uint64_t epoch = 0;  // gDecodeEpoch when it was filled; 0: empty
    uint32_t key = 0;    // port and width
    // The device's WritesMoveWindows() (a property of the model, asked once),
    // or true where nobody answers.
    bool writesMoveWindows = true;
    IoDevice *device = nullptr;
  };
  static constexpr size_t kPortCacheSize = 64;
  struct FunctionCacheEntry {
    uint64_t epoch = 0;
    uint32_t key = 0;  // bus, device, function
    PciFunction *function = nullptr;
  };
  static constexpr size_t kFunctionCacheSize = 8;

  // (implementation detail, free to change)
  struct Impl;
  std::unique_ptr<Impl> impl_;
  VirtualClock clock_;
  AccessCosts costs_;
  uint64_t pciExpressBase_ = 0x80000000;
  PciFunction *lpc_ = nullptr;
  PmTimer *pmTimer_ = nullptr;
  // The port at which a 32-bit read reached the PM timer, as long as
  // gDecodeEpoch stays timerPortEpoch_.
  uint16_t timerPort_ = 0;
  uint64_t timerPortEpoch_ = 0;
  std::vector<AccessRecord> trace_;
  bool traceOn_ = false;
  std::function<void(const AccessRecord &)> traceSink_;
  bool watched_ = false;  // a trace, a trace sink or an access hook wants every access
  std::function<void()> accessHook_;
  std::function<void()> timerInterrupt_;
  uint64_t timerDueNs_ = UINT64_MAX;
  uint64_t nextWorkNs_ = UINT64_MAX;  // the earliest scheduled work
  uint64_t nextDueNs_ = UINT64_MAX;   // the earlier of the two
  uint64_t slowPathNs_ = UINT64_MAX;  // nextDueNs_, or 0 while watched_
  PortCacheEntry portCache_[kPortCacheSize];
  FunctionCacheEntry functionCache_[kFunctionCacheSize];
  std::function<void()> breakpointHook_;
  unsigned breakpoints_ = 0;
  unsigned deadLoops_ = 0;
};

}  // namespace sim
