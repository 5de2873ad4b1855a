// The CMOS RAM behind index port 0x70 and data port 0x71: 128 bytes, all
// zero unless the board sets them (register 0x6F selects the console rate).
#pragma once

#include <cstdint>

#include "Sim/MachineCore.h"

namespace sim {

class Cmos : public IoDevice {
 public:
  static constexpr uint16_t kIndexPort = 0x70;
  static constexpr uint16_t kDataPort = 0x71;

  uint8_t Get(uint8_t index) const { return ram_[index & 0x7F]; }
  void Set(uint8_t index, uint8_t value) { ram_[index & 0x7F] = value; }
  // The index last written to port 0x70 (bit 7, the NMI mask, removed).
  uint8_t Index() const { return index_; }

  bool Claims(uint16_t port, uint8_t width) const override;
  uint32_t IoRead(uint16_t port, uint8_t width) override;
  void IoWrite(uint16_t port, uint8_t width, uint32_t value) override;

 private:
  uint8_t ram_[128] = {};
  uint8_t index_ = 0;
};

}  // namespace sim
