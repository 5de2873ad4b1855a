// A device with scripted replies and faults, for the odd cases real parts
// produce: fixed replies per command byte, any announced block count, a NAK
// at a chosen byte, a wrong PEC byte, and a reply that never comes (the
// device stretches the clock for ever). It takes writes, as a register file
// when asked, and keeps a log of every transaction it saw.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "Sim/Smbus/SmbusBus.h"
#include "Sim/Smbus/TransactionLog.h"

namespace sim {

class ScriptedDevice : public SmbusDevice {
 public:
  // The fixed configuration; tests may change it between transactions.
  struct Script {
    // Bytes read after a command byte (the first byte written in the
    // transaction), in order; a block reply starts with its count, which may
    // be anything. Reads past the end, or after a command without a script,
    // give 0xFF.
    std::map<uint8_t, std::vector<uint8_t>> replies;
    // Bytes read when nothing was written first (receive byte).
    std::vector<uint8_t> receiveReply;
    // The device drives a PEC byte in PEC position and checks a written one.
    bool pecCapable = true;
    // Faults. Byte indices count every byte of the transaction the device
    // takes part in: 0 is the first address byte, and a repeated start's
    // address byte counts as well.
    std::optional<size_t> nakAtByte;    // refuse this address or written byte
    bool wrongPec = false;              // the PEC byte it drives is wrong
    std::optional<size_t> stallAtByte;  // hold the clock for ever at this byte
    // A register file of 256 bytes instead of fixed replies: the bytes
    // written after the command byte go to the registers from the command
    // on, and reads after a command come from them (both wrap at 0xFF).
    // `replies` then give the registers' contents at power-on (a reply's
    // bytes from its command on); the rest read 0xFF.
    bool registerFile = false;
  };

  explicit ScriptedDevice(uint8_t address7);
  ScriptedDevice(uint8_t address7, Script script);

  uint8_t Address() const { return address7_; }
  Script &GetScript() { return script_; }
  // The bytes written in each transaction the device took part in (PEC
  // bytes included), one entry per transaction, completed at its stop.
  const std::vector<std::vector<uint8_t>> &Transactions() const { return transactions_; }
  // Every transaction the device was addressed in, in order (at most
  // TransactionLog::kLimit: a full log drops its oldest tenth); the one
  // still open comes last.
  const std::vector<LoggedTransaction> &Log() const { return log_.Transactions(); }
  const TransactionLog *GetTransactionLog() const override { return &log_; }
  // The register file (meaningful when the script asks for one).
  const std::array<uint8_t, 256> &Registers() const { return registers_; }
  // Ends a clock stretch begun by stallAtByte.
  void ReleaseClock() { holdsClock_ = false; }

  bool Start(uint8_t address7, bool read) override;
  bool WriteByte(uint8_t value, bool pecPosition) override;
  uint8_t ReadByte(bool pecPosition) override;
  void ReadByteResult(uint8_t wireValue, bool masterAck) override;
  void Stop() override;
  bool HoldsClock() const override { return holdsClock_; }

 private:
  // Fault hooks: each returns nothing when it has nothing to inject, and the
  // caller goes on with the normal behaviour.
  std::optional<bool> InjectedAck(size_t index) const;
  void MaybeStall(size_t index);

  const uint8_t address7_;
  Script script_;

  // Transaction state.
  bool inTransaction_ = false;
  size_t byteIndex_ = 0;
  size_t readIndex_ = 0;  // into the current reply, restarted at each start
  Pec pec_;
  std::vector<uint8_t> written_;
  bool holdsClock_ = false;
  std::vector<std::vector<uint8_t>> transactions_;
  TransactionLog log_;
  std::array<uint8_t, 256> registers_;
};

}  // namespace sim
