// The SMBus host controller protocol of the PI standard.
#pragma once

#include "Pi/PiSmbus.h"

typedef struct _EFI_SMBUS_HC_PROTOCOL EFI_SMBUS_HC_PROTOCOL;

// Length is read and written. For a block read the caller passes the size of Buffer and gets back
// the number of bytes the device sent. SlaveAddress is the 7-bit form, passed by value; the
// direction comes from Operation and not from an address bit.
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_HC_EXECUTE_OPERATION)(IN CONST EFI_SMBUS_HC_PROTOCOL *This,
                                                           IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                                           IN EFI_SMBUS_DEVICE_COMMAND Command,
                                                           IN EFI_SMBUS_OPERATION Operation, IN BOOLEAN PecCheck,
                                                           IN OUT UINTN *Length, IN OUT VOID *Buffer);

// With ArpAll TRUE the whole bus is enumerated and the two optional pointers are not used. With
// FALSE both are needed: SmbusUdid picks the device and SlaveAddress carries its address.
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_HC_PROTOCOL_ARP_DEVICE)(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN BOOLEAN ArpAll,
                                                             IN EFI_SMBUS_UDID *SmbusUdid OPTIONAL,
                                                             IN OUT EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress OPTIONAL);

// Length counts bytes, not entries: 48 means two map entries of 24 bytes.
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_HC_PROTOCOL_GET_ARP_MAP)(IN CONST EFI_SMBUS_HC_PROTOCOL *This,
                                                              IN OUT UINTN *Length,
                                                              IN OUT EFI_SMBUS_DEVICE_MAP **SmbusDeviceMap);

// Registers a callback for a device's notification; it is called when both the sender's address
// and the data word match those given here.
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_HC_PROTOCOL_NOTIFY)(IN CONST EFI_SMBUS_HC_PROTOCOL *This,
                                                         IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, IN UINTN Data,
                                                         IN EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction);

struct _EFI_SMBUS_HC_PROTOCOL {
  EFI_SMBUS_HC_EXECUTE_OPERATION Execute;
  EFI_SMBUS_HC_PROTOCOL_ARP_DEVICE ArpDevice;
  EFI_SMBUS_HC_PROTOCOL_GET_ARP_MAP GetArpMap;
  EFI_SMBUS_HC_PROTOCOL_NOTIFY Notify;
};
static_assert(sizeof(EFI_SMBUS_HC_PROTOCOL) == 32);
static_assert(offsetof(EFI_SMBUS_HC_PROTOCOL, ArpDevice) == 8);
static_assert(offsetof(EFI_SMBUS_HC_PROTOCOL, GetArpMap) == 16);
static_assert(offsetof(EFI_SMBUS_HC_PROTOCOL, Notify) == 24);

inline EFI_GUID gEfiSmbusHcProtocolGuid = {
    0xE49D33ED, 0x513D, 0x4634, {0xB6, 0x98, 0x6F, 0x55, 0xAA, 0x75, 0x1C, 0x1B}};
