// JC-42.4 DIMM thermal sensor registers decoded. Pure: no I/O.
#pragma once

#include "Uefi/UefiBaseType.h"

// The registers 0x00-0x08, as the part sends them (most significant byte
// first, here as numbers).
constexpr UINTN JC42_REGISTERS = 9;
constexpr UINTN JC42_CAPABILITIES = 0;
constexpr UINTN JC42_CONFIGURATION = 1;
constexpr UINTN JC42_HIGH_LIMIT = 2;
constexpr UINTN JC42_LOW_LIMIT = 3;
constexpr UINTN JC42_CRITICAL_LIMIT = 4;
constexpr UINTN JC42_AMBIENT = 5;
constexpr UINTN JC42_MANUFACTURER_ID = 6;
constexpr UINTN JC42_DEVICE_ID = 7;
constexpr UINTN JC42_RESOLUTION = 8;

struct Jc42Reading {
  INT32 Sixteenths;  // ambient temperature, sixteenths of a degree C
  INT32 ResolutionSixteenths;
  BOOLEAN AtOrAboveCritical;  // ambient bit 15
  BOOLEAN AboveHigh;          // bit 14
  BOOLEAN BelowLow;           // bit 13
  INT32 HighSixteenths;
  INT32 LowSixteenths;
  INT32 CriticalSixteenths;
  BOOLEAN Shutdown;            // configuration bit 8
  BOOLEAN EventOutputEnabled;  // bit 3
  BOOLEAN EventAsserted;       // bit 4 (event status)
};

// A temperature field (bits 12:0, two's complement sixteenths of a degree).
INT32 Jc42Sixteenths(IN UINT16 Raw);

// Decodes the nine registers. EFI_INVALID_PARAMETER for a NULL argument;
// EFI_UNSUPPORTED when a bit the standard reserves (reads 0) is set in the
// capabilities, configuration, limits or resolution, so that the registers
// are not a JC-42.4 sensor's.
EFI_STATUS Jc42Decode(IN CONST UINT16 Registers[JC42_REGISTERS], OUT Jc42Reading *Reading);
