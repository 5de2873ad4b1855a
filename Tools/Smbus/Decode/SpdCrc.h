// The CRC that protects serial presence detect contents (DDR4 and DDR5
// alike): CRC-16, polynomial x^16 + x^12 + x^5 + 1, initial value 0, most
// significant bit first. Pure: no I/O.
#pragma once

#include "Uefi/UefiBaseType.h"

UINT16 SpdCrc16(IN CONST UINT8 *Data, IN UINTN Length);
