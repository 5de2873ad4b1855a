// A DIMM thermal sensor with the JC-42.4 register set, at 0x18-0x1F.
//
// The first byte written after the address is the register pointer; two
// more bytes write the register, most significant byte first (a third is
// refused). A read sends the pointed register most significant byte first
// and, read on, sends it again, so a word read gives MSB then LSB. The
// pointer stays until written again (power-up: 0x00). Registers:
//   0x00 capabilities (read-only, from the configuration)
//   0x01 configuration: event mode (bit 0, 1 = interrupt), polarity (1),
//        critical only (2), event output enable (3), event status (4,
//        read-only), clear event (5, write 1; reads 0), window lock (6),
//        critical lock (7), shutdown (8), hysteresis (10:9). A lock, once
//        set, stays until power-up; the window lock freezes the high and low
//        limits, the critical lock the critical limit, and while either is
//        set shutdown cannot be entered.
//   0x02 high limit, 0x03 low limit, 0x04 critical limit: 0.25 degC steps in
//        bits 12:2 (two's complement, bit 12 the sign); other bits read 0.
//   0x05 ambient temperature: bit 15 at or above critical, bit 14 above high,
//        bit 13 below low, bits 12:0 the temperature in two's complement
//        sixteenths of a degree, cut to the resolution (the unused low bits 0).
//   0x06 manufacturer ID, 0x07 device ID (high byte) and revision (low byte).
//   0x08 resolution: bits 1:0, 0.5 / 0.25 (power-up) / 0.125 / 0.0625 degC.
// Other pointers read 0x0000 and ignore writes.
//
// The flag bits compare the reading with the limits as they stand; the event
// output (EventAsserted(), a pin, not on the bus) follows them: in comparator
// mode while the reading is outside the window or at or above critical (with
// critical only: just the latter); in interrupt mode a window crossing
// latches it until clear event, while a critical reading holds it as in
// comparator mode. Hysteresis is stored but not applied. In shutdown the
// reading stays at its last value. The part has no PEC: a PEC byte is one
// more data byte.
//
// It keeps a log of every transaction it was addressed in (the bytes each
// way, as the wire carried them), so that a test can say what a driver wrote.
#pragma once

#include <cstdint>

#include "Sim/Smbus/SmbusBus.h"
#include "Sim/Smbus/TransactionLog.h"

namespace sim {

class Jc42Sensor : public SmbusDevice {
 public:
  enum Register : uint8_t {
    kCapabilities = 0x00,
    kConfiguration = 0x01,
    kHighLimit = 0x02,
    kLowLimit = 0x03,
    kCriticalLimit = 0x04,
    kAmbient = 0x05,
    kManufacturerId = 0x06,
    kDeviceId = 0x07,
    kResolution = 0x08,
  };
  // Configuration bits.
  static constexpr uint16_t kEventMode = 1u << 0;
  static constexpr uint16_t kEventPolarity = 1u << 1;
  static constexpr uint16_t kCriticalOnly = 1u << 2;
  static constexpr uint16_t kEventEnable = 1u << 3;
  static constexpr uint16_t kEventStatus = 1u << 4;
  static constexpr uint16_t kClearEvent = 1u << 5;
  static constexpr uint16_t kWindowLock = 1u << 6;
  static constexpr uint16_t kCriticalLock = 1u << 7;
  static constexpr uint16_t kShutdown = 1u << 8;
  static constexpr uint16_t kHysteresis = 3u << 9;
  // Ambient temperature flag bits.
  static constexpr uint16_t kAboveCritical = 1u << 15;
  static constexpr uint16_t kAboveHigh = 1u << 14;
  static constexpr uint16_t kBelowLow = 1u << 13;

  struct Config {
    uint8_t address7 = 0x18;
    // Alarm and critical trips, B-grade accuracy, below-zero range, 0.25
    // degC, high-voltage address pin, bus time-out.
    uint16_t capabilities = 0x006F;
    uint16_t manufacturerId = 0x0000;
    uint16_t deviceIdRevision = 0x0000;
    double celsius = 25.0;
    // Power-up limits (degC; stored in 0.25 degC steps).
    double highLimit = 0.0;
    double lowLimit = 0.0;
    double criticalLimit = 0.0;
    uint8_t resolution = 0x01;  // 0.25 degC
  };

  explicit Jc42Sensor(Config config);

  uint8_t Address() const { return config_.address7; }
  // The temperature the sensor sees; the reading follows unless it is shut down.
  void SetTemperature(double celsius);
  // Sixteenths of a degree, two's complement, as the register holds them.
  void SetTemperatureSixteenths(int sixteenths);
  // The register as a read would give it (ambient with its flags).
  uint16_t ReadRegister(uint8_t pointer) const;
  bool EventAsserted() const;
  uint8_t Pointer() const { return pointer_; }

  // The register encodings, two's complement in 13 bits.
  static uint16_t EncodeTemperature(int sixteenths) { return static_cast<uint16_t>(sixteenths & 0x1FFF); }
  static int DecodeTemperature(uint16_t raw);  // bits 12:0, sixteenths

  bool Start(uint8_t address7, bool read) override;
  bool WriteByte(uint8_t value, bool pecPosition) override;
  uint8_t ReadByte(bool pecPosition) override;
  void ReadByteResult(uint8_t wireValue, bool masterAck) override;
  void Stop() override;
  const TransactionLog *GetTransactionLog() const override { return &log_; }

 private:
  void WriteRegister(uint8_t pointer, uint16_t value);
  bool WindowCondition() const;
  bool CriticalCondition() const;
  void UpdateLatch(bool wasOutside);

  const Config config_;
  uint16_t configuration_ = 0;
  uint16_t high_ = 0, low_ = 0, critical_ = 0;  // raw, bits 12:2
  uint8_t resolution_;
  int seen_ = 0;     // what the sensor sees, sixteenths
  int reading_ = 0;  // what the register holds, sixteenths
  bool latched_ = false;
  uint8_t pointer_ = 0;

  // Transaction state.
  bool active_ = false;
  size_t written_ = 0;
  uint8_t msb_ = 0;
  size_t read_ = 0;
  TransactionLog log_;
};

}  // namespace sim
