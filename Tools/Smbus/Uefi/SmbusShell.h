// smbus.efi: the smbus tool as a UEFI Shell application. It finds
// EFI_SMBUS_HC_PROTOCOL with LocateProtocol, takes its command line from the
// shell parameters protocol on its image handle (else from the loaded
// image's load options) and writes through the system table's console
// output protocol. The host build links it too, so that tests start it on
// the simulated firmware exactly as the shell would.
#pragma once

#include "Uefi.h"

// Returns 0 when the command's protocol calls returned EFI_SUCCESS, 1 when
// one returned another status, 2 on a usage error: the shell's own status
// codes SHELL_SUCCESS, SHELL_LOAD_ERROR and SHELL_INVALID_PARAMETER, which the
// shell keeps in %lasterror%.
extern "C" EFI_STATUS EFIAPI SmbusShellEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
