// Pool memory from the boot services, always of the boot-services data type.
#include "Platform/Debug/Debug.h"
#include "Platform/Platform.h"

namespace {

constexpr const CHAR8 *kSourceUnit = "Platform/Common/Pool";

}  // namespace

VOID *AllocatePool(IN UINTN AllocationSize) {
  // gBS is NULL until PlatformInitialize sets it, so an earlier call fails just as a refused
  // allocation does.
  if (gBS == NULL) {
    return NULL;
  }
  VOID *Buffer = NULL;
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, AllocationSize, &Buffer);
  if (EFI_ERROR(Status)) {
    return NULL;
  }
  return Buffer;
}

VOID *AllocateZeroPool(IN UINTN AllocationSize) {
  VOID *Buffer = AllocatePool(AllocationSize);
  if (Buffer != NULL) {
    ZeroMem(Buffer, AllocationSize);
  }
  return Buffer;
}

VOID FreePool(IN VOID *Buffer) {
  // Without boot services nothing is freed; EFI_NOT_READY takes the place of the firmware's
  // status, so the assertion below, when enabled, reports this case too.
  EFI_STATUS Status = (gBS == NULL) ? EFI_NOT_READY : gBS->FreePool(Buffer);
  ASSERT_EFI_ERROR_AT(kSourceUnit, __LINE__, Status);
}
