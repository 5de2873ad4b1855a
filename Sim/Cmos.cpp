/*
 * Serves byte accesses to two ports: the first selects the RAM byte that the second reads or
 * writes.
 */
#include "Sim/Cmos.h"

namespace sim {

bool Cmos::Claims(uint16_t port, uint8_t width) const {
  return width == 1 && (port == kIndexPort || port == kDataPort);
}

uint32_t Cmos::IoRead(uint16_t port, uint8_t) {
  return port == kIndexPort ? index_ : ram_[index_];
}

void Cmos::IoWrite(uint16_t port, uint8_t, uint32_t value) {
  if (port == kIndexPort) {
    // Masking keeps the index inside the 128 bytes.
    index_ = static_cast<uint8_t>(value & 0x7F);
  } else {
    ram_[index_] = static_cast<uint8_t>(value);
  }
}

}  // namespace sim
