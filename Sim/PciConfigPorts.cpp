/*
 * Turns port accesses into configuration accesses in two steps: a dword write to the address port
 * latches a target, then each data port access decodes that latch afresh and goes to the function
 * found. The latch persists between accesses, so its write must come first.
 */
#include "Sim/PciConfigPorts.h"

namespace sim {

namespace {

constexpr uint16_t kConfigAddressPort = 0xCF8;
constexpr uint16_t kConfigDataPort = 0xCFC;
constexpr uint32_t kConfigEnable = 0x80000000u;

}  // namespace

bool PciConfigPorts::Claims(uint16_t port, uint8_t width) const {
  if (port == kConfigAddressPort) return width == 4;
  // Aligned accesses that stay inside the window: a word at 0xCFE fits, one at 0xCFD does not.
  return port >= kConfigDataPort && port + width <= kConfigDataPort + 4 && (port & (width - 1)) == 0;
}

uint32_t PciConfigPorts::IoRead(uint16_t port, uint8_t width) {
  if (port == kConfigAddressPort) return address_;
  PciFunction *function = Selected();
  if (function == nullptr) return WidthMask(width);
  return function->ConfigRead(Register(port), width) & WidthMask(width);
}

void PciConfigPorts::IoWrite(uint16_t port, uint8_t width, uint32_t value) {
  if (port == kConfigAddressPort) {
    // Bits 30..24 and 1..0 are reserved and read back as zero.
    address_ = value & 0x80FFFFFCu;
    return;
  }
  if (PciFunction *function = Selected()) function->ConfigWrite(Register(port), width, value);
}

PciFunction *PciConfigPorts::Selected() const {
  if ((address_ & kConfigEnable) == 0) return nullptr;
  // Latch 0x8000F840 selects bus 0, device 0x1F, function 0, register 0x40; port 0xCFE then
  // reaches 0x42.
  return functions_.FindPciFunction(static_cast<uint8_t>(address_ >> 16), (address_ >> 11) & 0x1F,
                                    (address_ >> 8) & 0x07);
}

uint16_t PciConfigPorts::Register(uint16_t port) const {
  return static_cast<uint16_t>((address_ & 0xFC) + (port - kConfigDataPort));
}

}  // namespace sim
