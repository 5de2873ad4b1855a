// Debug print and assertion reports, filtered by the build settings and sent
// through the console interface.
#include "Platform/Debug/Debug.h"

#include "Platform/Debug/ConsoleInterface.h"
#include "Platform/Platform.h"

namespace {

void WriteToConsole(const CHAR8 *Text, UINTN Length) {
  DebugConsoleWrite(reinterpret_cast<const UINT8 *>(Text), Length);
}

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
  CHAR8 Message[MAX_DEBUG_MESSAGE_LENGTH];
  UINTN Length = AsciiSPrint(Message, sizeof(Message), "ASSERT %a(%d): %a\n", FileName, static_cast<INT32>(LineNumber),
                             Description);
  WriteToConsole(Message, Length);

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
