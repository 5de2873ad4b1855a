// A Super I/O chip with a Plug and Play configuration interface: an index
// port and the data port after it (0x370/0x371 by default). Registers below
// 0x30 are the chip's own (0x07 selects the logical device); registers from
// 0x30 up (0x30 activate, 0x60/0x61 I/O base, 0x70 interrupt, 0xF0 and the
// rest) are kept per logical device. Every data-port access is logged with the
// logical device selected at the time.
//
// A UART attached to a logical device decodes where that device says: at the
// I/O base in 0x60/0x61 while bit 0 of its 0x30 is set (and the base is not
// 0), nowhere otherwise. The power-on state is all zero: no device active.
#pragma once

#include <cstdint>
#include <vector>

#include "Sim/MachineCore.h"

namespace sim {

class Uart16550;

struct SuperIoAccess {
  bool write;
  uint8_t device;  // logical device selected at the access
  uint8_t reg;
  uint8_t value;  // value read or written
};

class SuperIo : public IoDevice {
 public:
  static constexpr uint16_t kDefaultIndexPort = 0x370;
  static constexpr uint8_t kLogicalDeviceSelect = 0x07;
  static constexpr uint8_t kFirstDeviceRegister = 0x30;
  static constexpr uint8_t kActivate = 0x30;
  static constexpr uint8_t kIoBaseHigh = 0x60;
  static constexpr uint8_t kIoBaseLow = 0x61;
  static constexpr uint8_t kInterrupt = 0x70;

  explicit SuperIo(uint16_t indexPort = kDefaultIndexPort) : indexPort_(indexPort) {}

  // Register `reg` of logical device `device` (chip registers ignore `device`).
  uint8_t Register(uint8_t device, uint8_t reg) const;
  void SetRegister(uint8_t device, uint8_t reg, uint8_t value);
  uint8_t SelectedDevice() const { return chip_[kLogicalDeviceSelect]; }
  bool Active(uint8_t device) const { return (Register(device, kActivate) & 0x01) != 0; }
  uint16_t IoBase(uint8_t device) const {
    return static_cast<uint16_t>(Register(device, kIoBaseHigh) << 8 | Register(device, kIoBaseLow));
  }

  // The UART behind logical device `device` (one per device; not owned).
  void AttachUart(uint8_t device, Uart16550 *uart);

  const std::vector<SuperIoAccess> &Accesses() const { return accesses_; }
  void ClearAccesses() { accesses_.clear(); }

  bool Claims(uint16_t port, uint8_t width) const override;
  uint32_t IoRead(uint16_t port, uint8_t width) override;
  void IoWrite(uint16_t port, uint8_t width, uint32_t value) override;

 private:
  uint16_t indexPort_;
  uint8_t index_ = 0;
  uint8_t chip_[kFirstDeviceRegister] = {};
  uint8_t devices_[256][256 - kFirstDeviceRegister] = {};
  std::vector<SuperIoAccess> accesses_;
  struct Attached {
    uint8_t device;
    Uart16550 *uart;
  };
  std::vector<Attached> uarts_;
  void UpdateDecoding();
};

}  // namespace sim
