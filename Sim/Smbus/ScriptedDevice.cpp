/*
 * Plays a bus device whose answers and faults come from a Script. Start opens a transaction, and
 * the byte calls advance one shared index that the fault hooks compare with the script. Written
 * bytes collect in written_, whose first entry later picks the reply or register to read. A byte
 * the device drives enters its PEC and log only through ReadByteResult, and Stop files the written
 * bytes.
 */
#include "Sim/Smbus/ScriptedDevice.h"

#include <utility>

namespace sim {

ScriptedDevice::ScriptedDevice(uint8_t address7) : ScriptedDevice(address7, Script{}) {}

ScriptedDevice::ScriptedDevice(uint8_t address7, Script script)
    : address7_(static_cast<uint8_t>(address7 & 0x7F)), script_(std::move(script)) {
  registers_.fill(0xFF);
  for (const auto &[command, bytes] : script_.replies) {
    for (size_t i = 0; i < bytes.size(); i++) {
      registers_[(command + i) & 0xFF] = bytes[i];
    }
  }
}

std::optional<bool> ScriptedDevice::InjectedAck(size_t index) const {
  if (script_.nakAtByte && *script_.nakAtByte == index) {
    return false;
  }
  return std::nullopt;
}

void ScriptedDevice::MaybeStall(size_t index) {
  if (script_.stallAtByte && *script_.stallAtByte == index) {
    holdsClock_ = true;
  }
}

bool ScriptedDevice::Start(uint8_t address7, bool read) {
  if (address7 != address7_) {
    return false;
  }
  // A repeated start finds the transaction open, so the index, the PEC and the written command
  // carry over; the read that follows needs that command.
  if (!inTransaction_) {
    inTransaction_ = true;
    byteIndex_ = 0;
    pec_.Begin();
    written_.clear();
  }
  const size_t index = byteIndex_++;
  readIndex_ = 0;
  MaybeStall(index);
  pec_.Add(static_cast<uint8_t>((address7 << 1) | (read ? 1 : 0)));
  const bool ack = InjectedAck(index).value_or(true);
  log_.Start(read, ack);
  return ack;
}

bool ScriptedDevice::WriteByte(uint8_t value, bool pecPosition) {
  const size_t index = byteIndex_++;
  MaybeStall(index);
  written_.push_back(value);
  log_.Byte(value);
  if (script_.registerFile && written_.size() > 1 && !pecPosition) {
    // The value is already in written_, so the first data byte sees size 2 and offset 0. After
    // command 0xFE, three data bytes land in 0xFE, 0xFF and 0x00.
    registers_[(written_.front() + written_.size() - 2) & 0xFF] = value;
  }
  bool pecOk = true;
  if (pecPosition && script_.pecCapable) {
    pecOk = pec_.Check(value);
  } else {
    pec_.Add(value);
  }
  // An injected refusal comes last: by now the byte has been kept, logged and counted in the PEC.
  if (const std::optional<bool> injected = InjectedAck(index)) {
    return *injected;
  }
  return pecOk;
}

uint8_t ScriptedDevice::ReadByte(bool pecPosition) {
  const size_t index = byteIndex_++;
  MaybeStall(index);
  if (pecPosition && script_.pecCapable) {
    // The complement differs from the right PEC in all eight bits, so it can never match by
    // chance.
    return script_.wrongPec ? static_cast<uint8_t>(~pec_.Value()) : pec_.Value();
  }
  if (script_.registerFile && !written_.empty()) {
    return registers_[(written_.front() + readIndex_++) & 0xFF];
  }
  const std::vector<uint8_t> *reply = &script_.receiveReply;
  if (!written_.empty()) {
    const auto found = script_.replies.find(written_.front());
    reply = found != script_.replies.end() ? &found->second : nullptr;
  }
  const size_t position = readIndex_++;
  return reply != nullptr && position < reply->size() ? (*reply)[position] : 0xFF;
}

void ScriptedDevice::ReadByteResult(uint8_t wireValue, bool masterAck) {
  pec_.Add(wireValue);
  log_.Byte(wireValue);
}

void ScriptedDevice::Stop() {
  if (inTransaction_) {
    transactions_.push_back(std::move(written_));
    written_.clear();
    inTransaction_ = false;
    log_.Stop();
  }
}

}  // namespace sim
