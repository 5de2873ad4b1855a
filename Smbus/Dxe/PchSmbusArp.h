// Address resolution: the three ARP commands with the 17-byte UDID block, and
// the device map that full and directed ARP fill. Declared here so that tests
// can drive each routine on its own.
#pragma once

#include "Smbus/Dxe/PchSmbusEntry.h"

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
