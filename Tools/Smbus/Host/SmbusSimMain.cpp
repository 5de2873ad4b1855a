// smbus-sim: the smbus tool's commands on a virtual board. It boots the driver
// on a board built from a JSON file (or the built-in board), finds the
// protocol as a firmware caller would and runs the commands through the
// tool's core.
//
// Exit status: 0 when every command returned EFI_SUCCESS, 1 when one returned
// another status (or the board did not boot), 2 on a usage or board-file
// error.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Host/HostBackend.h"
#include "Sim/Board.h"
#include "Sim/Machine.h"
#include "Sim/Smbus/Jc42Sensor.h"
#include "Sim/Smbus/NotifySource.h"
#include "Sim/Smbus/NvmeMiBasic.h"
#include "Sim/Smbus/PmbusRegulator.h"
#include "Sim/Smbus/ScriptedDevice.h"
#include "Sim/Smbus/SmbusController.h"
#include "Sim/Smbus/Spd5Hub.h"
#include "Tools/Smbus/Host/BoardFile.h"
#include "Tools/Smbus/Host/BoardImages.h"
#include "Tools/Smbus/Host/BoardServer.h"
#include "Tools/Smbus/Host/BoardState.h"
#include "Tools/Smbus/Host/DevicePlace.h"
#include "Tools/Smbus/Host/ImageRunner.h"
#include "Tools/Smbus/Host/InputFiles.h"
#include "Tools/Smbus/Host/ScriptChecks.h"
#include "Tools/Smbus/Host/TraceFiles.h"
#include "Tools/Smbus/SmbusTool.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitCommandFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char *kProgram = "smbus-sim";

void PrintHelp(std::ostream &out) {
  out << "usage: smbus-sim [OPTION...] [COMMAND [; COMMAND...]]\n"
         "Runs smbus commands on a virtual board with the SMBus driver booted on it.\n"
         "\n"
         "Options (before the first command):\n"
         "  --board FILE        the board, a JSON file (default: the built-in board)\n"
         "  --default-board     print the built-in board's JSON and exit\n"
         "  --print-level N     the driver's debug print level (hex), overriding the board's\n"
         "  --console           show what the driver writes on the simulated UART\n"
         "  --trace FILE        write the register-access trace, one line per access\n"
         "  --wire FILE         write the wire trace in I2C notation\n"
         "  --wire-address ADDR keep in the wire trace only the transactions addressing ADDR (hex)\n"
         "  --vcd FILE          write SCL and SDA as a value change dump (waveforms)\n"
         "                      (a FILE of - is standard output, after the commands' output)\n"
         "  --script FILE       run the commands in FILE, one per line ('#' starts a comment)\n"
         "  --load FILE.efi [ARG...] [;]\n"
         "                      load and start a UEFI image (PE32+, x86-64) after the driver,\n"
         "                      in order (repeatable); its arguments end at ';' or the next\n"
         "                      option. It runs inside smbus-sim with smbus-sim's privileges.\n"
         "  --input FILE        what the images read from ConIn (default: standard input, '-')\n"
         "  --serve SOCKET      after the commands, keep the board and answer requests on the\n"
         "                      Unix socket SOCKET until SIGTERM or 'shutdown' (docs/serve.md)\n"
         "  --state FILE        the EEPROM and SPD contents (SPD hubs too) and the hubs' and NVMe\n"
         "                      drives' sensor state: loaded from FILE if it exists,\n"
         "                      written back (atomically) when the run ends\n"
         "  --help              show this help\n"
         "\n"
         "Commands follow the options. Separate several commands with ';', as an\n"
         "argument of its own or at the end of one (quote it from the shell):\n"
         "  smbus-sim exec 50 0 ReadByte ';' exec 50 0 ReadWord ';' map\n"
         "Script commands run first, then those on the command line. Every command is\n"
         "checked before the first one runs: a usage error anywhere runs none of them.\n"
         "\n"
         "Board commands, run like the others:\n"
         "  notify-send ADDR WORD   the notify-source device at ADDR sends the host a\n"
         "                          host-notify message carrying WORD (both hex)\n"
         "  advance DURATION        let DURATION of virtual time pass (500ms, 2s; a bare\n"
         "                          count is milliseconds), timers firing (the driver polls\n"
         "                          for messages once a second)\n"
         "  load FILE.efi [ARG...]  load and start a UEFI image here, as --load does\n"
         "  temp-set ADDR CELSIUS   the jc42 sensor or spd5-hub at ADDR now sees CELSIUS (decimal,\n"
         "                          -256..255.9375)\n"
         "  nvme-set ADDR NAME VALUE\n"
         "                          the nvme-mi-basic drive at ADDR: NAME temperature (whole degC,\n"
         "                          no-data or sensor-failure), warnings (hex bits 0x00..0x1f: spare,\n"
         "                          temperature, reliability, read-only, backup), not-ready or\n"
         "                          functional (0 or 1), used (percent, 0..255)\n"
         "  pmbus-set ADDR PAGE NAME VALUE\n"
         "                          set one reading of the pmbus regulator at ADDR on PAGE:\n"
         "                          NAME vin, iin, vout, iout, temperature or pout, VALUE decimal\n"
         "  device-log ADDR [--json]\n"
         "                          every transaction the device at ADDR was addressed in (scripted,\n"
         "                          jc42, pmbus and ssif-bmc devices keep a log)\n"
         "  pmbus-fault ADDR PAGE BITS\n"
         "                          latch the STATUS_WORD bits BITS (hex) on PAGE until CLEAR_FAULTS\n"
         "ADDR names the first such device at that address, on the main segment or else\n"
         "behind a mux; MUX:CH:ADDR the one behind channel CH of the mux at MUX (70:1:18).\n"
         "\n"
         "A virtual board: commands that write never ask (-y is taken and changes\n"
         "nothing). SIGINT ends a running watch with what it saw.\n"
         "\n"
         "Expectations check the command before them; one that fails prints where it\n"
         "stands, what it expected and what came, and makes the exit status 1:\n"
         "  expect VALUE            the value the last read returned (hex; its bytes little-endian, up to 8)\n"
         "  expect status NAME      the command's status (EFI_SUCCESS, EFI_DEVICE_ERROR, ...):\n"
         "                          the first failing protocol call's, or EFI_SUCCESS\n"
         "  expect data HEX...      the bytes the last read returned\n"
         "  expect wire \"TEXT\"      its wire transactions in I2C notation (\"S A0 W A 00 A P\")\n"
         "\n"
         "Exit status: 0 every command returned EFI_SUCCESS, 1 one returned another\n"
         "status, 2 usage or board-file error.\n"
         "\n";
  // The verbs come from the core's usage table.
  SmbusToolSink sink = {&out,
                        [](VOID *context, CONST CHAR8 *text, UINTN length) {
                          static_cast<std::ostream *>(context)->write(text, static_cast<std::streamsize>(length));
                        },
                        [](VOID *context, CONST CHAR8 *text, UINTN length) {
                          static_cast<std::ostream *>(context)->write(text, static_cast<std::streamsize>(length));
                        },
                        nullptr,
                        nullptr,
                        nullptr,
                        nullptr,
                        0,
                        nullptr,
                        nullptr};
  SmbusToolPrintUsage(&sink);
}

