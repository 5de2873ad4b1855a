// A minimal debug console on the UART at the configured base: no set-up of
// its own, bytes written as the transmitter takes them.
#include "DebugConsole/SerialConsole.h"

#include "Platform/Platform.h"

namespace {

constexpr UINTN kTransmitHoldingRegister = 0;
constexpr UINTN kLineStatusRegister = 5;
constexpr UINT8 kLineStatusTransmitHoldingEmpty = 0x20;
// A UART that never empties must not hang the driver.
constexpr UINTN kTransmitWaitReads = 100000;

BOOLEAN WaitForTransmitter(UINTN Base) {
  for (UINTN Read = 0; Read < kTransmitWaitReads; Read++) {
    if ((IoRead8(Base + kLineStatusRegister) & kLineStatusTransmitHoldingEmpty) != 0) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

EFI_STATUS InitializeSerialConsole(VOID) {
  return EFI_SUCCESS;
}

UINTN SerialConsoleWrite(IN CONST UINT8 *Buffer, IN UINTN NumberOfBytes) {
  if (Buffer == NULL || NumberOfBytes == 0) {
    return 0;
  }
  UINTN Base = static_cast<UINTN>(gPlatformSettings.ConsoleBase);
  for (UINTN Index = 0; Index < NumberOfBytes; Index++) {
    if (!WaitForTransmitter(Base)) {
      return 0;
    }
    IoWrite8(Base + kTransmitHoldingRegister, Buffer[Index]);
  }
  return NumberOfBytes;
}
