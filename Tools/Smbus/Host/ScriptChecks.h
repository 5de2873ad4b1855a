// The expectations of an smbus-sim script: `expect VALUE`, `expect status
// NAME`, `expect data HEX...` and `expect wire "S A0 W A ..."` check what the
// command before them did. A recorder stands between the tool's core and the
// driver's protocol and watches the wire, so it knows each command's
// protocol statuses, the data its last read returned and its wire
// transactions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Sim/Smbus/SmbusBus.h"
#include "Tools/Smbus/SmbusTool.h"

namespace smbustool {

class CommandRecorder {
 public:
  // Stands in front of `inner` (null: no protocol, and Protocol() is null).
  explicit CommandRecorder(EFI_SMBUS_HC_PROTOCOL *inner = nullptr);
  void SetInner(EFI_SMBUS_HC_PROTOCOL *inner) { inner_ = inner; }
  CommandRecorder(const CommandRecorder &) = delete;
  CommandRecorder &operator=(const CommandRecorder &) = delete;

  // The protocol to hand the core: every call goes to the inner one and is
  // recorded on its way back.
  EFI_SMBUS_HC_PROTOCOL *Protocol() { return inner_ != nullptr ? &front_.protocol : nullptr; }

  // A command other than an expectation starts, and ends with `result`.
  void Begin();
  void End(SmbusToolResult result);
  // Every whole wire event (the bus's event sink).
  void OnWireEvent(const sim::WireEvent &event);

  // The command's status: the first status other than EFI_SUCCESS that one
  // of its protocol calls returned, EFI_SUCCESS when all of them succeeded;
  // none when it made no call (a board command).
  std::optional<EFI_STATUS> Status() const { return status_; }
  bool Failed() const { return result_ == SmbusToolResult::CommandFailed; }
  // What the command's last successful read (receive byte, read byte, word
  // or block, a process call) returned; none when it read nothing.
  const std::optional<std::vector<uint8_t>> &Data() const { return data_; }
  // Its wire transactions in I2C notation, one line each.
  const std::string &Wire() const { return wire_; }

 private:
  struct Front {
    EFI_SMBUS_HC_PROTOCOL protocol;  // first: the core's This is this
    CommandRecorder *owner;
  };
  static EFI_STATUS EFIAPI Execute(CONST EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                   EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                   UINTN *Length, VOID *Buffer);
  static EFI_STATUS EFIAPI ArpDevice(CONST EFI_SMBUS_HC_PROTOCOL *This, BOOLEAN ArpAll, EFI_SMBUS_UDID *SmbusUdid,
                                     EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress);
  static EFI_STATUS EFIAPI GetArpMap(CONST EFI_SMBUS_HC_PROTOCOL *This, UINTN *Length,
                                     EFI_SMBUS_DEVICE_MAP **SmbusDeviceMap);
  static EFI_STATUS EFIAPI Notify(CONST EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
                                  EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction);
  static CommandRecorder *Self(CONST EFI_SMBUS_HC_PROTOCOL *This) {
    return reinterpret_cast<const Front *>(This)->owner;
  }
  void Note(EFI_STATUS status);

  EFI_SMBUS_HC_PROTOCOL *inner_;
  Front front_;
  std::optional<EFI_STATUS> status_;
  std::optional<std::vector<uint8_t>> data_;
  SmbusToolResult result_ = SmbusToolResult::Success;
  std::string wire_;
  sim::WireTextWriter writer_{&wire_};
};

// Whether `words` is an expectation.
bool IsExpectation(const std::vector<std::string> &words);

// Checks an expectation's words (a usage error through the sink when they
// are wrong) and, unless `check`, compares it with what `recorder` saw: a
// mismatch is one line "expect ...: expected X, got Y" on the sink's error
// side and CommandFailed.
SmbusToolResult RunExpectation(const CommandRecorder &recorder, const SmbusToolSink &sink,
                               const std::vector<std::string> &words, bool check);

}  // namespace smbustool