// One command and where it came from, for error messages.
struct Command {
  std::vector<std::string> words;
  std::string origin;  // "smbus-sim" or "script.txt:3"
};

// Splits words into commands at ';' (a word of its own or a word's end).
void SplitCommands(std::vector<std::string> words, std::string origin, std::vector<Command> *commands) {
  // Most lines are one command with no ';': its words are the line's as
  // they stand, moved over whole.
  if (std::none_of(words.begin(), words.end(),
                   [](const std::string &word) { return word.empty() || word.back() == ';'; })) {
    if (!words.empty()) {
      commands->push_back(Command{std::move(words), std::move(origin)});
    }
    return;
  }
  Command current{{}, origin};
  for (std::string &word : words) {
    bool ends = false;
    while (!word.empty() && word.back() == ';') {
      word.pop_back();
      ends = true;
    }
    if (!word.empty()) {
      current.words.push_back(std::move(word));
    }
    if (ends && !current.words.empty()) {
      commands->push_back(std::move(current));
      current = Command{{}, origin};
    }
  }
  if (!current.words.empty()) {
    commands->push_back(std::move(current));
  }
}

// The blanks that end a word: what reading words from a stream skips in the
// "C" locale.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool ReadScript(const std::string &path, std::vector<Command> *commands, std::string *error) {
  std::string text;
  if (!smbustool::ReadInputFile(path, "the script", &text, error)) {
    return false;
  }
  // A command a line at most, so the list grows once.
  commands->reserve(commands->size() + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::istringstream in(text);
  std::string line;
  for (size_t number = 1; std::getline(in, line); number++) {
    // A word would end at the NUL without a word of warning.
    if (line.find('\0') != std::string::npos) {
      *error = path + ":" + std::to_string(number) + ": a NUL byte (a script is text)";
      return false;
    }
    size_t end = line.find('#');
    if (end == std::string::npos) {
      end = line.size();
    }
    // The words are counted first, so that the list is made once at its size.
    size_t count = 0;
    for (size_t at = 0; at < end; at++) {
      count += !IsBlank(line[at]) && (at == 0 || IsBlank(line[at - 1]));
    }
    if (count == 0) {
      continue;
    }
    std::vector<std::string> list;
    list.reserve(count);
    for (size_t at = 0; at < end;) {
      if (IsBlank(line[at])) {
        at++;
        continue;
      }
      size_t start = at;
      while (at < end && !IsBlank(line[at])) {
        at++;
      }
      list.emplace_back(line, start, at - start);
    }
    SplitCommands(std::move(list), path + ":" + std::to_string(number), commands);
  }
  return true;
}

// Output through the core: results to stdout, usage errors to stderr with the
// command's origin in front. Before each piece of output the console text
// that the driver wrote since the last look is shown, so it appears where it
// happened.
struct Front {
  sim::Board *board = nullptr;
  bool console = false;
  size_t consoleShown = 0;
  std::string origin;
  bool progressShown = false;  // a progress line stands on the terminal

  void FlushConsole() {
    if (!console || board == nullptr) {
      return;
    }
    std::string text = board->ConsoleText();
    if (text.size() > consoleShown) {
      std::string fresh = text.substr(consoleShown);
      consoleShown = text.size();
      for (char c : fresh) {
        if (c != '\r') {
          std::cout.put(c);
        }
      }
    }
  }
};

// A progress line on the terminal goes before anything else is written.
void ClearProgress(Front *front) {
  if (front->progressShown) {
    std::cerr << "\r\033[K" << std::flush;
    front->progressShown = false;
  }
}

VOID WriteOutput(VOID *context, CONST CHAR8 *text, UINTN length) {
  Front *front = static_cast<Front *>(context);
  ClearProgress(front);
  front->FlushConsole();
  std::cout.write(text, static_cast<std::streamsize>(length));
}

VOID WriteError(VOID *context, CONST CHAR8 *text, UINTN length) {
  Front *front = static_cast<Front *>(context);
  ClearProgress(front);
  front->FlushConsole();
  std::cout.flush();
  std::cerr << smbustool::OneLine(front->origin + ": " + std::string(text, length));
}

// Virtual time passes with the firmware's timers firing. What was written
// so far is shown first, so a watch's lines appear as they come.
VOID Wait(VOID *context, UINT64 microseconds) {
  Front *front = static_cast<Front *>(context);
  std::cout.flush();
  front->board->GetFirmware().AdvanceTime(microseconds * 1000);
}

// A virtual board: every write may go ahead, so nobody is asked.
BOOLEAN ConfirmWrite(VOID *, CONST CHAR8 *) {
  return TRUE;
}

// SIGINT during a watch ends the watch (the handler is in place only while
// one runs; otherwise SIGINT ends the program as usual).
volatile std::sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) {
  gInterrupted = 1;
}

