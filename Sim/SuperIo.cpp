/*
 * Turns index and data port accesses into register reads and writes, and moves the attached UARTs
 * to match after every register write.
 */
#include "Sim/SuperIo.h"

#include "Sim/Uart16550.h"

namespace sim {

uint8_t SuperIo::Register(uint8_t device, uint8_t reg) const {
  // Per-device storage begins at register 0x30, so register 0x60 sits at offset 0x30 of its
  // device's row.
  return reg < kFirstDeviceRegister ? chip_[reg] : devices_[device][reg - kFirstDeviceRegister];
}

void SuperIo::SetRegister(uint8_t device, uint8_t reg, uint8_t value) {
  if (reg < kFirstDeviceRegister) {
    chip_[reg] = value;
  } else {
    devices_[device][reg - kFirstDeviceRegister] = value;
  }
  UpdateDecoding();
}

void SuperIo::AttachUart(uint8_t device, Uart16550 *uart) {
  uarts_.push_back(Attached{device, uart});
  UpdateDecoding();
}

void SuperIo::UpdateDecoding() {
  for (const Attached &attached : uarts_) {
    // From base 0, writing 0x03 to 0x60 and then 0xF8 to 0x61 puts an active UART at 0x300 until
    // the second write gives 0x3F8.
    uint16_t base = IoBase(attached.device);
    attached.uart->SetBase(base);
    attached.uart->SetDecoding(Active(attached.device) && base != 0);
  }
}

bool SuperIo::Claims(uint16_t port, uint8_t width) const {
  // Only byte accesses are claimed, so one 16-bit write cannot set index and data together.
  return width == 1 && (port == indexPort_ || port == indexPort_ + 1);
}

uint32_t SuperIo::IoRead(uint16_t port, uint8_t) {
  if (port == indexPort_) return index_;
  uint8_t device = SelectedDevice();
  uint8_t value = Register(device, index_);
  accesses_.push_back(SuperIoAccess{false, device, index_, value});
  return value;
}

void SuperIo::IoWrite(uint16_t port, uint8_t, uint32_t value) {
  uint8_t byte = static_cast<uint8_t>(value);
  if (port == indexPort_) {
    index_ = byte;
    return;
  }
  // Logged with the device selected before the write, so a select shows
  // which device was left.
  accesses_.push_back(SuperIoAccess{true, SelectedDevice(), index_, byte});
  SetRegister(SelectedDevice(), index_, byte);
}

}  // namespace sim
