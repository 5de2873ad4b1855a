// The debug console: debug text and assertion reports go here. It sits above
// the platform's hardware access and settings and below debug print, so it
// reports nothing itself: a failure is its return value.
#pragma once

#include "Platform/Base/Base.h"

EFI_STATUS InitializeSerialConsole(VOID);
UINTN SerialConsoleWrite(IN CONST UINT8 *Buffer, IN UINTN NumberOfBytes);
