// An NVMe drive's basic management command on the SMBus (default address
// 0x6A): a 256-byte read-only structure whose offsets are the command codes.
// A write of the command code sets the offset; reads return from it with
// auto-increment (wrapping at 256), so an SMBus block read at command code 0
// or 8 and an I2C-style read of the whole structure both follow.
//
//   0      length of the status block: 6
//   1      status flags: bit 7 set once a read has run to its stop without
//          losing arbitration, cleared by Send Byte 0xFF; bit 6 drive not
//          ready; bit 5 drive functional; bits 4:0 reserved, 1
//   2      SMART warnings, each bit 0 while its warning holds: bit 0 spare
//          below threshold, 1 temperature out of range, 2 reliability
//          degraded, 3 media read-only, 4 volatile memory backup failed;
//          bits 7:5 reserved, 1
//   3      composite temperature: 0x00-0x7E degC, 0x7F 127 degC or more,
//          0x80 no data, 0x81 sensor failure, 0xC4 -60 degC or less,
//          0xC5-0xFF -59 to -1 degC (two's complement)
//   4      percentage drive life used (255: 255 or more)
//   5-6    reserved, 0
//   7      PEC of a block read at command code 0
//   8      length of the identification block: 22
//   9-10   PCI vendor ID, most significant byte first
//   11-30  serial number, 20 ASCII characters, first character first
//   31     PEC of a block read at command code 8
//   32-255 vendor specific (0xFF here)
//
// The PEC bytes stored at 7 and 31 are those the SMBus defines for a block
// read of that block: the CRC-8 of the address byte (write), the command
// code, the address byte (read) and the block from its length byte on. A read
// in PEC position is answered with the CRC-8 of the transaction so far, the
// same byte when the read began at the block's command code. Written bytes
// after the command code are refused (NAK): the structure is read-only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Sim/Smbus/SmbusBus.h"

namespace sim {

class NvmeMiBasic : public SmbusDevice {
 public:
  // Bits of byte 1.
  struct StatusFlags {
    static constexpr uint8_t ArbitrationComplete = 1 << 7;
    static constexpr uint8_t DriveNotReady = 1 << 6;
    static constexpr uint8_t DriveFunctional = 1 << 5;
    static constexpr uint8_t Reserved = 0x1F;
  };
  // The NVMe SMART critical warning bits (1: the warning holds); byte 2
  // carries them inverted.
  struct Warning {
    static constexpr uint8_t SpareBelowThreshold = 1 << 0;
    static constexpr uint8_t Temperature = 1 << 1;
    static constexpr uint8_t ReliabilityDegraded = 1 << 2;
    static constexpr uint8_t ReadOnly = 1 << 3;
    static constexpr uint8_t VolatileBackupFailed = 1 << 4;
    static constexpr uint8_t All = 0x1F;
  };
  struct TemperatureCode {
    static constexpr uint8_t AtLeast127 = 0x7F;
    static constexpr uint8_t NoData = 0x80;
    static constexpr uint8_t SensorFailure = 0x81;
    static constexpr uint8_t AtMostMinus60 = 0xC4;
  };

  // The fixed configuration: the drive's identity. A serial number longer
  // than 20 characters is cut, a shorter one padded with spaces.
  struct Config {
    uint8_t address7 = 0x6A;
    uint16_t vendorId = 0x1B36;
    std::string serialNumber = "SIMNVME0000000000001";
  };

  NvmeMiBasic();
  explicit NvmeMiBasic(Config config);

  uint8_t Address() const { return address7_; }

  // State, set by the board or a script. Power-on: ready, functional, no
  // warning, 35 degC, 3 % used.
  void SetTemperatureCelsius(int celsius);  // clamped to 127 and -60 by the code
  void SetTemperatureNoData();
  void SetTemperatureSensorFailure();
  void SetWarnings(uint8_t warnings);  // Warning bits that hold
  void SetDriveNotReady(bool notReady);
  void SetDriveFunctional(bool functional);
  void SetPercentageUsed(unsigned percent);  // 255 and more read 255

  // The state as set (a saved board state keeps it).
  uint8_t TemperatureCode() const { return state_.temperature; }
  uint8_t Warnings() const { return state_.warnings; }
  bool DriveNotReady() const { return state_.notReady; }
  bool DriveFunctional() const { return state_.functional; }
  unsigned PercentageUsed() const { return state_.percentageUsed; }
  void SetTemperatureCode(uint8_t code) { state_.temperature = code; }

  // The composite temperature's code for degC.
  static uint8_t EncodeTemperature(int celsius);

  bool Start(uint8_t address7, bool read) override;
  bool WriteByte(uint8_t value, bool pecPosition) override;
  uint8_t ReadByte(bool pecPosition) override;
  void ReadByteResult(uint8_t wireValue, bool masterAck) override;
  void Stop() override;

 private:
  uint8_t StructureByte(uint8_t offset) const;
  uint8_t BlockPec(uint8_t command, uint8_t length) const;

  const uint8_t address7_;
  const uint16_t vendorId_;
  char serial_[20];

  struct State {
    bool arbitrationComplete = false;
    bool notReady = false;
    bool functional = true;
    uint8_t warnings = 0;
    uint8_t temperature = 35;
    uint8_t percentageUsed = 3;
  } state_;

  struct Transaction {
    bool open = false;
    uint8_t offset = 0;
    size_t written = 0;       // bytes written since the last start
    size_t writtenTotal = 0;  // since the transaction began
    uint8_t firstWritten = 0;
    bool read = false;   // a byte was read in the transaction
    bool lost = false;   // arbitration was lost
    uint8_t driven = 0;  // the byte last driven
    Pec pec;
  } transaction_;
};

}  // namespace sim
