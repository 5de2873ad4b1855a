// The ArpDevice and Notify operations of EFI_SMBUS_HC_PROTOCOL over the
// context (PchSmbusContext.h): address resolution, with the three ARP commands
// and the 17-byte UDID block and the device map that full and directed ARP
// fill, and host notify, with its registrations and the one-second poll. The
// routines below the operations are declared here so that tests can drive
// each on its own.
#pragma once

#include "Smbus/Dxe/PchSmbusContext.h"

// Every ARP command goes to the SMBus device default address, with PEC.
constexpr UINT8 SMBUS_ARP_DEFAULT_ADDRESS = 0x61;
constexpr UINT8 SMBUS_ARP_PREPARE_TO_ARP = 0x01;
constexpr UINT8 SMBUS_ARP_GET_UDID_GENERAL = 0x03;
constexpr UINT8 SMBUS_ARP_ASSIGN_ADDRESS = 0x04;
// The 16-byte UDID followed by one address byte.
constexpr UINTN SMBUS_ARP_UDID_BLOCK_LENGTH = 17;

// Assignable addresses run from 0x03 up to, not including, 0x7F; 0x7F read
// back from a device means it has no usable address.
constexpr UINT8 SMBUS_ARP_FIRST_ADDRESS = 0x03;
constexpr UINT8 SMBUS_ARP_NO_ADDRESS = 0x7F;

// A device that keeps answering Get UDID but never takes its address would
// keep full ARP going for ever. After this many passes in a row whose Assign
// Address fails with EFI_DEVICE_ERROR, full ARP gives up with
// EFI_DEVICE_ERROR; every successful assignment starts the count again, so a
// device that fails now and then still gets its address.
constexpr UINTN SMBUS_ARP_ASSIGN_FAILURES_MAX = 3;

// Addresses kept off the free list whatever the platform says, in 8-bit form.
constexpr UINTN SMBUS_RESERVED_ADDRESS_COUNT = 38;
extern CONST UINT8 ReservedAddressTable[SMBUS_RESERVED_ADDRESS_COUNT];

// The ARP commands. Each is one transaction; none reads or changes Context.
EFI_STATUS SmbusPrepareToArp(IN CONST SmbusContext *Context);
// On success fills all eight UDID fields and the 7-bit address of Entry (the
// bits above the address stay); on any error Entry is untouched.
EFI_STATUS SmbusGetUdidGeneral(IN CONST SmbusContext *Context, OUT EFI_SMBUS_DEVICE_MAP *Entry);
EFI_STATUS SmbusAssignAddress(IN CONST SmbusContext *Context, IN CONST EFI_SMBUS_DEVICE_MAP *Entry);

// Enumerates every ARP device and records each in the map.
EFI_STATUS SmbusFullArp(IN OUT SmbusContext *Context);
// Gives the device named by SmbusUdid a free address and records it; the new
// address lands in the 7-bit field of SlaveAddress.
EFI_STATUS SmbusDirectedArp(IN OUT SmbusContext *Context, IN CONST EFI_SMBUS_UDID *SmbusUdid,
                            IN OUT EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress);

// The lowest free address from 0x03 upwards, in Entry's 7-bit address field
// (0x7F and EFI_OUT_OF_RESOURCES when none is free).
EFI_STATUS FindFreeSlaveAddress(IN CONST SmbusContext *Context, IN OUT EFI_SMBUS_DEVICE_MAP *Entry);
// Whether the low 7 bits of Address are neither committed in the map, nor in
// the platform's reserved list, nor in ReservedAddressTable.
BOOLEAN SlaveAddressIsFree(IN CONST SmbusContext *Context, IN UINTN Address);

// ---------------------------------------------------------------------------
// The operations.

EFI_STATUS EFIAPI SmbusArpDevice(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN BOOLEAN ArpAll,
                                 IN EFI_SMBUS_UDID *SmbusUdid OPTIONAL,
                                 IN OUT EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress OPTIONAL);

EFI_STATUS EFIAPI SmbusNotify(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                              IN UINTN Data, IN EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction);

// ---------------------------------------------------------------------------
// Host notify's poll.

// Creates the poll's periodic timer event into NotifyEvent and arms it; the
// first failing firmware status, with NotifyEvent NULL again, else EFI_SUCCESS.
EFI_STATUS StartNotifyPolling(VOID);

// The poll: the timer event's notification routine, once a second at
// TPL_CALLBACK. Uses neither argument.
VOID EFIAPI PollSmbusNotify(IN EFI_EVENT Event, IN VOID *Context);
