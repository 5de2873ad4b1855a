// Debug print filtering, assertion reports and actions, observed at the
// UART's transmit register.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DebugConsole/SerialConsole.h"
#include "Platform/Debug/Debug.h"
#include "Platform/Platform.h"
#include "Support/FakeBackend.h"

namespace {

// Each test sets the global debug settings through Configure, and the fake backend collects what
// reaches the UART in its console string and counts breakpoints and dead loops. These build up
// over a test, so a test that checks several cases clears what it compares.
class PlatformDebug : public ::testing::Test {
 protected:
  // The console base must be the fake's port, or the output would not end up in backend_.console.
  // Captured text and counters are left as they are.
  void Configure(UINT32 printLevel, UINT8 propertyMask) {
    gPlatformSettings.DebugPrintLevel = printLevel;
    gPlatformSettings.DebugPropertyMask = propertyMask;
    gPlatformSettings.ConsoleBase = test::FakeBackend::kConsolePort;
  }

  test::PlatformSettingsGuard restorer_;
  test::FakeBackend backend_;
};

// A message prints when its level shares a bit with the print level and bit 1 of the property mask
// is set; 0x1D is 0x1F without that bit. The print level is 32 bits wide, so a message with bit 32
// alone never matches, while adding bit 0 lets it through.
TEST_F(PlatformDebug, MessagesPassTheLevelAndPropertyFilters) {
  struct Case {
    UINT32 printLevel;
    UINT8 propertyMask;
    UINTN messageLevel;
    bool printed;
  };
  const std::vector<Case> cases = {
      {0x00000000, 0x1F, DEBUG_INFO, false},  // as built: nothing prints
      {0x00000000, 0x1F, DEBUG_ERROR, false},         {0x00000040, 0x1F, DEBUG_INFO, true},
      {0x00000040, 0x1F, DEBUG_ERROR, false},         {0x80000040, 0x1F, DEBUG_ERROR, true},
      {0x80000040, 0x1D, DEBUG_ERROR, false},          // print property clear
      {0xFFFFFFFF, 0x1F, UINTN{1} << 32, false},       // beyond the fixed 32-bit mask
      {0xFFFFFFFF, 0x1F, (UINTN{1} << 32) | 1, true},  // shares bit 0
  };
  for (const Case &c : cases) {
    Configure(c.printLevel, c.propertyMask);
    backend_.console.clear();
    // The inner parentheses pass the whole argument list as one macro argument. The macro and the
    // direct call must filter alike, so both lines appear or neither does.
    DEBUG((c.messageLevel, "Probe() Start %x\n", 0x2Au));
    DebugPrint(c.messageLevel, "direct\n");
    EXPECT_EQ(backend_.console, c.printed ? "Probe() Start 2A\ndirect\n" : "")
        << "level " << c.printLevel << " mask " << int{c.propertyMask} << " message " << c.messageLevel;
  }
}

TEST_F(PlatformDebug, LongMessageIsCutTo255Characters) {
  Configure(DEBUG_INFO, 0x1F);
  // 400 characters are well over the message buffer, which holds 255 and the terminator.
  const std::string text(400, 'm');
  DebugPrint(DEBUG_INFO, "%a", text.c_str());
  EXPECT_EQ(backend_.console, text.substr(0, MAX_DEBUG_MESSAGE_LENGTH - 1));
}

// Bit 4 selects the breakpoint and wins over bit 5, the dead loop, as 0x30 shows. The lower four
// bits have no say: 0x2F still loops and 0x0F still returns.
TEST(PlatformAssertAction, ChosenByPropertyMask) {
  struct Case {
    UINT8 mask;
    AssertAction action;
  };
  const std::vector<Case> cases = {
      {0x1F, AssertAction::Breakpoint}, {0x30, AssertAction::Breakpoint}, {0x10, AssertAction::Breakpoint},
      {0x20, AssertAction::DeadLoop},   {0x2F, AssertAction::DeadLoop},   {0x0F, AssertAction::Return},
      {0x00, AssertAction::Return},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(SelectAssertAction(c.mask), c.action) << "mask " << int{c.mask};
  }
}

TEST_F(PlatformDebug, AssertionReportIsWrittenAtAnyLevelThenActs) {
  struct Case {
    UINT8 mask;
    unsigned breakpoints;
    unsigned deadLoops;
  };
  // Print level 0 and, in the last two, the print property clear: the report
  // still reaches the console.
  const std::vector<Case> cases = {{0x1F, 1, 0}, {0x21, 0, 1}, {0x01, 0, 0}, {0x11, 1, 0}};
  for (const Case &c : cases) {
    Configure(0, c.mask);
    backend_.console.clear();
    // The counters add up across rows, so they start from zero for each one.
    backend_.breakpoints = backend_.deadLoops = 0;
    // File and line are given by hand, which keeps the expected text independent of where this
    // test stands.
    ASSERT_AT("Smbus/Dxe/Unit", 42, 1 == 2, "1 == 2");
    EXPECT_EQ(backend_.console, "ASSERT Smbus/Dxe/Unit(42): 1 == 2\n") << "mask " << int{c.mask};
    EXPECT_EQ(backend_.breakpoints, c.breakpoints) << "mask " << int{c.mask};
    EXPECT_EQ(backend_.deadLoops, c.deadLoops) << "mask " << int{c.mask};
  }
}

// The report is assembled without the formatter; it must read as the
// formatter's "ASSERT %a(%d): %a\n" does, cut to the same length.
TEST_F(PlatformDebug, AssertionReportReadsAsTheFormatterWouldWriteIt) {
  struct Case {
    const CHAR8 *file;
    UINTN line;
    const CHAR8 *description;
    const char *expected;  // NULL: the long case, compared with the formatter only
  };
  const std::string longText(300, 'x');
  const std::vector<Case> cases = {
      {"Unit", 0, "TRUE", "ASSERT Unit(0): TRUE\n"},
      {"Unit", 2147483647, "e", "ASSERT Unit(2147483647): e\n"},
      {"Unit", UINTN{0x80000000}, "e", "ASSERT Unit(-2147483648): e\n"},  // %d of the line as 32 bits
      {"Unit", UINTN{0x1FFFFFFFF}, "e", "ASSERT Unit(-1): e\n"},
      {NULL, 7, NULL, "ASSERT (null)(7): (null)\n"},
      {"Unit", 9, "", "ASSERT Unit(9): \n"},
      {longText.c_str(), 12345, "lost", NULL},
      {"Unit", 5, longText.c_str(), NULL},
  };
  // Bit 0 alone turns assertions on without an action, so DebugAssert reports and returns.
  Configure(0, 0x01);
  for (const Case &c : cases) {
    backend_.console.clear();
    DebugAssert(c.file, c.line, c.description);
    CHAR8 formatted[MAX_DEBUG_MESSAGE_LENGTH];
    // The cast keeps the low 32 bits, as the report does: 0x1FFFFFFFF becomes 0xFFFFFFFF, which is
    // -1.
    AsciiSPrint(formatted, sizeof(formatted), "ASSERT %a(%d): %a\n", c.file, static_cast<INT32>(c.line), c.description);
    EXPECT_EQ(backend_.console, formatted) << "line " << c.line;
    if (c.expected != NULL) {
      EXPECT_EQ(backend_.console, c.expected);
    } else {
      // The long rows lose their tail, the newline included. With the long file name, even the
      // line number is cut off.
      EXPECT_EQ(backend_.console.size(), MAX_DEBUG_MESSAGE_LENGTH - 1) << "line " << c.line;
    }
  }
}

TEST_F(PlatformDebug, AssertionsOffOrConditionTrueReportNothing) {
  // 0x1E is 0x1F without bit 0. All print levels are on, so silence can only come from the
  // assertion property.
  Configure(0xFFFFFFFF, 0x1E);  // assertion property clear
  ASSERT_AT("Unit", 1, FALSE, "FALSE");
  // For a failing status the macro has a debug message of its own, which must stay silent too when
  // assertions are off.
  ASSERT_EFI_ERROR_AT("Unit", 2, EFI_DEVICE_ERROR);
  Configure(0xFFFFFFFF, 0x1F);
  ASSERT_AT("Unit", 3, TRUE, "TRUE");
  ASSERT_EFI_ERROR_AT("Unit", 4, EFI_SUCCESS);
  EXPECT_EQ(backend_.console, "");
  EXPECT_EQ(backend_.breakpoints, 0u);
}

TEST_F(PlatformDebug, StatusAssertionTexts) {
  Configure(DEBUG_ERROR, 0x1F);
  // Two texts come out: the status line, a debug message at error level, and then the assertion
  // report. Only the first depends on the print level.
  ASSERT_EFI_ERROR_AT("Smbus/Dxe/PchSmbusEntry", 77, EFI_NOT_FOUND);
  EXPECT_EQ(backend_.console,
            "\nASSERT_EFI_ERROR (Status = Not Found)\n"
            "ASSERT Smbus/Dxe/PchSmbusEntry(77): !EFI_ERROR (Status)\n");

  // As built (print level 0) only the assertion report appears.
  Configure(0, 0x1F);
  backend_.console.clear();
  ASSERT_EFI_ERROR_AT("Smbus/Dxe/PchSmbusEntry", 77, EFI_NOT_FOUND);
  EXPECT_EQ(backend_.console, "ASSERT Smbus/Dxe/PchSmbusEntry(77): !EFI_ERROR (Status)\n");
  // The counter was not cleared between the two assertions, so it holds one breakpoint from each.
  EXPECT_EQ(backend_.breakpoints, 2u);
}

}  // namespace
