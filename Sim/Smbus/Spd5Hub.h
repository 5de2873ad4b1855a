// A DDR5 SPD hub with its built-in thermal sensor, as a DIMM carries it at
// 0x50-0x57, in the I2C legacy mode with one-byte addressing. The first byte
// written after the address is the offset: 0x00-0x7F are the hub's registers
// (MR0-MR127), 0x80-0xFF the 128-byte page of the 1 KiB NVM that the page
// pointer in MR11 selects. Further written bytes are stored with
// auto-increment; reads return from the offset with auto-increment. The
// offset wraps within its half, so a sequential read of a page stays in that
// page and a read of the registers never runs into the NVM.
//
// The NVM is written in 64-byte blocks, each with a protection bit (MR12 for
// blocks 0-7, MR13 for blocks 8-15). A byte written to a protected block is
// not stored and is answered with NAK, as are further bytes of that write.
// Registers that are read-only (device type, revision, vendor, capability,
// status, temperature) take writes without change; reserved registers read
// 0.
//
// Temperatures (the reading in MR49/MR50 and the four limits) use one 16-bit
// form, low byte first: bit 12 is the sign, bits 11:2 the value in steps of
// 0.25 degC (bit 4 is 1 degC), so the raw word is sixteenths of a degree with
// bits 1:0 and 15:13 always 0. The status in MR51 latches each limit that the
// temperature passed (above the high or critical-high limit, below the low or
// critical-low limit); writing 1 to a bit of MR19 clears that bit, and it is
// set again at once while the condition still holds.
#pragma once

#include <cstdint>
#include <vector>

#include "Sim/Smbus/SmbusBus.h"

namespace sim {

class Spd5Hub : public SmbusDevice {
 public:
  static constexpr size_t kNvmSize = 1024;
  static constexpr size_t kPageSize = 128;
  static constexpr size_t kBlockSize = 64;

  // Register numbers (MRn at offset n).
  struct Register {
    static constexpr uint8_t DeviceTypeMsb = 0;       // MR0: 0x51
    static constexpr uint8_t DeviceTypeLsb = 1;       // MR1: 0x18
    static constexpr uint8_t Revision = 2;            // MR2
    static constexpr uint8_t VendorIdBank = 3;        // MR3: JEP106 continuation count, odd parity in bit 7
    static constexpr uint8_t VendorIdCode = 4;        // MR4: JEP106 code
    static constexpr uint8_t Capability = 5;          // MR5: bit 1 thermal sensor, bit 0 hub
    static constexpr uint8_t WriteRecovery = 6;       // MR6
    static constexpr uint8_t LegacyConfig = 11;       // MR11: bits 2:0 page pointer, bit 3 two-byte addressing
    static constexpr uint8_t ProtectLow = 12;         // MR12: blocks 7:0
    static constexpr uint8_t ProtectHigh = 13;        // MR13: blocks 15:8
    static constexpr uint8_t InterfaceConfig = 14;    // MR14
    static constexpr uint8_t DeviceConfig = 18;       // MR18
    static constexpr uint8_t ClearTempStatus = 19;    // MR19: write 1 to clear the MR51 bit
    static constexpr uint8_t ClearErrorStatus = 20;   // MR20: write 1 to clear the MR52 bit
    static constexpr uint8_t SensorConfig = 26;       // MR26: bit 0 disables the sensor
    static constexpr uint8_t InterruptConfig = 27;    // MR27
    static constexpr uint8_t HighLimit = 28;          // MR28/MR29
    static constexpr uint8_t LowLimit = 30;           // MR30/MR31
    static constexpr uint8_t CriticalHighLimit = 32;  // MR32/MR33
    static constexpr uint8_t CriticalLowLimit = 34;   // MR34/MR35
    static constexpr uint8_t DeviceStatus = 48;       // MR48
    static constexpr uint8_t Temperature = 49;        // MR49 (low byte) / MR50 (high byte)
    static constexpr uint8_t TempStatus = 51;         // MR51
    static constexpr uint8_t ErrorStatus = 52;        // MR52
  };
  // MR51 and MR19 bits.
  struct TempStatus {
    static constexpr uint8_t AboveHigh = 1 << 0;
    static constexpr uint8_t BelowLow = 1 << 1;
    static constexpr uint8_t AboveCriticalHigh = 1 << 2;
    static constexpr uint8_t BelowCriticalLow = 1 << 3;
  };
  struct LegacyConfig {
    static constexpr uint8_t PagePointer = 0x07;
    static constexpr uint8_t TwoByteAddressing = 0x08;  // not supported: reads 0
  };
  struct SensorConfig {
    static constexpr uint8_t Disable = 0x01;
  };

