/*
 * Appends bus activity to the newest transaction, which takes further segments until Stop closes
 * it.
 */
#include "Sim/Smbus/TransactionLog.h"

namespace sim {

void TransactionLog::Start(bool read, bool acknowledged) {
  if (!open_) {
    open_ = true;
    // Trimming comes before the append, so a full log goes from 100000 entries to 90001.
    if (log_.size() >= kLimit) {
      log_.erase(log_.begin(), log_.begin() + kDropped);
    }
    log_.emplace_back();
  }
  log_.back().segments.push_back(LoggedSegment{read, acknowledged, {}});
}

void TransactionLog::Byte(uint8_t value) {
  if (open_ && !log_.back().segments.empty()) {
    log_.back().segments.back().bytes.push_back(value);
  }
}

}  // namespace sim
