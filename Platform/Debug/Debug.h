// Debug print and assertions, filtered by the build settings and written
// through the console interface (ConsoleInterface.h), which the debug console
// implements; the console itself never prints or asserts.
#pragma once

#include "Platform/Base/Base.h"

constexpr UINTN DEBUG_INFO = 0x00000040;
constexpr UINTN DEBUG_ERROR = 0x80000000;

constexpr UINT8 DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED = 0x01;
constexpr UINT8 DEBUG_PROPERTY_DEBUG_PRINT_ENABLED = 0x02;
constexpr UINT8 DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED = 0x10;
constexpr UINT8 DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED = 0x20;

// Longest formatted message, terminating zero included; longer text is cut.
constexpr UINTN MAX_DEBUG_MESSAGE_LENGTH = 256;

BOOLEAN DebugPrintEnabled(VOID);
BOOLEAN DebugAssertEnabled(VOID);
BOOLEAN DebugPrintLevelEnabled(IN UINTN ErrorLevel);
VOID DebugPrint(IN UINTN ErrorLevel, IN CONST CHAR8 *Format, ...);

// What a failed assertion does after its report, chosen by the property mask.
enum class AssertAction : UINT8 { Return, Breakpoint, DeadLoop };
AssertAction SelectAssertAction(IN UINT8 PropertyMask);

// Writes "ASSERT %a(%d): %a\n" and then acts as the property mask says.
VOID DebugAssert(IN CONST CHAR8 *FileName, IN UINTN LineNumber, IN CONST CHAR8 *Description);

// The level is checked where the line is, so that an image built at a level
// that leaves the line out (the UEFI build's settings are constants) carries
// neither the call nor its text.
#define DEBUG(Expression) DebugPrintMacro Expression
#define DebugPrintMacro(Level, ...)                               \
  do {                                                            \
    if (DebugPrintEnabled() && DebugPrintLevelEnabled((Level))) { \
      DebugPrint((Level), __VA_ARGS__);                           \
    }                                                             \
  } while (FALSE)

// Assertions name the source unit and line explicitly, so that reports are the
// same in both builds and do not depend on the path the compiler saw.
#define ASSERT_AT(Unit, Line, Condition, Text)  \
  do {                                          \
    if (DebugAssertEnabled() && !(Condition)) { \
      DebugAssert((Unit), (Line), (Text));      \
    }                                           \
  } while (FALSE)

#define ASSERT_EFI_ERROR_AT(Unit, Line, StatusValue)                                            \
  do {                                                                                          \
    if (DebugAssertEnabled() && EFI_ERROR(StatusValue)) {                                       \
      DebugPrint(DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", (EFI_STATUS)(StatusValue)); \
      DebugAssert((Unit), (Line), "!EFI_ERROR (Status)");                                       \
    }                                                                                           \
  } while (FALSE)
