// DIMM_THERMAL_PROTOCOL: the DIMM thermal sensors that DimmThermalDxe found
// on the SMBus, for other drivers that want the memory's temperature. One
// instance is installed on a handle of its own once the driver has started.
//
// Temperatures are in sixteenths of a degree Celsius, two's complement
// (-4096 is -256 degC, 1360 is 85 degC), as the sensors report them.
#pragma once

#include "Uefi/UefiBaseType.h"

#define DIMM_THERMAL_PROTOCOL_REVISION 0x00010000

typedef struct _DIMM_THERMAL_PROTOCOL DIMM_THERMAL_PROTOCOL;

// The number of sensors found (0 to 8). EFI_INVALID_PARAMETER for a NULL
// Count or a This that is not the installed instance.
typedef EFI_STATUS(EFIAPI *DIMM_THERMAL_GET_SENSOR_COUNT)(IN DIMM_THERMAL_PROTOCOL *This, OUT UINTN *Count);

// Reads sensor Index (0 to count - 1, in address order) now, over the bus,
// and returns its temperature and, when SlaveAddress is not NULL, its 7-bit
// address. EFI_INVALID_PARAMETER for an Index past the count, a NULL
// Sixteenths or a wrong This; the SMBus protocol's status when the read
// fails (nothing is written to the outputs then).
typedef EFI_STATUS(EFIAPI *DIMM_THERMAL_READ_TEMPERATURE)(IN DIMM_THERMAL_PROTOCOL *This, IN UINTN Index,
                                                          OUT INT32 *Sixteenths, OUT UINT8 *SlaveAddress OPTIONAL);

// How many thermal-event host-notify messages for the sensors have reached
// the driver since it started. EFI_INVALID_PARAMETER as above.
typedef EFI_STATUS(EFIAPI *DIMM_THERMAL_GET_NOTIFY_COUNT)(IN DIMM_THERMAL_PROTOCOL *This, OUT UINT64 *Count);

struct _DIMM_THERMAL_PROTOCOL {
  UINT64 Revision;  // DIMM_THERMAL_PROTOCOL_REVISION
  DIMM_THERMAL_GET_SENSOR_COUNT GetSensorCount;
  DIMM_THERMAL_READ_TEMPERATURE ReadTemperature;
  DIMM_THERMAL_GET_NOTIFY_COUNT GetNotifyCount;
};
static_assert(sizeof(DIMM_THERMAL_PROTOCOL) == 32);
static_assert(offsetof(DIMM_THERMAL_PROTOCOL, GetSensorCount) == 8);
static_assert(offsetof(DIMM_THERMAL_PROTOCOL, ReadTemperature) == 16);
static_assert(offsetof(DIMM_THERMAL_PROTOCOL, GetNotifyCount) == 24);

// C02DA205-4F70-4710-BB9A-AE1D312199B7
inline EFI_GUID gDimmThermalProtocolGuid = {
    0xC02DA205, 0x4F70, 0x4710, {0xBB, 0x9A, 0xAE, 0x1D, 0x31, 0x21, 0x99, 0xB7}};
