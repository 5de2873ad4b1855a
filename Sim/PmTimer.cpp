#include "Sim/PmTimer.h"

namespace sim {

namespace {

constexpr uint64_t kPmTimerHz = 3579545;
constexpr uint32_t kPmTimerMask = 0xFFFFFF;

// Ticks of a free-running 3.579545 MHz counter since time 0; 128-bit so that
// no virtual time can overflow the product.
uint64_t PmTicksAt(uint64_t nowNs) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(nowNs) * kPmTimerHz / 1000000000u);
}

}  // namespace

uint16_t PmTimer::Port() const {
  uint16_t base = static_cast<uint16_t>(machine_.Lpc().Peek(kAcpiBaseRegister, 2) & 0xFFFC);
  return base == 0 ? 0 : static_cast<uint16_t>(base + kPortOffset);
}

uint32_t PmTimer::Count() const {
  if (stopped_) return frozen_;
  return static_cast<uint32_t>(PmTicksAt(machine_.Clock().Now()) + offset_) & kPmTimerMask;
}

void PmTimer::SetCount(uint32_t count) {
  count &= kPmTimerMask;
  frozen_ = count;
  offset_ = static_cast<uint32_t>(count - PmTicksAt(machine_.Clock().Now())) & kPmTimerMask;
}

void PmTimer::Stop(bool stopped) {
  if (stopped == stopped_) return;
  if (stopped) {
    frozen_ = Count();
    stopped_ = true;
  } else {
    stopped_ = false;
    SetCount(frozen_);
  }
}

bool PmTimer::Claims(uint16_t port, uint8_t width) const {
  uint16_t timerPort = Port();
  return timerPort != 0 && port >= timerPort && port + width <= timerPort + 4;
}

uint32_t PmTimer::IoRead(uint16_t port, uint8_t width) {
  unsigned shift = 8 * (port - Port());
  return (Count() >> shift) & WidthMask(width);
}

}  // namespace sim
