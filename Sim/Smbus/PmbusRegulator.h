// A PMBus voltage regulator with one output per page (two by default).
//
// Commands (SMBus protocols as PMBus assigns them):
//   PAGE 0x00 (byte, read/write: 0 .. pages-1, or 0xFF for all pages; writes
//     then apply to every page, reads answer for page 0)
//   OPERATION 0x01 (byte, read/write per page: bits 7:6 00 immediate off,
//     01 soft off, 10 on; 11 is invalid data; the margin bits are stored)
//   CLEAR_FAULTS 0x03 (send byte): clears STATUS_CML and the latched faults
//     of the page (of every page with PAGE 0xFF)
//   CAPABILITY 0x19 (byte), VOUT_MODE 0x20 (byte: linear mode, the exponent
//     in bits 4:0)
//   STATUS_BYTE 0x78, STATUS_WORD 0x79, STATUS_CML 0x7E (read)
//   READ_VIN 0x88, READ_IIN 0x89, READ_VOUT 0x8B, READ_IOUT 0x8C,
//     READ_TEMPERATURE_1 0x8D, READ_POUT 0x96 (word, low byte first):
//     LINEAR11, READ_VOUT in LINEAR16 with VOUT_MODE's exponent
//   PMBUS_REVISION 0x98 (byte), MFR_ID 0x99, MFR_MODEL 0x9A, MFR_REVISION
//     0x9B (block read)
//
// Status: STATUS_BYTE is the low byte of STATUS_WORD. OFF and POWER_GOOD#
// follow the output (off after OPERATION off), CML is set while STATUS_CML
// has a bit, NONE_OF_THE_ABOVE while the high byte has one; other bits are
// faults the host side latches (SetFaults) until CLEAR_FAULTS. An output that
// is off reads 0 V, 0 A and 0 W; input and temperature read on.
//
// PEC: a read sends the PEC after its data when the master reads on (or
// asks for it); a write's PEC byte (the byte the master sends as PEC, or the
// one after the command's data) is checked. A write with a wrong PEC is
// refused at that byte, discarded, and sets STATUS_CML's PEC failed bit; a
// write without PEC is taken. Writes are carried out at the stop.
// Communication faults set STATUS_CML bits: an unsupported command byte is
// refused (invalid command), as is a data byte written to a read-only
// command and a read of CLEAR_FAULTS (its repeated start is refused); a
// value out of range is acknowledged and ignored (invalid data); a write
// with too few data bytes is ignored and one with a byte after its PEC is
// refused there (other communication fault). A receive byte (no command)
// is acknowledged and reads 0xFF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Sim/Smbus/SmbusBus.h"
#include "Sim/Smbus/TransactionLog.h"

namespace sim {

class PmbusRegulator : public SmbusDevice {
 public:
  enum Command : uint8_t {
    kPage = 0x00,
    kOperation = 0x01,
    kClearFaults = 0x03,
    kCapability = 0x19,
    kVoutMode = 0x20,
    kStatusByte = 0x78,
    kStatusWord = 0x79,
    kStatusCml = 0x7E,
    kReadVin = 0x88,
    kReadIin = 0x89,
    kReadVout = 0x8B,
    kReadIout = 0x8C,
    kReadTemperature1 = 0x8D,
    kReadPout = 0x96,
    kPmbusRevision = 0x98,
    kMfrId = 0x99,
    kMfrModel = 0x9A,
    kMfrRevision = 0x9B,
  };
  // STATUS_WORD bits (the low byte is STATUS_BYTE).
  static constexpr uint16_t kStatusBusy = 1u << 7;
  static constexpr uint16_t kStatusOff = 1u << 6;
  static constexpr uint16_t kStatusVoutOv = 1u << 5;
  static constexpr uint16_t kStatusIoutOc = 1u << 4;
  static constexpr uint16_t kStatusVinUv = 1u << 3;
  static constexpr uint16_t kStatusTemperature = 1u << 2;
  static constexpr uint16_t kStatusCmlBit = 1u << 1;
  static constexpr uint16_t kStatusNoneOfTheAbove = 1u << 0;
  static constexpr uint16_t kStatusVout = 1u << 15;
  static constexpr uint16_t kStatusIout = 1u << 14;
  static constexpr uint16_t kStatusInput = 1u << 13;
  static constexpr uint16_t kStatusMfr = 1u << 12;
  static constexpr uint16_t kStatusPowerGoodNot = 1u << 11;
  static constexpr uint16_t kStatusFans = 1u << 10;
  static constexpr uint16_t kStatusOther = 1u << 9;
  static constexpr uint16_t kStatusUnknown = 1u << 8;
  // STATUS_CML bits.
  static constexpr uint8_t kCmlInvalidCommand = 1u << 7;
  static constexpr uint8_t kCmlInvalidData = 1u << 6;
  static constexpr uint8_t kCmlPecFailed = 1u << 5;
  static constexpr uint8_t kCmlOtherCommunication = 1u << 1;

