// DDR4 serial presence detect, decoded from the 512 bytes of a DIMM's SPD
// EEPROM (both pages). Pure: no I/O and no allocation, usable by the tool's
// core in both fronts.
#pragma once

#include "Tools/Smbus/Decode/Jep106.h"
#include "Uefi/UefiBaseType.h"

constexpr UINTN DDR4_SPD_SIZE = 512;
constexpr UINT8 DDR4_SPD_DEVICE_TYPE = 0x0C;  // byte 2: DDR4 SDRAM

struct Ddr4SpdInfo {
  // Base configuration.
  UINT32 SpdBytesUsed;          // byte 0 bits 3:0: 128 to 512; 0 for a reserved code
  UINT32 SpdBytesTotal;         // byte 0 bits 6:4: 256 or 512; 0 for a reserved code
  UINT8 SpdRevision;            // byte 1: encoding level in bits 7:4, additions in 3:0
  UINT8 ModuleType;             // byte 3, bits 3:0
  CONST CHAR8 *ModuleTypeName;  // "UDIMM", ...; NULL for a reserved code
  UINT8 HybridType;             // byte 3, bits 7:4 (0: not hybrid)
  // SDRAM.
  UINT32 DensityMbit;  // per die; 0 for a reserved code
  UINT32 BankGroups;
  UINT32 BanksPerGroup;
  UINT32 RowBits;
  UINT32 ColumnBits;
  UINT32 DiesPerPackage;
  BOOLEAN Stacked3ds;  // byte 6: a 3DS stack (its dies are logical ranks)
  UINT32 DeviceWidth;  // x4, x8, x16, x32; 0 for a reserved code
  // Module organisation.
  UINT32 PackageRanks;
  BOOLEAN AsymmetricRanks;
  UINT32 PrimaryBusWidth;  // 8 to 64 bits; 0 for a reserved code
  UINT32 EccBusWidth;      // 0 or 8 bits
  BOOLEAN ThermalSensor;   // byte 14 bit 7
  // Capacity in MiB; 0 when a field it needs holds a reserved code.
  UINT64 CapacityMiB;
  // Timings in picoseconds (medium and fine time base added), and in clocks
  // at tCKAVGmin by the standard's rounding (less 2.5 % guard band, up).
  BOOLEAN TimebasesKnown;  // byte 17 is 0x00 (125 ps and 1 ps), the only ones defined
  UINT32 TckMinPs;
  UINT32 TckMaxPs;
  UINT32 SpeedMts;      // the speed grade at tCKAVGmin (DDR4-2666 for 750 ps)
  UINT64 CasLatencies;  // bit n set: CL FirstCas + n supported
  UINT32 FirstCas;      // 7, or 23 in the high range (byte 23 bit 7)
  UINT32 TaaMinPs;
  UINT32 TrcdMinPs;
  UINT32 TrpMinPs;
  UINT32 TrasMinPs;
  UINT32 TrcMinPs;
  UINT32 TaaClocks;
  UINT32 TrcdClocks;
  UINT32 TrpClocks;
  UINT32 TrasClocks;
  UINT32 CasLatency;  // the lowest supported CL not below TaaClocks; 0 if none
  // Manufacturing information (bytes 320-352).
  Jep106Maker ModuleMaker;
  Jep106Maker DramMaker;
  UINT8 Location;
  BOOLEAN DateValid;  // both year and week are BCD, week 1-53
  UINT32 Year;        // 2000 + the BCD year
  UINT32 Week;
  UINT32 SerialNumber;   // bytes 325-328, the first most significant
  CHAR8 PartNumber[21];  // printable ASCII, trailing spaces cut
  UINT8 ModuleRevision;
  // The CRCs of bytes 0-125 (stored at 126-127) and 128-253 (at 254-255),
  // least significant byte first.
  UINT16 BaseCrcComputed;
  UINT16 BaseCrcStored;
  BOOLEAN BaseCrcValid;
  UINT16 ModuleCrcComputed;
  UINT16 ModuleCrcStored;
  BOOLEAN ModuleCrcValid;
};

// Decodes Length bytes of SPD. EFI_INVALID_PARAMETER for a NULL argument,
// EFI_BAD_BUFFER_SIZE when Length is below 512, EFI_UNSUPPORTED when byte 2
// does not name DDR4 SDRAM (Info then holds nothing). A wrong CRC is no
// error: the contents are decoded and the CRC's Valid is FALSE.
EFI_STATUS Ddr4SpdDecode(IN CONST UINT8 *Spd, IN UINTN Length, OUT Ddr4SpdInfo *Info);

// The name of a base module type (byte 3, bits 3:0); NULL for a reserved
// code.
CONST CHAR8 *Ddr4SpdModuleTypeName(IN UINT8 ModuleType);
