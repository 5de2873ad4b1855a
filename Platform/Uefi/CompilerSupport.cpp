// The memory routines the compiler may call on its own in a freestanding
// image (structure copies, zero-initialised locals). The accesses go through
// volatile pointers so that the compiler cannot turn these loops back into
// calls to themselves.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void *memset(void *Destination, int Value, size_t Length) {
  volatile uint8_t *To = static_cast<volatile uint8_t *>(Destination);
  for (size_t Index = 0; Index < Length; Index++) {
    To[Index] = static_cast<uint8_t>(Value);
  }
  return Destination;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  volatile uint8_t *To = static_cast<volatile uint8_t *>(Destination);
  const volatile uint8_t *From = static_cast<const volatile uint8_t *>(Source);
  if (To < From) {
    for (size_t Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  } else if (To > From) {
    for (size_t Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
  }
  return Destination;
}

void *memcpy(void *Destination, const void *Source, size_t Length) {
  return memmove(Destination, Source, Length);
}

int memcmp(const void *Left, const void *Right, size_t Length) {
  const volatile uint8_t *L = static_cast<const volatile uint8_t *>(Left);
  const volatile uint8_t *R = static_cast<const volatile uint8_t *>(Right);
  for (size_t Index = 0; Index < Length; Index++) {
    if (L[Index] != R[Index]) {
      return L[Index] < R[Index] ? -1 : 1;
    }
  }
  return 0;
}

}  // extern "C"
