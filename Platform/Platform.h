// The platform operations: firmware services and hardware access. Driver code
// reaches the firmware and the hardware only through what is declared here
// (and through gBS for boot services). Debug print and assertions beside them
// (Platform/Debug) write through the console interface that Platform/Debug
// declares; the console implements it on the hardware access declared here.
#pragma once

#include "Platform/Base/Base.h"
#include "Platform/PlatformSettings.h"
#include "Uefi.h"

// ---------------------------------------------------------------------------
// Globals, set at image start by PlatformInitialize (ImageStart).
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
extern VOID *mHobList;

// Configuration table: the VendorTable of the first entry with TableGuid.
EFI_STATUS EfiGetSystemConfigurationTable(IN EFI_GUID *TableGuid, OUT VOID **Table);

// ---------------------------------------------------------------------------
// Pool (boot-services data). NULL on failure.
VOID *AllocatePool(IN UINTN AllocationSize);
VOID *AllocateZeroPool(IN UINTN AllocationSize);
// Frees pool; an error status from the firmware is asserted.
VOID FreePool(IN VOID *Buffer);

// ---------------------------------------------------------------------------
// HOB list walk. The walk stops at the end-of-list HOB, at a HOB whose length
// is below its 8-byte header, which could never lead anywhere, and after a HOB
// whose length is not a multiple of 8, where no next HOB can start.
VOID *GetHobList(VOID);
// First GUID-extension HOB named Guid at or after HobStart; NULL when none.
VOID *GetNextGuidHob(IN CONST EFI_GUID *Guid, IN CONST VOID *HobStart);
// First GUID-extension HOB named Guid in the HOB list; NULL when none.
VOID *GetFirstGuidHob(IN CONST EFI_GUID *Guid);

// ---------------------------------------------------------------------------
// Port I/O: each access is made once, at its width (32-bit ports 4-aligned).
UINT8 IoRead8(IN UINTN Port);
UINT8 IoWrite8(IN UINTN Port, IN UINT8 Value);
UINT32 IoRead32(IN UINTN Port);
UINT32 IoWrite32(IN UINTN Port, IN UINT32 Value);

// Memory-mapped I/O: each access once, in program order, at its width.
UINT8 MmioRead8(IN UINTN Address);
UINT8 MmioWrite8(IN UINTN Address, IN UINT8 Value);
UINT16 MmioRead16(IN UINTN Address);
UINT16 MmioWrite16(IN UINTN Address, IN UINT16 Value);
UINT32 MmioRead32(IN UINTN Address);
UINT32 MmioWrite32(IN UINTN Address, IN UINT32 Value);
UINT8 MmioOr8(IN UINTN Address, IN UINT8 OrData);
UINT16 MmioOr16(IN UINTN Address, IN UINT16 OrData);
UINT16 MmioAnd16(IN UINTN Address, IN UINT16 AndData);
UINT8 MmioAndThenOr8(IN UINTN Address, IN UINT8 AndData, IN UINT8 OrData);

// ---------------------------------------------------------------------------
// PCI Express configuration space: register R of bus B, device D, function F
// lies at the configured base + B * 2^20 + D * 2^15 + F * 2^12 + R.
constexpr UINTN PciExpressOffset(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return ((Bus & 0xFF) << 20) | ((Device & 0x1F) << 15) | ((Function & 0x07) << 12) | (Register & 0xFFF);
}
// The memory address of a configuration register under the current base.
UINTN PciExpressAddress(UINTN Bus, UINTN Device, UINTN Function, UINTN Register);

// The configuration space is memory-mapped: a configuration access at an
// address from PciExpressAddress is the memory-mapped access of its width.
inline constexpr auto &PciExpressRead8 = MmioRead8;
inline constexpr auto &PciExpressWrite8 = MmioWrite8;
inline constexpr auto &PciExpressRead16 = MmioRead16;
inline constexpr auto &PciExpressWrite16 = MmioWrite16;
inline constexpr auto &PciExpressRead32 = MmioRead32;
inline constexpr auto &PciExpressWrite32 = MmioWrite32;
inline constexpr auto &PciExpressOr8 = MmioOr8;
inline constexpr auto &PciExpressOr16 = MmioOr16;
inline constexpr auto &PciExpressAnd16 = MmioAnd16;
inline constexpr auto &PciExpressAndThenOr8 = MmioAndThenOr8;

// ---------------------------------------------------------------------------
// CPU operations behind the assertion actions: a breakpoint instruction and an
// endless loop on hardware; an observable hook that returns on the host.
VOID CpuBreakpoint(VOID);
VOID CpuDeadLoop(VOID);
