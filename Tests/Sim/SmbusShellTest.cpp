// smbus.efi's front, started on the simulated firmware as the UEFI Shell
// starts it: the command line from the shell parameters protocol on its
// image handle (or the load options), the protocol found with
// LocateProtocol, the text written to ConOut and StdErr, and the shell
// status it returns.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Protocol/LoadedImage.h"
#include "Protocol/ShellParameters.h"
#include "Protocol/SimpleTextIn.h"
#include "Protocol/SimpleTextOut.h"
#include "Sim/Board.h"
#include "Sim/Smbus/NotifySource.h"
#include "Smbus/Dxe/PchSmbusEntry.h"
#include "Support/ControllerFixture.h"
#include "Tools/Smbus/Host/BoardFile.h"
#include "Tools/Smbus/Host/BoardImages.h"
#include "Tools/Smbus/SmbusTool.h"
#include "Tools/Smbus/Uefi/SmbusNotifyStub.h"
#include "Tools/Smbus/Uefi/SmbusShell.h"

namespace {

// A console that keeps what is written to it, as bytes (the tool writes
// ASCII only).
struct FakeConsole {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol = {};
  std::string text;
  bool wide = false;  // a character above 0xFF was written

  FakeConsole() { protocol.OutputString = &FakeConsole::OutputString; }

  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
    FakeConsole *self = reinterpret_cast<FakeConsole *>(This);
    for (; *String != 0; String++) {
      self->wide = self->wide || *String > 0xFF;
      self->text += static_cast<char>(*String);
    }
    return EFI_SUCCESS;
  }
};
static_assert(offsetof(FakeConsole, protocol) == 0);

// A keyboard that types the keys it is given, each once the virtual clock
// has reached its time; then no key (EFI_NOT_READY), or a closed console
// (EFI_DEVICE_ERROR) when `closed`.
struct FakeKeyboard {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL protocol = {};
  struct Key {
    uint64_t at;  // virtual ns
    EFI_INPUT_KEY key;
  };
  std::deque<Key> keys;
  bool closed = false;
  std::function<uint64_t()> now;

  FakeKeyboard() { protocol.ReadKeyStroke = &FakeKeyboard::ReadKeyStroke; }

  void Type(const std::string &text, uint64_t at = 0) {
    for (char c : text) keys.push_back({at, {0, static_cast<CHAR16>(c == '\n' ? '\r' : c)}});
  }
  void Press(UINT16 scanCode, uint64_t at) { keys.push_back({at, {scanCode, 0}}); }

  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
    FakeKeyboard *self = reinterpret_cast<FakeKeyboard *>(This);
    if (!self->keys.empty() && self->now() >= self->keys.front().at) {
      *Key = self->keys.front().key;
      self->keys.pop_front();
      return EFI_SUCCESS;
    }
    return self->keys.empty() && self->closed ? EFI_DEVICE_ERROR : EFI_NOT_READY;
  }
};
static_assert(offsetof(FakeKeyboard, protocol) == 0);

struct ShellRun {
  EFI_STATUS status;
  std::string out;
  std::string err;
};

class SmbusShell : public ::testing::Test {
 protected:
  void BootDefaultBoard(bool withDriver = true) {
    std::string error;
    ASSERT_TRUE(smbustool::ParseBoardText(smbustool::DefaultBoardText(), "default", &description_, &error)) << error;
    board_ = std::make_unique<sim::Board>(description_);
    backend_ = std::make_unique<ScopedHostBackend>(board_->GetMachine());
    std::vector<sim::BootImage> images;
    if (withDriver) {
      images.push_back(smbustool::DriverImage());
    }
    ASSERT_EQ(board_->Boot(images).status, EFI_SUCCESS);
    SmbusToolForgetNotifyRegistrations();  // a fresh driver holds none of them
    EFI_SYSTEM_TABLE *table = board_->GetFirmware().SystemTable();
    table->ConOut = &out_.protocol;
    table->StdErr = &err_.protocol;
    table->ConIn = &keyboard_.protocol;
    keyboard_.now = [this]() { return board_->GetMachine().Clock().Now(); };
  }

