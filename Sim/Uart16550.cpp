#include "Sim/Uart16550.h"

namespace sim {

namespace {

constexpr uint8_t kIirNoInterrupt = 0x01;
constexpr uint8_t kIirFifosEnabled = 0xC0;

}  // namespace

bool Uart16550::Claims(uint16_t port, uint8_t width) const {
  return width == 1 && port >= base_ && port < base_ + 8;
}

uint32_t Uart16550::IoRead(uint16_t port, uint8_t) {
  bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (port - base_) {
    case 0:
      return dlab ? dll_ : 0x00;  // nothing is ever received
    case 1:
      return dlab ? dlm_ : ier_;
    case 2:
      return FifosEnabled() ? (kIirFifosEnabled | kIirNoInterrupt) : kIirNoInterrupt;
    case 3:
      return lcr_;
    case 4:
      return mcr_;
    case 5:
      return neverEmpties_ ? 0x00 : (kLsrThre | kLsrTemt);
    case 6:
      return msr_;
    default:
      return scr_;
  }
}

void Uart16550::IoWrite(uint16_t port, uint8_t, uint32_t value) {
  uint8_t byte = static_cast<uint8_t>(value);
  bool dlab = (lcr_ & kLcrDlab) != 0;
  UartRegister reg = UartRegister::Scr;
  switch (port - base_) {
    case 0:
      if (!dlab) {
        transmitted_.push_back(static_cast<char>(byte));
        return;
      }
      dll_ = byte;
      reg = UartRegister::Dll;
      break;
    case 1:
      if (dlab) {
        dlm_ = byte;
        reg = UartRegister::Dlm;
      } else {
        ier_ = byte;
        reg = UartRegister::Ier;
      }
      break;
    case 2:
      fcr_ = byte;
      reg = UartRegister::Fcr;
      break;
    case 3:
      lcr_ = byte;
      reg = UartRegister::Lcr;
      break;
    case 4:
      mcr_ = byte;
      reg = UartRegister::Mcr;
      break;
    case 5:
      reg = UartRegister::Lsr;  // read-only on the chip; the write is only logged
      break;
    case 6:
      reg = UartRegister::Msr;
      break;
    default:
      scr_ = byte;
      break;
  }
  writes_.push_back(UartWrite{reg, byte});
}

}  // namespace sim
