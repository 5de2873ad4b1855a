// The platform policy protocol as this driver reads it: the platform defines
// the record; the driver reads one pointer, at byte offset 48, leading to the
// SMBus part of the policy.
#pragma once

#include "Uefi/UefiBaseType.h"

typedef struct {
  UINT8 ReservedCount;  // number of entries in ReservedAddresses
  UINT8 Pad[7];
  CONST UINT8 *ReservedAddresses;  // 8-bit address form, owned by the platform
} SMBUS_POLICY_CONFIG;
static_assert(offsetof(SMBUS_POLICY_CONFIG, ReservedCount) == 0);
static_assert(offsetof(SMBUS_POLICY_CONFIG, ReservedAddresses) == 8);

typedef struct {
  UINT64 PlatformFields[6];  // the platform's own; not read by this driver
  SMBUS_POLICY_CONFIG *SmbusConfig;
} PLATFORM_POLICY_PROTOCOL;
static_assert(offsetof(PLATFORM_POLICY_PROTOCOL, SmbusConfig) == 48);

inline EFI_GUID gPlatformPolicyProtocolGuid = {
    0x4B0165A9, 0x61D6, 0x4E23, {0xA0, 0xB5, 0x3E, 0xC7, 0x9C, 0x2E, 0x30, 0xD5}};
