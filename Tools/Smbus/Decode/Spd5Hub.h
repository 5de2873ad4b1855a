// A DDR5 SPD hub's registers as the tool reads them: the identification
// that tells a hub from a plain EEPROM at 0x50-0x57, the page pointer, and
// the built-in thermal sensor's readings. Pure: no I/O.
#pragma once

#include "Uefi/UefiBaseType.h"

// Register numbers (MRn at offset n in the one-byte addressing mode).
constexpr UINT8 SPD5_HUB_DEVICE_TYPE_MSB = 0;  // 0x51 for every SPD hub
constexpr UINT8 SPD5_HUB_DEVICE_TYPE_LSB = 1;  // 0x18 with a thermal sensor, 0x08 without
constexpr UINT8 SPD5_HUB_REVISION = 2;
constexpr UINT8 SPD5_HUB_VENDOR_BANK = 3;
constexpr UINT8 SPD5_HUB_VENDOR_CODE = 4;
constexpr UINT8 SPD5_HUB_CAPABILITY = 5;      // bit 1 thermal sensor, bit 0 hub
constexpr UINT8 SPD5_HUB_LEGACY_CONFIG = 11;  // bits 2:0 page pointer, bit 3 two-byte addressing
constexpr UINT8 SPD5_HUB_SENSOR_CONFIG = 26;  // bit 0: sensor disabled
constexpr UINT8 SPD5_HUB_HIGH_LIMIT = 28;     // four 16-bit limits, low byte first
constexpr UINT8 SPD5_HUB_LOW_LIMIT = 30;
constexpr UINT8 SPD5_HUB_CRITICAL_HIGH_LIMIT = 32;
constexpr UINT8 SPD5_HUB_CRITICAL_LOW_LIMIT = 34;
constexpr UINT8 SPD5_HUB_TEMPERATURE = 49;  // MR49 low byte, MR50 high byte
constexpr UINT8 SPD5_HUB_TEMPERATURE_STATUS = 51;

// What the device type registers hold.
constexpr UINT8 SPD5_HUB_TYPE_MSB = 0x51;
constexpr UINT8 SPD5_HUB_TYPE_LSB_WITH_SENSOR = 0x18;
constexpr UINT8 SPD5_HUB_TYPE_LSB_WITHOUT_SENSOR = 0x08;

constexpr UINT8 SPD5_HUB_PAGE_POINTER = 0x07;
constexpr UINT8 SPD5_HUB_TWO_BYTE_ADDRESSING = 0x08;
constexpr UINT8 SPD5_HUB_PAGES = 8;
constexpr UINT8 SPD5_HUB_PAGE_SIZE = 128;
constexpr UINT8 SPD5_HUB_NVM_OFFSET = 0x80;  // the selected page appears at 0x80-0xFF
constexpr UINT8 SPD5_HUB_CAPABILITY_SENSOR = 0x02;
constexpr UINT8 SPD5_HUB_SENSOR_DISABLED = 0x01;

// Bits of the temperature status register.
constexpr UINT8 SPD5_HUB_ABOVE_HIGH = 0x01;
constexpr UINT8 SPD5_HUB_BELOW_LOW = 0x02;
constexpr UINT8 SPD5_HUB_ABOVE_CRITICAL_HIGH = 0x04;
constexpr UINT8 SPD5_HUB_BELOW_CRITICAL_LOW = 0x08;

// The sensor's steps: 0.25 degC.
constexpr INT32 SPD5_HUB_RESOLUTION_SIXTEENTHS = 4;

// TRUE when the two device type registers name an SPD hub (with or without
// its thermal sensor). A zeroed or erased EEPROM names none.
BOOLEAN Spd5HubIdentified(IN UINT8 DeviceTypeMsb, IN UINT8 DeviceTypeLsb);

// A temperature register (reading or limit) in sixteenths of a degree:
// bit 12 the sign, bits 11:2 the value in quarters; bits 15:13 and 1:0 are
// not part of it.
INT32 Spd5HubSixteenths(IN UINT16 Word);
