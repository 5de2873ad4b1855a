// The HOB list walk.
#include "Platform/Platform.h"

VOID *GetHobList(VOID) {
  return mHobList;
}

VOID *GetNextGuidHob(IN CONST EFI_GUID *Guid, IN CONST VOID *HobStart) {
  if (Guid == NULL || HobStart == NULL) {
    return NULL;
  }
  // The list carries no length of its own, so a list without its end HOB
  // cannot be bounded here; the walk trusts the producer for that much.
  const UINT8 *Hob = static_cast<const UINT8 *>(HobStart);
  for (;;) {
    const EFI_HOB_GENERIC_HEADER *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return NULL;
    }
    // A length shorter than the header would stand still or walk into the
    // header itself, for ever.
    if (Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return NULL;
    }
    // Only a HOB long enough to hold a Name has one; a shorter GUID HOB is
    // stepped over rather than read beyond its end.
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Header->HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        CompareGuid(&reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob)->Name, Guid)) {
      return const_cast<UINT8 *>(Hob);
    }
    // HOBs are 8-byte aligned, so a length that is not a multiple of 8 is
    // malformed: the HOB itself is still whole, but the next one cannot start
    // where that length points.
    if ((Header->HobLength & 0x7) != 0) {
      return NULL;
    }
    Hob += Header->HobLength;
  }
}

VOID *GetFirstGuidHob(IN CONST EFI_GUID *Guid) {
  return GetNextGuidHob(Guid, GetHobList());
}