  // The fixed configuration: what the part reports about itself, and the
  // blocks it protects from power-on (bit n: block n; a module maker
  // usually protects the blocks below 512).
  struct Config {
    uint8_t revision = 0x10;
    uint8_t vendorBank = 0x80;  // bank 1
    uint8_t vendorCode = 0xB3;
    uint16_t protectedBlocks = 0;
  };

  // `nvm` shorter than 1 KiB is padded with 0xFF, longer is cut. Power-on
  // state: page 0, the configured blocks protected, sensor on at 25 degC, limits high
  // 55 degC, low 0 degC, critical high 85 degC, critical low 0 degC.
  Spd5Hub(uint8_t address7, std::vector<uint8_t> nvm);
  Spd5Hub(uint8_t address7, std::vector<uint8_t> nvm, Config config);

  uint8_t Address() const { return address7_; }
  const std::vector<uint8_t> &Nvm() const { return nvm_; }
  std::vector<uint8_t> &Nvm() { return nvm_; }  // a saved board state puts its contents back
  uint8_t Page() const { return registers_[Register::LegacyConfig] & LegacyConfig::PagePointer; }

  // The temperature the sensor measures, in sixteenths of a degree Celsius
  // (board or script). The reading keeps 0.25 degC steps, rounded toward
  // minus infinity, and stays as it was while the sensor is disabled. A
  // value that is not a number changes nothing.
  void SetTemperatureSixteenths(int32_t sixteenths);
  void SetTemperatureCelsius(double celsius);
  int32_t MeasuredSixteenths() const { return measured_; }
  // The 16-bit register form of a temperature in sixteenths (0.25 degC
  // steps, clamped to the range the form holds), and back.
  static uint16_t EncodeTemperature(int32_t sixteenths);
  static int32_t DecodeTemperature(uint16_t word);

  bool Start(uint8_t address7, bool read) override;
  bool WriteByte(uint8_t value, bool pecPosition) override;
  uint8_t ReadByte(bool pecPosition) override;
  void Stop() override;

 private:
  uint8_t ReadRegister(uint8_t index) const;
  void WriteRegister(uint8_t index, uint8_t value);
  uint16_t Word(uint8_t index) const { return static_cast<uint16_t>(registers_[index] | (registers_[index + 1] << 8)); }
  void SetWord(uint8_t index, uint16_t word);
  bool BlockProtected(size_t nvmOffset) const;
  size_t NvmOffset(uint8_t offset) const { return Page() * kPageSize + (offset & 0x7F); }
  static uint8_t Advance(uint8_t offset) { return static_cast<uint8_t>((offset & 0x80) | ((offset + 1) & 0x7F)); }
  void Sample();        // the sensor's reading from the measured temperature
  void UpdateStatus();  // latch the limits the reading has passed

  const uint8_t address7_;
  std::vector<uint8_t> nvm_;
  uint8_t registers_[128] = {};
  int32_t measured_ = 25 * 16;
  uint8_t offset_ = 0;
  size_t writtenSinceStart_ = 0;  // the first byte after each start is the offset
  bool refusing_ = false;         // a write hit a protected block: the rest is refused
};

}  // namespace sim
