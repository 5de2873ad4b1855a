// SMBus types of the PI standard.
#pragma once

#include "Uefi/UefiBaseType.h"

// A slave address: the low 7 bits are the address, the bits above belong to
// the caller and are kept by every write of the address field.
typedef struct {
  // The field holds a 7-bit address. Assigning a wider value drops the upper bits: the 8-bit form
  // 0xA0 stored here would leave 0x20, so it has to be shifted right by one first to give 0x50.
  UINTN SmbusDeviceAddress : 7;
  UINTN Reserved : 57;
} EFI_SMBUS_DEVICE_ADDRESS;
static_assert(sizeof(EFI_SMBUS_DEVICE_ADDRESS) == 8);

typedef UINTN EFI_SMBUS_DEVICE_COMMAND;

// The values count up from 0 and are part of the firmware interface, so a new entry in the middle
// would renumber those behind it.
typedef enum : UINT32 {
  EfiSmbusQuickRead,
  EfiSmbusQuickWrite,
  EfiSmbusReceiveByte,
  EfiSmbusSendByte,
  EfiSmbusReadByte,
  EfiSmbusWriteByte,
  EfiSmbusReadWord,
  EfiSmbusWriteWord,
  EfiSmbusReadBlock,
  EfiSmbusWriteBlock,
  EfiSmbusProcessCall,
  EfiSmbusBWBRProcessCall
} EFI_SMBUS_OPERATION;
static_assert(sizeof(EFI_SMBUS_OPERATION) == 4);

// The members stand in the reverse of the bus order: the wire carries DeviceCapabilities first and
// VendorSpecificId last.
typedef struct {
  UINT32 VendorSpecificId;
  UINT16 SubsystemDeviceId;
  UINT16 SubsystemVendorId;
  UINT16 Interface;
  UINT16 DeviceId;
  UINT16 VendorId;
  UINT8 VendorRevision;
  UINT8 DeviceCapabilities;
} EFI_SMBUS_UDID;
static_assert(sizeof(EFI_SMBUS_UDID) == 16);
static_assert(offsetof(EFI_SMBUS_UDID, SubsystemDeviceId) == 4);
static_assert(offsetof(EFI_SMBUS_UDID, SubsystemVendorId) == 6);
static_assert(offsetof(EFI_SMBUS_UDID, Interface) == 8);
static_assert(offsetof(EFI_SMBUS_UDID, DeviceId) == 10);
static_assert(offsetof(EFI_SMBUS_UDID, VendorId) == 12);
static_assert(offsetof(EFI_SMBUS_UDID, VendorRevision) == 14);
static_assert(offsetof(EFI_SMBUS_UDID, DeviceCapabilities) == 15);

// One array element with no padding at its end, so a byte length divides evenly into entries: 72
// bytes are 3 devices.
typedef struct {
  EFI_SMBUS_DEVICE_ADDRESS SmbusDeviceAddress;
  EFI_SMBUS_UDID SmbusDeviceUdid;
} EFI_SMBUS_DEVICE_MAP;
static_assert(sizeof(EFI_SMBUS_DEVICE_MAP) == 24);
static_assert(offsetof(EFI_SMBUS_DEVICE_MAP, SmbusDeviceUdid) == 8);

typedef EFI_STATUS(EFIAPI *EFI_SMBUS_NOTIFY_FUNCTION)(IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, IN UINTN Data);