  static constexpr uint8_t kAllPages = 0xFF;

  struct Telemetry {
    double vin = 12.0;          // V
    double iin = 0.0;           // A
    double vout = 1.0;          // V
    double iout = 0.0;          // A
    double temperature = 25.0;  // degC
    double pout = 0.0;          // W
  };

  struct Config {
    uint8_t address7 = 0x40;
    uint8_t pages = 2;                         // 1 to 32
    int voutExponent = -9;                     // VOUT_MODE's, -16 to 15
    uint8_t operation = 0x80;                  // power-up OPERATION of every page: on
    uint8_t capability = 0xA0;                 // PEC, 400 kHz
    uint8_t pmbusRevision = 0x33;              // parts I and II revision 1.3
    std::string mfrId, mfrModel, mfrRevision;  // at most 32 bytes sent each
    std::vector<Telemetry> telemetry;          // per page; missing pages get the defaults
  };

  explicit PmbusRegulator(Config config);

  // The encodings. LINEAR11: a 5-bit two's-complement exponent N in bits
  // 15:11 and an 11-bit two's-complement mantissa Y, value Y x 2^N; the
  // encoder takes the smallest exponent whose mantissa fits (the most
  // precision), 0 as 0x0000, and saturates out of range. LINEAR16: an
  // unsigned mantissa with the exponent from VOUT_MODE, saturating at 0 and
  // 0xFFFF.
  static uint16_t EncodeLinear11(double value);
  static double DecodeLinear11(uint16_t raw);
  static uint16_t EncodeLinear16(double value, int exponent);
  static double DecodeLinear16(uint16_t raw, int exponent);

  uint8_t Address() const { return config_.address7; }
  uint8_t Pages() const { return static_cast<uint8_t>(pages_.size()); }
  uint8_t Page() const { return page_; }
  void SetTelemetry(uint8_t page, const Telemetry &telemetry);
  const Telemetry &GetTelemetry(uint8_t page) const { return pages_.at(page).telemetry; }
  // Latches STATUS_WORD bits on `page` until CLEAR_FAULTS.
  void SetFaults(uint8_t page, uint16_t statusWordBits);
  uint16_t StatusWord(uint8_t page) const;
  uint8_t StatusCml() const { return cml_; }
  uint8_t Operation(uint8_t page) const { return pages_.at(page).operation; }
  bool OutputOn(uint8_t page) const { return (pages_.at(page).operation & 0xC0) == 0x80; }

  bool Start(uint8_t address7, bool read) override;
  bool WriteByte(uint8_t value, bool pecPosition) override;
  uint8_t ReadByte(bool pecPosition) override;
  void ReadByteResult(uint8_t wireValue, bool masterAck) override;
  void Stop() override;
  // Every transaction it was addressed in, so that a test can say what a
  // driver wrote (a refused address is marked).
  const TransactionLog *GetTransactionLog() const override { return &log_; }

 private:
  bool Answer(uint8_t address7, bool read);  // Start without the log
  struct PageState {
    Telemetry telemetry;
    uint8_t operation = 0x80;
    uint16_t faults = 0;
  };

  static int WriteLength(uint8_t command);  // data bytes of a write; -1: not writable
  static bool Supported(uint8_t command);
  uint8_t ReadPage() const { return page_ == kAllPages ? 0 : page_; }
  std::vector<uint8_t> Response(uint8_t command) const;
  void Execute();
  void EndTransaction();

  const Config config_;
  std::vector<PageState> pages_;
  uint8_t page_ = 0;
  uint8_t cml_ = 0;

  // Transaction state.
  bool active_ = false;
  bool reading_ = false;
  bool refused_ = false;
  bool pecSeen_ = false;
  bool pecBad_ = false;
  Pec pec_;
  std::vector<uint8_t> written_;  // command and data, PEC excluded
  std::vector<uint8_t> response_;
  size_t responseIndex_ = 0;
  TransactionLog log_;
};

}  // namespace sim
