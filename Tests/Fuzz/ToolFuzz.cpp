// Fuzz target: the smbus tool's command line, on both fronts, against a
// protocol that writes the most a conforming driver may: every byte the
// operation's Length lets it write into the caller's buffer (a block read
// Length bytes, a block process call's reply all that the block buffer
// leaves, the I2C-style read its whole Length), the slave address of a
// directed ARP, and a device map of up to 107 entries; each call's status
// comes from the input. A buffer of the tool's smaller than what it hands
// the protocol is an AddressSanitizer report.
//
// Input: the front (byte % 3: 0 the core, 1 the shell front from shell
// parameters, 2 the shell front from raw load options), the map's entry
// count (% 108), a count of statuses (% 16) and that many status choices,
// then the command line:
//   core and shell parameters: words separated by NUL bytes (at most 24;
//     for the shell a byte 0xFF makes the next two one wide character);
//   load options: the options' size in bytes (u16, any, odd too), then its
//     bytes; they lie in a block of exactly that size.
//
// Checks: the result is one of the three (the shell's status 0, 1 or 2); a
// usage error sends nothing and is one line of error output (the words it
// quotes shown escaped); a run whose
// every call succeeded is not reported as failed; nothing wider than a byte
// reaches the shell's console.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Host/HostBackend.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/ShellParameters.h"
#include "Protocol/SimpleTextOut.h"
#include "ProtocolFuzzInput.h"
#include "Sim/Board.h"
#include "Tools/Smbus/SmbusTool.h"
#include "Tools/Smbus/Uefi/SmbusShell.h"

namespace {

[[noreturn]] void Broken(const std::string &what, const std::string &detail = {}) {
  std::fprintf(stderr, "invariant broken: %s\n%s\n", what.c_str(), detail.c_str());
  std::abort();
}

constexpr EFI_STATUS kStatuses[] = {EFI_SUCCESS,     EFI_SUCCESS,          EFI_SUCCESS,          EFI_DEVICE_ERROR,
                                    EFI_TIMEOUT,     EFI_CRC_ERROR,        EFI_BUFFER_TOO_SMALL, EFI_INVALID_PARAMETER,
                                    EFI_UNSUPPORTED, EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND,        EFI_SUCCESS};

struct Fake {
  EFI_SMBUS_HC_PROTOCOL protocol = {};
  std::vector<EFI_STATUS> statuses;
  size_t next = 0;
  unsigned calls = 0;
  bool allSucceeded = true;
  EFI_SMBUS_DEVICE_MAP map[107] = {};
  UINTN mapCount = 0;

