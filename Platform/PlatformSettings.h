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
                                                        FALSE};

#if defined(PCH_SMBUS_HOST_BUILD)
// Host build: tests change these before loading the image.
extern PLATFORM_SETTINGS gPlatformSettings;
#else
extern const PLATFORM_SETTINGS gPlatformSettings;
#endif
