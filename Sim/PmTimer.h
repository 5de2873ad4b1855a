// The ACPI PM timer: a read-only 32-bit port at the LPC function's ACPI base
// + 8 whose low 24 bits count at 3.579545 MHz, derived from the virtual clock.
// Narrower reads inside the dword see the matching bytes. The port follows the
// ACPI base register; while the base is 0 the timer decodes nowhere.
#pragma once

#include <cstdint>
#include <numeric>

#include "Sim/MachineCore.h"

namespace sim {

class PmTimer : public IoDevice {
 public:
  // The LPC function's ACPI base register (I/O base in bits 15..2) and the
  // timer's offset under that base.
  static constexpr uint16_t kAcpiBaseRegister = 0x40;
  static constexpr uint16_t kPortOffset = 8;

  // `clock` drives the count; `lpc` holds the ACPI base. Both outlive the
  // timer.
  PmTimer(const VirtualClock &clock, const LpcView &lpc) : clock_(clock), lpc_(lpc) {}

  // The port under the current ACPI base (0 while the base is 0).
  uint16_t Port() const {
    uint16_t base = static_cast<uint16_t>(lpc_.Lpc().Peek(kAcpiBaseRegister, 2) & 0xFFFC);
    return base == 0 ? 0 : static_cast<uint16_t>(base + kPortOffset);
  }
  // The current 24-bit count. A port read samples it at the start of the
  // access, before the access's own cost is added to the clock.
  uint32_t Count() const { return CountAt(clock_.Now()); }
  // The count at `nowNs`, the clock's time (for whoever has it at hand).
  uint32_t CountAt(uint64_t nowNs) const {
    if (stopped_) return frozen_;
    return static_cast<uint32_t>(TicksAt(nowNs) + offset_) & kCountMask;
  }
  // Shifts the timer so that a read at the current virtual time returns
  // exactly `count`.
  void SetCount(uint32_t count);
  // A stopped timer keeps returning the same count; started again, it goes on
  // counting from there.
  void Stop(bool stopped);

  bool Claims(uint16_t port, uint8_t width) const override;
  uint32_t IoRead(uint16_t port, uint8_t width) override {
    unsigned shift = 8 * (port - Port());
    return (Count() >> shift) & WidthMask(width);
  }
  void IoWrite(uint16_t, uint8_t, uint32_t) override {}
  bool WritesMoveWindows() const override { return false; }

 private:
  static constexpr uint64_t kFrequencyHz = 3579545;
  static constexpr uint32_t kCountMask = 0xFFFFFF;
  static constexpr uint64_t kNsPerSecond = 1000000000;

  // Ticks of a free-running 3.579545 MHz counter since time 0, that is
  // floor(nowNs * 3579545 / 10^9). For the first twelve hours of virtual
  // time (every run but a soak) it is one multiplication by the rate scaled
  // by 2^72 and rounded up, whose excess stays below the smallest distance
  // of nowNs * 3579545 / 10^9 to the next whole tick (5 / 10^9: the product
  // modulo 10^9 is a multiple of 5), so the floor is the exact one. Past
  // that, whole seconds give whole ticks and the rest of a second times the
  // frequency stays below 2^52 (both divisions are by a constant, so they
  // compile to multiplies).
  static uint64_t TicksAt(uint64_t nowNs) {
    if (nowNs < kScaledLimitNs) {
      return static_cast<uint64_t>((static_cast<unsigned __int128>(nowNs) * kScaledRate) >> kScaleBits);
    }
    return nowNs / kNsPerSecond * kFrequencyHz + nowNs % kNsPerSecond * kFrequencyHz / kNsPerSecond;
  }
  static_assert(kNsPerSecond * kFrequencyHz < (1ull << 52));
  static constexpr unsigned kScaleBits = 72;
  static constexpr unsigned __int128 kScaledRateWide =
      ((static_cast<unsigned __int128>(kFrequencyHz) << kScaleBits) + kNsPerSecond - 1) / kNsPerSecond;
  static_assert(kScaledRateWide < (static_cast<unsigned __int128>(1) << 64));
  static constexpr uint64_t kScaledRate = static_cast<uint64_t>(kScaledRateWide);
  // The rounding's excess times 10^9 * 2^72: nowNs times it must stay below
  // 5 * 2^72 (the distance above), which holds below kScaledLimitNs.
  static constexpr unsigned __int128 kScaledExcess =
      kScaledRateWide * kNsPerSecond - (static_cast<unsigned __int128>(kFrequencyHz) << kScaleBits);
  static constexpr uint64_t kScaledLimitNs =
      static_cast<uint64_t>(((static_cast<unsigned __int128>(5) << kScaleBits) - 1) / kScaledExcess + 1);
  static_assert(std::gcd(kFrequencyHz, kNsPerSecond) == 5);
  static_assert(kScaledLimitNs > 12ull * 3600 * kNsPerSecond);

  const VirtualClock &clock_;
  const LpcView &lpc_;
  uint32_t offset_ = 0;  // added to the free-running count, mod 2^24
  bool stopped_ = false;
  uint32_t frozen_ = 0;
};

}  // namespace sim