  EFI_STATUS NextStatus() {
    ++calls;
    const EFI_STATUS status = statuses.empty() ? EFI_SUCCESS : statuses[next++ % statuses.size()];
    allSucceeded = allSucceeded && status == EFI_SUCCESS;
    return status;
  }
};
Fake *gFake = nullptr;

// What a conforming driver may write for `operation` given the Length it
// was passed: the bytes into the buffer and the Length it leaves.
size_t MostWritten(EFI_SMBUS_OPERATION operation, UINTN length, UINTN *lengthOut) {
  *lengthOut = length;
  switch (operation) {
    case EfiSmbusReceiveByte:
      *lengthOut = 1;
      return length >= 1 ? 1 : 0;
    case EfiSmbusReadByte:
      return length >= 1 && length <= 256 ? length : 0;
    case EfiSmbusReadWord:
    case EfiSmbusProcessCall:
      *lengthOut = 2;
      return length >= 2 ? 2 : 0;
    case EfiSmbusReadBlock:
      return length >= 1 && length <= 32 ? length : 0;
    case EfiSmbusBWBRProcessCall:
      *lengthOut = 32 - length;
      return length >= 1 && length < 32 ? 32 - length : 0;
    default:
      return 0;
  }
}

EFI_STATUS EFIAPI FakeExecute(CONST EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                              EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                              UINTN *Length, VOID *Buffer) {
  const EFI_STATUS status = gFake->NextStatus();
  if (status != EFI_SUCCESS || Length == nullptr || Buffer == nullptr) {
    if (status == EFI_BUFFER_TOO_SMALL && Length != nullptr && Operation == EfiSmbusReadBlock) {
      *Length = 33 + gFake->next % 200;  // the count the device announced
    }
    return status;
  }
  UINTN lengthOut = 0;
  const size_t count = MostWritten(Operation, *Length, &lengthOut);
  uint8_t *bytes = static_cast<uint8_t *>(Buffer);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
  if (Operation != EfiSmbusQuickRead && Operation != EfiSmbusQuickWrite) *Length = lengthOut;
  return status;
}

EFI_STATUS EFIAPI FakeArpDevice(CONST EFI_SMBUS_HC_PROTOCOL *This, BOOLEAN ArpAll, EFI_SMBUS_UDID *SmbusUdid,
                                EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress) {
  const EFI_STATUS status = gFake->NextStatus();
  if (status == EFI_SUCCESS && !ArpAll && SlaveAddress != nullptr) SlaveAddress->SmbusDeviceAddress = 0x7E;
  return status;
}

EFI_STATUS EFIAPI FakeGetArpMap(CONST EFI_SMBUS_HC_PROTOCOL *This, UINTN *Length,
                                EFI_SMBUS_DEVICE_MAP **SmbusDeviceMap) {
  const EFI_STATUS status = gFake->NextStatus();
  if (status == EFI_SUCCESS && Length != nullptr && SmbusDeviceMap != nullptr) {
    *Length = gFake->mapCount * sizeof(EFI_SMBUS_DEVICE_MAP);
    *SmbusDeviceMap = gFake->map;
  }
  return status;
}

EFI_STATUS EFIAPI FakeNotify(CONST EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
                             EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction) {
  return gFake->NextStatus();
}

bool OneLine(const std::string &text) {
  return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

struct Console {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol = {};
  std::string text;
  bool wide = false;
  Console() { protocol.OutputString = &Console::OutputString; }
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
    Console *self = reinterpret_cast<Console *>(This);
    for (; *String != 0; ++String) {
      self->wide = self->wide || *String > 0xFF;
      self->text += static_cast<char>(*String);
    }
    return EFI_SUCCESS;
  }
};
static_assert(offsetof(Console, protocol) == 0);

// set -r reads back what it wrote and fails on a difference, which the
// protocol's fixed pattern gives: such a run may fail with every call
// successful.
bool gReadsBack = false;

// The device verbs judge what they read (DDR4 or DDR5 SPD contents, a
// sensor's reserved bits, a drive's block lengths, a BMC's completion code,
// the control byte a mux reads back),
// and the protocol's fixed pattern is no such device: such a run may fail
// with every call successful too. Any word in any case counts, as the
// verb's place differs between the fronts.
template <typename Text>
bool JudgesContents(const Text &word) {
  static const char *const kVerbs[] = {"spd", "temp", "pmbus", "ipmi", "nvme", "mux"};
  for (const char *verb : kVerbs) {
    size_t i = 0;
    while (verb[i] != '\0' && i < word.size() && (word[i] | 0x20) == verb[i]) i++;
    if (verb[i] == '\0' && i == word.size()) return true;
  }
  return false;
}

void CheckOutcome(bool usageError, bool failed, const std::string &error, const std::string &what) {
  if (usageError && gFake->calls != 0) Broken(what + ": a usage error sent something", error);
  if (usageError && !OneLine(error)) Broken(what + ": a usage error that is not one line", error);
  if (failed && gFake->allSucceeded && gFake->calls != 0 && !gReadsBack) {
    Broken(what + ": every call succeeded, reported failed");
  }
}

void RunCore(fuzzinput::Reader &in) {
  std::vector<std::string> words(1);
  while (!in.AtEnd() && words.size() <= 24) {
    const char c = static_cast<char>(in.U8());
    if (c == '\0') {
      words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  std::vector<const CHAR8 *> argv;
  for (const std::string &word : words) {
    argv.push_back(word.c_str());
    gReadsBack = gReadsBack || word == "-r" || word == "-R" || JudgesContents(word);  // options take any case
  }
  std::string output, error;
  struct Capture {
    std::string *output;
    std::string *error;
  } capture = {&output, &error};
  const SmbusToolSink sink = {&capture,
                              [](VOID *context, CONST CHAR8 *text, UINTN length) {
                                static_cast<Capture *>(context)->output->append(text, length);
                              },
                              [](VOID *context, CONST CHAR8 *text, UINTN length) {
                                static_cast<Capture *>(context)->error->append(text, length);
                              },
                              [](VOID *, UINT64) {}, nullptr,
                              // Every write is let through, so it reaches the fake.
                              [](VOID *, CONST CHAR8 *) -> BOOLEAN { return TRUE; }, nullptr, 0, nullptr, nullptr};
  SmbusToolForgetNotifyRegistrations();
  const SmbusToolResult result = SmbusToolRun(&gFake->protocol, argv.size(), argv.data(), &sink);
  if (result != SmbusToolResult::Success && result != SmbusToolResult::CommandFailed &&
      result != SmbusToolResult::UsageError) {
    Broken("the core returned a result it does not define");
  }
  CheckOutcome(result == SmbusToolResult::UsageError, result == SmbusToolResult::CommandFailed, error, "core");
}

void RunShell(fuzzinput::Reader &in, bool loadOptions) {
  sim::BoardDescription description;
  description.reserved = std::vector<uint8_t>{};
  sim::Board board(description);
  ScopedHostBackend backend(board.GetMachine());
  board.Boot({});
  sim::Firmware &firmware = board.GetFirmware();
  EFI_HANDLE driver = firmware.CreateHandle();
  if (firmware.Install(&driver, gEfiSmbusHcProtocolGuid, &gFake->protocol) != EFI_SUCCESS) {
    Broken("the fake protocol could not be installed");
  }
  // Whoever sits at the console answers every question yes, so writes reach
  // the fake as they did before the question.
  firmware.SetConsoleInput([typed = 0u]() mutable { return (typed++ % 2) == 0 ? 'y' : '\n'; });
  Console out, err;
  EFI_SYSTEM_TABLE *table = firmware.SystemTable();
  table->ConOut = &out.protocol;
  table->StdErr = &err.protocol;

  EFI_HANDLE handle = firmware.CreateHandle();
  std::vector<std::u16string> words(1, u"fs0:\\smbus.efi");
  std::vector<CHAR16 *> argv;
  EFI_SHELL_PARAMETERS_PROTOCOL parameters = {};
  EFI_LOADED_IMAGE_PROTOCOL image = {};
  std::unique_ptr<uint8_t[]> options;
  if (!loadOptions) {
    words.emplace_back();
    while (!in.AtEnd() && words.size() <= 25) {
      const uint8_t byte = in.U8();
      if (byte == 0) {
        words.emplace_back();
      } else if (byte == 0xFF) {
        words.back() += static_cast<char16_t>(in.U16());
      } else {
        words.back() += static_cast<char16_t>(byte);
      }
    }
    for (std::u16string &word : words) {
      argv.push_back(word.data());
      gReadsBack = gReadsBack || word == u"-r" || JudgesContents(word);
    }
    parameters = {argv.data(), argv.size(), nullptr, nullptr, nullptr};
    firmware.Install(&handle, gEfiShellParametersProtocolGuid, &parameters);
  } else {
    const uint16_t size = in.U16();
    options.reset(new uint8_t[size == 0 ? 1 : size]);
    for (uint16_t i = 0; i < size; ++i) options[i] = in.U8();
    gReadsBack = true;  // the options' words are not split here
    image.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    image.LoadOptions = size == 0 ? nullptr : options.get();
    image.LoadOptionsSize = size;
    firmware.Install(&handle, gEfiLoadedImageProtocolGuid, &image);
  }
  SmbusToolForgetNotifyRegistrations();
  const EFI_STATUS status = SmbusShellEntryPoint(handle, table);
  const char *what = loadOptions ? "shell, load options" : "shell, parameters";
  if (status != 0 && status != 1 && status != 2) Broken(std::string(what) + ": a status it does not define");
  if (out.wide || err.wide) Broken(std::string(what) + ": a character wider than a byte on the console");
  CheckOutcome(status == 2, status == 1, err.text, what);
  table->ConOut = nullptr;
  table->StdErr = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzinput::Reader in(data, size);
  Fake fake;
  gFake = &fake;
  gReadsBack = false;
  fake.protocol.Execute = &FakeExecute;
  fake.protocol.ArpDevice = &FakeArpDevice;
  fake.protocol.GetArpMap = &FakeGetArpMap;
  fake.protocol.Notify = &FakeNotify;
  const unsigned front = in.U8() % 3;
  fake.mapCount = in.U8() % 108;
  for (UINTN i = 0; i < fake.mapCount; ++i) {
    fake.map[i].SmbusDeviceAddress.SmbusDeviceAddress = 0x10 + i;
    fake.map[i].SmbusDeviceUdid.VendorSpecificId = static_cast<UINT32>(0xA5000000u | i);
    fake.map[i].SmbusDeviceUdid.DeviceCapabilities = 0xC1;
  }
  const unsigned statuses = in.U8() % 16;
  for (unsigned i = 0; i < statuses; ++i) {
    fake.statuses.push_back(kStatuses[in.U8() % (sizeof(kStatuses) / sizeof(kStatuses[0]))]);
  }
  if (front == 0) {
    RunCore(in);
  } else {
    RunShell(in, front == 2);
  }
  gFake = nullptr;
  return 0;
}
