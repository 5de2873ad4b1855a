#include "Sim/Uart16550.h"

namespace sim {

namespace {

constexpr uint8_t kIirNoInterrupt = 0x01;
constexpr uint8_t kIirFifosEnabled = 0xC0;
constexpr uint8_t kFcrEnable = 0x01;
constexpr uint8_t kFcrClearTransmit = 0x04;
constexpr uint64_t kBaseRate = 115200;

}  // namespace

uint64_t Uart16550::ByteTimeNs() const {
  if (byteTimeNs_ != 0) return byteTimeNs_;
  // Start bit, 5..8 data bits, parity, 1 or 2 stop bits (1.5 counted as 2).
  unsigned bits = 1 + 5 + (lcr_ & 0x03) + ((lcr_ & 0x08) != 0 ? 1 : 0) + ((lcr_ & 0x04) != 0 ? 2 : 1);
  return bits * Divisor() * 1000000000ull / kBaseRate;
}

void Uart16550::Reset() {
  dll_ = dlm_ = ier_ = fcr_ = lcr_ = mcr_ = scr_ = 0;
  queued_ = 0;
  shiftEndNs_ = 0;
}

bool Uart16550::Claims(uint16_t port, uint8_t width) const {
  return decoding_ && width == 1 && port >= base_ && port < base_ + 8;
}

void Uart16550::Transmit() {
  if (neverEmpties_) return;
  uint64_t now = clock_.Now();
  uint64_t byteTime = ByteTimeNs();
  while (queued_ > 0 && shiftEndNs_ <= now) {
    // The shift register has been busy without a gap since the FIFO filled,
    // so the next byte starts where the last one ended.
    shiftEndNs_ += byteTime;
    --queued_;
  }
}

void Uart16550::AcceptByte(uint8_t byte) {
  Transmit();
  unsigned depth = FifosEnabled() ? fifoDepth_ : 1;
  bool shiftIdle = !neverEmpties_ && queued_ == 0 && shiftEndNs_ <= clock_.Now();
  if (shiftIdle) {
    shiftEndNs_ = clock_.Now() + ByteTimeNs();
  } else if (queued_ < depth) {
    ++queued_;
  } else {
    ++lostBytes_;
    return;
  }
  transmitted_.push_back(static_cast<char>(byte));
}

uint8_t Uart16550::LineStatus() {
  if (neverEmpties_) return 0x00;
  Transmit();
  uint8_t status = 0;
  if (queued_ == 0) status |= kLsrThre;
  if (queued_ == 0 && shiftEndNs_ <= clock_.Now()) status |= kLsrTemt;
  return status;
}

uint32_t Uart16550::IoRead(uint16_t port, uint8_t) {
  bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (port - base_) {
    case 0:
      return dlab ? dll_ : 0x00;  // nothing is ever received
    case 1:
      return dlab ? dlm_ : ier_;
    case 2:
      return FifosEnabled() && !fifosReportedOff_ ? (kIirFifosEnabled | kIirNoInterrupt) : kIirNoInterrupt;
    case 3:
      return lcr_;
    case 4:
      return mcr_;
    case 5:
      return LineStatus();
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
        AcceptByte(byte);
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
      Transmit();
      // Switching the FIFOs on or off, or the transmit reset bit, empties the
      // transmit FIFO; the byte in the shift register still goes out.
      if (((fcr_ ^ byte) & kFcrEnable) != 0 || (byte & kFcrClearTransmit) != 0) queued_ = 0;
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