BOOLEAN StopRequested(VOID *) {
  return gInterrupted != 0;
}

// The progress line on standard error, which is a terminal: each replaces
// the last; NULL clears it.
VOID Progress(VOID *context, CONST CHAR8 *line) {
  Front *front = static_cast<Front *>(context);
  std::cout.flush();
  std::cerr << "\r\033[K" << (line != nullptr ? line : "") << std::flush;
  front->progressShown = line != nullptr;
}

// Holds SIGINT for a watch while it runs: the handler only marks the
// request, which the watch sees between its steps. SIGINT is let through
// even if the parent blocked it (a watch is meant to be stopped), but one
// the parent ignores (a background job) stays ignored.
class InterruptScope {
 public:
  InterruptScope() {
    gInterrupted = 0;
    struct sigaction current = {};
    sigaction(SIGINT, nullptr, &current);
    if (current.sa_handler == SIG_IGN) {
      return;
    }
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;  // output under way goes on
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_UNBLOCK, &interrupt, &previousMask_);
    installed_ = true;
  }
  ~InterruptScope() {
    if (installed_) {
      sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
      sigaction(SIGINT, &previous_, nullptr);
    }
  }
  InterruptScope(const InterruptScope &) = delete;
  InterruptScope &operator=(const InterruptScope &) = delete;

 private:
  bool installed_ = false;
  struct sigaction previous_ = {};
  sigset_t previousMask_ = {};
};

constexpr uint64_t kLongestAdvanceMs = 3600000;

// MS as a duration: 500ms, 2s, or a bare count of milliseconds.
bool ParseMilliseconds(const std::string &text, uint64_t *value) {
  UINT64 microseconds = 0;
  if (!SmbusToolParseDuration(text.c_str(), 1000, kLongestAdvanceMs * 1000, &microseconds)) {
    return false;
  }
  *value = microseconds / 1000;
  return true;
}

