// A 16550-compatible UART as a PCI function (class 0x0700, 16550 interface):
// its registers sit behind an 8-byte I/O BAR, one of the six, and answer only
// while I/O space is enabled in its command register, it is in D0, and every
// bridge above it forwards the port. Leaving D3 for D0 resets the UART, so its
// FIFOs are off until they are set up again. A power-management capability
// sits at 0x40 (control register 0x44).
#pragma once

#include <cstdint>
#include <vector>

#include "Sim/MachineCore.h"
#include "Sim/PciBridge.h"
#include "Sim/Uart16550.h"

namespace sim {

class Machine;

class PciUart : public PciFunction {
 public:
  static constexpr uint8_t kPowerCapability = 0x40;

  // Adds the function and its port decoder to the machine (which owns both)
  // and returns it. `upstream`: the bridges from bus 0 down to this function.
  static PciUart *Add(Machine &machine, uint8_t bus, uint8_t device, uint8_t function, unsigned barIndex,
                      std::vector<const PciBridge *> upstream);

  PciUart(const VirtualClock &clock, uint8_t bus, uint8_t device, uint8_t function, unsigned barIndex,
          std::vector<const PciBridge *> upstream);

  Uart16550 &Uart() { return uart_; }
  uint16_t Bar() const;  // the I/O base in the BAR
  void SetBar(uint32_t value) { Poke(BarOffset(), 4, value | 0x01); }
  void SetPowerState(uint8_t state) { sim::SetPowerState(*this, kPowerCapability, state); }
  uint8_t PowerState() const { return sim::PowerState(*this, kPowerCapability); }
  uint16_t Command() const { return static_cast<uint16_t>(Peek(0x04, 2)); }

  // Whether a port access at `port` reaches the UART's registers.
  bool Decodes(uint16_t port) const;

  void ConfigWrite(uint16_t offset, uint8_t width, uint32_t value) override;

 private:
  uint16_t BarOffset() const { return static_cast<uint16_t>(0x10 + 4 * barIndex_); }

  unsigned barIndex_;
  std::vector<const PciBridge *> upstream_;
  Uart16550 uart_;
};

}  // namespace sim
