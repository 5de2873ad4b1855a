/*
 * Models a temperature sensor whose 16-bit registers sit behind a one-byte pointer. Temperatures
 * are signed sixteenths of a degree: seen_ holds the value applied, and a conversion cuts it down
 * to reading_, from which the alarm conditions are worked out on demand. The window-crossing latch
 * is stored instead, and is set by comparing the window state before and after a change. On the
 * bus a write gathers the pointer and two data bytes before WriteRegister runs, while a read sends
 * the selected register high byte first.
 */
#include "Sim/Smbus/Jc42Sensor.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr uint16_t kLimitBits = 0x1FFC;  // 0.25 degC steps, sign in bit 12
constexpr uint16_t kLocks = Jc42Sensor::kWindowLock | Jc42Sensor::kCriticalLock;
// kClearEvent and kEventStatus are not stored: the first acts once during the write, the second is
// computed at each read.
constexpr uint16_t kConfigurationWritable = Jc42Sensor::kEventMode | Jc42Sensor::kEventPolarity |
                                            Jc42Sensor::kCriticalOnly | Jc42Sensor::kEventEnable | kLocks |
                                            Jc42Sensor::kShutdown | Jc42Sensor::kHysteresis;

int Sixteenths(double celsius) {
  const double value = std::floor(celsius * 16.0);
  // Clamped to the 13-bit signed range, -256 to 255.9375 degC, before the cast so that a huge
  // input cannot overflow the int.
  return static_cast<int>(std::clamp(value, -4096.0, 4095.0));
}

uint16_t LimitRaw(double celsius) {
  return static_cast<uint16_t>(Jc42Sensor::EncodeTemperature(Sixteenths(celsius)) & kLimitBits);
}

}  // namespace

int Jc42Sensor::DecodeTemperature(uint16_t raw) {
  // Two's complement with the sign in bit 12: 0x1FF0 gives 0x0FF0 - 0x1000 = -16, which is -1
  // degC. Flag bits above the sign are ignored.
  const int value = raw & 0x0FFF;
  return (raw & 0x1000) ? value - 0x1000 : value;
}

Jc42Sensor::Jc42Sensor(Config config)
    : config_(config),
      high_(LimitRaw(config.highLimit)),
      low_(LimitRaw(config.lowLimit)),
      critical_(LimitRaw(config.criticalLimit)),
      resolution_(static_cast<uint8_t>(config.resolution & 0x03)) {
  SetTemperature(config.celsius);
  // The first conversion can look like a window crossing, so its latch is discarded.
  latched_ = false;
}

void Jc42Sensor::SetTemperature(double celsius) {
  SetTemperatureSixteenths(Sixteenths(celsius));
}

void Jc42Sensor::SetTemperatureSixteenths(int sixteenths) {
  // Remembered even in shutdown, so that the write that ends shutdown can convert the current
  // value.
  seen_ = std::clamp(sixteenths, -4096, 4095);
  if (configuration_ & kShutdown) {
    return;  // no conversions: the reading stays
  }
  const bool wasOutside = WindowCondition();
  // Cut to the resolution: the unused low bits read 0 (towards minus infinity).
  const int step = 8 >> resolution_;
  // Resolution 0 gives steps of 8 (0.5 degC) and 3 gives steps of 1. At resolution 1 the step is
  // 4, and -3 becomes -4.
  reading_ = seen_ & ~(step - 1);
  UpdateLatch(wasOutside);
}

bool Jc42Sensor::WindowCondition() const {
  // A reading equal to either limit is still inside the window; the critical limit, in contrast,
  // is met at equality.
  return reading_ > DecodeTemperature(high_) || reading_ < DecodeTemperature(low_);
}

bool Jc42Sensor::CriticalCondition() const {
  return reading_ >= DecodeTemperature(critical_);
}

void Jc42Sensor::UpdateLatch(bool wasOutside) {
  if (WindowCondition() != wasOutside) {
    latched_ = true;  // a crossing of the window, either way
  }
}

bool Jc42Sensor::EventAsserted() const {
  if ((configuration_ & kEventEnable) == 0) {
    return false;
  }
  // Tested before the mode, so clearing the latch cannot release the event while the reading is
  // critical.
  if (CriticalCondition()) {
    return true;
  }
  if (configuration_ & kCriticalOnly) {
    return false;
  }
  return (configuration_ & kEventMode) ? latched_ : WindowCondition();
}

