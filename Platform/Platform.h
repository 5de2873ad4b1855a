// The platform operations: firmware services, hardware access, debug print
// and assertions. Driver code reaches the firmware and the hardware only
// through what is declared here (and through gBS for boot services).
#pragma once

#include <stdarg.h>

#include "Platform/PlatformSettings.h"
#include "Uefi.h"

// ---------------------------------------------------------------------------
// Globals set up by the image entry.
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
extern VOID *mHobList;

// Platform set-up at image start, in this order: the debug console, the system
// table and its service tables, the HOB list from the configuration table. A
// failing step is reported by a status assertion and does not stop the start.
VOID PlatformInitialize(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// ---------------------------------------------------------------------------
// Pool (boot-services data). NULL on failure.
VOID *AllocatePool(IN UINTN AllocationSize);
VOID *AllocateZeroPool(IN UINTN AllocationSize);
// Frees pool; an error status from the firmware is asserted.
VOID FreePool(IN VOID *Buffer);

// Configuration table: the VendorTable of the first entry with TableGuid.
EFI_STATUS EfiGetSystemConfigurationTable(IN EFI_GUID *TableGuid, OUT VOID **Table);

// ---------------------------------------------------------------------------
// HOB list walk. The walk stops at the end-of-list HOB and also at a HOB whose
// length is below its 8-byte header, which could never lead anywhere.
VOID *GetHobList(VOID);
// First GUID-extension HOB named Guid at or after HobStart; NULL when none.
VOID *GetNextGuidHob(IN CONST EFI_GUID *Guid, IN CONST VOID *HobStart);
// First GUID-extension HOB named Guid in the HOB list; NULL when none.
VOID *GetFirstGuidHob(IN CONST EFI_GUID *Guid);

// ---------------------------------------------------------------------------
// Lists.
LIST_ENTRY *InitializeListHead(IN OUT LIST_ENTRY *ListHead);
// The entry's forward link is set before the entry becomes reachable from the
// list, so a walk that interrupts the insertion sees a whole list.
LIST_ENTRY *InsertTailList(IN OUT LIST_ENTRY *ListHead, IN OUT LIST_ENTRY *Entry);
LIST_ENTRY *GetFirstNode(IN CONST LIST_ENTRY *List);
LIST_ENTRY *GetNextNode(IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node);
BOOLEAN IsNull(IN CONST LIST_ENTRY *List, IN CONST LIST_ENTRY *Node);
BOOLEAN IsListEmpty(IN CONST LIST_ENTRY *ListHead);

// The record that holds Field at address Record, checked against a signature
// where the caller wants that.
#define BASE_CR(Record, TYPE, Field) ((TYPE *)((CHAR8 *)(Record)-offsetof(TYPE, Field)))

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

UINT8 PciExpressRead8(IN UINTN Address);
UINT8 PciExpressWrite8(IN UINTN Address, IN UINT8 Value);
UINT16 PciExpressRead16(IN UINTN Address);
UINT16 PciExpressWrite16(IN UINTN Address, IN UINT16 Value);
UINT32 PciExpressRead32(IN UINTN Address);
UINT32 PciExpressWrite32(IN UINTN Address, IN UINT32 Value);
UINT8 PciExpressOr8(IN UINTN Address, IN UINT8 OrData);
UINT16 PciExpressOr16(IN UINTN Address, IN UINT16 OrData);
UINT16 PciExpressAnd16(IN UINTN Address, IN UINT16 AndData);
UINT8 PciExpressAndThenOr8(IN UINTN Address, IN UINT8 AndData, IN UINT8 OrData);

// ---------------------------------------------------------------------------
// Memory.
VOID *CopyMem(OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length);
VOID *SetMem(OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value);
VOID *ZeroMem(OUT VOID *Buffer, IN UINTN Length);
INTN CompareMem(IN CONST VOID *Left, IN CONST VOID *Right, IN UINTN Length);
BOOLEAN CompareGuid(IN CONST EFI_GUID *Left, IN CONST EFI_GUID *Right);
UINTN AsciiStrLen(IN CONST CHAR8 *String);

// ---------------------------------------------------------------------------
// Debug print and assertions.
constexpr UINTN DEBUG_INFO = 0x00000040;
constexpr UINTN DEBUG_ERROR = 0x80000000;

constexpr UINT8 DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED = 0x01;
constexpr UINT8 DEBUG_PROPERTY_DEBUG_PRINT_ENABLED = 0x02;
constexpr UINT8 DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED = 0x10;
constexpr UINT8 DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED = 0x20;

// Longest formatted message, terminating zero included; longer text is cut.
constexpr UINTN MAX_DEBUG_MESSAGE_LENGTH = 256;

// Formats into Buffer (BufferSize bytes, always zero-terminated when
// BufferSize > 0) and returns the number of characters stored, without the
// zero. Conversions: %x %X (hexadecimal, upper-case, no leading zeros unless a
// width with 0 flag is given), %d %u, %a (ASCII string), %r (status name),
// %c, %p, %%; flags '0' '-', a width, and 'l' for 64-bit integer arguments.
// Without 'l', %x %d %u take 32-bit arguments; %r takes an EFI_STATUS.
UINTN AsciiVSPrint(OUT CHAR8 *Buffer, IN UINTN BufferSize, IN CONST CHAR8 *Format, IN va_list Marker);
UINTN AsciiSPrint(OUT CHAR8 *Buffer, IN UINTN BufferSize, IN CONST CHAR8 *Format, ...);

// The name %r prints for Status, such as "Out of Resources".
CONST CHAR8 *StatusName(IN EFI_STATUS Status);

BOOLEAN DebugPrintEnabled(VOID);
BOOLEAN DebugAssertEnabled(VOID);
BOOLEAN DebugPrintLevelEnabled(IN UINTN ErrorLevel);
VOID DebugPrint(IN UINTN ErrorLevel, IN CONST CHAR8 *Format, ...);

// What a failed assertion does after its report, chosen by the property mask.
enum class AssertAction : UINT8 { Return, Breakpoint, DeadLoop };
AssertAction SelectAssertAction(IN UINT8 PropertyMask);

// Writes "ASSERT %a(%d): %a\n" and then acts as the property mask says.
VOID DebugAssert(IN CONST CHAR8 *FileName, IN UINTN LineNumber, IN CONST CHAR8 *Description);

// Backend operations behind the assertion actions: a breakpoint instruction
// and an endless loop on hardware; an observable hook that returns on the host.
VOID CpuBreakpoint(VOID);
VOID CpuDeadLoop(VOID);

#define DEBUG(Expression) DebugPrintMacro Expression
#define DebugPrintMacro(Level, ...)     \
  do {                                  \
    if (DebugPrintEnabled()) {          \
      DebugPrint((Level), __VA_ARGS__); \
    }                                   \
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

// ---------------------------------------------------------------------------
// The debug console (DebugConsole/): debug text and assertion reports go here.
EFI_STATUS InitializeSerialConsole(VOID);
UINTN SerialConsoleWrite(IN CONST UINT8 *Buffer, IN UINTN NumberOfBytes);
