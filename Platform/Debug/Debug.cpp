// Debug print and assertion reports, filtered by the build settings and sent
// through the console interface.
#include "Platform/Debug/Debug.h"

#include "Platform/Debug/ConsoleInterface.h"
#include "Platform/Platform.h"

namespace {

void WriteToConsole(const CHAR8 *Text, UINTN Length) {
  DebugConsoleWrite(reinterpret_cast<const UINT8 *>(Text), Length);
}

// The assertion report, assembled without the general formatter: the image
// as built prints nothing else, and the formatter with its status names would
// be most of what such an image carries for this one line. The text is what
// "ASSERT %a(%d): %a\n" gives, cut to the same message length.
class AssertReport {
 public:
  void Append(const CHAR8 *Text) {
    if (Text == NULL) {
      Text = "(null)";
    }
    while (*Text != '\0' && Used_ < sizeof(Text_) - 1) {
      Text_[Used_++] = *Text++;
    }
  }
  void AppendDecimal(INT32 Value) {
    // The magnitude of the most negative value still fits in 32 bits unsigned.
    UINT32 Magnitude = Value < 0 ? 0u - static_cast<UINT32>(Value) : static_cast<UINT32>(Value);
    CHAR8 Digits[12];
    CHAR8 *Cursor = Digits + sizeof(Digits);
    *--Cursor = '\0';
    do {
      *--Cursor = static_cast<CHAR8>('0' + Magnitude % 10);
      Magnitude /= 10;
    } while (Magnitude != 0);
    if (Value < 0) {
      *--Cursor = '-';
    }
    Append(Cursor);
  }
  void Write() { WriteToConsole(Text_, Used_); }

 private:
  CHAR8 Text_[MAX_DEBUG_MESSAGE_LENGTH];
  UINTN Used_ = 0;
};

}  // namespace

BOOLEAN DebugPrintEnabled(VOID) {
  return (gPlatformSettings.DebugPropertyMask & DEBUG_PROPERTY_DEBUG_PRINT_ENABLED) != 0 ? TRUE : FALSE;
}

BOOLEAN DebugAssertEnabled(VOID) {
  return (gPlatformSettings.DebugPropertyMask & DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED) != 0 ? TRUE : FALSE;
}

BOOLEAN DebugPrintLevelEnabled(IN UINTN ErrorLevel) {
  // The setting has 32 bits, so message levels beyond them never print.
  return (ErrorLevel & gPlatformSettings.DebugPrintLevel) != 0 ? TRUE : FALSE;
}

VOID DebugPrint(IN UINTN ErrorLevel, IN CONST CHAR8 *Format, ...) {
  // Checked here as well as in DEBUG(): the status assertion calls this
  // directly.
  if (!DebugPrintEnabled() || !DebugPrintLevelEnabled(ErrorLevel)) {
    return;
  }
  CHAR8 Message[MAX_DEBUG_MESSAGE_LENGTH];
  va_list Marker;
  va_start(Marker, Format);
  UINTN Length = AsciiVSPrint(Message, sizeof(Message), Format, Marker);
  va_end(Marker);
  WriteToConsole(Message, Length);
}

AssertAction SelectAssertAction(IN UINT8 PropertyMask) {
  if ((PropertyMask & DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED) != 0) {
    return AssertAction::Breakpoint;
  }
  if ((PropertyMask & DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED) != 0) {
    return AssertAction::DeadLoop;
  }
  return AssertAction::Return;
}

VOID DebugAssert(IN CONST CHAR8 *FileName, IN UINTN LineNumber, IN CONST CHAR8 *Description) {
  // The report is written whatever the print level and the print property
  // say: as built nothing else reaches the console, and a failed assertion
  // must never pass unseen. Whether assertions are checked at all is decided
  // by the caller (ASSERT_AT and ASSERT_EFI_ERROR_AT test property bit 0x01).
  AssertReport Report;
  Report.Append("ASSERT ");
  Report.Append(FileName);
  Report.Append("(");
  Report.AppendDecimal(static_cast<INT32>(LineNumber));
  Report.Append("): ");
  Report.Append(Description);
  Report.Append("\n");
  Report.Write();

  switch (SelectAssertAction(gPlatformSettings.DebugPropertyMask)) {
    case AssertAction::Breakpoint:
      CpuBreakpoint();
      break;
    case AssertAction::DeadLoop:
      CpuDeadLoop();
      break;
    case AssertAction::Return:
      break;
  }
}
