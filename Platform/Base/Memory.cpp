// Byte-wise memory operations. The image has no C library; these are small
// and fast enough for the few hundred bytes the driver ever moves.
#include "Platform/Base/Base.h"

VOID *CopyMem(OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  if (Length == 0 || To == From) {
    return Destination;
  }
  // Copy away from the overlap: forwards when the destination lies below the
  // source, backwards otherwise.
  if (To < From) {
    for (UINTN Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  } else {
    for (UINTN Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
  }
  return Destination;
}

VOID *SetMem(OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value) {
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = Value;
  }
  return Buffer;
}

VOID *ZeroMem(OUT VOID *Buffer, IN UINTN Length) {
  return SetMem(Buffer, Length, 0);
}

INTN CompareMem(IN CONST VOID *Left, IN CONST VOID *Right, IN UINTN Length) {
  const UINT8 *L = static_cast<const UINT8 *>(Left);
  const UINT8 *R = static_cast<const UINT8 *>(Right);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (L[Index] != R[Index]) {
      return static_cast<INTN>(L[Index]) - static_cast<INTN>(R[Index]);
    }
  }
  return 0;
}

BOOLEAN CompareGuid(IN CONST EFI_GUID *Left, IN CONST EFI_GUID *Right) {
  if (Left == NULL || Right == NULL) {
    return FALSE;
  }
  return CompareMem(Left, Right, sizeof(EFI_GUID)) == 0 ? TRUE : FALSE;
}

UINTN AsciiStrLen(IN CONST CHAR8 *String) {
  if (String == NULL) {
    return 0;
  }
  UINTN Length = 0;
  while (String[Length] != '\0') {
    Length++;
  }
  return Length;
}
