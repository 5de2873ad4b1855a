/*
 * Stores configuration space as two parallel byte arrays, contents and write mask. ConfigWrite
 * obeys the mask, while Poke bypasses it; changes advance the decode epoch so that cached lookups
 * are made again.
 */
#include "Sim/PciFunction.h"

namespace sim {

namespace {

constexpr uint16_t kPciCommand = 0x04;
constexpr uint32_t kPciCommandWritable = 0x0547;

}  // namespace

PciFunction::PciFunction(uint8_t bus, uint8_t device, uint8_t function, uint16_t vendorId, uint16_t deviceId,
                         uint32_t classCode)
    : bus_(bus), device_(device), function_(function) {
  Poke(0x00, 2, vendorId);
  Poke(0x02, 2, deviceId);
  Poke(0x09, 1, classCode & 0xFF);
  // Class code 0x060400 puts 0x04 at 0x0A and 0x06 at 0x0B.
  Poke(0x0A, 2, (classCode >> 8) & 0xFFFF);
  SetWritable(kPciCommand, 2, kPciCommandWritable);
}

void PciFunction::ConfigWrite(uint16_t offset, uint8_t width, uint32_t value) {
  // A window follows the configuration bytes, so a write that leaves them as
  // they were (the read-modify-write of a bit already set) moves none.
  bool changed = false;
  for (unsigned i = 0; i < width && offset + i < sizeof(config_); ++i) {
    uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    uint8_t mask = writeMask_[offset + i];
    // Read-only bits come from storage, the others from the write: 0x21 with mask 0xF0 and byte
    // 0x3F becomes 0x31.
    uint8_t written = static_cast<uint8_t>((config_[offset + i] & ~mask) | (byte & mask));
    changed |= written != config_[offset + i];
    config_[offset + i] = written;
  }
  if (changed) DecodeMayHaveChanged();
}

void PciFunction::Poke(uint16_t offset, uint8_t width, uint32_t value) {
  // Counted even if the bytes end up the same; that costs only a fresh lookup.
  DecodeMayHaveChanged();
  for (unsigned i = 0; i < width && offset + i < sizeof(config_); ++i) {
    config_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint32_t PciFunction::PeekAtEnd(uint16_t offset, uint8_t width) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    // Peek comes here for offsets above 4092, where its four-byte copy would overrun the array. A
    // dword at 4094 returns two stored bytes below 0xFFFF.
    uint8_t byte = offset + i < sizeof(config_) ? config_[offset + i] : 0xFF;
    value |= static_cast<uint32_t>(byte) << (8 * i);
  }
  return value;
}

void PciFunction::SetWritable(uint16_t offset, uint8_t width, uint32_t mask) {
  DecodeMayHaveChanged();
  for (unsigned i = 0; i < width && offset + i < sizeof(writeMask_); ++i) {
    writeMask_[offset + i] = static_cast<uint8_t>(mask >> (8 * i));
  }
}

}  // namespace sim
