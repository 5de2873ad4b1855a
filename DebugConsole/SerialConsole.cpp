// The serial debug console and the board's console set-up.
#include "DebugConsole/SerialConsole.h"

#include "Platform/Debug/ConsoleInterface.h"
#include "Platform/Platform.h"

namespace {

// Line status and modem status bits.
constexpr UINT8 kLineStatusTransmitHoldingEmpty = 0x20;  // THRE
constexpr UINT8 kLineStatusTransmitterEmpty = 0x40;      // TEMT
constexpr UINT8 kLineStatusBothEmpty = kLineStatusTransmitHoldingEmpty | kLineStatusTransmitterEmpty;
constexpr UINT8 kModemStatusClearToSend = 0x10;   // CTS
constexpr UINT8 kModemStatusDataSetReady = 0x20;  // DSR
constexpr UINT8 kModemStatusBoth = kModemStatusClearToSend | kModemStatusDataSetReady;

constexpr UINT8 kLineControlDivisorLatch = 0x80;  // DLAB
constexpr UINT8 kLineControlFormat = 0x3F;        // bits 5..0: data, stop, parity
constexpr UINT8 kInterruptIdFifosEnabled = 0xC0;
constexpr UINT8 kFifoControlEnable = 0x01;
constexpr UINT8 kFifoControl64Byte = 0x20;
constexpr UINT8 kFifoControlUsed = kFifoControlEnable | kFifoControl64Byte;
constexpr UINTN kFifoBurst = 16;

// The divisor that gives each rate with the standard 1.8432 MHz clock.
constexpr UINT32 kDivisorBaseRate = 115200;

// CMOS register 0x6F: bits 2..1 select the rate.
constexpr UINTN kCmosIndexPort = 0x70;
constexpr UINTN kCmosDataPort = 0x71;
constexpr UINT8 kCmosConsoleRate = 0x6F;
constexpr UINT8 kCmosConsoleRateMask = 0x06;

// LpcIoDecode, dword 0x80 of the LPC function 0:31.0, written through the
// legacy configuration mechanism: the I/O decode ranges (low half) and the
// decode enables (high half).
constexpr UINTN kPciConfigAddressPort = 0xCF8;
constexpr UINTN kPciConfigDataPort = 0xCFC;
constexpr UINT32 kLpcIoDecodeAddress = 0x8000F880;  // enable, bus 0, device 31, function 0, register 0x80
constexpr UINT32 kLpcIoDecodeValue = (UINT32{0x040B} << 16) | 0x1010;

// The Super I/O's Plug and Play configuration ports and registers.
constexpr UINTN kSuperIoIndexPort = 0x370;
constexpr UINTN kSuperIoDataPort = 0x371;
constexpr UINT8 kSuperIoLogicalDevice = 0x07;
constexpr UINT8 kSuperIoActivate = 0x30;
constexpr UINT8 kSuperIoActive = 0x01;
constexpr UINT8 kSuperIoFirstSerialDevice = 0x03;
constexpr UINT8 kSuperIoSecondSerialDevice = 0x02;

struct SuperIoAdjustment {
  UINT8 Register;
  UINT8 AndMask;
  UINT8 OrValue;
};

// Applied at every set-up, in this order: logical device 0x11 at I/O base
// 0x0CB0, bits 2..1 of the chip's register 0xF0 cleared, the device activated.
constexpr SuperIoAdjustment SuperIoAdjustments[] = {
    {0x07, 0x00, 0x11}, {0x60, 0x00, 0x0C}, {0x61, 0x00, 0xB0}, {0xF0, 0xF9, 0x00}, {0x30, 0xFE, 0x01},
};

struct SuperIoPreset {
  UINT8 Register;
  UINT8 Value;
};

// The two serial logical devices as the board wants them when neither is
// active: device 3 at 0x3F8 on interrupt 4, device 2 at 0x2F8 on interrupt 3.
constexpr SuperIoPreset SerialPortPresets[] = {
    {0x07, 0x03}, {0x60, 0x03}, {0x61, 0xF8}, {0x70, 0x04}, {0x30, 0x01},
    {0x07, 0x02}, {0x60, 0x02}, {0x61, 0xF8}, {0x70, 0x03}, {0x30, 0x01},
};

// PCI configuration registers the path walk uses.
constexpr UINTN kPciCommand = 0x04;
constexpr UINTN kPciBar0 = 0x10;
constexpr UINTN kPciBarCount = 6;
constexpr UINTN kBridgeSecondaryBus = 0x19;
constexpr UINTN kBridgeSubordinateBus = 0x1A;
constexpr UINTN kBridgeIoBase = 0x1C;
constexpr UINTN kBridgeIoLimit = 0x1D;
constexpr UINTN kBridgeMemoryBase = 0x20;
constexpr UINTN kBridgeMemoryLimit = 0x22;
constexpr UINTN kBridgeIoBaseUpper = 0x30;
constexpr UINTN kBridgeIoLimitUpper = 0x32;
constexpr UINT8 kBridgeIo32Bit = 0x01;
constexpr UINT16 kBridgeMemoryMask = 0xFFF0;
constexpr UINT16 kPciCommandIoSpace = 0x0001;
constexpr UINT16 kPciCommandMemorySpace = 0x0002;
constexpr UINT32 kBarIoSpace = 0x01;
constexpr UINT32 kBarIoMask = 0xFFFFFFF8;
constexpr UINT32 kBarMemoryMask = 0xFFFFFFF0;
constexpr UINT16 kPowerStateMask = 0x0003;  // bits 1..0: D0..D3
constexpr UINT16 kPowerStateD0 = 0xFFFC;

// A bridge window in the units its registers use: 4 KB for I/O, 64 KB (with
// bits 3..0 zero) for memory.
struct Window {
  UINT32 Base;
  UINT32 Limit;
};
constexpr Window kRootIoWindow = {0x0, 0xF};
constexpr Window kRootMemoryWindow = {0x0000, 0xFFF0};

UINT8 UartRead(UINTN Base, UINTN Offset) {
  return gPlatformSettings.ConsoleMmio ? MmioRead8(Base + Offset) : IoRead8(Base + Offset);
}

VOID UartWrite(UINTN Base, UINTN Offset, UINT8 Value) {
  if (gPlatformSettings.ConsoleMmio) {
    MmioWrite8(Base + Offset, Value);
  } else {
    IoWrite8(Base + Offset, Value);
  }
}

// Waits until LSR shows every bit of Bits; FALSE when the wait gave up.
BOOLEAN WaitForLineStatus(UINTN Base, UINT8 Bits) {
  for (UINTN Read = 0; Read < kSerialWaitReads; Read++) {
    if ((UartRead(Base, kUartLineStatus) & Bits) == Bits) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN WaitForReadyToSend(UINTN Base) {
  for (UINTN Read = 0; Read < kSerialWaitReads; Read++) {
    if (SerialReadyToSend(Base)) {
      return TRUE;
    }
  }
  return FALSE;
}

UINTN BurstSize(VOID) {
  UINT8 FifoControl = gPlatformSettings.ConsoleFifoControl;
  if ((FifoControl & kFifoControlEnable) == 0) {
    return 1;
  }
  if ((FifoControl & kFifoControl64Byte) == 0) {
    return kFifoBurst;
  }
  // A depth of 0 would never send a byte and never end.
  return gPlatformSettings.ConsoleTxFifoDepth != 0 ? gPlatformSettings.ConsoleTxFifoDepth : 1;
}

UINT8 SuperIoRead(UINT8 Register) {
  IoWrite8(kSuperIoIndexPort, Register);
  return IoRead8(kSuperIoDataPort);
}

VOID SuperIoWrite(UINT8 Register, UINT8 Value) {
  IoWrite8(kSuperIoIndexPort, Register);
  IoWrite8(kSuperIoDataPort, Value);
}

// The activate register of a logical device, after selecting it.
UINT8 SuperIoActivation(UINT8 LogicalDevice) {
  SuperIoWrite(kSuperIoLogicalDevice, LogicalDevice);
  return SuperIoRead(kSuperIoActivate);
}

UINTN ConfigAddress(UINTN Bus, const ConsolePciNode &Node, UINTN Register) {
  return PciExpressAddress(Bus, Node.Device & 0x1F, Node.Function & 0x07, Register);
}

// The bridge's window of the kind the console uses.
Window BridgeWindow(UINTN Bus, const ConsolePciNode &Bridge) {
  Window Result;
  if (gPlatformSettings.ConsoleMmio) {
    Result.Limit = PciExpressRead16(ConfigAddress(Bus, Bridge, kBridgeMemoryLimit)) & kBridgeMemoryMask;
    Result.Base = PciExpressRead16(ConfigAddress(Bus, Bridge, kBridgeMemoryBase)) & kBridgeMemoryMask;
    return Result;
  }
  UINT8 Limit = PciExpressRead8(ConfigAddress(Bus, Bridge, kBridgeIoLimit));
  Result.Limit = Limit >> 4;
  if ((Limit & kBridgeIo32Bit) != 0) {
    Result.Limit += UINT32{PciExpressRead16(ConfigAddress(Bus, Bridge, kBridgeIoLimitUpper))} * 16;
  }
  UINT8 Base = PciExpressRead8(ConfigAddress(Bus, Bridge, kBridgeIoBase));
  Result.Base = Base >> 4;
  if ((Base & kBridgeIo32Bit) != 0) {
    Result.Base += UINT32{PciExpressRead16(ConfigAddress(Bus, Bridge, kBridgeIoBaseUpper))} * 16;
  }
  return Result;
}

// A register base the console may use: any in memory space; in port space
// one whose eight registers lie above 0 and below the end of the 64 KiB port
// space, so that no register wraps onto the low legacy ports (the DMA
// controller at 0..7) and base 0 means none.
BOOLEAN UsableBase(IN UINTN Base) {
  constexpr UINTN kUartRegisters = 8;
  constexpr UINTN kPortSpace = 0x10000;
  if (gPlatformSettings.ConsoleMmio) {
    return Base != 0 ? TRUE : FALSE;
  }
  return (Base != 0 && Base <= kPortSpace - kUartRegisters) ? TRUE : FALSE;
}

// Decoding on in the function's command register, and the function in D0 when
// it has a power-management register and is in another state. TRUE when the
// power state was changed.
BOOLEAN EnableFunction(UINTN Bus, const ConsolePciNode &Node) {
  PciExpressOr16(ConfigAddress(Bus, Node, kPciCommand),
                 gPlatformSettings.ConsoleMmio ? kPciCommandMemorySpace : kPciCommandIoSpace);
  if (Node.PowerControlOffset == 0) {
    return FALSE;
  }
  UINTN PowerControl = ConfigAddress(Bus, Node, Node.PowerControlOffset);
  if ((PciExpressRead16(PowerControl) & kPowerStateMask) == 0) {
    return FALSE;
  }
  PciExpressAnd16(PowerControl, kPowerStateD0);
  return TRUE;
}

// Records of the path before its end record; kConsolePciPathCapacity when the
// path has no end record.
UINTN PathLength(VOID) {
  for (UINTN Index = 0; Index < kConsolePciPathCapacity; Index++) {
    if (gPlatformSettings.ConsolePciPath[Index].Device == kConsolePciPathEnd) {
      return Index;
    }
  }
  return kConsolePciPathCapacity;
}

// The bridges of the path, from bus 0 down: each must pass a bus on to the
// next record (a secondary bus that is set and within its subordinate range)
// and open a window of the console's kind inside its parent's. Fills the bus
// each record sits on and the window the last bridge opens (the root's when
// there is no bridge); FALSE at the first bridge that fails.
BOOLEAN CheckBridges(IN CONST ConsolePciNode *Path, IN UINTN BridgeCount, OUT UINT8 Buses[kConsolePciPathCapacity],
                     OUT Window *Innermost) {
  Window Parent = gPlatformSettings.ConsoleMmio ? kRootMemoryWindow : kRootIoWindow;
  for (UINTN Index = 0; Index < BridgeCount; Index++) {
    UINTN Bus = Buses[Index];
    UINT8 Secondary = PciExpressRead8(ConfigAddress(Bus, Path[Index], kBridgeSecondaryBus));
    UINT8 Subordinate = PciExpressRead8(ConfigAddress(Bus, Path[Index], kBridgeSubordinateBus));
    if (Secondary == 0 || Secondary > Subordinate) {
      return FALSE;
    }
    Buses[Index + 1] = Secondary;
    Window Bridge = BridgeWindow(Bus, Path[Index]);
    if (Bridge.Limit < Bridge.Base || Bridge.Base < Parent.Base || Bridge.Base > Parent.Limit ||
        Bridge.Limit > Parent.Limit) {
      return FALSE;
    }
    Parent = Bridge;
  }
  *Innermost = Parent;
  return TRUE;
}

// The UART's register base: its first BAR of the console's kind, programmed
// from ConsoleBase when unassigned. FALSE when it has no such BAR or the base
// lies outside the window the last bridge opens.
BOOLEAN LocateUartBar(IN UINTN Bus, IN CONST ConsolePciNode &Uart, IN CONST Window &Innermost, OUT UINTN *Base) {
  BOOLEAN Mmio = gPlatformSettings.ConsoleMmio;
  UINT32 Mask = Mmio ? kBarMemoryMask : kBarIoMask;
  BOOLEAN Found = FALSE;
  UINTN BarAddress = 0;
  UINT32 Bar = 0;
  for (UINTN Index = 0; Index < kPciBarCount && !Found; Index++) {
    BarAddress = ConfigAddress(Bus, Uart, kPciBar0 + 4 * Index);
    Bar = PciExpressRead32(BarAddress);
    // An I/O BAR has bit 0 set, a memory BAR bit 0 clear.
    Found = ((Bar & kBarIoSpace) != 0) != (Mmio != FALSE) ? TRUE : FALSE;
  }
  if (!Found) {
    return FALSE;
  }
  *Base = Bar & Mask;
  if (*Base == 0) {
    // Unassigned: the configured base goes into the BAR, unless it is none
    // either.
    *Base = static_cast<UINTN>(gPlatformSettings.ConsoleBase & Mask);
    if (!UsableBase(*Base)) {
      return FALSE;
    }
    PciExpressWrite32(BarAddress, static_cast<UINT32>(*Base));
  }
  if (!UsableBase(*Base)) {
    return FALSE;
  }
  UINTN Position = Mmio ? ((*Base >> 16) & kBridgeMemoryMask) : (*Base >> 12);
  return (Position >= Innermost.Base && Position <= Innermost.Limit) ? TRUE : FALSE;
}

// Decoding and D0 along the path, the UART first and then each bridge from
// bus 0 down.
VOID EnablePath(IN CONST ConsolePciNode *Path, IN UINTN BridgeCount, IN CONST UINT8 Buses[kConsolePciPathCapacity],
                IN UINTN Base) {
  if (EnableFunction(Buses[BridgeCount], Path[BridgeCount])) {
    // Back in D0 the UART has lost its FIFO set-up.
    UartWrite(Base, kUartFifoControl, gPlatformSettings.ConsoleFifoControl & kFifoControlUsed);
  }
  for (UINTN Index = 0; Index < BridgeCount; Index++) {
    EnableFunction(Buses[Index], Path[Index]);
  }
}

// The BAR of the UART at the end of a path of Length records (bridges, then
// the UART), checked and enabled along the way; 0 when the path does not
// reach it.
UINTN LocatePciSerialBase(UINTN Length) {
  const ConsolePciNode *Path = gPlatformSettings.ConsolePciPath;
  UINTN BridgeCount = Length - 1;
  // The bus each record sits on: bus 0 for the first, then each bridge's
  // secondary bus.
  UINT8 Buses[kConsolePciPathCapacity] = {};
  Window Innermost = {};
  if (!CheckBridges(Path, BridgeCount, Buses, &Innermost)) {
    return 0;
  }
  UINTN Base = 0;
  if (!LocateUartBar(Buses[BridgeCount], Path[BridgeCount], Innermost, &Base)) {
    return 0;
  }
  EnablePath(Path, BridgeCount, Buses, Base);
  return Base;
}

}  // namespace

UINT32 SelectConsoleBaudRate(VOID) {
  IoWrite8(kCmosIndexPort, kCmosConsoleRate);
  switch (IoRead8(kCmosDataPort) & kCmosConsoleRateMask) {
    case 0x02:
      return 57600;
    case 0x04:
      return 19200;
    case 0x06:
      return 9600;
    default:
      return 115200;
  }
}

EFI_STATUS SetupBoardConsole(VOID) {
  IoWrite32(kPciConfigAddressPort, kLpcIoDecodeAddress);
  IoWrite32(kPciConfigDataPort, kLpcIoDecodeValue);

  for (const SuperIoAdjustment &Adjustment : SuperIoAdjustments) {
    IoWrite8(kSuperIoIndexPort, Adjustment.Register);
    UINT8 Value = IoRead8(kSuperIoDataPort);
    IoWrite8(kSuperIoDataPort, static_cast<UINT8>((Value & Adjustment.AndMask) | Adjustment.OrValue));
  }

  // Both activate registers are read; only the exact value 0x01 counts as
  // active (a chip that is absent reads 0xFF).
  UINT8 First = SuperIoActivation(kSuperIoFirstSerialDevice);
  UINT8 Second = SuperIoActivation(kSuperIoSecondSerialDevice);
  if (First == kSuperIoActive || Second == kSuperIoActive) {
    return EFI_SUCCESS;
  }
  for (const SuperIoPreset &Preset : SerialPortPresets) {
    SuperIoWrite(Preset.Register, Preset.Value);
  }
  return EFI_SUCCESS;
}

UINTN LocateSerialBase(VOID) {
  UINTN Length = PathLength();
  if (Length == 0) {
    UINTN Base = static_cast<UINTN>(gPlatformSettings.ConsoleBase);
    return UsableBase(Base) ? Base : 0;
  }
  if (Length == kConsolePciPathCapacity) {
    return 0;
  }
  return LocatePciSerialBase(Length);
}

BOOLEAN SerialReadyToSend(IN UINTN Base) {
  if (!gPlatformSettings.ConsoleFlowControl) {
    return TRUE;
  }
  UINT8 ModemStatus = UartRead(Base, kUartModemStatus) & kModemStatusBoth;
  if (gPlatformSettings.ConsoleCableCheck) {
    return ModemStatus == kModemStatusBoth ? TRUE : FALSE;
  }
  return ModemStatus != kModemStatusDataSetReady ? TRUE : FALSE;
}

EFI_STATUS InitializeSerialConsole(VOID) {
  EFI_STATUS Status = SetupBoardConsole();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Base = LocateSerialBase();
  if (Base == 0) {
    return EFI_DEVICE_ERROR;
  }

  UINT8 LineFormat = gPlatformSettings.ConsoleLineControl & kLineControlFormat;
  BOOLEAN FormatMatches = (UartRead(Base, kUartLineControl) & kLineControlFormat) == LineFormat;

  UartWrite(Base, kUartLineControl, UartRead(Base, kUartLineControl) | kLineControlDivisorLatch);
  UINT32 CurrentDivisor = UINT32{UartRead(Base, kUartDivisorHigh)} << 8;
  CurrentDivisor |= UartRead(Base, kUartDivisorLow);
  UartWrite(Base, kUartLineControl, UartRead(Base, kUartLineControl) & static_cast<UINT8>(~kLineControlDivisorLatch));

  // A UART already running at the selected rate with the configured line
  // format is left as found.
  UINT32 Divisor = kDivisorBaseRate / SelectConsoleBaudRate();
  if (FormatMatches && CurrentDivisor == Divisor) {
    return EFI_SUCCESS;
  }

  // Bytes still going out would be garbled by the new rate. A transmitter
  // that never empties is programmed anyway once the wait gives up: nothing
  // in flight will ever finish.
  WaitForLineStatus(Base, kLineStatusBothEmpty);
  UartWrite(Base, kUartLineControl, kLineControlDivisorLatch);
  UartWrite(Base, kUartDivisorHigh, static_cast<UINT8>(Divisor >> 8));
  UartWrite(Base, kUartDivisorLow, static_cast<UINT8>(Divisor & 0xFF));
  UartWrite(Base, kUartLineControl, LineFormat);
  // The FIFOs go off and on again; the FIFO reset bits are never written.
  UartWrite(Base, kUartFifoControl, 0x00);
  UartWrite(Base, kUartFifoControl, gPlatformSettings.ConsoleFifoControl & kFifoControlUsed);
  UartWrite(Base, kUartModemControl, 0x00);
  return EFI_SUCCESS;
}

namespace {

// Writers in progress. Whatever prints may be interrupted, between any two
// UART accesses, by code at a higher priority that prints too (the
// host-notify poll at TPL_CALLBACK).
volatile UINTN mSerialWriters = 0;

// With Nested, the transmitter is drained once the text has gone into it
// (see SerialConsoleWrite).
UINTN SendBursts(IN CONST UINT8 *Buffer, IN UINTN NumberOfBytes, IN BOOLEAN Nested) {
  UINTN Base = LocateSerialBase();
  if (Base == 0) {
    return 0;
  }
  if (NumberOfBytes == 0) {
    // Nothing to send: the caller only waits for the line to drain.
    if (WaitForLineStatus(Base, kLineStatusBothEmpty)) {
      WaitForReadyToSend(Base);
    }
    return 0;
  }

  UINTN Burst = BurstSize();
  // A UART whose FIFOs were switched off (or lost) would take a burst only
  // into its holding register: the write stops. With the FIFOs configured off
  // IIR reads them off by design and each burst is one byte, so there is
  // nothing to check.
  BOOLEAN FifosConfiguredOn = (gPlatformSettings.ConsoleFifoControl & kFifoControlEnable) != 0;
  UINTN Sent = 0;
  while (Sent < NumberOfBytes) {
    Base = LocateSerialBase();
    if (Base == 0 || (FifosConfiguredOn && (UartRead(Base, kUartInterruptId) & kInterruptIdFifosEnabled) == 0)) {
      return 0;
    }
    if (!WaitForLineStatus(Base, kLineStatusTransmitterEmpty)) {
      return 0;
    }
    UINTN End = NumberOfBytes - Sent < Burst ? NumberOfBytes : Sent + Burst;
    for (; Sent < End; Sent++) {
      if (!WaitForReadyToSend(Base)) {
        return 0;
      }
      UartWrite(Base, kUartTransmitHolding, Buffer[Sent]);
    }
  }
  if (Nested) {
    WaitForLineStatus(Base, kLineStatusTransmitterEmpty);
  }
  return NumberOfBytes;
}

}  // namespace

UINTN SerialConsoleWrite(IN CONST UINT8 *Buffer, IN UINTN NumberOfBytes) {
  if (Buffer == NULL) {
    return 0;
  }
  // An interrupted writer goes on with the burst it had begun without
  // looking at the FIFO again, so a writer that interrupted it must not
  // leave bytes there: one that finds another writer in progress and has
  // sent its text waits, before it returns, until the text has left the
  // transmitter. (A write that gave up found the UART not working; waiting
  // once more would only double the time it costs.) The text then stands
  // where the interruption fell, which may split the other line anywhere,
  // even between two bytes of one burst; each line keeps every byte, in
  // order.
  mSerialWriters = mSerialWriters + 1;
  UINTN Sent = SendBursts(Buffer, NumberOfBytes, mSerialWriters > 1);
  mSerialWriters = mSerialWriters - 1;
  return Sent;
}

// The console interface that debug print writes through.
UINTN DebugConsoleWrite(IN CONST UINT8 *Buffer, IN UINTN NumberOfBytes) {
  return SerialConsoleWrite(Buffer, NumberOfBytes);
}