std::string HexText(uint64_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// Whether a command only has its arguments checked or also runs.
enum class CommandMode : uint8_t { Check, Run };

// A usage error of a board command, through the sink like the tool's own.
SmbusToolResult BoardUsage(const SmbusToolSink &sink, const std::string &message) {
  std::string line = message + "\n";
  sink.WriteError(sink.Context, line.c_str(), line.size());
  return SmbusToolResult::UsageError;
}

// advance MS: virtual time passes with the firmware's timers firing.
SmbusToolResult AdvanceCommand(sim::Board &board, const SmbusToolSink &sink, const std::vector<std::string> &words,
                               CommandMode mode) {
  uint64_t milliseconds = 0;
  if (words.size() != 2) {
    return BoardUsage(sink, "advance: expected DURATION (usage: advance DURATION)");
  }
  if (!ParseMilliseconds(words[1], &milliseconds)) {
    return BoardUsage(sink, "advance: DURATION '" + words[1] + "': expected a decimal count with s or ms, 0ms.." +
                                std::to_string(kLongestAdvanceMs) + "ms (a bare count is milliseconds)");
  }
  if (mode == CommandMode::Run) {
    board.GetFirmware().AdvanceTime(milliseconds * 1000000);
  }
  return SmbusToolResult::Success;
}

// notify-send ADDR WORD: the notify-source device at ADDR sends a message.
SmbusToolResult NotifySendCommand(sim::Board &board, const SmbusToolSink &sink, const std::vector<std::string> &words,
                                  CommandMode mode) {
  uint64_t address = 0, word = 0;
  if (words.size() != 3) {
    return BoardUsage(sink, "notify-send: expected ADDR WORD (usage: notify-send ADDR WORD)");
  }
  if (!SmbusToolParseHex(words[1].c_str(), 0x7F, &address)) {
    return BoardUsage(sink, "notify-send: ADDR '" + words[1] + "': expected a 7-bit hex address 0x00..0x7f");
  }
  if (!SmbusToolParseHex(words[2].c_str(), 0xFFFF, &word)) {
    return BoardUsage(sink, "notify-send: WORD '" + words[2] + "': expected a hex word 0x0000..0xffff");
  }
  sim::NotifySource *source = nullptr;
  for (const auto &device : board.Devices()) {
    auto *candidate = dynamic_cast<sim::NotifySource *>(device.get());
    if (candidate != nullptr && candidate->Address() == address) {
      source = candidate;
    }
  }
  if (source == nullptr) {
    return BoardUsage(sink, "notify-send: ADDR '" + words[1] + "': the board has no notify-source device there");
  }
  if (mode == CommandMode::Check) {
    return SmbusToolResult::Success;
  }
  sim::DeviceWriteResult sent = source->Send(static_cast<uint16_t>(word));
  std::string line =
      "notify-send " + HexText(address, 2) + " " + HexText(word, 4) + ": " +
      (sent == sim::DeviceWriteResult::Acknowledged ? "delivered"
       : sent == sim::DeviceWriteResult::Refused    ? "refused (the controller still holds an earlier message)"
                                                    : "not sent (the bus is busy)") +
      "\n";
  sink.WriteOutput(sink.Context, line.c_str(), line.size());
  return sent == sim::DeviceWriteResult::Acknowledged ? SmbusToolResult::Success : SmbusToolResult::CommandFailed;
}

// A decimal number with an optional sign and fraction ("-12.5"), within
// [minimum, maximum].
bool ParseDecimal(const std::string &text, double minimum, double maximum, double *value) {
  size_t at = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  size_t digits = 0, point = 0;
  for (size_t i = at; i < text.size(); i++) {
    if (text[i] == '.') {
      point++;
    } else if (text[i] >= '0' && text[i] <= '9') {
      digits++;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 12 || point > 1 || text.back() == '.') {
    return false;
  }
  *value = std::stod(text);
  return *value >= minimum && *value <= maximum;
}

// ADDR of a board command: an address, or MUX:CH:ADDR for a device behind
// a mux. False after the usage error.
bool ParsePlace(const SmbusToolSink &sink, const std::string &verb, const std::string &text,
                smbustool::DevicePlace *place) {
  if (smbustool::ParseDevicePlace(text, place)) {
    return true;
  }
  BoardUsage(
      sink, verb + ": ADDR '" + text + "': expected a 7-bit hex address 0x00..0x7f" +
                (text.find(':') == std::string::npos ? "" : ", behind a mux MUX:CH:ADDR (MUX a hex address, CH 0..7)"));
  return false;
}

// temp-set ADDR CELSIUS: what the jc42 sensor or the spd5-hub's sensor at
// ADDR sees from now on.
SmbusToolResult TempSetCommand(sim::Board &board, const SmbusToolSink &sink, const std::vector<std::string> &words,
                               CommandMode mode) {
  smbustool::DevicePlace place;
  double celsius = 0;
  if (words.size() != 3) {
    return BoardUsage(sink, "temp-set: expected ADDR CELSIUS (usage: temp-set ADDR CELSIUS)");
  }
  if (!ParsePlace(sink, "temp-set", words[1], &place)) {
    return SmbusToolResult::UsageError;
  }
  if (!ParseDecimal(words[2], -256.0, 255.9375, &celsius)) {
    return BoardUsage(sink, "temp-set: CELSIUS '" + words[2] + "': expected a decimal number -256..255.9375");
  }
  sim::Jc42Sensor *sensor = smbustool::FindPlacedDevice<sim::Jc42Sensor>(board, place);
  sim::Spd5Hub *hub = sensor == nullptr ? smbustool::FindPlacedDevice<sim::Spd5Hub>(board, place) : nullptr;
  if (sensor == nullptr && hub == nullptr) {
    return BoardUsage(sink, "temp-set: ADDR '" + words[1] + "': the board has no jc42 sensor or spd5-hub there");
  }
  if (mode == CommandMode::Run && sensor != nullptr) {
    sensor->SetTemperature(celsius);
  } else if (mode == CommandMode::Run) {
    hub->SetTemperatureCelsius(celsius);  // its register form keeps 0.25 degC steps
  }
  return SmbusToolResult::Success;
}

// nvme-set ADDR NAME VALUE: one part of the state of the nvme-mi-basic drive
// at ADDR.
SmbusToolResult NvmeSetCommand(sim::Board &board, const SmbusToolSink &sink, const std::vector<std::string> &words,
                               CommandMode mode) {
  if (words.size() != 4) {
    return BoardUsage(sink, "nvme-set: expected ADDR NAME VALUE (usage: nvme-set ADDR NAME VALUE)");
  }
  smbustool::DevicePlace place;
  if (!ParsePlace(sink, "nvme-set", words[1], &place)) {
    return SmbusToolResult::UsageError;
  }
  sim::NvmeMiBasic *drive = smbustool::FindPlacedDevice<sim::NvmeMiBasic>(board, place);
  if (drive == nullptr) {
    return BoardUsage(sink, "nvme-set: ADDR '" + words[1] + "': the board has no nvme-mi-basic drive there");
  }
  const std::string &name = words[2];
  const std::string &text = words[3];
  const std::string where = "nvme-set: VALUE '" + text + "': ";
  std::function<void()> apply;
  double number = 0;
  uint64_t bits = 0;
  if (name == "temperature") {
    if (text == "no-data") {
      apply = [drive] { drive->SetTemperatureNoData(); };
    } else if (text == "sensor-failure") {
      apply = [drive] { drive->SetTemperatureSensorFailure(); };
    } else if (ParseDecimal(text, -273, 1000, &number) && number == static_cast<int>(number)) {
      apply = [drive, number] { drive->SetTemperatureCelsius(static_cast<int>(number)); };
    } else {
      return BoardUsage(sink, where + "expected whole degC -273..1000, no-data or sensor-failure");
    }
  } else if (name == "warnings") {
    if (!SmbusToolParseHex(text.c_str(), sim::NvmeMiBasic::Warning::All, &bits)) {
      return BoardUsage(sink, where + "expected the warning bits in hex, 0x00..0x1f");
    }
    apply = [drive, bits] { drive->SetWarnings(static_cast<uint8_t>(bits)); };
  } else if (name == "not-ready" || name == "functional") {
    if (text != "0" && text != "1") {
      return BoardUsage(sink, where + "expected 0 or 1");
    }
    const bool on = text == "1";
    apply = name == "not-ready" ? std::function<void()>([drive, on] { drive->SetDriveNotReady(on); })
                                : std::function<void()>([drive, on] { drive->SetDriveFunctional(on); });
  } else if (name == "used") {
    if (!ParseDecimal(text, 0, 255, &number) || number != static_cast<int>(number)) {
      return BoardUsage(sink, where + "expected a whole percentage 0..255");
    }
    apply = [drive, number] { drive->SetPercentageUsed(static_cast<unsigned>(number)); };
  } else {
    return BoardUsage(sink,
                      "nvme-set: NAME '" + name + "': expected temperature, warnings, not-ready, functional or used");
  }
  if (mode == CommandMode::Run) {
    apply();
  }
  return SmbusToolResult::Success;
}

// The regulator and page of pmbus-set and pmbus-fault; null after a usage
// error.
sim::PmbusRegulator *FindRail(sim::Board &board, const SmbusToolSink &sink, const std::vector<std::string> &words,
                              uint8_t *page) {
  const std::string &verb = words[0];
  smbustool::DevicePlace place;
  uint64_t number = 0;
  if (!ParsePlace(sink, verb, words[1], &place)) {
    return nullptr;
  }
  sim::PmbusRegulator *regulator = smbustool::FindPlacedDevice<sim::PmbusRegulator>(board, place);
  if (regulator == nullptr) {
    BoardUsage(sink, verb + ": ADDR '" + words[1] + "': the board has no pmbus regulator there");
    return nullptr;
  }
  if (!SmbusToolParseHex(words[2].c_str(), 0xFF, &number) || number >= regulator->Pages()) {
    BoardUsage(sink, verb + ": PAGE '" + words[2] + "': expected a page 0x00.." + HexText(regulator->Pages() - 1, 2));
    return nullptr;
  }
  *page = static_cast<uint8_t>(number);
  return regulator;
}

// pmbus-set ADDR PAGE NAME VALUE: one reading of a regulator's rail.
SmbusToolResult PmbusSetCommand(sim::Board &board, const SmbusToolSink &sink, const std::vector<std::string> &words,
                                CommandMode mode) {
  if (words.size() != 5) {
    return BoardUsage(sink, "pmbus-set: expected ADDR PAGE NAME VALUE (usage: pmbus-set ADDR PAGE NAME VALUE)");
  }
  uint8_t page = 0;
  sim::PmbusRegulator *regulator = FindRail(board, sink, words, &page);
  if (regulator == nullptr) {
    return SmbusToolResult::UsageError;
  }
  sim::PmbusRegulator::Telemetry telemetry = regulator->GetTelemetry(page);
  struct Field {
    const char *name;
    double *value;
    double minimum, maximum;
  };
  const Field fields[] = {{"vin", &telemetry.vin, 0, 1000},
                          {"iin", &telemetry.iin, -10000, 10000},
                          {"vout", &telemetry.vout, 0, 1000},
                          {"iout", &telemetry.iout, -10000, 10000},
                          {"temperature", &telemetry.temperature, -273, 1000},
                          {"pout", &telemetry.pout, -10000, 10000}};
  const Field *field = nullptr;
  for (const Field &candidate : fields) {
    field = words[3] == candidate.name ? &candidate : field;
  }
  if (field == nullptr) {
    return BoardUsage(sink, "pmbus-set: NAME '" + words[3] + "': expected vin, iin, vout, iout, temperature or pout");
  }
  double value = 0;
  if (!ParseDecimal(words[4], field->minimum, field->maximum, &value)) {
    std::ostringstream range;
    range << field->minimum << ".." << field->maximum;
    return BoardUsage(sink, "pmbus-set: VALUE '" + words[4] + "': expected a decimal number " + range.str());
  }
  if (mode == CommandMode::Run) {
    *field->value = value;
    regulator->SetTelemetry(page, telemetry);
  }
  return SmbusToolResult::Success;
}

// pmbus-fault ADDR PAGE BITS: STATUS_WORD bits latched until CLEAR_FAULTS.
SmbusToolResult PmbusFaultCommand(sim::Board &board, const SmbusToolSink &sink, const std::vector<std::string> &words,
                                  CommandMode mode) {
  if (words.size() != 4) {
    return BoardUsage(sink, "pmbus-fault: expected ADDR PAGE BITS (usage: pmbus-fault ADDR PAGE BITS)");
  }
  uint8_t page = 0;
  sim::PmbusRegulator *regulator = FindRail(board, sink, words, &page);
  if (regulator == nullptr) {
    return SmbusToolResult::UsageError;
  }
  uint64_t bits = 0;
  if (!SmbusToolParseHex(words[3].c_str(), 0xFFFF, &bits)) {
    return BoardUsage(sink, "pmbus-fault: BITS '" + words[3] + "': expected a hex word 0x0000..0xffff");
  }
  if (mode == CommandMode::Run) {
    regulator->SetFaults(page, static_cast<uint16_t>(bits));
  }
  return SmbusToolResult::Success;
}

// The log of the device at `place` that keeps one (a scripted device, a
// jc42 sensor, a pmbus regulator or an ssif-bmc), or null.
const sim::TransactionLog *FindTransactionLog(sim::Board &board, const smbustool::DevicePlace &place) {
  using smbustool::FindPlacedDevice;
  if (auto *scripted = FindPlacedDevice<sim::ScriptedDevice>(board, place)) return scripted->GetTransactionLog();
  if (auto *sensor = FindPlacedDevice<sim::Jc42Sensor>(board, place)) return sensor->GetTransactionLog();
  if (auto *regulator = FindPlacedDevice<sim::PmbusRegulator>(board, place)) return regulator->GetTransactionLog();
  if (auto *bmc = FindPlacedDevice<sim::SsifBmc>(board, place)) return bmc->GetTransactionLog();
  return nullptr;
}

// device-log ADDR [--json]: every transaction the device at ADDR that keeps
// a log was addressed in, one line each ("W 40 12 34", "W 05 Sr R
// 01 90"; "(nak)" after a refused address), or one JSON object.
SmbusToolResult DeviceLogCommand(sim::Board &board, const SmbusToolSink &sink, const std::vector<std::string> &words,
                                 CommandMode mode) {
  smbustool::DevicePlace place;
  bool json = words.size() == 3 && words[2] == "--json";
  if (words.size() != 2 && !json) {
    return BoardUsage(sink, "device-log: expected ADDR (usage: device-log ADDR [--json])");
  }
  if (!ParsePlace(sink, "device-log", words[1], &place)) {
    return SmbusToolResult::UsageError;
  }
  const uint64_t address = place.address;
  const sim::TransactionLog *deviceLog = FindTransactionLog(board, place);
  if (deviceLog == nullptr) {
    return BoardUsage(sink, "device-log: ADDR '" + words[1] +
                                "': the board has no device there that keeps a log (scripted, jc42, pmbus, ssif-bmc)");
  }
  if (mode == CommandMode::Check || sink.WriteOutput == nullptr) {
    return SmbusToolResult::Success;
  }
  const auto &log = deviceLog->Transactions();
  std::string text;
  char cell[8];
  if (json) {
    text = "{\"command\":\"device-log\",\"address\":" + std::to_string(address) + ",\"transactions\":[";
    for (size_t t = 0; t < log.size(); t++) {
      text += t == 0 ? "[" : ",[";
      for (size_t s = 0; s < log[t].segments.size(); s++) {
        const auto &segment = log[t].segments[s];
        text += std::string(s == 0 ? "" : ",") + "{\"direction\":\"" + (segment.read ? "r" : "w") +
                "\",\"acknowledged\":" + (segment.acknowledged ? "true" : "false") + ",\"data\":\"";
        for (uint8_t byte : segment.bytes) {
          std::snprintf(cell, sizeof cell, "%02x", byte);
          text += cell;
        }
        text += "\"}";
      }
      text += "]";
    }
    text += "]}\n";
  } else {
    text = "device-log " + HexText(address, 2) + ": " + std::to_string(log.size()) +
           (log.size() == 1 ? " transaction\n" : " transactions\n");
    for (const auto &transaction : log) {
      std::string line;
      for (const auto &segment : transaction.segments) {
        line += std::string(line.empty() ? "" : " Sr ") + (segment.read ? "R" : "W");
        if (!segment.acknowledged) {
          line += " (nak)";
        }
        for (uint8_t byte : segment.bytes) {
          std::snprintf(cell, sizeof cell, " %02x", byte);
          line += cell;
        }
      }
      text += line + "\n";
    }
  }
  sink.WriteOutput(sink.Context, text.c_str(), text.size());
  return SmbusToolResult::Success;
}

// One command: the board's own commands act on the virtual board, every
// other goes to the tool's core over the recorder's protocol.
SmbusToolResult RunCommand(sim::Board &board, smbustool::CommandRecorder &recorder, const SmbusToolSink &sink,
                           const Command &command, CommandMode mode) {
  const std::vector<std::string> &words = command.words;
  if (smbustool::IsExpectation(words)) {
    return smbustool::RunExpectation(recorder, sink, words, mode == CommandMode::Check);
  }
  if (words[0] == std::string_view("advance")) {
    return AdvanceCommand(board, sink, words, mode);
  }
  if (words[0] == std::string_view("notify-send")) {
    return NotifySendCommand(board, sink, words, mode);
  }
  if (words[0] == std::string_view("temp-set")) {
    return TempSetCommand(board, sink, words, mode);
  }
  if (words[0] == std::string_view("nvme-set")) {
    return NvmeSetCommand(board, sink, words, mode);
  }
  if (words[0] == std::string_view("pmbus-set")) {
    return PmbusSetCommand(board, sink, words, mode);
  }
  if (words[0] == std::string_view("pmbus-fault")) {
    return PmbusFaultCommand(board, sink, words, mode);
  }
  if (words[0] == std::string_view("device-log")) {
    return DeviceLogCommand(board, sink, words, mode);
  }
  if (SmbusToolResult result; smbustool::RunImageCommand(board, sink, words, mode == CommandMode::Check, &result)) {
    return result;
  }
  // The words as the core takes them; a command of a few words (most are)
  // needs no allocation for it.
  constexpr size_t kFewWords = 16;
  const CHAR8 *few[kFewWords];
  std::vector<const CHAR8 *> many;
  const CHAR8 **arguments = few;
  if (words.size() > kFewWords) {
    many.resize(words.size());
    arguments = many.data();
  }
  for (size_t index = 0; index < words.size(); index++) {
    arguments[index] = words[index].c_str();
  }
  if (mode == CommandMode::Run && words[0] == std::string_view("watch")) {
    InterruptScope interrupt;
    return SmbusToolRun(recorder.Protocol(), words.size(), arguments, &sink);
  }
  return SmbusToolRun(recorder.Protocol(), words.size(), arguments, &sink);
}

// Checks every command before any runs, so that a mistake on a script's last
// line changes nothing on the board. The tool's commands are checked with no
// protocol, where every call reports EFI_NOT_FOUND and nothing is waited for,
// and with no output, so that no result is formatted.
bool CheckCommands(sim::Board &board, const std::vector<Command> &commands, std::string *error) {
  struct Check {
    std::string error;
  } capture;
  SmbusToolSink sink = {
      &capture,
      nullptr,
      [](VOID *context, CONST CHAR8 *text, UINTN length) { static_cast<Check *>(context)->error.append(text, length); },
      [](VOID *, UINT64) {},
      nullptr,
      [](VOID *, CONST CHAR8 *) -> BOOLEAN { return TRUE; },
      nullptr,
      0,
      nullptr,
      nullptr};
  smbustool::CommandRecorder recorder;
  bool commandBefore = false;
  for (const Command &command : commands) {
    if (smbustool::IsExpectation(command.words) && !commandBefore) {
      *error = command.origin + ": expect: no command before it to check\n";
      return false;
    }
    commandBefore = true;
    if (RunCommand(board, recorder, sink, command, CommandMode::Check) == SmbusToolResult::UsageError) {
      *error = command.origin + ": " + capture.error;
      return false;
    }
  }
  return true;
}

// A usage or board-file error: one line, whatever the user's words hold.
int UsageFailure(const std::string &message) {
  std::cerr << smbustool::OneLine(std::string(kProgram) + ": " + message) << "\n";
  return kExitUsage;
}

// What the options before the first command ask for.
struct Options {
  std::string boardPath, tracePath, wirePath, vcdPath, scriptPath, servePath, statePath;
  bool console = false;
  std::optional<uint32_t> printLevel;
  std::optional<uint8_t> wireAddress;
  int firstCommand = 1;  // argv's index of the first command word
  smbustool::ImageOptions images;
};

// Reads the options; an exit status when the program ends here (help, the
// built-in board, a usage error).
std::optional<int> ParseOptions(int argc, char **argv, Options *options) {
  if (argc < 2) {
    PrintHelp(std::cerr);
    return kExitUsage;
  }
  int &index = options->firstCommand;
  for (index = 1; index < argc; index++) {
    std::string option = argv[index];
    if (option.size() < 2 || option.compare(0, 2, "--") != 0) {
      break;
    }
    auto value = [&](std::string *out) {
      if (index + 1 >= argc) {
        return false;
      }
      *out = argv[++index];
      return true;
    };
    if (option == "--help") {
      PrintHelp(std::cout);
      return kExitSuccess;
    } else if (option == "--default-board") {
      std::cout << smbustool::DefaultBoardText();
      return kExitSuccess;
    } else if (option == "--console") {
      options->console = true;
    } else if (option == "--board" || option == "--trace" || option == "--wire" || option == "--vcd" ||
               option == "--script" || option == "--serve" || option == "--state") {
      std::string *target = option == "--board"   ? &options->boardPath
                            : option == "--trace" ? &options->tracePath
                            : option == "--wire"  ? &options->wirePath
                            : option == "--vcd"   ? &options->vcdPath
                            : option == "--serve" ? &options->servePath
                            : option == "--state" ? &options->statePath
                                                  : &options->scriptPath;
      if (!value(target)) {
        return UsageFailure(option + ": missing FILE");
      }
    } else if (option == "--wire-address") {
      std::string text;
      uint64_t address = 0;
      if (!value(&text) || !SmbusToolParseHex(text.c_str(), 0x7F, &address)) {
        return UsageFailure("--wire-address: expected a 7-bit hex address 0x00..0x7f");
      }
      options->wireAddress = static_cast<uint8_t>(address);
    } else if (option == "--print-level") {
      std::string text;
      uint64_t level = 0;
      if (!value(&text) || !SmbusToolParseHex(text.c_str(), 0xFFFFFFFF, &level)) {
        return UsageFailure("--print-level: expected a hex number 0x0..0xffffffff");
      }
      options->printLevel = static_cast<uint32_t>(level);
    } else if (std::string error; smbustool::TakeImageOption(argc, argv, &index, &options->images, &error)) {
      if (!error.empty()) {
        return UsageFailure(error);
      }
    } else {
      return UsageFailure("unknown option '" + option + "' (try --help)");
    }
  }
  return std::nullopt;
}

// The commands of the script, then those of the command line.
bool GatherCommands(int argc, char **argv, const Options &options, std::vector<Command> *commands, std::string *error) {
  if (!options.scriptPath.empty() && !ReadScript(options.scriptPath, commands, error)) {
    return false;
  }
  SplitCommands(std::vector<std::string>(argv + options.firstCommand, argv + argc), kProgram, commands);
  return true;
}

bool LoadBoard(const Options &options, sim::BoardDescription *description, std::string *error) {
  bool loaded = options.boardPath.empty()
                    ? smbustool::ParseBoardText(smbustool::DefaultBoardText(), "<built-in board>", description, error)
                    : smbustool::LoadBoardFile(options.boardPath, description, error);
  if (loaded && options.printLevel) {
    description->printLevel = *options.printLevel;
  }
  return loaded;
}

// Runs the commands in order on the booted driver; the exit status. A usage
// error stops the run (the commands were checked, so only a verb that finds
// one late gets here); a failed command does not.
int RunCommands(sim::Board &board, smbustool::CommandRecorder &recorder, Front &front, const SmbusToolSink &sink,
                const std::vector<Command> &commands) {
  int exitCode = kExitSuccess;
  // A failed command counts once its expectations are through: an `expect
  // status` that holds makes the failure what the script wanted.
  bool failurePending = false;
  auto settle = [&] {
    if (failurePending) {
      exitCode = kExitCommandFailed;
    }
    failurePending = false;
  };
  for (const Command &command : commands) {
    front.origin = command.origin;
    bool expectation = smbustool::IsExpectation(command.words);
    if (!expectation) {
      settle();
      recorder.Begin();
    }
    SmbusToolResult result = RunCommand(board, recorder, sink, command, CommandMode::Run);
    if (!expectation) {
      recorder.End(result);
    }
    front.FlushConsole();
    if (result == SmbusToolResult::UsageError) {
      return kExitUsage;
    }
    if (expectation && result == SmbusToolResult::Success && command.words[1] == "status") {
      failurePending = false;
    } else if (result == SmbusToolResult::CommandFailed) {
      if (expectation) {
        exitCode = kExitCommandFailed;
      } else {
        failurePending = true;
      }
    }
  }
  settle();
  return exitCode;
}

// Answers requests on the socket with the booted board; the exit status. A
// tool command's output and errors go into its answer.
int Serve(sim::Board &board, EFI_SMBUS_HC_PROTOCOL *protocol, const std::string &socketPath) {
  smbustool::ServeHooks hooks;
  hooks.protocol = protocol;
  hooks.now = [&board] { return board.GetMachine().Now(); };
  hooks.runCommand = [&board, protocol](const std::vector<std::string> &words) {
    struct Capture {
      sim::Board *board;
      smbustool::ServedCommand result;
    } capture{&board, {}};
    SmbusToolSink sink = {&capture,
                          [](VOID *context, CONST CHAR8 *text, UINTN length) {
                            static_cast<Capture *>(context)->result.output.append(text, length);
                          },
                          [](VOID *context, CONST CHAR8 *text, UINTN length) {
                            static_cast<Capture *>(context)->result.error.append(text, length);
                          },
                          [](VOID *context, UINT64 microseconds) {
                            static_cast<Capture *>(context)->board->GetFirmware().AdvanceTime(microseconds * 1000);
                          },
                          nullptr,
                          ConfirmWrite,
                          nullptr,
                          0,
                          nullptr,
                          nullptr};
    if (words.empty()) {
      capture.result.exitCode = kExitUsage;
      capture.result.error = "empty command\n";
      return capture.result;
    }
    // Checked first as a script's commands are (no protocol, no output), so
    // that a usage error changes nothing on the board.
    Command command{words, "serve"};
    SmbusToolResult result = SmbusToolResult::Success;
    if (std::string error; !CheckCommands(board, {command}, &error)) {
      result = SmbusToolResult::UsageError;
      capture.result.error = error;
    } else {
      smbustool::CommandRecorder recorder(protocol);
      result = RunCommand(board, recorder, sink, command, CommandMode::Run);
    }
    capture.result.exitCode = result == SmbusToolResult::UsageError      ? kExitUsage
                              : result == SmbusToolResult::CommandFailed ? kExitCommandFailed
                                                                         : kExitSuccess;
    return capture.result;
  };
  std::string error;
  int exitCode = smbustool::ServeBoard(socketPath, hooks, &error);
  if (exitCode != 0) {
    return UsageFailure(error);
  }
  return kExitSuccess;
}

// Builds the board, checks the commands, boots the driver and runs them,
// writing the traces as the run goes; the exit status.
int RunOnBoard(const Options &options, const sim::BoardDescription &description, const std::vector<Command> &commands) {
  sim::Board board(description);
  ScopedHostBackend backend(board.GetMachine());
  Front front;
  front.board = &board;
  front.console = options.console;
  // smbus-sim stays loaded while the board runs: the core's callback is
  // registered as it is.
  SmbusToolSink sink = {
      &front,       WriteOutput, WriteError, Wait,          nullptr,
      ConfirmWrite, nullptr,     0,          StopRequested, isatty(STDERR_FILENO) ? Progress : nullptr};
  std::string error;
  // The board file's images, then those of --load, after the driver.
  std::vector<smbustool::ImageRequest> images = smbustool::BoardFileImages(description, options.boardPath);
  images.insert(images.end(), options.images.loads.begin(), options.images.loads.end());
  if (!smbustool::CheckImages(images, &error) ||
      !smbustool::ConnectImageConsoles(
          board, options.images.input, [&front] { front.FlushConsole(); }, &error)) {
    return UsageFailure(error);
  }
  if (!options.statePath.empty() && !smbustool::LoadBoardState(board, options.statePath, &error)) {
    return UsageFailure(error);
  }
  if (!CheckCommands(board, commands, &error)) {
    std::cerr << smbustool::OneLine(error);
    return kExitUsage;
  }
  // The traces go to their files as the run goes, so a long script runs in
  // flat memory with them too; each replaces the file it names only once the
  // driver has started. Every one is opened before the first command.
  smbustool::CommandRecorder recorder;
  smbustool::TraceFiles traces(board, {options.tracePath, options.wirePath, options.vcdPath, options.wireAddress},
                               description.busKhz);
  if (std::string failedPath, what, reason; traces.Failed(&failedPath, &what, &reason)) {
    return UsageFailure(failedPath + ": cannot write " + what + ": " + reason);
  }
  // The expectations see each command's wire transactions, after the files.
  sim::SmbusBus &bus = board.Controller().Bus();
  if (std::any_of(commands.begin(), commands.end(),
                  [](const Command &command) { return smbustool::IsExpectation(command.words); })) {
    bus.SetEventSink([files = bus.EventSink(), &recorder](const sim::WireEvent &event) {
      if (files) {
        files(event);
      }
      recorder.OnWireEvent(event);
    });
  }

  int exitCode = kExitSuccess;
  EFI_STATUS status = board.Boot({smbustool::DriverImage()}).status;
  front.FlushConsole();
  EFI_SMBUS_HC_PROTOCOL *protocol = board.Protocol();
  if (EFI_ERROR(status) || protocol == nullptr) {
    const char *name = SmbusToolStatusText(status);
    std::cerr << kProgram << ": the driver did not start (entry returned " << (name != nullptr ? name : "?")
              << (protocol == nullptr ? ", no EFI_SMBUS_HC_PROTOCOL installed" : "") << ")\n";
    // Nothing ran: the files named are left as they were.
    traces.Discard();
    exitCode = kExitCommandFailed;
  } else if (bool failed = false; !smbustool::RunImages(board, images, sink, &front.origin, &failed)) {
    exitCode = kExitCommandFailed;
  } else {
    recorder.SetInner(protocol);
    exitCode = RunCommands(board, recorder, front, sink, commands);
    if (failed && exitCode == kExitSuccess) {
      exitCode = kExitCommandFailed;
    }
    if (!options.servePath.empty()) {
      exitCode = Serve(board, protocol, options.servePath);
    }
  }
  std::cout.flush();
  smbustool::PrintServiceSummary(board, std::cerr);
  // The memories as the run left them; a board whose driver did not start
  // changed nothing.
  if (!options.statePath.empty() && !EFI_ERROR(status) && protocol != nullptr &&
      !smbustool::SaveBoardState(board, options.statePath, &error)) {
    return UsageFailure(error);
  }

  std::string failedPath, what;
  if (!traces.Finish(&failedPath, &what)) {
    return UsageFailure(failedPath + ": cannot write " + what);
  }
  return exitCode;
}

// No output may be one of the inputs: the run would overwrite what it reads.
bool CheckOutputs(const Options &options, const sim::BoardDescription &description, std::string *error) {
  std::vector<smbustool::NamedFile> inputs = {
      {options.boardPath, "the board file"}, {options.scriptPath, "the script"}, {options.images.input, "--input"}};
  for (const smbustool::ImageRequest &image : options.images.loads) {
    inputs.push_back({image.file, "an image"});
  }
  for (const smbustool::ImageRequest &image : smbustool::BoardFileImages(description, options.boardPath)) {
    inputs.push_back({image.file, "an image"});
  }
  return smbustool::CheckOutputsAreNotInputs({{options.tracePath, "--trace"},
                                              {options.wirePath, "--wire"},
                                              {options.vcdPath, "--vcd"},
                                              {options.statePath, "--state"}},
                                             inputs, error);
}

int Main(int argc, char **argv) {
  Options options;
  if (std::optional<int> exitCode = ParseOptions(argc, argv, &options)) {
    return *exitCode;
  }
  std::vector<Command> commands;
  std::string error;
  if (!GatherCommands(argc, argv, options, &commands, &error)) {
    return UsageFailure(error);
  }
  sim::BoardDescription description;
  if (!LoadBoard(options, &description, &error)) {
    std::cerr << smbustool::OneLine(error) << "\n";
    return kExitUsage;
  }
  if (!CheckOutputs(options, description, &error)) {
    return UsageFailure(error);
  }
  return RunOnBoard(options, description, commands);
}

}  // namespace

// What the libraries throw (memory running out above all) ends the run with
// its one line, as a usage error does.
int main(int argc, char **argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc &) {
    std::cerr << kProgram << ": out of memory\n";
  } catch (const std::exception &error) {
    std::cerr << smbustool::OneLine(std::string(kProgram) + ": " + error.what()) << "\n";
  } catch (...) {
    std::cerr << kProgram << ": unexpected failure\n";
  }
  return kExitUsage;
}
