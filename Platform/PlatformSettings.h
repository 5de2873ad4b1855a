// Build settings, in one place, with their as-built values. The UEFI build
// takes overrides from the build configuration (CMake cache variables, passed
// as the macros below); the host build lets a test change gPlatformSettings
// before it loads the image.
#pragma once

#include "Uefi/UefiBaseType.h"

#ifndef PCH_SMBUS_PCIE_BASE
#define PCH_SMBUS_PCIE_BASE 0x80000000
#endif
#ifndef PCH_SMBUS_DEBUG_PRINT_LEVEL
#define PCH_SMBUS_DEBUG_PRINT_LEVEL 0x00000000
#endif
#ifndef PCH_SMBUS_DEBUG_PROPERTY_MASK
#define PCH_SMBUS_DEBUG_PROPERTY_MASK 0x1F
#endif
#ifndef PCH_SMBUS_CONSOLE_BASE
#define PCH_SMBUS_CONSOLE_BASE 0x3F8
#endif

// One record of the console's PCI path: the bridges from bus 0 downward, then
// the UART itself, then the end record (Device 0xFF).
typedef struct {
  UINT8 Device;               // 5-bit device number; 0xFF ends the path
  UINT8 Function;             // 3-bit function number
  UINT16 PowerControlOffset;  // configuration offset of the power-management control register; 0: none
} ConsolePciNode;
static_assert(sizeof(ConsolePciNode) == 4);
static_assert(offsetof(ConsolePciNode, Function) == 1);
static_assert(offsetof(ConsolePciNode, PowerControlOffset) == 2);

constexpr UINT8 kConsolePciPathEnd = 0xFF;
// Records the path can hold, the end record included.
constexpr UINTN kConsolePciPathCapacity = 8;

typedef struct {
  UINT64 PciExpressBase;       // base of memory-mapped PCI configuration space
  UINT32 DebugPrintLevel;      // message levels that print (0: none)
  UINT8 DebugPropertyMask;     // DEBUG_PROPERTY_* bits
  BOOLEAN ConsoleMmio;         // UART registers in memory space
  UINT64 ConsoleBase;          // UART register base
  UINT32 ConsoleBaud;          // nominal baud rate
  UINT32 ConsoleClock;         // UART input clock in Hz
  UINT8 ConsoleLineControl;    // LCR bits 5..0
  UINT8 ConsoleFifoControl;    // FCR bit 0 (enable) and bit 5 (64-byte FIFO)
  UINT32 ConsoleTxFifoDepth;   // burst size with a 64-byte FIFO
  BOOLEAN ConsoleFlowControl;  // hardware flow control before each byte
  BOOLEAN ConsoleCableCheck;   // with flow control: DSR required
  // PCI path to a PCI UART; empty (the first record is the end record): the
  // UART sits at ConsoleBase. A path without an end record locates nothing.
  ConsolePciNode ConsolePciPath[kConsolePciPathCapacity];
} PLATFORM_SETTINGS;

constexpr PLATFORM_SETTINGS kAsBuiltPlatformSettings = {PCH_SMBUS_PCIE_BASE,
                                                        PCH_SMBUS_DEBUG_PRINT_LEVEL,
                                                        PCH_SMBUS_DEBUG_PROPERTY_MASK,
                                                        FALSE,
                                                        PCH_SMBUS_CONSOLE_BASE,
                                                        115200,
                                                        1843200,
                                                        0x03,
                                                        0x07,
                                                        64,
                                                        FALSE,
                                                        FALSE,
                                                        {{kConsolePciPathEnd, 0, 0}}};

#if defined(PCH_SMBUS_HOST_BUILD)
// Host build: tests change these before loading the image.
extern PLATFORM_SETTINGS gPlatformSettings;
#else
extern const PLATFORM_SETTINGS gPlatformSettings;
#endif
