/*
 * Sends a data word to the host as bus master and, as a slave, lets the last acknowledged word be
 * read back. Scheduled sends go through Attempt, which calls Send and books itself again while the
 * bus is busy; a direct Send hands the busy result to its caller. Both paths share the counters
 * and the last word, which a refused or busy send leaves unchanged.
 */
#include "Sim/Smbus/NotifySource.h"

namespace sim {

NotifySource::NotifySource(uint8_t address7, SmbusBus &bus, Scheduler &scheduler)
    : config_{static_cast<uint8_t>(address7 & 0x7F)}, bus_(bus), scheduler_(scheduler) {}

DeviceWriteResult NotifySource::Send(uint16_t word) {
  const std::vector<uint8_t> message = {static_cast<uint8_t>(config_.address7 << 1), static_cast<uint8_t>(word),
                                        static_cast<uint8_t>(word >> 8)};
  const DeviceWriteResult result = bus_.DeviceWrite(this, static_cast<uint8_t>(kHostAddress << 1), message);
  if (result == DeviceWriteResult::Acknowledged) {
    ++state_.delivered;
    state_.lastWord = word;
  } else if (result == DeviceWriteResult::Refused) {
    ++state_.refused;
  }
  return result;
}

void NotifySource::Attempt(uint16_t word, unsigned tries) {
  if (Send(word) != DeviceWriteResult::BusBusy) {
    return;
  }
  // `tries` counts the earlier attempts, so the one with 999 is the last, after 999 waits of 100
  // us, about 99.9 ms of virtual time.
  if (tries + 1 >= kMostBusyRetries) {
    ++state_.refused;
    ++state_.gaveUp;
    return;
  }
  scheduler_.ScheduleAt(scheduler_.Now() + kBusyRetryNs, [this, word, tries] { Attempt(word, tries + 1); });
}

void NotifySource::SendAt(uint64_t atNs, uint16_t word) {
  scheduler_.ScheduleAt(atNs, [this, word] { Attempt(word, 0); });
}

void NotifySource::SendEvery(uint64_t firstNs, uint64_t periodNs, uint16_t word, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    SendAt(firstNs + i * periodNs, word);
  }
}

bool NotifySource::Start(uint8_t address7, bool read) {
  state_.inTransaction = address7 == config_.address7;
  state_.readIndex = 0;
  return state_.inTransaction;
}

bool NotifySource::WriteByte(uint8_t value, bool pecPosition) {
  (void)value;
  (void)pecPosition;
  return state_.inTransaction;
}

uint8_t NotifySource::ReadByte(bool pecPosition) {
  (void)pecPosition;
  const unsigned index = state_.readIndex++;
  // Word 0x1234 reads as 0x34, 0x12, then 0xFF until the next start.
  if (index >= 2) {
    return 0xFF;
  }
  return static_cast<uint8_t>(state_.lastWord >> (8 * index));
}

void NotifySource::Stop() {
  state_.inTransaction = false;
}

}  // namespace sim
