// Driver start-up and the Execute and GetArpMap operations of
// EFI_SMBUS_HC_PROTOCOL, over the context (PchSmbusContext.h). ArpDevice and
// Notify are the ARP unit's (PchSmbusArp.h), which start-up installs.
#pragma once

#include "Smbus/Dxe/PchSmbusContext.h"

// Start-up: creates the context from the platform inputs and installs the
// protocol. Its only error result is EFI_OUT_OF_RESOURCES (or the status of a
// failed policy lookup).
EFI_STATUS InitializePchSmbus(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

EFI_STATUS EFIAPI SmbusExecute(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                               IN EFI_SMBUS_DEVICE_COMMAND Command, IN EFI_SMBUS_OPERATION Operation,
                               IN BOOLEAN PecCheck, IN OUT UINTN *Length, IN OUT VOID *Buffer);

EFI_STATUS EFIAPI SmbusGetArpMap(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN OUT UINTN *Length,
                                 IN OUT EFI_SMBUS_DEVICE_MAP **SmbusDeviceMap);

// The image entry.
extern "C" EFI_STATUS EFIAPI PchSmbusDxeEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
