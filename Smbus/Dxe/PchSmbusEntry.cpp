// (to be written)
#include "Platform/Platform.h"
extern "C" EFI_STATUS EFIAPI PchSmbusDxeEntryPoint(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return EFI_SUCCESS;
}
