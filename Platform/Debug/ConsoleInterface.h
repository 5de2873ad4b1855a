// The console interface that debug print and assertion reports write through.
// The platform declares it and the debug console implements it, as the host
// build's hardware access is declared here and implemented by the simulated
// machine: debug print knows no console, and the console, which stands on
// the platform's hardware access, never prints or asserts itself (it would
// write into itself). Image start brings the console up before anything is
// written.
#pragma once

#include "Platform/Base/Base.h"

// Sends NumberOfBytes bytes of Buffer; returns how many were sent (0 when the
// console could not take them). Never prints or asserts.
UINTN DebugConsoleWrite(IN CONST UINT8 *Buffer, IN UINTN NumberOfBytes);
