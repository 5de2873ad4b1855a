/*
 * Reduces a machine's access trace to the accesses a test compares, and supplies the controller
 * side at three levels of detail. The function stub has configuration space only, the register
 * file adds plain storage at the ports its BAR names, and ControllerFixture uses the simulated
 * controller. Tracing is on from MachineFixture's constructor, so the filters see set-up accesses
 * too unless the trace is cleared.
 */
#include "ControllerFixture.h"

#include <cstdio>

namespace test {

std::string ToString(const RegisterAccess &access) {
  char text[32];
  // A write of 0x42 to offset 2 prints as "W 02 42".
  std::snprintf(text, sizeof(text), "%c %02X %02X", access.kind == RegisterAccess::Read ? 'R' : 'W', access.offset,
                access.value);
  return text;
}

void PrintTo(const RegisterAccess &access, std::ostream *out) {
  *out << ToString(access);
}

std::vector<RegisterAccess> ControllerAccesses(const std::vector<sim::AccessRecord> &trace, uint16_t ioBase) {
  std::vector<RegisterAccess> accesses;
  for (const sim::AccessRecord &record : trace) {
    bool port = record.kind == sim::AccessKind::IoRead || record.kind == sim::AccessKind::IoWrite;
    // Memory accesses are skipped even if their address falls in the window's numeric range.
    if (!port || record.address < ioBase || record.address >= uint64_t{ioBase} + kControllerWindowSize) {
      continue;
    }
    // Offsets are relative to ioBase: with 0xEFA0, port 0xEFA2 becomes offset 2. A wider access
    // still gives one entry, holding its low byte.
    accesses.push_back({record.kind == sim::AccessKind::IoRead ? RegisterAccess::Read : RegisterAccess::Write,
                        static_cast<uint8_t>(record.address - ioBase), static_cast<uint8_t>(record.value)});
  }
  return accesses;
}

std::vector<RegisterAccess> ControllerWrites(const std::vector<sim::AccessRecord> &trace, uint16_t ioBase) {
  std::vector<RegisterAccess> writes;
  for (const RegisterAccess &access : ControllerAccesses(trace, ioBase)) {
    if (access.kind == RegisterAccess::Write) writes.push_back(access);
  }
  return writes;
}

std::vector<uint32_t> PortReads32(const std::vector<sim::AccessRecord> &trace, uint16_t port) {
  std::vector<uint32_t> values;
  for (const sim::AccessRecord &record : trace) {
    // Matches the exact port and width, so a narrower read of the same port is left out.
    if (record.kind == sim::AccessKind::IoRead && record.width == 4 && record.address == port) {
      values.push_back(record.value);
    }
  }
  return values;
}

MachineFixture::MachineFixture() {
  machine_.EnableTrace(true);
  gPlatformSettings.PciExpressBase = machine_.PciExpressBase();
}

MachineFixture::~MachineFixture() = default;

uint16_t MachineFixture::PmTimerPort() {
  // Clears the two low bits of the base before adding 8: 0x1801 gives 0x1808.
  return static_cast<uint16_t>((machine_.Lpc().Peek(0x40, 2) & 0xFFFC) + 8);
}

bool RegisterFile::Claims(uint16_t port, uint8_t width) const {
  // Byte accesses only; a wider one is not claimed even inside the window.
  return width == 1 && port >= base_ && port < base_ + kControllerWindowSize;
}

uint32_t RegisterFile::IoRead(uint16_t port, uint8_t) {
  uint8_t offset = static_cast<uint8_t>(port - base_);
  // Status comes from hostStatus rather than registers[0], and the count lets a test see how often
  // it was polled.
  if (offset == 0x00) {
    ++hostStatusReads;
    return hostStatus;
  }
  return registers[offset];
}

void RegisterFile::IoWrite(uint16_t port, uint8_t, uint32_t value) {
  // A write to offset 0 lands in registers[0], which IoRead never returns, so writing status bits
  // does not clear hostStatus.
  registers[static_cast<uint8_t>(port - base_)] = static_cast<uint8_t>(value);
}

sim::PciFunction *AddSmbusFunctionStub(sim::Machine &machine, uint32_t bar) {
  sim::PciFunction *function = machine.AddPciFunction(
      std::make_unique<sim::PciFunction>(sim::SmbusController::kBus, sim::SmbusController::kDevice,
                                         sim::SmbusController::kFunction, 0x1E5A, 0x0C22, 0x0C0500));
  function->Poke(sim::SmbusController::kConfigBase, 4, bar);
  // Opens all eight bits of the command byte, and below of the host configuration byte, to writes.
  function->SetWritable(sim::SmbusController::kConfigCommand, 1, 0xFF);
  function->SetWritable(sim::SmbusController::kConfigHostConfiguration, 1, 0xFF);
  return function;
}

// The machine takes ownership of both objects, so the pointers handed out must not outlive it.
// Pass a null `function` when the PCI side is not needed.
RegisterFile *AddRegisterFileController(sim::Machine &machine, uint32_t bar, sim::PciFunction **function) {
  sim::PciFunction *added = AddSmbusFunctionStub(machine, bar);
  if (function != nullptr) *function = added;
  return static_cast<RegisterFile *>(
      machine.AddIoDevice(std::make_unique<RegisterFile>(static_cast<uint16_t>(bar & 0xFFE0))));
}

ControllerFixture::ControllerFixture() {
  controller_ = &sim::SmbusController::Add(machine_);
  // Each test starts with empty traces, without anything recorded while the controller was added.
  ClearTraces();
}

ControllerFixture::~ControllerFixture() = default;

void ControllerFixture::ClearTraces() {
  machine_.ClearTrace();
  controller_->Bus().ClearEvents();
}

}  // namespace test
