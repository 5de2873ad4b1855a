// The ArpDevice and Notify operations of EFI_SMBUS_HC_PROTOCOL.
#include "Smbus/Dxe/PchSmbusEntry.h"

// Address resolution comes with its own work; until then the operation is
// present in the protocol and refuses every call.
EFI_STATUS
EFIAPI
SmbusArpDevice(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN BOOLEAN ArpAll, IN EFI_SMBUS_UDID *SmbusUdid OPTIONAL,
               IN OUT EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress OPTIONAL) {
  return EFI_UNSUPPORTED;
}

// Host notify comes with its own work; until then registrations are refused.
EFI_STATUS
EFIAPI
SmbusNotify(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, IN UINTN Data,
            IN EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction) {
  return EFI_UNSUPPORTED;
}