uint16_t Jc42Sensor::ReadRegister(uint8_t pointer) const {
  switch (pointer) {
    case kCapabilities:
      return config_.capabilities;
    case kConfiguration:
      return static_cast<uint16_t>(configuration_ | (EventAsserted() ? kEventStatus : 0));
    case kHighLimit:
      return high_;
    case kLowLimit:
      return low_;
    case kCriticalLimit:
      return critical_;
    case kAmbient: {
      uint16_t value = EncodeTemperature(reading_);
      if (CriticalCondition()) value |= kAboveCritical;
      if (reading_ > DecodeTemperature(high_)) value |= kAboveHigh;
      if (reading_ < DecodeTemperature(low_)) value |= kBelowLow;
      return value;
    }
    case kManufacturerId:
      return config_.manufacturerId;
    case kDeviceId:
      return config_.deviceIdRevision;
    case kResolution:
      return resolution_;
    default:
      return 0x0000;
  }
}

void Jc42Sensor::WriteRegister(uint8_t pointer, uint16_t value) {
  // Taken before any register changes, so moving a limit past the reading counts as a crossing
  // too.
  const bool wasOutside = WindowCondition();
  switch (pointer) {
    case kConfiguration: {
      // Goes by the mode in force before this write; a write that both selects event mode and
      // clears leaves the latch alone.
      if ((value & kClearEvent) && (configuration_ & kEventMode)) {
        latched_ = false;
      }
      uint16_t next = value & kConfigurationWritable;
      const uint16_t locks = configuration_ & kLocks;
      if (locks != 0) {
        next |= locks;  // a lock holds until power-up
        // Under a lock the sensor can leave shutdown but not enter it. The locks tested are the
        // old ones, so one write may set a lock and shutdown together.
        if ((configuration_ & kShutdown) == 0) {
          next &= static_cast<uint16_t>(~kShutdown);
        }
      }
      configuration_ = next;
      break;
    }
    case kHighLimit:
    case kLowLimit:
      if ((configuration_ & kWindowLock) == 0) {
        (pointer == kHighLimit ? high_ : low_) = value & kLimitBits;
      }
      break;
    case kCriticalLimit:
      if ((configuration_ & kCriticalLock) == 0) {
        critical_ = value & kLimitBits;
      }
      break;
    case kResolution:
      resolution_ = static_cast<uint8_t>(value & 0x03);
      break;
    default:
      break;  // read-only or unused
  }
  if ((configuration_ & kShutdown) == 0) {
    SetTemperatureSixteenths(seen_);  // leaving shutdown converts again
  }
  // Still needed after the conversion above, which compares against the new limits only and would
  // miss a crossing caused by the limit itself.
  UpdateLatch(wasOutside);
}

bool Jc42Sensor::Start(uint8_t address7, bool read) {
  active_ = address7 == config_.address7;
  // A repeated start restarts the byte counts but keeps pointer_, which is how a pointer write
  // followed by a read selects its register.
  written_ = 0;
  read_ = 0;
  if (active_) {
    log_.Start(read, true);
  }
  return active_;
}

bool Jc42Sensor::WriteByte(uint8_t value, bool pecPosition) {
  (void)pecPosition;  // no PEC: a PEC byte is data like any other
  if (!active_) {
    return false;
  }
  log_.Byte(value);
  switch (written_++) {
    case 0:
      pointer_ = value;
      return true;
    case 1:
      msb_ = value;
      return true;
    case 2:
      // Takes effect at the second data byte, without waiting for the stop. A shorter write
      // changes only the pointer.
      WriteRegister(pointer_, static_cast<uint16_t>(msb_ << 8 | value));
      return true;
    default:
      return false;
  }
}

uint8_t Jc42Sensor::ReadByte(bool pecPosition) {
  (void)pecPosition;
  if (!active_) {
    return 0xFF;
  }
  const uint16_t value = ReadRegister(pointer_);
  // The pointer does not advance, so a longer read repeats the same register, high byte then low
  // byte, fetched afresh for each byte.
  return static_cast<uint8_t>((read_++ % 2 == 0) ? value >> 8 : value);
}

void Jc42Sensor::ReadByteResult(uint8_t wireValue, bool masterAck) {
  (void)masterAck;
  if (active_) {
    log_.Byte(wireValue);
  }
}

void Jc42Sensor::Stop() {
  log_.Stop();
  active_ = false;
  written_ = 0;
  read_ = 0;
}

}  // namespace sim
