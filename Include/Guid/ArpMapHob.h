// Name of the hand-off block in which the earlier boot phase passes on the
// SMBus device map: its data is a packed array of EFI_SMBUS_DEVICE_MAP.
#pragma once

#include "Uefi/UefiBaseType.h"

inline EFI_GUID gArpMapHobGuid = {0x707BE83E, 0x0BF6, 0x40A5, {0xBE, 0x64, 0x34, 0xC0, 0x3A, 0xA0, 0xB8, 0xE2}};
