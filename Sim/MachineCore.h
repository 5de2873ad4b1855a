// The machine's core as its device models see it: the virtual clock, the
// port-bus device interface and the width of an access, and the narrow views
// of the machine a model may hold (the LPC function, the configuration-space
// lookup, the work schedule). The machine implements the views and owns the
// models; a model never holds the whole machine, so the machine can build its
// legacy devices without their headers leaning back on it.
#pragma once

#include <cstdint>
#include <functional>

#include "Sim/PciFunction.h"

namespace sim {

// The bits an access of `width` bytes (1, 2 or 4) carries.
constexpr uint32_t WidthMask(uint8_t width) {
  return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

// One virtual clock in nanoseconds; nothing depends on host wall-clock time.
class VirtualClock {
 public:
  uint64_t Now() const { return nowNs_; }
  void Advance(uint64_t ns) { nowNs_ += ns; }
  void Set(uint64_t ns) { nowNs_ = ns; }

 private:
  uint64_t nowNs_ = 0;
};

// A device on the port-I/O bus. Claims() says where it answers now. The
// machine remembers which device claimed a port until something may have
// moved a window (gDecodeEpoch: every write access, every configuration
// change); a device whose window moves otherwise calls
// DecodeMayHaveChanged().
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual bool Claims(uint16_t port, uint8_t width) const = 0;
  virtual uint32_t IoRead(uint16_t port, uint8_t width) = 0;
  virtual void IoWrite(uint16_t port, uint8_t width, uint32_t value) = 0;
  // Whether a write to the device can move a window (its own or another
  // device's). A device that says no spares the machine a fresh port lookup
  // after each of its writes. The answer is the model's, the same all its
  // life: the machine asks when it looks the port up.
  virtual bool WritesMoveWindows() const { return true; }
};

// The LPC function 0:31:0 as it stands now (a board or a test may put another
// function at its address), for the devices it decodes.
class LpcView {
 public:
  virtual const PciFunction &Lpc() const = 0;

 protected:
  ~LpcView() = default;
};

// The functions of the configuration space by address; NULL where none is.
class PciFunctionLookup {
 public:
  virtual PciFunction *FindPciFunction(uint8_t bus, uint8_t device, uint8_t function) const = 0;

 protected:
  ~PciFunctionLookup() = default;
};

// Work that a device does at a time of its own (a message sent on a
// schedule): it runs once the clock reaches `atNs`.
class Scheduler {
 public:
  // The virtual time now, in nanoseconds.
  virtual uint64_t Now() const = 0;
  virtual void ScheduleAt(uint64_t atNs, std::function<void()> work) = 0;

 protected:
  ~Scheduler() = default;
};

}  // namespace sim
