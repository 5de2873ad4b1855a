// Notify callbacks that outlive smbus.efi.
//
// The driver keeps every function registered through Notify for the rest of
// the boot and calls it whenever a host-notify message from that address
// with that word arrives, while the shell unloads and frees the application
// as soon as it returns. So smbus.efi never registers a function of its own
// image: it registers a stub in pool memory that is never freed. A stub holds
// one 8-byte slot; while the slot holds the application's callback, the stub
// passes the call on to it, and once the slot is clear it returns EFI_SUCCESS
// and touches nothing. The application clears every slot it armed before it
// returns to the shell, so a watch from the shell leaves one disarmed stub of
// a few dozen bytes per registration for the rest of the boot. A call that
// finds the slot armed runs to its end in a live image: the driver's poll
// interrupts the application (it runs at TPL_CALLBACK, the application at
// TPL_APPLICATION), which goes on, and reaches its exit, only afterwards.
#pragma once

#include "Uefi.h"

// The stub's code (x86-64, position-independent; the EFIAPI arguments in
// RCX and RDX are left as they are):
//   00: 48 8B 05 11 00 00 00   mov  rax, [rip + 0x11]   ; the slot, at 0x18
//   07: 48 85 C0               test rax, rax
//   0A: 74 02                  jz   0x0E
//   0C: FF E0                  jmp  rax                 ; tail call: the callback
//                                                       ; returns to the driver
//   0E: 31 C0                  xor  eax, eax            ; EFI_SUCCESS
//   10: C3                     ret
//   11: CC x 7                 int3 (padding up to the slot)
//   18: the slot, 8 bytes, 8-aligned (pool blocks are), so that one store
//       arms or clears it and a poll that interrupts the store sees either
//       value.
constexpr UINTN kSmbusNotifyStubSlotOffset = 0x18;
extern CONST UINT8 gSmbusNotifyStubCode[kSmbusNotifyStubSlotOffset];

// Puts a new stub in EfiBootServicesCode pool (executable memory that the
// application's exit does not free), arms it with Callback and returns the
// function to register through Notify; NULL when the pool is exhausted.
// The application must call SmbusNotifyStubDisarmAll before it returns.
EFI_SMBUS_NOTIFY_FUNCTION SmbusNotifyStubArm(IN EFI_BOOT_SERVICES *BootServices, IN EFI_SMBUS_NOTIFY_FUNCTION Callback);

// Clears the slot of every stub armed since the application started (or
// since the last call); from then on they return EFI_SUCCESS without calling
// anything, and this image forgets them.
VOID SmbusNotifyStubDisarmAll(VOID);

#if defined(PCH_SMBUS_HOST_BUILD)
// The host cannot execute pool bytes: there the function registered is a
// stand-in that reads the stub's slot and does what its code would. These
// count what the stand-ins did, for tests.
struct SmbusNotifyStubHostCounts {
  UINTN Calls;      // the driver called a registered stand-in
  UINTN Forwarded;  // its slot was armed, so the application's callback ran
};
SmbusNotifyStubHostCounts SmbusNotifyStubHostCounters(VOID);
#endif
