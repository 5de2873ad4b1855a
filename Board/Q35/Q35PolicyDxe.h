// The platform policy of the QEMU q35 board, as a boot-service driver image:
// it installs PlatformPolicyProtocol, whose SMBus part reserves the eight
// EEPROM addresses 0x50-0x57 that the machine model puts on its SMBus.
#pragma once

#include "Uefi.h"

// The image entry. It uses the system table it is given and nothing else, so
// the same entry runs under real firmware and on the simulated board.
extern "C" EFI_STATUS EFIAPI Q35PolicyDxeEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
