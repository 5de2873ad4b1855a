/*
 * Moves one offset through a byte array: the first written byte sets it, later writes store at it,
 * and reads return from it.
 */
#include "Sim/Smbus/Eeprom.h"

#include <algorithm>
#include <utility>

namespace sim {

// A size of 0 becomes 1, because offsets are taken modulo the size.
Eeprom::Eeprom(uint8_t address7, size_t size, std::vector<uint8_t> contents, bool pecCapable)
    : config_{static_cast<uint8_t>(address7 & 0x7F), std::max<size_t>(size, 1), pecCapable} {
  state_.memory = std::move(contents);
  state_.memory.resize(config_.size, 0xFF);
}

bool Eeprom::Start(uint8_t address7, bool read) {
  if (address7 != config_.address7) {
    return false;
  }
  // Only the first start begins the PEC, so it spans a write and the read after its repeated
  // start.
  if (!state_.inTransaction) {
    state_.inTransaction = true;
    state_.pec.Begin();
  }
  state_.pec.Add(static_cast<uint8_t>((address7 << 1) | (read ? 1 : 0)));
  state_.writtenSinceStart = 0;
  return true;
}

bool Eeprom::WriteByte(uint8_t value, bool pecPosition) {
  if (pecPosition && config_.pecCapable) {
    return state_.pec.Check(value);
  }
  state_.pec.Add(value);
  if (state_.writtenSinceStart++ == 0) {
    // In a 128-byte part, 0x90 selects offset 0x10.
    state_.offset = value % config_.size;
  } else {
    state_.memory[state_.offset] = value;
    state_.offset = (state_.offset + 1) % config_.size;
  }
  return true;
}

uint8_t Eeprom::ReadByte(bool pecPosition) {
  if (pecPosition && config_.pecCapable) {
    return state_.pec.Value();
  }
  const uint8_t value = state_.memory[state_.offset];
  state_.offset = (state_.offset + 1) % config_.size;
  return value;
}

void Eeprom::ReadByteResult(uint8_t wireValue, bool masterAck) {
  state_.pec.Add(wireValue);
}

void Eeprom::Stop() {
  // The offset is kept, so a later read continues from it.
  state_.inTransaction = false;
  state_.pec.Begin();
}

}  // namespace sim
