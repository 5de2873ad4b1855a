/*
 * Sets, freezes and resumes the 24-bit count by adjusting its offset from the clock's ticks.
 */
#include "Sim/PmTimer.h"

namespace sim {

void PmTimer::SetCount(uint32_t count) {
  count &= kCountMask;
  frozen_ = count;
  offset_ = static_cast<uint32_t>(count - TicksAt(clock_.Now())) & kCountMask;
}

void PmTimer::Stop(bool stopped) {
  if (stopped == stopped_) return;
  if (stopped) {
    // Read before stopped_ is set, since Count then returns the old frozen_.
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

}  // namespace sim
