// A PCI-to-PCI bridge function (type 1 header): bus numbers, an I/O window
// (16-bit, or 32-bit with the upper registers), a memory window, the command
// register and a power-management capability. Configuration cycles are not
// routed through it (the machine reaches every function by its address), but
// port accesses to a device behind it pass only when Forwards() says so,
// as the window and the enables on the chip decide.
#pragma once

#include <cstdint>

#include "Sim/PciFunction.h"

namespace sim {

// A power-management capability (ID 0x01) at `offset` whose control register
// (offset + 4) has writable power-state bits 1..0. The function's capability
// pointer and status bit are set to find it.
void AddPowerManagementCapability(PciFunction &function, uint8_t offset);
// The power state (0: D0 .. 3: D3hot) in the capability at `offset`; setting
// it is board set-up (no write mask applies).
uint8_t PowerState(const PciFunction &function, uint8_t offset);
void SetPowerState(PciFunction &function, uint8_t offset, uint8_t state);

class PciBridge : public PciFunction {
 public:
  static constexpr uint8_t kPowerCapability = 0x40;

  // io32: the I/O window has the upper 16-bit registers (0x30, 0x32).
  PciBridge(uint8_t bus, uint8_t device, uint8_t function, bool io32 = false);

  // Board set-up: what enumeration left (no write masks apply).
  void SetBuses(uint8_t primary, uint8_t secondary, uint8_t subordinate);
  // Window from `base` to `limit` inclusive, in 4 KiB granules for I/O and
  // 1 MiB granules for memory (the low bits are dropped).
  void SetIoWindow(uint32_t base, uint32_t limit);
  void SetMemoryWindow(uint32_t base, uint32_t limit);
  void SetPowerState(uint8_t state) { sim::SetPowerState(*this, kPowerCapability, state); }
  uint8_t PowerState() const { return sim::PowerState(*this, kPowerCapability); }
  uint16_t Command() const { return static_cast<uint16_t>(Peek(0x04, 2)); }

  uint32_t IoBase() const;
  uint32_t IoLimit() const;  // last port inside the window
  // Whether a port access reaches the secondary side: I/O space enabled, in
  // D0, and the port inside the window.
  bool Forwards(uint32_t port) const;

 private:
  bool io32_;
};

}  // namespace sim
