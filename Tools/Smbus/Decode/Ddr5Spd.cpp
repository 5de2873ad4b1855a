/*
 * Unpacks a raw DDR5 SPD image into a Ddr5SpdInfo, working only on the caller's buffers.
 * Ddr5SpdDecode checks its arguments, clears the result, and goes on only if length and device
 * type fit; the fixed offsets used afterwards depend on that length check. It then fills in
 * geometry, capacity, timings, manufacturing data and the CRC result in one pass. Reserved codes
 * mostly turn into 0 in the small helpers, and that 0 carries through the capacity product. The
 * bus width must be decoded before the capacity, and the minimum clock before the clock counts.
 */
#include "Tools/Smbus/Decode/Ddr5Spd.h"

#include "Platform/Base/Base.h"
#include "Tools/Smbus/Decode/Jep106.h"
#include "Tools/Smbus/Decode/SpdCrc.h"

namespace {

// Byte offsets.
constexpr UINTN kSpdSize = 0;
constexpr UINTN kRevision = 1;
constexpr UINTN kDeviceType = 2;
constexpr UINTN kModuleType = 3;
constexpr UINTN kDensityPackage = 4;
constexpr UINTN kAddressing = 5;
constexpr UINTN kIoWidth = 6;
constexpr UINTN kBanks = 7;
constexpr UINTN kSecondDensityPackage = 8;  // bytes 8-11: the second SDRAM type, as 4-7
constexpr UINTN kTckAvgMin = 20;
constexpr UINTN kTckAvgMax = 22;
constexpr UINTN kCasLatencies = 24;  // five bytes
constexpr UINTN kTaaMin = 30;
constexpr UINTN kTrcdMin = 32;
constexpr UINTN kTrpMin = 34;
constexpr UINTN kOrganization = 234;
constexpr UINTN kBusWidth = 235;
constexpr UINTN kCrcCovered = 510;  // the CRC covers bytes 0-509 and sits at 510-511
constexpr UINTN kModuleMaker = 512;
constexpr UINTN kDate = 515;
constexpr UINTN kSerial = 517;
constexpr UINTN kPartNumber = 521;
constexpr UINTN kPartNumberLength = 30;
constexpr UINTN kModuleRevision = 551;
constexpr UINTN kDramMaker = 552;

// Low byte first. The timings read this way are already whole picoseconds and need no time base or
// fine correction.
UINT32 Word(CONST UINT8 *Spd, UINTN At) {
  return (UINT32)Spd[At] | ((UINT32)Spd[At + 1] << 8);
}

UINT32 DensityGbit(UINT8 Code) {
  // 1: 4 Gb, 2: 8 Gb, 3: 12 Gb, 4: 16 Gb, 5: 24 Gb, 6: 32 Gb, 7: 48 Gb, 8: 64 Gb.
  static CONST UINT32 Table[] = {0, 4, 8, 12, 16, 24, 32, 48, 64};
  // Code 0 and codes above 8 both give 0, which makes the capacity unknown.
  return Code < sizeof Table / sizeof Table[0] ? Table[Code] : 0;
}

UINT32 DiesPerPackage(UINT8 Code) {
  // 0: one die; 2-5: 2, 4, 8 and 16 dies (3DS stacks); 1, 6 and 7 reserved.
  static CONST UINT32 Table[] = {1, 0, 2, 4, 8, 16, 0, 0};
  // The mask keeps the index within the eight entries. A reserved code gives 0 dies, not 1, so
  // that it cannot yield a believable capacity.
  return Table[Code & 7];
}

UINT32 PowerOfTwoOrZero(UINT8 Code, UINT8 Limit, UINT32 Base) {
  // Limit is the highest accepted code: with base 4 and limit 3 the codes 0 to 3 give 4, 8, 16 and
  // 32.
  return Code <= Limit ? Base << Code : 0;
}

BOOLEAN Bcd(UINT8 Byte, UINT32 *Value) {
  if ((Byte >> 4) > 9 || (Byte & 0xF) > 9) {
    return FALSE;
  }
  *Value = (Byte >> 4) * 10U + (Byte & 0xFU);
  return TRUE;
}

// The standard's rounding from a time to clocks: the time less a 0.3 %
// tolerance, divided by the clock, rounded up (with integers: truncate
// (t * 997 / tCK + 1000) / 1000).
UINT32 Clocks(UINT32 Ps, UINT32 TckPs) {
  if (TckPs == 0 || Ps == 0) {
    return 0;
  }
  // 16640 ps at 416 ps is exactly 40 clocks: it scales to 39880, plus 1000 is 40880, so 40.
  // Without the 997 factor the same sum would be 41000 and round up to 41.
  CONST UINT64 Scaled = (UINT64)Ps * 997U / TckPs;
  return (UINT32)((Scaled + 1000U) / 1000U);
}

// One rank of one sub-channel in MiB, of the SDRAM type whose four bytes
// start at At (density and package, addressing, I/O width, banks); 0 when a
// field holds a reserved code.
UINT64 RankMiB(CONST UINT8 *Spd, UINTN At, UINT32 BusWidth) {
  CONST UINT32 Width = PowerOfTwoOrZero(Spd[At + 2] >> 5, 3, 4);
  // Prevents a division by zero for a reserved width, and also catches a reserved bus width, which
  // arrives as 0.
  if (Width == 0 || BusWidth < Width) {
    return 0;
  }
  // A gigabit is 128 MiB. With 16 Gb single-die x8 devices on a 32-bit sub-channel this is 4 * 1 *
  // 16 * 128 = 8192 MiB.
  return (UINT64)(BusWidth / Width) * DiesPerPackage(Spd[At] >> 5) * DensityGbit(Spd[At] & 0x1F) * 128U;
}

}  // namespace

