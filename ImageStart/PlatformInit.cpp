// The platform set-up at image start. It brings up the debug console before
// anything else, so it sits above the console and above debug print, whose
// assertions report the steps that fail: the one unit that knows both.
#include "DebugConsole/SerialConsole.h"
#include "ImageStart/PlatformImage.h"
#include "Platform/Debug/Debug.h"
#include "Platform/Platform.h"

namespace {

constexpr const CHAR8 *kSourceUnit = "ImageStart/PlatformInit";

}  // namespace

VOID PlatformInitialize(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  // A host test loads the image again on a fresh platform: nothing from an
  // earlier load may survive into this one.
  gImageHandle = NULL;
  gST = NULL;
  gBS = NULL;
  gRT = NULL;
  mHobList = NULL;

  // The console first, so that the reports of the later steps can be read.
  EFI_STATUS Status = InitializeSerialConsole();
  ASSERT_EFI_ERROR_AT(kSourceUnit, __LINE__, Status);

  gImageHandle = ImageHandle;

  gST = SystemTable;
  Status = (gST == NULL) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  ASSERT_EFI_ERROR_AT(kSourceUnit, __LINE__, Status);

  gBS = (gST == NULL) ? NULL : gST->BootServices;
  Status = (gBS == NULL) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  ASSERT_EFI_ERROR_AT(kSourceUnit, __LINE__, Status);

  gRT = (gST == NULL) ? NULL : gST->RuntimeServices;
  Status = (gRT == NULL) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  ASSERT_EFI_ERROR_AT(kSourceUnit, __LINE__, Status);

  VOID *HobList = NULL;
  Status = EfiGetSystemConfigurationTable(&gEfiHobListGuid, &HobList);
  ASSERT_EFI_ERROR_AT(kSourceUnit, __LINE__, Status);
  mHobList = EFI_ERROR(Status) ? NULL : HobList;
}