  // Starts the application on a handle of its own carrying `interface`
  // under `guid`.
  ShellRun Start(const EFI_GUID &guid, void *interface) {
    sim::Firmware &firmware = board_->GetFirmware();
    EFI_HANDLE handle = firmware.CreateHandle();
    EXPECT_EQ(firmware.Install(&handle, guid, interface), EFI_SUCCESS);
    out_.text.clear();
    err_.text.clear();
    EFI_STATUS status = SmbusShellEntryPoint(handle, firmware.SystemTable());
    EXPECT_FALSE(out_.wide || err_.wide);
    return {status, out_.text, err_.text};
  }

  // As the shell starts it: Argv[0] is the program.
  ShellRun StartFromShell(std::vector<std::u16string> words) {
    words.insert(words.begin(), u"fs0:\\smbus.efi");
    std::vector<CHAR16 *> argv;
    for (std::u16string &word : words) {
      argv.push_back(word.data());
    }
    EFI_SHELL_PARAMETERS_PROTOCOL parameters = {argv.data(), argv.size(), nullptr, nullptr, nullptr};
    return Start(gEfiShellParametersProtocolGuid, &parameters);
  }

  ShellRun StartWithLoadOptions(std::u16string options) {
    EFI_LOADED_IMAGE_PROTOCOL image = {};
    image.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    image.LoadOptions = options.data();
    image.LoadOptionsSize = static_cast<UINT32>((options.size() + 1) * sizeof(CHAR16));
    return Start(gEfiLoadedImageProtocolGuid, &image);
  }

  test::PlatformSettingsGuard settings_;
  sim::BoardDescription description_;
  std::unique_ptr<sim::Board> board_;
  std::unique_ptr<ScopedHostBackend> backend_;  // released before the board goes
  FakeConsole out_;
  FakeConsole err_;
  FakeKeyboard keyboard_;
};

TEST_F(SmbusShell, RunsACommandFromTheShellsArguments) {
  ASSERT_NO_FATAL_FAILURE(BootDefaultBoard());
  ShellRun run = StartFromShell({u"get", u"0x50", u"0", u"w", u"--json"});
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(run.out,
            R"({"command":"get","address":80,"cmd":0,"mode":"w","pec":false,"status":"EFI_SUCCESS","length":2,)"
            R"("data":"2311","value":4387})"
            "\r\n");
  EXPECT_EQ(run.err, "");

  // Lines end in CR LF on the console, every one of them.
  ShellRun grid = StartFromShell({u"detect", u"50", u"52"});
  EXPECT_EQ(grid.status, 0u);
  EXPECT_NE(grid.out.find("\r\n50: 50 51 52   "), std::string::npos) << grid.out;
  EXPECT_EQ(grid.out.find("\n"), grid.out.find("\r\n") + 1);
  size_t bare = 0;
  for (size_t i = 0; i < grid.out.size(); i++) {
    bare += grid.out[i] == '\n' && (i == 0 || grid.out[i - 1] != '\r');
  }
  EXPECT_EQ(bare, 0u);
}

TEST_F(SmbusShell, ShellStatusCodes) {
  ASSERT_NO_FATAL_FAILURE(BootDefaultBoard());
  struct Case {
    std::vector<std::u16string> words;
    EFI_STATUS status;  // SHELL_SUCCESS, SHELL_LOAD_ERROR, SHELL_INVALID_PARAMETER
    const char *err;    // the start of what StdErr shows
  } cases[] = {
      {{u"get", u"50", u"0"}, 0, ""},
      {{u"get", u"23", u"0"}, 1, ""},
      {{u"get", u"80", u"0"}, 2, "smbus: get: ADDR '80': expected a 7-bit hex address 0x00..0x7f\r\n"},
      {{u"frobnicate"}, 2, "smbus: frobnicate: unknown command (try: help)\r\n"},
      {{}, 2, "smbus: missing command (try: smbus -h)\r\n"},
      {{u"-h"}, 0, ""},
      // Outside ASCII: never taken for a number.
      {{u"get", u"5\u00e90"}, 2, "smbus: get: ADDR '5?0'"},
  };
  for (const Case &c : cases) {
    ShellRun run = StartFromShell(c.words);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
  }
}

