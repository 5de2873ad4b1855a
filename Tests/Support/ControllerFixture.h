// A simulated machine with the PCH SMBus controller and device models, for
// tests of the driver's register and transaction layer, and the helpers that
// read the machine's trace as the controller saw it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Host/HostBackend.h"
#include "Platform/PlatformSettings.h"
#include "PlatformSettingsGuard.h"
#include "Sim/Machine.h"
#include "Sim/Smbus/SmbusController.h"

namespace test {

// One controller register access: read or write, offset in the I/O window,
// and the value read or written.
struct RegisterAccess {
  enum Kind : uint8_t { Read, Write };
  Kind kind;
  uint8_t offset;
  uint8_t value;
  bool operator==(const RegisterAccess &other) const = default;
};
inline RegisterAccess R(uint8_t offset, uint8_t value) {
  return {RegisterAccess::Read, offset, value};
}
inline RegisterAccess W(uint8_t offset, uint8_t value) {
  return {RegisterAccess::Write, offset, value};
}
std::string ToString(const RegisterAccess &access);
void PrintTo(const RegisterAccess &access, std::ostream *out);

constexpr uint16_t kControllerWindowSize = 32;

// The port accesses of the trace that fall in the 32-byte window at ioBase,
// in order.
std::vector<RegisterAccess> ControllerAccesses(const std::vector<sim::AccessRecord> &trace, uint16_t ioBase);
// The same accesses, writes only.
std::vector<RegisterAccess> ControllerWrites(const std::vector<sim::AccessRecord> &trace, uint16_t ioBase);
// The values the driver read from the 32-bit port `port` (the PM timer).
std::vector<uint32_t> PortReads32(const std::vector<sim::AccessRecord> &trace, uint16_t port);

// A machine attached to the driver's host backend, recording its trace, with
// the platform settings pointed at its configuration space and restored
// afterwards.
class MachineFixture : public ::testing::Test {
 protected:
  MachineFixture();
  ~MachineFixture() override;

  // The port of the ACPI PM timer under the LPC function's current ACPI base.
  uint16_t PmTimerPort();

  PlatformSettingsGuard settingsGuard_;
  sim::Machine machine_;
  ScopedHostBackend backend_{machine_};
};

// A test double for the controller's I/O window: a plain register file whose
// HostStatus reads give `hostStatus` unchanged, so a test can hold the status
// at any value the real controller would only pass through.
class RegisterFile : public sim::IoDevice {
 public:
  explicit RegisterFile(uint16_t base) : base_(base) {}
  bool Claims(uint16_t port, uint8_t width) const override;
  uint32_t IoRead(uint16_t port, uint8_t width) override;
  void IoWrite(uint16_t port, uint8_t width, uint32_t value) override;

  uint8_t hostStatus = 0;
  uint64_t hostStatusReads = 0;
  std::array<uint8_t, kControllerWindowSize> registers = {};

 private:
  uint16_t base_;
};

// A bare PCI function at 0:31:3 whose base register reads `bar` (command and
// host configuration writable), without any controller behind it.
sim::PciFunction *AddSmbusFunctionStub(sim::Machine &machine, uint32_t bar);
// That function plus a RegisterFile at the window `bar` selects.
RegisterFile *AddRegisterFileController(sim::Machine &machine, uint32_t bar, sim::PciFunction **function = nullptr);

// The controller model on a bare machine (no driver, no backend, no trace),
// driven one register at a time at its default window, for tests of the
// model itself.
class ControllerModelFixture : public ::testing::Test {
 protected:
  static constexpr uint16_t kBase = sim::SmbusController::kDefaultIoBase;

  uint8_t Read(uint8_t offset) { return static_cast<uint8_t>(machine_.IoRead(kBase + offset, 1)); }
  void Write(uint8_t offset, uint8_t value) { machine_.IoWrite(kBase + offset, 1, value); }
  // The wire traffic in I2C notation, one line per transaction.
  std::string Wire() const { return controller_.Bus().TraceText(); }

  sim::Machine machine_;
  sim::SmbusController &controller_ = sim::SmbusController::Add(machine_);  // owned by the machine
};

// The machine with the simulated controller (as earlier firmware leaves it:
// base 0xF000, decoding on, host enabled) and the devices a test adds.
class ControllerFixture : public MachineFixture {
 protected:
  ControllerFixture();
  ~ControllerFixture() override;

  // Adds a device model on the controller's bus; the fixture owns it.
  template <typename Device, typename... Args>
  Device &AddDevice(Args &&...args) {
    auto device = std::make_unique<Device>(std::forward<Args>(args)...);
    Device &ref = *device;
    controller_->Bus().Attach(device.get());
    devices_.push_back(std::move(device));
    return ref;
  }

  uint16_t IoBase() const { return controller_->IoBase(); }
  // The controller register accesses of the machine trace, in order.
  std::vector<RegisterAccess> Accesses() const { return ControllerAccesses(machine_.Trace(), IoBase()); }
  std::vector<RegisterAccess> Writes() const { return ControllerWrites(machine_.Trace(), IoBase()); }
  // The wire traffic in I2C notation, one line per transaction.
  std::string WireText() const { return controller_->Bus().TraceText(); }
  // Forgets the machine trace and the wire events.
  void ClearTraces();

  sim::SmbusController *controller_ = nullptr;  // owned by the machine
  std::vector<std::unique_ptr<sim::SmbusDevice>> devices_;
};

}  // namespace test
