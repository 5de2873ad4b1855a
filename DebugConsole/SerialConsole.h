// The serial debug console: a 16550-compatible UART that only sends, and the
// board's console set-up (LPC decoding, Super I/O) that makes it reachable.
// Debug text and assertion reports go here: it implements the console
// interface that debug print writes through (Platform/Debug/ConsoleInterface.h).
// It sits above the platform's hardware access and settings and reports
// nothing itself, since a report would be written into the console: a failure
// is its return value. Nothing is held in memory: every
// operation finds the UART's register base afresh, and the UART's own
// registers are the only state.
//
// Every wait on the UART is bounded (kSerialWaitReads status reads): a UART
// that never reports an empty transmitter, or a flow-control line that never
// allows sending, costs the caller that many reads and no more.
#pragma once

#include "Platform/Base/Base.h"

// Register offsets in the 16550 layout, one byte each.
constexpr UINTN kUartTransmitHolding = 0;  // THR (write); DLL while DLAB is set
constexpr UINTN kUartDivisorLow = 0;       // DLL
constexpr UINTN kUartDivisorHigh = 1;      // DLM
constexpr UINTN kUartInterruptId = 2;      // IIR (read)
constexpr UINTN kUartFifoControl = 2;      // FCR (write)
constexpr UINTN kUartLineControl = 3;      // LCR
constexpr UINTN kUartModemControl = 4;     // MCR
constexpr UINTN kUartLineStatus = 5;       // LSR
constexpr UINTN kUartModemStatus = 6;      // MSR

// Status reads one wait may make before it gives up. One wait lasts at most
// the drain of a full 64-byte FIFO at the slowest selectable rate (9600 baud:
// 64 x 10 bits = 66.7 ms); 500000 reads cover that whenever a status read
// takes 0.14 us or more, which every port and bus read does. A UART that is
// stuck costs each write about half a second on hardware, then it gives up.
constexpr UINTN kSerialWaitReads = 500000;

// Sets the console up once, at image start: the board set-up, then the UART
// at the CMOS-selected rate unless it already runs at that rate with the
// configured line format. EFI_DEVICE_ERROR when no register base can be
// established, else EFI_SUCCESS.
EFI_STATUS InitializeSerialConsole(VOID);

// Sends NumberOfBytes bytes; returns NumberOfBytes when all were sent, and 0
// for a NULL Buffer, a zero-length write, no register base, FIFOs reported off
// before a burst, or a wait that gave up (bytes of earlier bursts are then
// not counted).
UINTN SerialConsoleWrite(IN CONST UINT8 *Buffer, IN UINTN NumberOfBytes);

// The UART's register base: ConsoleBase when ConsolePciPath is empty, else the
// BAR of the PCI UART at the end of the path (programmed from ConsoleBase when
// unassigned), with decoding and D0 enabled along the way. 0 when none can be
// established; a port base whose eight registers would not lie between 1 and
// the end of the port space is none (nothing is written for it).
UINTN LocateSerialBase(VOID);

// TRUE when flow control allows a byte to be sent now.
BOOLEAN SerialReadyToSend(IN UINTN Base);

// LPC decoding and the Super I/O's serial logical devices. Always EFI_SUCCESS.
EFI_STATUS SetupBoardConsole(VOID);

// The baud rate CMOS register 0x6F selects: 115200, 57600, 19200 or 9600.
UINT32 SelectConsoleBaudRate(VOID);