TEST_F(SmbusShell, TakesTheLoadOptionsWithoutTheShell) {
  ASSERT_NO_FATAL_FAILURE(BootDefaultBoard());
  struct Case {
    const char16_t *options;
    const char *out;
  } cases[] = {
      {u"get 50 0", "0x23\r\n"},
      {u"smbus.efi get 50 1", "0x11\r\n"},  // the program's path first, as some boot managers pass it
      {u"\\EFI\\Tools\\SMBUS.EFI  get\t50 2", "0x0c\r\n"},
      {u"smbus \"get\" 50 3", "0x02\r\n"},
  };
  for (const Case &c : cases) {
    ShellRun run = StartWithLoadOptions(c.options);
    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

sim::NotifySource *NotifySourceOf(sim::Board &board) {
  for (const auto &device : board.Devices()) {
    if (auto *source = dynamic_cast<sim::NotifySource *>(device.get())) {
      return source;
    }
  }
  return nullptr;
}

size_t Registrations() {
  size_t count = 0;
  LIST_ENTRY *list = &mSmbusContext->NotifyList;
  for (LIST_ENTRY *link = list->ForwardLink; link != list; link = link->ForwardLink) ++count;
  return count;
}

constexpr uint64_t kSecondNs = 1000000000ull;
constexpr const char *kOneNotification =
    R"({"command":"watch","status":"EFI_SUCCESS","notifications":[{"address":44,"data":384}]})"
    "\r\n";

// watch lets time pass in stalls, during which the driver's poll runs.
TEST_F(SmbusShell, WatchSeesAMessageWhileItStalls) {
  ASSERT_NO_FATAL_FAILURE(BootDefaultBoard());
  sim::NotifySource *source = NotifySourceOf(*board_);
  ASSERT_NE(source, nullptr);
  source->SendAt(board_->GetMachine().Clock().Now() + 1500000000ull, 0x0180);
  ShellRun run = StartFromShell({u"watch", u"2c", u"180", u"3", u"--json"});
  EXPECT_EQ(run.status, 0u) << run.err;
  EXPECT_EQ(run.out, kOneNotification);
}

// The driver keeps what watch registered for the rest of the boot, while the
// shell frees the application: once it has returned, a matching message still
// makes the poll call the registered function, which runs nothing of the
// application. A second start registers again, and each message reaches it
// once.
TEST_F(SmbusShell, AfterWatchReturnsAMatchingMessageRunsNothingOfTheApplication) {
  ASSERT_NO_FATAL_FAILURE(BootDefaultBoard());
  sim::NotifySource *source = NotifySourceOf(*board_);
  ASSERT_NE(source, nullptr);
  sim::Firmware &firmware = board_->GetFirmware();
  auto sendIn = [&](uint64_t ns) { source->SendAt(board_->GetMachine().Clock().Now() + ns, 0x0180); };
  SmbusNotifyStubHostCounts start = SmbusNotifyStubHostCounters();

  sendIn(kSecondNs + kSecondNs / 2);
  ASSERT_EQ(StartFromShell({u"watch", u"2c", u"180", u"3", u"--json"}).out, kOneNotification);
  EXPECT_EQ(Registrations(), 1u);
  SmbusNotifyStubHostCounts watched = SmbusNotifyStubHostCounters();
  EXPECT_EQ(watched.Calls - start.Calls, 1u);
  EXPECT_EQ(watched.Forwarded - start.Forwarded, 1u);

  out_.text.clear();
  sendIn(kSecondNs / 2);
  firmware.AdvanceTime(3 * kSecondNs);
  SmbusNotifyStubHostCounts after = SmbusNotifyStubHostCounters();
  EXPECT_EQ(after.Calls - watched.Calls, 1u);  // polled and called
  EXPECT_EQ(after.Forwarded, watched.Forwarded);
  EXPECT_EQ(out_.text, "");

  sendIn(kSecondNs + kSecondNs / 2);
  EXPECT_EQ(StartFromShell({u"watch", u"2c", u"180", u"3", u"--json"}).out, kOneNotification);
  EXPECT_EQ(Registrations(), 2u);
  SmbusNotifyStubHostCounts again = SmbusNotifyStubHostCounters();
  EXPECT_EQ(again.Calls - after.Calls, 2u);  // both registrations, one of them armed
  EXPECT_EQ(again.Forwarded - after.Forwarded, 1u);
}

// With no pool for the stub, watch registers nothing and says why.
TEST_F(SmbusShell, WatchWithoutPoolForItsStub) {
  ASSERT_NO_FATAL_FAILURE(BootDefaultBoard());
  sim::Firmware &firmware = board_->GetFirmware();
  firmware.Faults().failAllocation = static_cast<unsigned>(firmware.PoolAllocationCount() + 1);
  ShellRun run = StartFromShell({u"watch", u"2c", u"180", u"1"});
  EXPECT_EQ(run.status, 1u);
  EXPECT_EQ(run.out, "watch 0x2c 0x0180: EFI_OUT_OF_RESOURCES (Out of Resources)\r\n");
  EXPECT_EQ(Registrations(), 0u);
}

TEST_F(SmbusShell, WithoutTheDriverCommandsReportNotFound) {
  ASSERT_NO_FATAL_FAILURE(BootDefaultBoard(false));
  ShellRun run = StartFromShell({u"map"});
  EXPECT_EQ(run.status, 1u);
  EXPECT_EQ(run.out, "map: EFI_NOT_FOUND (Not Found)\r\n");
  // The driver starts only after the board's policy image: say so.
  EXPECT_EQ(run.err,
            "smbus: no EFI_SMBUS_HC_PROTOCOL is installed: load the board's platform policy image first "
            "(Q35PolicyDxe.efi on QEMU q35), then PchSmbusDxe.efi\r\n");
  // The usage needs no protocol; the version says it is missing.
  EXPECT_EQ(StartFromShell({u"help"}).status, 0u);
  ShellRun version = StartFromShell({u"--version"});
  EXPECT_EQ(version.status, 0u);
  EXPECT_EQ(version.out, "smbus " SMBUS_TOOL_VERSION "\r\nEFI_SMBUS_HC_PROTOCOL: not installed\r\n");
}

// The shell's conventions: -? and -h for help, -v and --version, any case.
TEST_F(SmbusShell, HelpVersionAndAnyCase) {
  ASSERT_NO_FATAL_FAILURE(BootDefaultBoard());
  std::string help = StartFromShell({u"help"}).out;
  ASSERT_NE(help.find("Commands ("), std::string::npos) << help;
  for (const char16_t *word : {u"-?", u"-h", u"-H", u"--HELP"}) {
    ShellRun run = StartFromShell({word});
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.out, help);
  }
  ShellRun verbHelp = StartFromShell({u"get", u"-?"});
  EXPECT_EQ(verbHelp.status, 0u);
  EXPECT_EQ(verbHelp.out.rfind("  get ADDR", 0), 0u) << verbHelp.out;
  for (const char16_t *word : {u"-v", u"--version", u"-V"}) {
    ShellRun run = StartFromShell({word});
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.out, "smbus " SMBUS_TOOL_VERSION "\r\nEFI_SMBUS_HC_PROTOCOL: installed\r\n");
  }
  struct Case {
    std::vector<std::u16string> words;
    const char *out;
  } cases[] = {
      {{u"GET", u"50", u"0"}, "0x23\r\n"},
      {{u"Get", u"50", u"0", u"W"}, "0x1123\r\n"},
      {{u"get", u"50", u"0", u"w", u"--JSON"},
       R"({"command":"get","address":80,"cmd":0,"mode":"w","pec":false,"status":"EFI_SUCCESS","length":2,)"
       R"("data":"2311","value":4387})"
       "\r\n"},
      {{u"QUICK", u"50", u"W", u"-Y"}, "quick 0x50 w: EFI_SUCCESS (Success)\r\n"},
      {{u"detect", u"-Q", u"50", u"50"}, nullptr},
  };
  for (const Case &c : cases) {
    ShellRun run = StartFromShell(c.words);
    EXPECT_EQ(run.status, 0u) << run.err;
    if (c.out != nullptr) {
      EXPECT_EQ(run.out, c.out);
    }
  }
}

