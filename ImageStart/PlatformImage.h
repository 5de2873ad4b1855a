// Image start: the platform set-up that every image runs first. It is the one
// place that knows both the debug console and debug print: it brings the
// console up before anything can print, and reports its failing steps by
// assertions.
#pragma once

#include "Platform/Base/Base.h"
#include "Uefi.h"

// Platform set-up at image start, in this order: the debug console, the system
// table and its service tables, the HOB list from the configuration table. A
// failing step is reported by a status assertion and does not stop the start.
VOID PlatformInitialize(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
