// IPMI messages as the SMBus system interface carries them: completion code
// names and the Get Device ID response. Pure: no I/O, usable by any front.
#pragma once

#include "Uefi/UefiBaseType.h"

constexpr UINT8 IPMI_NETFN_APP = 0x06;
constexpr UINT8 IPMI_CMD_GET_DEVICE_ID = 0x01;

// The text of a completion code ("invalid command" for 0xC1); NULL for a
// code the standard leaves to the command or to the maker.
CONST CHAR8 *IpmiCompletionText(IN UINT8 Code);

// Get Device ID's response data (after the completion code).
struct IpmiDeviceId {
  UINT8 DeviceId;
  UINT8 DeviceRevision;       // bits 3:0
  BOOLEAN ProvidesSdrs;       // device revision bit 7
  UINT8 FirmwareMajor;        // bits 6:0
  BOOLEAN FirmwareAvailable;  // major bit 7 clear (set: update or self-initialisation in progress)
  UINT8 FirmwareMinor;        // BCD as sent
  UINT8 IpmiMajor;            // from the BCD version byte: bits 3:0 major, 7:4 minor
  UINT8 IpmiMinor;
  UINT8 AdditionalSupport;  // bit n: IpmiSupportName(n)
  UINT32 ManufacturerId;    // 20 bits, sent least significant byte first
  UINT16 ProductId;         // sent least significant byte first
  BOOLEAN HasAuxRevision;   // the optional last four bytes were sent
  UINT8 AuxRevision[4];
};

// Decodes Length bytes of Get Device ID data (the completion code not
// included). EFI_INVALID_PARAMETER for a NULL argument, EFI_BAD_BUFFER_SIZE
// when fewer than the 11 required bytes are given.
EFI_STATUS IpmiDecodeDeviceId(IN CONST UINT8 *Data, IN UINTN Length, OUT IpmiDeviceId *Id);

// The name of additional-device-support bit Bit (0-7): "sensor", "SDR
// repository", "SEL", "FRU inventory", "IPMB event receiver", "IPMB event
// generator", "bridge", "chassis".
CONST CHAR8 *IpmiSupportName(IN UINT32 Bit);