// A console of 10 rows, as QueryMode reports it.
EFI_STATUS EFIAPI TenRows(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN *Columns, UINTN *Rows) {
  *Columns = 80;
  *Rows = 10;
  return EFI_SUCCESS;
}

size_t CountOf(const std::string &text, const std::string &what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) count++;
  return count;
}

// -b pages as the shell's commands do: nine lines, then a prompt and a key;
// q or ESC drops the rest; a keyboard that goes away ends the paging, not
// the output.
TEST_F(SmbusShell, PagesLongOutputWithDashB) {
  ASSERT_NO_FATAL_FAILURE(BootDefaultBoard());
  SIMPLE_TEXT_OUTPUT_MODE mode = {1, 0, 0, 0, 0, 0};
  out_.protocol.Mode = &mode;
  out_.protocol.QueryMode = TenRows;
  const std::string prompt = "-- more: any key goes on, q or ESC stops --\r\n";

  ShellRun whole = StartFromShell({u"dump", u"50"});  // 17 lines
  ASSERT_EQ(CountOf(whole.out, "\r\n"), 17u);
  EXPECT_EQ(CountOf(whole.out, prompt), 0u);

  constexpr UINT16 kEscape = 0x17;
  struct Case {
    std::string keys;  // typed; ESC when escape
    bool escape;
    std::vector<std::u16string> words;
    size_t prompts;
    size_t lines;  // of the dump, shown
    size_t keysLeft;
  } cases[] = {
      {"  ", false, {u"dump", u"50", u"-b"}, 1, 17, 1},      // 9 + 8
      {"q", false, {u"-B", u"dump", u"50"}, 1, 9, 0},        // stops after the first page
      {"", true, {u"dump", u"50", u"-b"}, 1, 9, 0},          // ESC too
      {"", false, {u"dump", u"50", u"-b"}, 1, 17, 0},        // a closed console: the rest unpaged
      {"x", false, {u"dump", u"50", u"0", u"-b"}, 0, 0, 1},  // a usage error is not paged
  };
  keyboard_.closed = true;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keys + (c.escape ? "ESC" : ""));
    keyboard_.keys.clear();
    keyboard_.Type(c.keys);
    if (c.escape) {
      keyboard_.Press(kEscape, 0);
    }
    ShellRun run = StartFromShell(c.words);
    EXPECT_EQ(CountOf(run.out, prompt), c.prompts) << run.out;
    EXPECT_EQ(CountOf(run.out, "\r\n") - c.prompts, c.lines) << run.out;
    EXPECT_EQ(keyboard_.keys.size(), c.keysLeft);
    if (c.lines == 17) {
      std::string shown = run.out;
      shown.erase(shown.find(prompt), prompt.size());
      EXPECT_EQ(shown, whole.out);
    }
  }

  // Nobody at the keyboard: after ten minutes the rest comes unpaged.
  keyboard_.keys.clear();
  keyboard_.closed = false;
  uint64_t before = board_->GetMachine().Clock().Now();
  ShellRun unattended = StartFromShell({u"dump", u"50", u"-b"});
  EXPECT_EQ(unattended.status, 0u);
  EXPECT_EQ(CountOf(unattended.out, prompt), 1u);
  EXPECT_EQ(CountOf(unattended.out, "\r\n"), 18u);
  uint64_t waited = board_->GetMachine().Clock().Now() - before;
  EXPECT_GE(waited, 600 * kSecondNs);
  EXPECT_LT(waited, 700 * kSecondNs);
}

