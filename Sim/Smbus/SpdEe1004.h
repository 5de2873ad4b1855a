// A DDR4 SPD EEPROM (EE1004): 512 bytes in two pages of 256 behind one
// 7-bit address (0x50-0x57), with the page chosen by commands at fixed
// addresses that every such part on the bus answers.
//
// The page is bus-wide: a write at 0x36 (set page 0) or 0x37 (set page 1) is
// acknowledged by every EE1004 on the bus and moves all of them at once. The
// model holds that state the way the parts do: each part keeps its own page
// register and sees every page command, because the bus offers every start to
// every attached device. Parts on one bus therefore stay in step without a
// shared object, a part attached later starts on page 0 as one powered up
// later would, and parts behind different mux segments keep pages of their
// own. A read at 0x36 asks for the page: acknowledged on page 0, refused on
// page 1 (the data byte that follows means nothing; the part drives 0xFF);
// a read at 0x37 is refused.
//
// At its own address: the first byte written after the address is the
// offset within the current page; further bytes are written. Reads go on from
// the offset with auto-increment, so byte data, receive byte and I2C-style
// sequential reads all follow; the counter wraps within the page (0xFF goes
// on with 0x00 of the same page). Written bytes are buffered and committed at
// the stop, as the write cycle starts there; a write page is 16 bytes and the
// counter rolls over within it, so more than 16 bytes overwrite the first
// ones. A repeated start before the stop drops the buffered bytes (the offset
// alone was the point: a dummy write). The part has no PEC: a byte the master
// sends as PEC is one more data byte, and one it reads is one more data
// byte, so PEC against it fails as it does on hardware. The write cycle time
// is not modelled: the part answers again at once.
//
// Write protection is modelled per block of 128 bytes (block n is bytes
// 128n..128n+127 of the 512). A protected block refuses the data bytes
// written into it and keeps its contents. The commands that change it need
// the high voltage on the part's SA0 pin, set from the host side with
// SetHighVoltage(): then a write at 0x31, 0x34, 0x35 or 0x30 protects block
// 0, 1, 2 or 3 and one at 0x33 clears all four; at normal voltage those
// writes are refused. Reads at 0x31, 0x34, 0x35 and 0x30 ask for the block's
// protection at any voltage: acknowledged while it is unprotected, refused
// while it is protected.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Sim/Smbus/SmbusBus.h"

namespace sim {

class SpdEe1004 : public SmbusDevice {
 public:
  static constexpr size_t kSize = 512;
  static constexpr size_t kPageSize = 256;
  static constexpr size_t kWritePageSize = 16;
  static constexpr size_t kBlockSize = 128;
  static constexpr uint8_t kBlocks = 4;
  // The page and protection commands, 7-bit addresses.
  static constexpr uint8_t kSetPage0 = 0x36;  // write: page 0; read: the page
  static constexpr uint8_t kSetPage1 = 0x37;
  static constexpr uint8_t kClearProtection = 0x33;
  // The protection command address of each block (write: set; read: status).
  static constexpr std::array<uint8_t, kBlocks> kBlockCommand = {0x31, 0x34, 0x35, 0x30};

  struct Config {
    uint8_t address7 = 0x50;
    std::vector<uint8_t> contents;  // padded with 0xFF (erased) or cut to 512
    uint8_t protectedBlocks = 0;    // bit n: block n protected at power-up
  };

  explicit SpdEe1004(Config config);

  uint8_t Address() const { return address7_; }
  // The page this part is on (0 or 1).
  uint8_t Page() const { return page_; }
  // The offset within the page where the next read or write goes.
  uint8_t Offset() const { return offset_; }
  const std::vector<uint8_t> &Contents() const { return memory_; }
  std::vector<uint8_t> &Contents() { return memory_; }
  uint8_t ProtectedBlocks() const { return protected_; }
  void SetBlockProtected(uint8_t block, bool on);
  // The high voltage on SA0 that the protection commands need.
  void SetHighVoltage(bool on) { highVoltage_ = on; }
  bool HighVoltage() const { return highVoltage_; }

  bool Start(uint8_t address7, bool read) override;
  bool WriteByte(uint8_t value, bool pecPosition) override;
  uint8_t ReadByte(bool pecPosition) override;
  void Stop() override;

 private:
  enum class Role : uint8_t { None, Memory, Command };

  bool CommandStart(uint8_t address7, bool read);
  bool BlockProtected(size_t address) const { return (protected_ >> (address / kBlockSize)) & 1; }
  size_t Absolute(uint8_t offset) const { return page_ * kPageSize + offset; }
  void DropPending();

  const uint8_t address7_;
  std::vector<uint8_t> memory_;
  uint8_t protected_;
  bool highVoltage_ = false;
  uint8_t page_ = 0;
  uint8_t offset_ = 0;

  // Transaction state.
  Role role_ = Role::None;
  size_t written_ = 0;  // bytes written since the last start
  bool refusing_ = false;
  // The write page being filled: its first address and which bytes are set.
  size_t pendingBase_ = 0;
  std::array<uint8_t, kWritePageSize> pending_ = {};
  uint16_t pendingMask_ = 0;
};

}  // namespace sim
