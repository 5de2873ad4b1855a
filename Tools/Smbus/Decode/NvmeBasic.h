// The NVMe basic management command's two blocks, decoded: the status block
// (command code 0) and the identification block (command code 8), as an
// SMBus block read returns them (the data bytes after the length byte). Pure:
// no I/O.
#pragma once

#include "Uefi/UefiBaseType.h"

constexpr UINT8 NVME_BASIC_STATUS_COMMAND = 0;
constexpr UINT8 NVME_BASIC_STATUS_LENGTH = 6;
constexpr UINT8 NVME_BASIC_IDENTITY_COMMAND = 8;
constexpr UINT8 NVME_BASIC_IDENTITY_LENGTH = 22;

// Bits of the status flags byte.
constexpr UINT8 NVME_BASIC_FLAG_ARBITRATION = 0x80;  // the last read ran to its stop uncontested
constexpr UINT8 NVME_BASIC_FLAG_NOT_READY = 0x40;
constexpr UINT8 NVME_BASIC_FLAG_FUNCTIONAL = 0x20;

// Bits of the SMART warnings byte: each is 0 while its warning holds.
constexpr UINT8 NVME_BASIC_WARNING_SPARE = 0x01;
constexpr UINT8 NVME_BASIC_WARNING_TEMPERATURE = 0x02;
constexpr UINT8 NVME_BASIC_WARNING_RELIABILITY = 0x04;
constexpr UINT8 NVME_BASIC_WARNING_READ_ONLY = 0x08;
constexpr UINT8 NVME_BASIC_WARNING_BACKUP = 0x10;
constexpr UINT8 NVME_BASIC_WARNING_ALL = 0x1F;

enum class NvmeTemperatureKind : UINT8 {
  Celsius,        // Celsius holds the temperature
  AtLeast127,     // 0x7F: 127 degC or more (Celsius 127)
  AtMostMinus60,  // 0xC4: -60 degC or less (Celsius -60)
  NoData,         // 0x80: no data, or data older than 5 seconds
  SensorFailure,  // 0x81
  Reserved,       // 0x82-0xC3
};

struct NvmeBasicStatus {
  UINT8 Flags;
  BOOLEAN DriveNotReady;
  BOOLEAN DriveFunctional;
  BOOLEAN ArbitrationComplete;
  UINT8 SmartWarnings;  // the byte as read
  UINT8 Warnings;       // NVME_BASIC_WARNING_ bits of the warnings that hold
  UINT8 TemperatureCode;
  NvmeTemperatureKind TemperatureKind;
  INT32 Celsius;
  UINT8 PercentageUsed;  // 255: 255 or more
};

struct NvmeBasicIdentity {
  UINT16 VendorId;
  CHAR8 SerialNumber[21];  // printable ASCII, trailing spaces cut
};

// Length is what the drive's length byte said (the bytes at Data). A status
// block needs at least the 4 bytes this decodes, an identification block all
// 22. EFI_INVALID_PARAMETER for NULL, EFI_BAD_BUFFER_SIZE for a shorter
// block.
EFI_STATUS NvmeBasicDecodeStatus(IN CONST UINT8 *Data, IN UINTN Length, OUT NvmeBasicStatus *Status);
EFI_STATUS NvmeBasicDecodeIdentity(IN CONST UINT8 *Data, IN UINTN Length, OUT NvmeBasicIdentity *Identity);

// The composite temperature code read.
VOID NvmeBasicDecodeTemperature(IN UINT8 Code, OUT NvmeTemperatureKind *Kind, OUT INT32 *Celsius);

// The name of one warning bit ("spare below threshold", ...), or NULL for
// another value.
CONST CHAR8 *NvmeBasicWarningName(IN UINT8 WarningBit);

// The words a printer spells the status out with: up to Capacity names of the
// conditions that hold ("drive not ready", "drive not functional", then the
// SMART warnings in bit order), and how many there are.
UINTN NvmeBasicConditions(IN CONST NvmeBasicStatus *Status, OUT CONST CHAR8 **Names, IN UINTN Capacity);