// A write asks on StdErr and reads the answer from ConIn: only y or yes and
// Enter writes; anything else, no key, a closed console or none at all is
// no, and nothing is sent.
TEST_F(SmbusShell, AWriteAsksAndOnlyYesWrites) {
  ASSERT_NO_FATAL_FAILURE(BootDefaultBoard());
  const char *question =
      "smbus: set: write byte 0x5a at command 0x80 to 0x50 (a DIMM's SPD EEPROM, reserved by the platform)? "
      "[y/N] ";
  struct Case {
    const char *keys;
    bool closed;
    bool written;
  } cases[] = {
      {"y\n", false, true}, {"YES\n", false, true},   {"n\n", false, false},
      {"\n", false, false}, {"yess\n", false, false}, {"y", false, false},  // never Enter: the wait runs out
      {"", false, false},   {"", true, false},        {"y\x1b", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys) + (c.closed ? " closed" : ""));
    ASSERT_EQ(StartFromShell({u"set", u"50", u"80", u"0", u"-y"}).status, 0u);
    keyboard_.keys.clear();
    keyboard_.Type(c.keys);
    keyboard_.closed = c.closed;
    ShellRun run = StartFromShell({u"set", u"50", u"80", u"5a"});
    EXPECT_EQ(run.status, c.written ? 0u : 1u) << run.out;
    EXPECT_EQ(run.err.rfind(question, 0), 0u) << run.err;
    EXPECT_EQ(run.out, c.written ? "" : "set 0x50 0x80 b: EFI_ABORTED (Aborted)\r\n");
    keyboard_.closed = false;
    EXPECT_EQ(StartFromShell({u"get", u"50", u"80"}).out, c.written ? "0x5a\r\n" : "0x00\r\n");
  }
  // Without an input console nobody can answer.
  board_->GetFirmware().SystemTable()->ConIn = nullptr;
  EXPECT_EQ(StartFromShell({u"set", u"50", u"80", u"5a"}).status, 1u);
  // -y answers for the person: no question.
  ShellRun told = StartFromShell({u"set", u"50", u"80", u"5a", u"-y"});
  EXPECT_EQ(told.status, 0u);
  EXPECT_EQ(told.err, "");
}

