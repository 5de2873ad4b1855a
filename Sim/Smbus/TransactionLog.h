// What a device model saw of the transactions it was addressed in: for each,
// from its start to its stop, the bytes that went one way after each start
// or repeated start (the address byte not counted), and whether the device
// acknowledged that address. Devices that keep one hand it out through
// SmbusDevice::GetTransactionLog, so that a test or a script can say what a
// driver wrote to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

struct LoggedSegment {
  bool read = false;
  bool acknowledged = true;  // the device acknowledged the address
  std::vector<uint8_t> bytes;
};

struct LoggedTransaction {
  std::vector<LoggedSegment> segments;
};

class TransactionLog {
 public:
  // At most this many are kept, so that a long run keeps a bounded log: a
  // full log drops its oldest tenth at once, which costs a long run one move
  // of the entries per tenth instead of one per transaction.
  static constexpr size_t kLimit = 100000;
  static constexpr size_t kDropped = kLimit / 10;

  // A start or repeated start with the device's own address: the first one
  // since the last stop opens a transaction.
  void Start(bool read, bool acknowledged);
  // A byte of the segment begun last (written, or read as the wire carried
  // it). Nothing happens outside a transaction.
  void Byte(uint8_t value);
  // A stop (every device sees each one): the open transaction, if any, ends.
  void Stop() { open_ = false; }
  bool Open() const { return open_; }

  // Every transaction, in order; the one still open comes last.
  const std::vector<LoggedTransaction> &Transactions() const { return log_; }

 private:
  bool open_ = false;
  std::vector<LoggedTransaction> log_;
};

}  // namespace sim
