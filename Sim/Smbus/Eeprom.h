// A serial EEPROM (SPD-style) on the SMBus. The first byte written after its
// address sets the offset; further written bytes are stored with
// auto-increment; reads return from the offset with auto-increment, so byte
// data, word, receive byte and sequential (I2C-style) reads all follow. The
// offset wraps at the size. A PEC-capable part answers a read in PEC position
// with the CRC-8 of the transaction's wire bytes so far and checks a written
// PEC byte (NAK on mismatch, never stored); a part without PEC treats those
// bytes as any other, so PEC against it fails as it does on hardware.
#pragma once

#include <cstdint>
#include <vector>

#include "Sim/Smbus/SmbusBus.h"

namespace sim {

class Eeprom : public SmbusDevice {
 public:
  // `contents` shorter than `size` is padded with 0xFF (erased), longer is cut.
  explicit Eeprom(uint8_t address7, size_t size = 256, std::vector<uint8_t> contents = {}, bool pecCapable = false);

  uint8_t Address() const { return config_.address7; }
  size_t Size() const { return config_.size; }
  bool PecCapable() const { return config_.pecCapable; }
  const std::vector<uint8_t> &Contents() const { return state_.memory; }
  std::vector<uint8_t> &Contents() { return state_.memory; }
  size_t Offset() const { return state_.offset; }

  bool Start(uint8_t address7, bool read) override;
  bool WriteByte(uint8_t value, bool pecPosition) override;
  uint8_t ReadByte(bool pecPosition) override;
  void ReadByteResult(uint8_t wireValue, bool masterAck) override;
  void Stop() override;

 private:
  struct Config {
    uint8_t address7;
    size_t size;
    bool pecCapable;
  };
  struct State {
    std::vector<uint8_t> memory;
    size_t offset = 0;
    bool inTransaction = false;
    size_t writtenSinceStart = 0;  // the first byte after each start is the offset
    Pec pec;                       // over the transaction's wire bytes so far
  };
  const Config config_;
  State state_;
};

}  // namespace sim
