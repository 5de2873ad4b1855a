// Hardware access of the UEFI image: port instructions and volatile memory
// accesses, each made exactly once at its width.
#include "Platform/Platform.h"

UINT8 IoRead8(IN UINTN Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT8 IoWrite8(IN UINTN Port, IN UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT32 IoRead32(IN UINTN Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT32 IoWrite32(IN UINTN Port, IN UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT8 MmioRead8(IN UINTN Address) {
  return *reinterpret_cast<volatile UINT8 *>(Address);
}

UINT8 MmioWrite8(IN UINTN Address, IN UINT8 Value) {
  *reinterpret_cast<volatile UINT8 *>(Address) = Value;
  return Value;
}

UINT16 MmioRead16(IN UINTN Address) {
  return *reinterpret_cast<volatile UINT16 *>(Address);
}

UINT16 MmioWrite16(IN UINTN Address, IN UINT16 Value) {
  *reinterpret_cast<volatile UINT16 *>(Address) = Value;
  return Value;
}

UINT32 MmioRead32(IN UINTN Address) {
  return *reinterpret_cast<volatile UINT32 *>(Address);
}

UINT32 MmioWrite32(IN UINTN Address, IN UINT32 Value) {
  *reinterpret_cast<volatile UINT32 *>(Address) = Value;
  return Value;
}

VOID CpuBreakpoint(VOID) {
  __asm__ __volatile__("int $3");
}

VOID CpuDeadLoop(VOID) {
  // A debugger leaves the loop by setting Index to a non-zero value.
  volatile UINTN Index = 0;
  while (Index == 0) {
  }
}
