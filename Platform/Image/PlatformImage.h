// What an image uses at its start and through its life, above debug print
// because both report their failures by assertions: the platform set-up at
// image start, and pool memory.
#pragma once

#include "Platform/Base/Base.h"
#include "Uefi.h"

// Platform set-up at image start, in this order: the debug console, the system
// table and its service tables, the HOB list from the configuration table. A
// failing step is reported by a status assertion and does not stop the start.
VOID PlatformInitialize(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// Pool (boot-services data). NULL on failure.
VOID *AllocatePool(IN UINTN AllocationSize);
VOID *AllocateZeroPool(IN UINTN AllocationSize);
// Frees pool; an error status from the firmware is asserted.
VOID FreePool(IN VOID *Buffer);
