// DDR5 serial presence detect, decoded from the 1 KiB that a DIMM's SPD hub
// holds. Pure: no I/O and no allocation, usable by the tool's core in both
// fronts.
#pragma once

#include "Tools/Smbus/Decode/Jep106.h"
#include "Uefi/UefiBaseType.h"

constexpr UINTN DDR5_SPD_SIZE = 1024;
constexpr UINT8 DDR5_SPD_DEVICE_TYPE = 0x12;  // byte 2: DDR5 SDRAM

struct Ddr5SpdInfo {
  // Base configuration.
  UINT32 SpdBytes;              // 256 to 2048; 0 for a reserved code
  UINT8 SpdRevision;            // byte 1: encoding level in bits 7:4, additions in 3:0
  UINT8 ModuleType;             // byte 3, bits 3:0
  CONST CHAR8 *ModuleTypeName;  // "RDIMM", ...; NULL for a reserved code
  UINT8 HybridType;             // byte 3, bits 7:4 (0: not hybrid)
  // First SDRAM type (every rank of a symmetric module).
  UINT32 DensityGbit;     // per die; 0 for a reserved code
  UINT32 DiesPerPackage;  // 0 for a reserved code
  UINT32 IoWidth;         // x4, x8, x16, x32; 0 for a reserved code
  UINT32 RowBits;
  UINT32 ColumnBits;
  UINT32 BankGroups;
  UINT32 BanksPerGroup;
  // Module organisation.
  UINT32 PackageRanks;  // per sub-channel
  BOOLEAN AsymmetricRanks;
  UINT32 SubChannels;      // 0 for a reserved code
  UINT32 PrimaryBusWidth;  // bits per sub-channel; 0 for a reserved code
  UINT32 EccBusWidth;      // extension bits per sub-channel
  // Capacity in MiB; 0 when a field it needs holds a reserved code.
  UINT64 CapacityMiB;
  // Timings in picoseconds, and in clocks at tCKAVGmin by the standard's
  // rounding (the parameter less 0.3 % tolerance, rounded up).
  UINT32 TckAvgMinPs;
  UINT32 TckAvgMaxPs;
  UINT32 SpeedMts;      // data rate at tCKAVGmin, to the 100 MT/s grade below it
  UINT64 CasLatencies;  // bit n set: CL 20 + 2n supported
  UINT32 TaaMinPs;
  UINT32 TrcdMinPs;
  UINT32 TrpMinPs;
  UINT32 TaaClocks;
  UINT32 TrcdClocks;
  UINT32 TrpClocks;
  UINT32 CasLatency;  // the lowest supported CL not below TaaClocks; 0 if none
  // Manufacturing information.
  Jep106Maker ModuleMaker;
  Jep106Maker DramMaker;
  CHAR8 PartNumber[31];  // printable ASCII, trailing spaces cut
  UINT32 SerialNumber;   // bytes 517-520, the first most significant
  BOOLEAN DateValid;     // both year and week are BCD, week 1-53
  UINT32 Year;           // 2000 + the BCD year
  UINT32 Week;
  UINT8 ModuleRevision;
  // The CRC of bytes 0-509 and the one stored at 510-511.
  UINT16 CrcComputed;
  UINT16 CrcStored;
  BOOLEAN CrcValid;
};

// Decodes Length bytes of SPD. EFI_INVALID_PARAMETER for a NULL argument,
// EFI_BAD_BUFFER_SIZE when Length is below 1 KiB, EFI_UNSUPPORTED when byte
// 2 does not name DDR5 SDRAM (Info then holds nothing). A wrong CRC is no
// error: the contents are decoded and CrcValid is FALSE.
EFI_STATUS Ddr5SpdDecode(IN CONST UINT8 *Spd, IN UINTN Length, OUT Ddr5SpdInfo *Info);

// The name of a base module type (byte 3, bits 3:0); NULL for a reserved
// code.
CONST CHAR8 *Ddr5SpdModuleTypeName(IN UINT8 ModuleType);
