/*
 * Records what one smbus command did and checks a script's expectations against that record.
 * Protocol calls pass through static forwarding functions to the driver's own protocol, and their
 * statuses and successful read bytes are kept on the way back; wire events arrive separately and
 * become text. The caller brackets a command with Begin and End, then passes any number of
 * expectations to RunExpectation, which only reads the record. Each expectation is parsed in full
 * before it is compared, so a check-only pass finds the same usage errors as a real run.
 */
#include "Tools/Smbus/Host/ScriptChecks.h"

#include <cctype>
#include <cstdio>
#include <string_view>

namespace smbustool {

// The initializer follows the protocol's member order: Execute, ArpDevice, GetArpMap, Notify. The
// stored this pointer is how the static functions get back to their recorder, so the object must
// stay where it was built.
CommandRecorder::CommandRecorder(EFI_SMBUS_HC_PROTOCOL *inner)
    : inner_(inner), front_{{Execute, ArpDevice, GetArpMap, Notify}, this} {}

// Clears everything the previous command left. It must not be called for an expectation, or that
// expectation would find an empty record.
void CommandRecorder::Begin() {
  status_.reset();
  data_.reset();
  result_ = SmbusToolResult::Success;
  wire_.clear();
  writer_ = sim::WireTextWriter(&wire_);
}

void CommandRecorder::End(SmbusToolResult result) {
  result_ = result;
}

void CommandRecorder::OnWireEvent(const sim::WireEvent &event) {
  writer_.Add(event);
}

void CommandRecorder::Note(EFI_STATUS status) {
  // The first status that is not EFI_SUCCESS sticks, warnings included: success, device error,
  // success leaves device error.
  if (!status_ || *status_ == EFI_SUCCESS) {
    status_ = status;
  }
}

namespace {

// Operations outside this list leave the recorded data alone, so a write after a read does not
// erase what the read returned.
bool Reads(EFI_SMBUS_OPERATION operation) {
  switch (operation) {
    case EfiSmbusReceiveByte:
    case EfiSmbusReadByte:
    case EfiSmbusReadWord:
    case EfiSmbusReadBlock:
    case EfiSmbusProcessCall:
    case EfiSmbusBWBRProcessCall:
      return true;
    default:
      return false;
  }
}

}  // namespace

EFI_STATUS EFIAPI CommandRecorder::Execute(CONST EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                           EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation,
                                           BOOLEAN PecCheck, UINTN *Length, VOID *Buffer) {
  CommandRecorder *self = Self(This);
  // The inner protocol gets its own pointer as This; the front's pointer means something only to
  // Self.
  EFI_STATUS status = self->inner_->Execute(self->inner_, SlaveAddress, Command, Operation, PecCheck, Length, Buffer);
  self->Note(status);
  // A failed read keeps the bytes of an earlier good one in the same command. Length is looked at
  // after the call, when it holds what the call left there.
  if (status == EFI_SUCCESS && Reads(Operation) && Length != nullptr && Buffer != nullptr) {
    const uint8_t *bytes = static_cast<const uint8_t *>(Buffer);
    // A read byte of more than one is the driver's I2C-style read: Length
    // bytes, all of which the command shows.
    UINTN count = Operation == EfiSmbusReceiveByte                                    ? 1
                  : Operation == EfiSmbusReadWord || Operation == EfiSmbusProcessCall ? 2
                                                                                      : *Length;
    // Words take two bytes and a receive byte one, whatever Length says. The cap matches the
    // largest list that expect data accepts.
    self->data_ = std::vector<uint8_t>(bytes, bytes + (count > 288 ? 288 : count));
  }
  return status;
}

EFI_STATUS EFIAPI CommandRecorder::ArpDevice(CONST EFI_SMBUS_HC_PROTOCOL *This, BOOLEAN ArpAll,
                                             EFI_SMBUS_UDID *SmbusUdid, EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress) {
  CommandRecorder *self = Self(This);
  // The UDID and address returned here do not count as read data; only the status is recorded.
  EFI_STATUS status = self->inner_->ArpDevice(self->inner_, ArpAll, SmbusUdid, SlaveAddress);
  self->Note(status);
  return status;
}

EFI_STATUS EFIAPI CommandRecorder::GetArpMap(CONST EFI_SMBUS_HC_PROTOCOL *This, UINTN *Length,
                                             EFI_SMBUS_DEVICE_MAP **SmbusDeviceMap) {
  CommandRecorder *self = Self(This);
  EFI_STATUS status = self->inner_->GetArpMap(self->inner_, Length, SmbusDeviceMap);
  self->Note(status);
  return status;
}

EFI_STATUS EFIAPI CommandRecorder::Notify(CONST EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                          UINTN Data, EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction) {
  CommandRecorder *self = Self(This);
  // NotifyFunction is handed on unwrapped, so what is recorded is the registration's status and
  // not later notifications.
  EFI_STATUS status = self->inner_->Notify(self->inner_, SlaveAddress, Data, NotifyFunction);
  self->Note(status);
  return status;
}

bool IsExpectation(const std::vector<std::string> &words) {
  return !words.empty() && words[0] == std::string_view("expect");
}

namespace {

SmbusToolResult Usage(const SmbusToolSink &sink, const std::string &message) {
  std::string line = message + "\n";
  sink.WriteError(sink.Context, line.c_str(), line.size());
  return SmbusToolResult::UsageError;
}

// Returns CommandFailed and not UsageError: the run goes on after a mismatch, while a usage error
// stops it.
SmbusToolResult Mismatch(const SmbusToolSink &sink, const std::string &what, const std::string &expected,
                         const std::string &got) {
  std::string line = what + ": expected " + expected + ", got " + got + "\n";
  sink.WriteError(sink.Context, line.c_str(), line.size());
  return SmbusToolResult::CommandFailed;
}

std::string Upper(std::string text) {
  for (char &c : text) {
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

// A status by its EFI_ name (the prefix may be left out; any case).
bool ParseStatus(const std::string &text, EFI_STATUS *status) {
  std::string name = Upper(text);
  if (name.rfind("EFI_", 0) != 0) {
    name = "EFI_" + name;
  }
  // Names are found by trying codes 0 to 63, each without and with the error bit 63. For example,
  // "device_error" becomes "EFI_DEVICE_ERROR" and matches code 7 with bit 63 set. A status outside
  // that range cannot be named in a script.
  constexpr EFI_STATUS kError = static_cast<EFI_STATUS>(1) << 63;
  for (EFI_STATUS code = 0; code < 64; code++) {
    for (EFI_STATUS candidate : {code, kError | code}) {
      const CHAR8 *known = SmbusToolStatusText(candidate);
      if (known != nullptr && name == known) {
        *status = candidate;
        return true;
      }
    }
  }
  return false;
}

std::string StatusName(EFI_STATUS status) {
  const CHAR8 *name = SmbusToolStatusText(status);
  if (name != nullptr) {
    return name;
  }
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(status));
  return text;
}

std::string HexNumber(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string ByteList(const std::vector<uint8_t> &bytes) {
  std::string text;
  for (uint8_t byte : bytes) {
    char cell[8];
    std::snprintf(cell, sizeof cell, "%s0x%02x", text.empty() ? "" : " ", byte);
    text += cell;
  }
  return text;
}

// Runs of blanks as one space, none at the ends.
std::string Squeezed(const std::string &text) {
  // A blank is held back until another character follows, so trailing blanks are dropped: "  S
  // A0 " becomes "S A0".
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) {
      out += ' ';
    }
    blank = false;
    out += c;
  }
  return out;
}

constexpr size_t kMostDataBytes = 288;

}  // namespace

SmbusToolResult RunExpectation(const CommandRecorder &recorder, const SmbusToolSink &sink,
                               const std::vector<std::string> &words, bool check) {
  constexpr const char *kUsage =
      "(usage: expect VALUE | expect status NAME | expect data HEX... | expect wire \"TEXT\")";
  if (words.size() < 2) {
    return Usage(sink, std::string("expect: expected what to check ") + kUsage);
  }
  // A bare VALUE lands in kind too. It cannot be mistaken for a keyword, since status, data and
  // wire all contain letters that are not hex digits.
  const std::string &kind = words[1];
  if (kind == "status") {
    EFI_STATUS expected = 0;
    if (words.size() != 3) {
      return Usage(sink, "expect status: expected one status NAME (usage: expect status NAME)");
    }
    if (!ParseStatus(words[2], &expected)) {
      return Usage(sink, "expect status: NAME '" + words[2] + "': expected a status name such as EFI_SUCCESS");
    }
    if (check) {
      return SmbusToolResult::Success;
    }
    // Without a protocol call there is no status to compare, so naming an error is a mismatch even
    // when the board command failed.
    std::optional<EFI_STATUS> got = recorder.Status();
    if (!got) {
      // A board command calls no protocol: it either did what it was asked
      // or failed.
      if (expected == EFI_SUCCESS && !recorder.Failed()) {
        return SmbusToolResult::Success;
      }
      return Mismatch(
          sink, "expect status", StatusName(expected),
          recorder.Failed() ? "a failed command that made no protocol call" : "a command that made no protocol call");
    }
    return *got == expected ? SmbusToolResult::Success
                            : Mismatch(sink, "expect status", StatusName(expected), StatusName(*got));
  }
  if (kind == "data") {
    std::vector<uint8_t> expected;
    if (words.size() < 3) {
      return Usage(sink, "expect data: expected one or more hex bytes (usage: expect data HEX...)");
    }
    // At least three words are present here, so the subtraction cannot wrap: 290 words are 288
    // bytes and pass, 291 are refused.
    if (words.size() - 2 > kMostDataBytes) {
      return Usage(sink, "expect data: more than " + std::to_string(kMostDataBytes) + " bytes");
    }
    for (size_t i = 2; i < words.size(); i++) {
      uint64_t byte = 0;
      if (!SmbusToolParseHex(words[i].c_str(), 0xFF, &byte)) {
        return Usage(sink, "expect data: HEX '" + words[i] + "': expected a hex byte 0x00..0xff");
      }
      expected.push_back(static_cast<uint8_t>(byte));
    }
    if (check) {
      return SmbusToolResult::Success;
    }
    const auto &got = recorder.Data();
    if (!got) {
      return Mismatch(sink, "expect data", ByteList(expected), "no data (the command read nothing)");
    }
    // Lengths must agree as well as bytes: expecting 0x12 after a read of 0x12 0x34 is a mismatch.
    return *got == expected ? SmbusToolResult::Success
                            : Mismatch(sink, "expect data", ByteList(expected), ByteList(*got));
  }
  if (kind == "wire") {
    // The words of the quoted text, as the script's line split them.
    std::string text;
    for (size_t i = 2; i < words.size(); i++) {
      text += (i == 2 ? "" : " ") + words[i];
    }
    // The size test comes first because a lone quote would otherwise count as both the opening and
    // the closing one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
      return Usage(sink,
                   "expect wire: expected the transactions in double quotes (usage: expect wire \"S A0 W A ... P\")");
    }
    // An empty pair of quotes gives an empty text, which matches a command that put nothing on the
    // wire.
    std::string expected = Squeezed(text.substr(1, text.size() - 2));
    if (expected.find('"') != std::string::npos) {
      return Usage(sink, "expect wire: a double quote inside the transactions");
    }
    if (check) {
      return SmbusToolResult::Success;
    }
    // Squeezing turns line breaks between transactions into spaces, so a single quoted text can
    // cover several transactions.
    std::string got = Squeezed(recorder.Wire());
    // Hex digits in either case.
    return Upper(got) == Upper(expected) ? SmbusToolResult::Success
                                         : Mismatch(sink, "expect wire", "\"" + expected + "\"",
                                                    got.empty() ? "no wire transaction" : "\"" + got + "\"");
  }
  uint64_t expected = 0;
  if (words.size() != 2 || !SmbusToolParseHex(kind.c_str(), UINT64_MAX, &expected)) {
    return Usage(sink, "expect: '" + kind + "': expected a hex VALUE, status, data or wire " + kUsage);
  }
  if (check) {
    return SmbusToolResult::Success;
  }
  const auto &got = recorder.Data();
  if (!got || got->empty() || got->size() > 8) {
    return Mismatch(sink, "expect", HexNumber(expected),
                    !got ? "no value (the command read nothing)"
                         : "no value (" + std::to_string(got->size()) + " bytes read; use expect data)");
  }
  uint64_t value = 0;
  // Goes from the last byte to the first, since the data is little-endian: bytes 34 12 give 0x12,
  // then 0x1234. The test happens before the decrement, so the unsigned index stops after 0. Eight
  // bytes just fill the value.
  for (size_t i = got->size(); i-- > 0;) {
    value = value << 8 | (*got)[i];
  }
  // Only the number counts, not the width read: bytes 05 00 satisfy an expected 5.
  return value == expected ? SmbusToolResult::Success : Mismatch(sink, "expect", HexNumber(expected), HexNumber(value));
}

}  // namespace smbustool
