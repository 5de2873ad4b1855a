// The platform globals and their set-up at image start.
#include "Platform/Platform.h"

#define PLATFORM_INIT_UNIT "Platform/Common/PlatformInit"

EFI_HANDLE gImageHandle = NULL;
EFI_SYSTEM_TABLE *gST = NULL;
EFI_BOOT_SERVICES *gBS = NULL;
EFI_RUNTIME_SERVICES *gRT = NULL;
VOID *mHobList = NULL;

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
  ASSERT_EFI_ERROR_AT(PLATFORM_INIT_UNIT, __LINE__, Status);

  gImageHandle = ImageHandle;

  gST = SystemTable;
  Status = (gST == NULL) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  ASSERT_EFI_ERROR_AT(PLATFORM_INIT_UNIT, __LINE__, Status);

  gBS = (gST == NULL) ? NULL : gST->BootServices;
  Status = (gBS == NULL) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  ASSERT_EFI_ERROR_AT(PLATFORM_INIT_UNIT, __LINE__, Status);

  gRT = (gST == NULL) ? NULL : gST->RuntimeServices;
  Status = (gRT == NULL) ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  ASSERT_EFI_ERROR_AT(PLATFORM_INIT_UNIT, __LINE__, Status);

  VOID *HobList = NULL;
  Status = EfiGetSystemConfigurationTable(&gEfiHobListGuid, &HobList);
  ASSERT_EFI_ERROR_AT(PLATFORM_INIT_UNIT, __LINE__, Status);
  mHobList = EFI_ERROR(Status) ? NULL : HobList;
}

EFI_STATUS EfiGetSystemConfigurationTable(IN EFI_GUID *TableGuid, OUT VOID **Table) {
  if (TableGuid == NULL || Table == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = NULL;
  if (gST == NULL || gST->ConfigurationTable == NULL) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(TableGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
