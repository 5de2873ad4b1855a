// The HOB list walk.
#include "Platform/Platform.h"

VOID *GetHobList(VOID) {
  return mHobList;
}

namespace {

// The end of the list the walk is in: the hand-off HOB that starts a list
// records where the list ends (the end HOB's address), and the walk trusts
// no HOB past it, so a list whose end HOB is missing or whose lengths run on
// is still walked within its bounds. The hand-off HOB is the one at the
// start of the list this image was given when HobStart lies in that list,
// else the one at HobStart. NULL: no bound is known (no hand-off HOB).
CONST UINT8 *HobListEnd(IN CONST UINT8 *HobStart) {
  CONST UINT8 *Heads[] = {static_cast<CONST UINT8 *>(mHobList), HobStart};
  for (CONST UINT8 *Head : Heads) {
    if (Head == NULL) {
      continue;
    }
    CONST EFI_HOB_HANDOFF_INFO_TABLE *Handoff = reinterpret_cast<CONST EFI_HOB_HANDOFF_INFO_TABLE *>(Head);
    if (Handoff->Header.HobType != EFI_HOB_TYPE_HANDOFF ||
        Handoff->Header.HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
      continue;
    }
    UINTN End = static_cast<UINTN>(Handoff->EfiEndOfHobList);
    UINTN Start = reinterpret_cast<UINTN>(Head);
    UINTN At = reinterpret_cast<UINTN>(HobStart);
    if (End > Start && At >= Start && At <= End) {
      return reinterpret_cast<CONST UINT8 *>(End);
    }
  }
  return NULL;
}

}  // namespace

VOID *GetNextGuidHob(IN CONST EFI_GUID *Guid, IN CONST VOID *HobStart) {
  if (Guid == NULL || HobStart == NULL) {
    return NULL;
  }
  const UINT8 *Hob = static_cast<const UINT8 *>(HobStart);
  // Without a hand-off HOB the list carries no length of its own, and the
  // walk trusts the producer for its end HOB.
  CONST UINT8 *End = HobListEnd(Hob);
  for (;;) {
    UINTN Room = End == NULL ? ~static_cast<UINTN>(0) : static_cast<UINTN>(End - Hob);
    if (End != NULL && (Hob >= End || Room < sizeof(EFI_HOB_GENERIC_HEADER))) {
      return NULL;
    }
    const EFI_HOB_GENERIC_HEADER *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return NULL;
    }
    // A length shorter than the header would stand still or walk into the
    // header itself, for ever; one beyond the list's end is not a HOB of it.
    if (Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) || Header->HobLength > Room) {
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
