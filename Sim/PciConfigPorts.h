// The legacy PCI configuration mechanism: a 32-bit address latch at 0xCF8 and
// the data window 0xCFC..0xCFF into the same functions the memory-mapped space
// reaches. Only dword accesses reach the latch; bytes at 0xCF8..0xCFB belong to
// other chipset registers.
#pragma once

#include <cstdint>

#include "Sim/MachineCore.h"

namespace sim {

class PciConfigPorts : public IoDevice {
 public:
  // `functions` finds the function the address latch selects; it outlives
  // the ports.
  explicit PciConfigPorts(const PciFunctionLookup &functions) : functions_(functions) {}
  bool Claims(uint16_t port, uint8_t width) const override;
  uint32_t IoRead(uint16_t port, uint8_t width) override;
  void IoWrite(uint16_t port, uint8_t width, uint32_t value) override;

 private:
  PciFunction *Selected() const;
  uint16_t Register(uint16_t port) const;

  const PciFunctionLookup &functions_;
  uint32_t address_ = 0;
};

}  // namespace sim
