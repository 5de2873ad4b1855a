/*
 * Keeps a memory whose size and page size are both powers of two, so masks do the wrapping. Start
 * clears the page buffer, WriteByte takes two pointer bytes and then fills the buffer, and Stop
 * copies it to memory. Reads share the pointer.
 */
#include "Sim/Smbus/Eeprom16.h"

#include <utility>

namespace sim {

namespace {

// 5000 gives 8192, and 0 gives 4096.
size_t SizeOf(size_t requested) {
  size_t size = Eeprom16::kMinSize;
  while (size < requested && size < Eeprom16::kMaxSize) size <<= 1;
  return size;
}

}  // namespace

size_t Eeprom16::DefaultPageSize(size_t size) {
  if (size <= 8192) return 32;
  if (size <= 32768) return 64;
  return 128;
}

// A page size such as 48 is no power of two and yields to the default. size_ must stay declared
// before pageSize_, which is computed from it.
Eeprom16::Eeprom16(Config config)
    : address7_(static_cast<uint8_t>(config.address7 & 0x7F)),
      size_(SizeOf(config.size)),
      pageSize_(config.pageSize != 0 && config.pageSize <= size_ && (config.pageSize & (config.pageSize - 1)) == 0
                    ? config.pageSize
                    : DefaultPageSize(size_)),
      memory_(std::move(config.contents)) {
  memory_.resize(size_, 0xFF);
  pending_.assign(pageSize_, 0xFF);
  pendingSet_.assign(pageSize_, false);
}

void Eeprom16::Commit() {
  if (anyPending_) {
    for (size_t i = 0; i < pageSize_; ++i) {
      // Bytes of the page that were not written keep their old value.
      if (pendingSet_[i]) memory_[pendingBase_ + i] = pending_[i];
    }
  }
  pendingSet_.assign(pageSize_, false);
  anyPending_ = false;
}

bool Eeprom16::Start(uint8_t address7, bool read) {
  (void)read;
  // A repeated start ends a write without its write cycle.
  pendingSet_.assign(pageSize_, false);
  anyPending_ = false;
  written_ = 0;
  active_ = address7 == address7_;
  return active_;
}

bool Eeprom16::WriteByte(uint8_t value, bool pecPosition) {
  (void)pecPosition;  // no PEC: a PEC byte is data like any other
  if (!active_) {
    return false;
  }
  const size_t mask = size_ - 1;
  switch (written_++) {
    case 0:
      // At 4 KiB the mask is 0x0FFF, so a high byte of 0x12 leaves 0x02.
      pointer_ = static_cast<uint16_t>(((value << 8) | (pointer_ & 0xFF)) & mask);
      return true;
    case 1:
      pointer_ = static_cast<uint16_t>(((pointer_ & 0xFF00) | value) & mask);
      return true;
    default:
      break;
  }
  if (writeProtect_) {
    return false;
  }
  // With 32-byte pages, pointer 0x3F has base 0x20 and goes on to 0x20.
  const size_t base = pointer_ & ~(pageSize_ - 1);
  if (!anyPending_) {
    pendingBase_ = base;
    anyPending_ = true;
  }
  pending_[pointer_ - base] = value;
  pendingSet_[pointer_ - base] = true;
  // The counter rolls over within the page.
  pointer_ = static_cast<uint16_t>(base | ((pointer_ + 1) & (pageSize_ - 1)));
  return true;
}

uint8_t Eeprom16::ReadByte(bool pecPosition) {
  (void)pecPosition;
  if (!active_) {
    return 0xFF;
  }
  const uint8_t value = memory_[pointer_];
  pointer_ = static_cast<uint16_t>((pointer_ + 1) & (size_ - 1));
  return value;
}

void Eeprom16::Stop() {
  if (active_) {
    Commit();
  }
  active_ = false;
  written_ = 0;
}

}  // namespace sim
