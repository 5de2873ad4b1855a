// Hardware access of the host build: every access goes to the simulated
// machine behind gHostBackend.
#include "Platform/Host/HostBackend.h"
#include "Platform/Platform.h"

HostBackend *gHostBackend = nullptr;

namespace {

// Without a machine nothing answers: reads float high, writes vanish.
UINT32 BackendIoRead(UINTN Port, UINT8 Width, UINT32 Floating) {
  return gHostBackend != nullptr ? gHostBackend->IoRead(static_cast<UINT16>(Port), Width) : Floating;
}

void BackendIoWrite(UINTN Port, UINT8 Width, UINT32 Value) {
  if (gHostBackend != nullptr) {
    gHostBackend->IoWrite(static_cast<UINT16>(Port), Width, Value);
  }
}

UINT32 BackendMmioRead(UINTN Address, UINT8 Width, UINT32 Floating) {
  return gHostBackend != nullptr ? gHostBackend->MmioRead(Address, Width) : Floating;
}

void BackendMmioWrite(UINTN Address, UINT8 Width, UINT32 Value) {
  if (gHostBackend != nullptr) {
    gHostBackend->MmioWrite(Address, Width, Value);
  }
}

}  // namespace

UINT8 IoRead8(IN UINTN Port) {
  return static_cast<UINT8>(BackendIoRead(Port, 1, 0xFF));
}

UINT8 IoWrite8(IN UINTN Port, IN UINT8 Value) {
  BackendIoWrite(Port, 1, Value);
  return Value;
}

UINT32 IoRead32(IN UINTN Port) {
  return BackendIoRead(Port, 4, 0xFFFFFFFF);
}

UINT32 IoWrite32(IN UINTN Port, IN UINT32 Value) {
  BackendIoWrite(Port, 4, Value);
  return Value;
}

UINT8 MmioRead8(IN UINTN Address) {
  return static_cast<UINT8>(BackendMmioRead(Address, 1, 0xFF));
}

UINT8 MmioWrite8(IN UINTN Address, IN UINT8 Value) {
  BackendMmioWrite(Address, 1, Value);
  return Value;
}

UINT16 MmioRead16(IN UINTN Address) {
  return static_cast<UINT16>(BackendMmioRead(Address, 2, 0xFFFF));
}

UINT16 MmioWrite16(IN UINTN Address, IN UINT16 Value) {
  BackendMmioWrite(Address, 2, Value);
  return Value;
}

UINT32 MmioRead32(IN UINTN Address) {
  return BackendMmioRead(Address, 4, 0xFFFFFFFF);
}

UINT32 MmioWrite32(IN UINTN Address, IN UINT32 Value) {
  BackendMmioWrite(Address, 4, Value);
  return Value;
}

// On the host an assertion cannot stop the process: the machine records it
// and the caller goes on, so a test can check what happened next.
VOID CpuBreakpoint(VOID) {
  if (gHostBackend != nullptr) {
    gHostBackend->OnBreakpoint();
  }
}

VOID CpuDeadLoop(VOID) {
  if (gHostBackend != nullptr) {
    gHostBackend->OnDeadLoop();
  }
}
