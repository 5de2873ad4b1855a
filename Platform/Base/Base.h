// The base: pure, freestanding routines with no firmware and no hardware
// behind them. Every layer may use it, and so may a UEFI application that
// links no part of the driver (the smbus tool's core).
#pragma once

#include <stdarg.h>

#include "Uefi/UefiBaseType.h"

// ---------------------------------------------------------------------------
// Memory and strings.
VOID *CopyMem(OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length);
VOID *SetMem(OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value);
VOID *ZeroMem(OUT VOID *Buffer, IN UINTN Length);
INTN CompareMem(IN CONST VOID *Left, IN CONST VOID *Right, IN UINTN Length);
BOOLEAN CompareGuid(IN CONST EFI_GUID *Left, IN CONST EFI_GUID *Right);
UINTN AsciiStrLen(IN CONST CHAR8 *String);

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
// Print formatting.

// Formats into Buffer (BufferSize bytes, always zero-terminated when
// BufferSize > 0) and returns the number of characters stored, without the
// zero. Conversions: %x %X (hexadecimal, upper-case, no leading zeros unless a
// width with 0 flag is given), %d %u, %a (ASCII string), %r (status name),
// %c, %p, %%; flags '0' '-', a width, and 'l' for 64-bit integer arguments.
// Without 'l', %x %d %u take 32-bit arguments; %r takes an EFI_STATUS.
UINTN AsciiVSPrint(OUT CHAR8 *Buffer, IN UINTN BufferSize, IN CONST CHAR8 *Format, IN va_list Marker);
UINTN AsciiSPrint(OUT CHAR8 *Buffer, IN UINTN BufferSize, IN CONST CHAR8 *Format, ...);

// ---------------------------------------------------------------------------
// Status names, from the one table of status codes (StatusNameTable.h).

// The name %r prints for Status, such as "Out of Resources"; "Unknown Status"
// for a value without one.
CONST CHAR8 *StatusName(IN EFI_STATUS Status);

// The status code's own name, such as "EFI_OUT_OF_RESOURCES"; NULL for a
// value without one.
CONST CHAR8 *StatusCodeName(IN EFI_STATUS Status);
