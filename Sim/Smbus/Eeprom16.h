// A serial EEPROM with a two-byte address pointer, 4 KiB to 64 KiB, as the
// common 24xx32 to 24xx512 parts behave.
//
// The first two bytes written after the address are the pointer, most
// significant byte first; address bits above the size are ignored. The
// pointer's bytes are latched as they come: a transaction that ends (or
// turns to a read) after the first one has replaced only the high byte.
// Further bytes are written into the write page that holds the pointer: the
// counter rolls over within the page, so bytes beyond a page overwrite its
// first ones. The page size is that of those parts: 32 bytes up to 8 KiB, 64
// for 16 and 32 KiB, 128 for 64 KiB (or as configured). Written bytes are
// buffered and committed at the stop, which starts the write cycle; a
// repeated start first drops them. The write cycle time is not modelled.
// Reads go on from the pointer with auto-increment over the whole memory and
// wrap from the last byte to the first (receive byte and sequential reads
// alike). With the write-protect pin high (SetWriteProtect) the data bytes
// of a write are refused and nothing is written; the pointer bytes are still
// taken. The part has no PEC: a PEC byte is one more data byte.
#pragma once

#include <cstdint>
#include <vector>

#include "Sim/Smbus/SmbusBus.h"

namespace sim {

class Eeprom16 : public SmbusDevice {
 public:
  static constexpr size_t kMinSize = 4096;
  static constexpr size_t kMaxSize = 65536;

  struct Config {
    uint8_t address7 = 0x50;
    size_t size = 4096;             // a power of two from 4 KiB to 64 KiB, else the next one up (or 64 KiB)
    size_t pageSize = 0;            // 0: that of the size, as above
    std::vector<uint8_t> contents;  // padded with 0xFF (erased) or cut to the size
  };

  explicit Eeprom16(Config config);

  // The write page size the common parts of `size` bytes have.
  static size_t DefaultPageSize(size_t size);

  uint8_t Address() const { return address7_; }
  size_t Size() const { return size_; }
  size_t PageSize() const { return pageSize_; }
  uint16_t Pointer() const { return pointer_; }
  const std::vector<uint8_t> &Contents() const { return memory_; }
  std::vector<uint8_t> &Contents() { return memory_; }
  void SetWriteProtect(bool on) { writeProtect_ = on; }
  bool WriteProtect() const { return writeProtect_; }

  bool Start(uint8_t address7, bool read) override;
  bool WriteByte(uint8_t value, bool pecPosition) override;
  uint8_t ReadByte(bool pecPosition) override;
  void Stop() override;

 private:
  void Commit();

  const uint8_t address7_;
  const size_t size_;
  const size_t pageSize_;
  std::vector<uint8_t> memory_;
  bool writeProtect_ = false;
  uint16_t pointer_ = 0;

  // Transaction state.
  bool active_ = false;
  size_t written_ = 0;
  size_t pendingBase_ = 0;
  std::vector<uint8_t> pending_;  // the page being written
  std::vector<bool> pendingSet_;
  bool anyPending_ = false;
};

}  // namespace sim
