// PCI Express configuration access through the memory-mapped window, and the
// compound memory-mapped operations (each one read, then one write, at its
// width).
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

UINT8 PciExpressRead8(IN UINTN Address) {
  return MmioRead8(Address);
}

UINT8 PciExpressWrite8(IN UINTN Address, IN UINT8 Value) {
  return MmioWrite8(Address, Value);
}

UINT16 PciExpressRead16(IN UINTN Address) {
  return MmioRead16(Address);
}

UINT16 PciExpressWrite16(IN UINTN Address, IN UINT16 Value) {
  return MmioWrite16(Address, Value);
}

UINT32 PciExpressRead32(IN UINTN Address) {
  return MmioRead32(Address);
}

UINT32 PciExpressWrite32(IN UINTN Address, IN UINT32 Value) {
  return MmioWrite32(Address, Value);
}

UINT8 PciExpressOr8(IN UINTN Address, IN UINT8 OrData) {
  return MmioOr8(Address, OrData);
}

UINT16 PciExpressOr16(IN UINTN Address, IN UINT16 OrData) {
  return MmioOr16(Address, OrData);
}

UINT16 PciExpressAnd16(IN UINTN Address, IN UINT16 AndData) {
  return MmioAnd16(Address, AndData);
}

UINT8 PciExpressAndThenOr8(IN UINTN Address, IN UINT8 AndData, IN UINT8 OrData) {
  return MmioAndThenOr8(Address, AndData, OrData);
}
