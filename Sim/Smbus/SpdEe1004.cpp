/*
 * Each start decides what the bytes after it mean: data for the memory, filler after a command
 * already carried out, or nothing. Written data gathers in a 16-byte buffer and reaches the memory
 * only in Stop, so a transaction cut off by another start leaves the contents alone. The page and
 * the offset outlive a transaction, which lets a read carry on from where an earlier write or read
 * left them.
 */
#include "Sim/Smbus/SpdEe1004.h"

#include <utility>

namespace sim {

SpdEe1004::SpdEe1004(Config config)
    : address7_(static_cast<uint8_t>(config.address7 & 0x7F)),
      memory_(std::move(config.contents)),
      protected_(static_cast<uint8_t>(config.protectedBlocks & 0x0F)) {
  // Pads or cuts to 512 bytes; ReadByte and Stop index up to 511 without a check and rely on this
  // size.
  memory_.resize(kSize, 0xFF);
}

void SpdEe1004::SetBlockProtected(uint8_t block, bool on) {
  if (block >= kBlocks) {
    return;
  }
  const uint8_t bit = static_cast<uint8_t>(1u << block);
  protected_ = static_cast<uint8_t>(on ? (protected_ | bit) : (protected_ & ~bit));
}

void SpdEe1004::DropPending() {
  pendingMask_ = 0;
}

bool SpdEe1004::Start(uint8_t address7, bool read) {
  // A repeated start ends the write in progress without its write cycle.
  DropPending();
  written_ = 0;
  refusing_ = false;
  if (address7 == address7_) {
    role_ = Role::Memory;
    return true;
  }
  role_ = Role::None;
  if (CommandStart(address7, read)) {
    role_ = Role::Command;
    return true;
  }
  return false;
}

bool SpdEe1004::CommandStart(uint8_t address7, bool read) {
  if (address7 == kSetPage0) {
    if (read) {
      return page_ == 0;
    }
    page_ = 0;
    return true;
  }
  if (address7 == kSetPage1) {
    if (read) {
      return false;
    }
    page_ = 1;
    return true;
  }
  if (address7 == kClearProtection) {
    if (read || !highVoltage_) {
      return false;
    }
    protected_ = 0;
    return true;
  }
  for (uint8_t block = 0; block < kBlocks; ++block) {
    if (address7 != kBlockCommand[block]) {
      continue;
    }
    if (read) {
      return !BlockProtected(block * kBlockSize);
    }
    if (!highVoltage_) {
      return false;
    }
    SetBlockProtected(block, true);
    return true;
  }
  return false;
}

bool SpdEe1004::WriteByte(uint8_t value, bool pecPosition) {
  (void)pecPosition;  // no PEC: a PEC byte is data like any other
  if (role_ == Role::Command) {
    return true;  // the bytes after a command mean nothing
  }
  if (role_ != Role::Memory || refusing_) {
    return false;
  }
  if (written_++ == 0) {
    offset_ = value;
    return true;
  }
  const size_t address = Absolute(offset_);
  // A 16-byte write page lies inside one 128-byte block, so with unchanged protection the first
  // data byte already decides whether the write is refused.
  if (BlockProtected(address)) {
    refusing_ = true;
    DropPending();
    return false;
  }
  // On page 1, offset 0x2E is address 302: base 288, slot 14. After slot 15 the offset goes back
  // to 0x20, so one base serves the whole transaction.
  const size_t base = address & ~(kWritePageSize - 1);
  if (pendingMask_ == 0) {
    pendingBase_ = base;
  }
  const size_t slot = address - base;
  pending_[slot] = value;
  pendingMask_ = static_cast<uint16_t>(pendingMask_ | (1u << slot));
  // The counter rolls over within the write page.
  offset_ = static_cast<uint8_t>((offset_ & ~(kWritePageSize - 1)) | ((offset_ + 1) & (kWritePageSize - 1)));
  return true;
}

uint8_t SpdEe1004::ReadByte(bool pecPosition) {
  (void)pecPosition;
  if (role_ != Role::Memory) {
    return 0xFF;
  }
  const uint8_t value = memory_[Absolute(offset_)];
  offset_ = static_cast<uint8_t>(offset_ + 1);  // wraps within the page
  return value;
}

void SpdEe1004::Stop() {
  for (size_t slot = 0; slot < kWritePageSize; ++slot) {
    if (pendingMask_ & (1u << slot)) {
      memory_[pendingBase_ + slot] = pending_[slot];
    }
  }
  DropPending();
  role_ = Role::None;
  written_ = 0;
  refusing_ = false;
}

}  // namespace sim