// The question names a device that full ARP put in the map.
TEST_F(SmbusShell, TheQuestionNamesADeviceInTheArpMap) {
  ASSERT_NO_FATAL_FAILURE(BootDefaultBoard());
  ASSERT_EQ(StartFromShell({u"arp", u"-y"}).status, 0u);
  keyboard_.Type("n\n");
  ShellRun run = StartFromShell({u"quick", u"2e", u"w"});
  EXPECT_EQ(run.status, 1u);
  EXPECT_EQ(run.err, "smbus: quick: write a quick write to 0x2e (a device in the ARP map)? [y/N] n\r\n");
}

// ESC or Ctrl-C typed during a watch ends it at once with what it saw; on a
// screen console a progress line counts down meanwhile.
TEST_F(SmbusShell, WatchStopsAtEscapeOrControlC) {
  ASSERT_NO_FATAL_FAILURE(BootDefaultBoard());
  sim::NotifySource *source = NotifySourceOf(*board_);
  ASSERT_NE(source, nullptr);
  SIMPLE_TEXT_OUTPUT_MODE screen = {};
  screen.MaxMode = 1;
  screen.CursorVisible = TRUE;
  err_.protocol.Mode = &screen;
  for (bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "ESC" : "Ctrl-C");
    uint64_t start = board_->GetMachine().Clock().Now();
    source->SendAt(start + kSecondNs / 2, 0x0180);
    keyboard_.Type("x", start + kSecondNs);  // other keys go by
    if (escape) {
      keyboard_.Press(0x17, start + 2 * kSecondNs + kSecondNs / 2);
    } else {
      keyboard_.Type("\x03", start + 2 * kSecondNs + kSecondNs / 2);
    }
    ShellRun run = StartFromShell({u"watch", u"2c", u"180", u"3600s"});
    uint64_t took = board_->GetMachine().Clock().Now() - start;
    EXPECT_EQ(run.status, 0u);
    EXPECT_LT(took, 3 * kSecondNs);
    EXPECT_EQ(run.out,
              "watch 0x2c 0x0180: EFI_SUCCESS (Success), watching 3600 s\r\n"
              "notify 0x2c 0x0180\r\n"
              "watch 0x2c 0x0180: 1 notification in 2500 ms of 3600 s, stopped\r\n");
    EXPECT_NE(run.err.find("watch 0x2c 0x0180: 3600 s left, 0 notifications so far"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" s left, 1 notification so far"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.back(), '\r');  // the line taken away at the end
  }
  // A console with no cursor (redirected) shows no progress.
  err_.protocol.Mode = nullptr;
  ShellRun quiet = StartFromShell({u"watch", u"2c", u"180", u"2s"});
  EXPECT_EQ(quiet.status, 0u);
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