CONST CHAR8 *Ddr5SpdModuleTypeName(IN UINT8 ModuleType) {
  switch (ModuleType & 0x0F) {
    case 0x1:
      return "RDIMM";
    case 0x2:
      return "UDIMM";
    case 0x3:
      return "SODIMM";
    case 0x4:
      return "LRDIMM";
    case 0xA:
      return "DDIMM";
    case 0xB:
      return "Solder down";
    default:
      return NULL;
  }
}

EFI_STATUS Ddr5SpdDecode(IN CONST UINT8 *Spd, IN UINTN Length, OUT Ddr5SpdInfo *Info) {
  if (Spd == NULL || Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Later steps need the cleared state: the CAS mask is built with OR, and capacity, speed, CAS
  // latency and date are written only when they can be worked out.
  ZeroMem(Info, sizeof *Info);
  if (Length < DDR5_SPD_SIZE) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Spd[kDeviceType] != DDR5_SPD_DEVICE_TYPE) {
    return EFI_UNSUPPORTED;
  }

  CONST UINT8 SizeCode = (Spd[kSpdSize] >> 4) & 7;
  // Codes 1 to 4 give 256, 512, 1024 and 2048 bytes.
  Info->SpdBytes = SizeCode >= 1 && SizeCode <= 4 ? 128U << SizeCode : 0;
  Info->SpdRevision = Spd[kRevision];
  Info->ModuleType = Spd[kModuleType] & 0x0F;
  Info->ModuleTypeName = Ddr5SpdModuleTypeName(Info->ModuleType);
  Info->HybridType = Spd[kModuleType] >> 4;

  Info->DensityGbit = DensityGbit(Spd[kDensityPackage] & 0x1F);
  Info->DiesPerPackage = DiesPerPackage(Spd[kDensityPackage] >> 5);
  Info->RowBits = 16U + (Spd[kAddressing] & 0x1FU);
  Info->ColumnBits = 10U + (Spd[kAddressing] >> 5);
  Info->IoWidth = PowerOfTwoOrZero(Spd[kIoWidth] >> 5, 3, 4);
  Info->BankGroups = PowerOfTwoOrZero(Spd[kBanks] >> 5, 3, 1);
  Info->BanksPerGroup = PowerOfTwoOrZero(Spd[kBanks] & 7, 2, 1);

  Info->PackageRanks = ((Spd[kOrganization] >> 3) & 7U) + 1U;
  Info->AsymmetricRanks = (Spd[kOrganization] & 0x40) != 0 ? TRUE : FALSE;
  // Codes 0 and 1 mean one and two sub-channels; the others give 0 and so a capacity of 0.
  Info->SubChannels = PowerOfTwoOrZero((Spd[kBusWidth] >> 5) & 3, 1, 1);
  Info->PrimaryBusWidth = PowerOfTwoOrZero(Spd[kBusWidth] & 7, 3, 8);
  CONST UINT8 Extension = (Spd[kBusWidth] >> 3) & 3;
  Info->EccBusWidth = Extension == 0 ? 0 : Extension == 1 ? 4 : Extension == 2 ? 8 : 0;

  // Sub-channels x devices per sub-channel x dies x die density x ranks. A
  // module with two kinds of rank has the first SDRAM type (bytes 4-7) in its
  // even ranks and the second (bytes 8-11) in its odd ones.
  if (Info->AsymmetricRanks) {
    // Ranks count from 0, so an odd total has one more even rank: 3 ranks split into 2 even and 1
    // odd.
    CONST UINT32 EvenRanks = (Info->PackageRanks + 1U) / 2U;
    CONST UINT64 Even = RankMiB(Spd, kDensityPackage, Info->PrimaryBusWidth);
    CONST UINT64 Odd = RankMiB(Spd, kSecondDensityPackage, Info->PrimaryBusWidth);
    // Both kinds must be known, as a sum with one of them missing would look like a valid but
    // smaller module.
    if (Even != 0 && Odd != 0) {
      Info->CapacityMiB = Info->SubChannels * (Even * EvenRanks + Odd * (Info->PackageRanks - EvenRanks));
    }
  } else {
    // Two sub-channels of 8192 MiB and one rank give 16384 MiB. Any reserved factor makes the
    // product 0.
    Info->CapacityMiB = Info->SubChannels * RankMiB(Spd, kDensityPackage, Info->PrimaryBusWidth) * Info->PackageRanks;
  }

  Info->TckAvgMinPs = Word(Spd, kTckAvgMin);
  Info->TckAvgMaxPs = Word(Spd, kTckAvgMax);
  if (Info->TckAvgMinPs != 0) {
    // Rounds down to a full hundred, since the clock is stored in whole picoseconds: 416 ps gives
    // 4807, reported as 4800.
    Info->SpeedMts = 2000000U / Info->TckAvgMinPs / 100U * 100U;
  }
  for (UINTN Index = 0; Index < 5; Index++) {
    // The fifth byte is shifted by 32, so the cast to 64 bits has to come first.
    Info->CasLatencies |= (UINT64)Spd[kCasLatencies + Index] << (8 * Index);
  }
  Info->TaaMinPs = Word(Spd, kTaaMin);
  Info->TrcdMinPs = Word(Spd, kTrcdMin);
  Info->TrpMinPs = Word(Spd, kTrpMin);
  Info->TaaClocks = Clocks(Info->TaaMinPs, Info->TckAvgMinPs);
  Info->TrcdClocks = Clocks(Info->TrcdMinPs, Info->TckAvgMinPs);
  Info->TrpClocks = Clocks(Info->TrpMinPs, Info->TckAvgMinPs);
  for (UINT32 Bit = 0; Bit < 40; Bit++) {
    // Each bit is a step of two clocks, from CL 20 to CL 98. If tAA needs 39 clocks, the first
    // candidate is CL 40 at bit 10; if no set bit is high enough, CasLatency stays 0.
    CONST UINT32 Cl = 20U + 2U * Bit;
    if (((Info->CasLatencies >> Bit) & 1U) != 0 && Cl >= Info->TaaClocks) {
      Info->CasLatency = Cl;
      break;
    }
  }

  Info->ModuleMaker = Jep106MakerAt(Spd + kModuleMaker);
  Info->DramMaker = Jep106MakerAt(Spd + kDramMaker);
  UINTN End = 0;
  for (UINTN Index = 0; Index < kPartNumberLength; Index++) {
    CONST UINT8 Byte = Spd[kPartNumber + Index];
    Info->PartNumber[Index] = Byte >= 0x20 && Byte < 0x7F ? (CHAR8)Byte : '?';
    // Zero bytes count as padding here, like spaces, so a field filled up with either is cut after
    // its last real character. A zero between characters is kept as '?'. End can reach 30, so
    // PartNumber needs room for 31.
    if (Byte != ' ' && Byte != 0) {
      End = Index + 1;
    }
  }
  Info->PartNumber[End] = '\0';
  // The first byte is the most significant here, the opposite of Word.
  Info->SerialNumber = ((UINT32)Spd[kSerial] << 24) | ((UINT32)Spd[kSerial + 1] << 16) |
                       ((UINT32)Spd[kSerial + 2] << 8) | Spd[kSerial + 3];
  UINT32 Year = 0;
  UINT32 Week = 0;
  // Year and Week go to Info only when both bytes are BCD and the week is in range, so a blank or
  // damaged date leaves them at 0 with DateValid FALSE.
  if (Bcd(Spd[kDate], &Year) && Bcd(Spd[kDate + 1], &Week) && Week >= 1 && Week <= 53) {
    Info->DateValid = TRUE;
    Info->Year = 2000U + Year;
    Info->Week = Week;
  }
  Info->ModuleRevision = Spd[kModuleRevision];

  // kCrcCovered serves as length and as position of the stored value. The manufacturing bytes from
  // 512 on are not covered, and a mismatch only clears CrcValid while the call still succeeds.
  Info->CrcComputed = SpdCrc16(Spd, kCrcCovered);
  Info->CrcStored = (UINT16)Word(Spd, kCrcCovered);
  Info->CrcValid = Info->CrcComputed == Info->CrcStored ? TRUE : FALSE;
  return EFI_SUCCESS;
}
