// PCI Express configuration addresses under the configured base, and the
// compound memory-mapped operations (each one read, then one write, at its
// width) that configuration access shares with the rest of memory-mapped I/O.
#include "Platform/Platform.h"

UINTN PciExpressAddress(UINTN Bus, UINTN Device, UINTN Function, UINTN Register) {
  return static_cast<UINTN>(gPlatformSettings.PciExpressBase) + PciExpressOffset(Bus, Device, Function, Register);
}

UINT8 MmioOr8(IN UINTN Address, IN UINT8 OrData) {
  return MmioWrite8(Address, static_cast<UINT8>(MmioRead8(Address) | OrData));
}

UINT16 MmioOr16(IN UINTN Address, IN UINT16 OrData) {
  return MmioWrite16(Address, static_cast<UINT16>(MmioRead16(Address) | OrData));
}

UINT16 MmioAnd16(IN UINTN Address, IN UINT16 AndData) {
  return MmioWrite16(Address, static_cast<UINT16>(MmioRead16(Address) & AndData));
}

UINT8 MmioAndThenOr8(IN UINTN Address, IN UINT8 AndData, IN UINT8 OrData) {
  return MmioWrite8(Address, static_cast<UINT8>((MmioRead8(Address) & AndData) | OrData));
}
