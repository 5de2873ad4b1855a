// The q35 board's platform policy. Only the SMBus part is filled: the SMBus
// driver reads nothing else of the record.
#include "Board/Q35/Q35PolicyDxe.h"

#include "Protocol/PlatformPolicy.h"

namespace {

// The EEPROMs at 0x50-0x57 in the 8-bit address form the policy speaks.
constexpr UINT8 kQ35ReservedAddresses[] = {0xA0, 0xA2, 0xA4, 0xA6, 0xA8, 0xAA, 0xAC, 0xAE};
constexpr UINT8 kQ35ReservedCount = sizeof(kQ35ReservedAddresses);

// The image stays loaded after its entry returns, so the records live in its
// data section for the rest of the boot. They are constant-initialised (the
// pointers are relocated by the loader) and nobody writes them, so a host test
// that loads the image again finds them as built.
SMBUS_POLICY_CONFIG mSmbusPolicyConfig = {kQ35ReservedCount, {}, kQ35ReservedAddresses};
PLATFORM_POLICY_PROTOCOL mPlatformPolicy = {{}, &mSmbusPolicyConfig};

}  // namespace

extern "C" EFI_STATUS EFIAPI Q35PolicyDxeEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  if (SystemTable == NULL || SystemTable->BootServices == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Handle = NULL;
  return SystemTable->BootServices->InstallMultipleProtocolInterfaces(&Handle, &gPlatformPolicyProtocolGuid,
                                                                      &mPlatformPolicy, (VOID *)NULL);
}
