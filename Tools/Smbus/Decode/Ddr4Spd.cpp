/*
 * Unpacks a raw DDR4 SPD image into the plain numbers of a Ddr4SpdInfo and touches nothing but the
 * two buffers it is given. Ddr4SpdDecode checks the arguments, clears the result, checks length
 * and device type, then runs the SDRAM, timing and manufacturing decoders and compares two CRCs.
 * The decoders do no bounds checks of their own, so they rely on that length check. They also rely
 * on the cleared result, since a field they cannot work out is often just left at 0. Within the
 * timings the minimum clock must come first, because the speed grade and the clock counts are
 * derived from it.
 */
#include "Tools/Smbus/Decode/Ddr4Spd.h"

#include "Platform/Base/Base.h"
#include "Tools/Smbus/Decode/Jep106.h"
#include "Tools/Smbus/Decode/SpdCrc.h"

namespace {

// Byte offsets.
constexpr UINTN kSpdSize = 0;
constexpr UINTN kRevision = 1;
constexpr UINTN kDeviceType = 2;
constexpr UINTN kModuleType = 3;
constexpr UINTN kDensityBanks = 4;
constexpr UINTN kAddressing = 5;
constexpr UINTN kPackage = 6;
constexpr UINTN kOrganization = 12;
constexpr UINTN kBusWidth = 13;
constexpr UINTN kThermalSensor = 14;
constexpr UINTN kTimebases = 17;
constexpr UINTN kTckMin = 18;
constexpr UINTN kTckMax = 19;
constexpr UINTN kCasLatencies = 20;  // four bytes
constexpr UINTN kTaaMin = 24;
constexpr UINTN kTrcdMin = 25;
constexpr UINTN kTrpMin = 26;
constexpr UINTN kTrasTrcHigh = 27;
constexpr UINTN kTrasMin = 28;
constexpr UINTN kTrcMin = 29;
// The fine corrections lie in the reverse order of their medium bytes, so each pair has to be
// matched by name and not by a running index.
constexpr UINTN kFineTrcMin = 120;
constexpr UINTN kFineTrpMin = 121;
constexpr UINTN kFineTrcdMin = 122;
constexpr UINTN kFineTaaMin = 123;
constexpr UINTN kFineTckMax = 124;
constexpr UINTN kFineTckMin = 125;
constexpr UINTN kBaseCrc = 126;  // over bytes 0-125
constexpr UINTN kModuleBlock = 128;
constexpr UINTN kModuleCrc = 254;  // over bytes 128-253
constexpr UINTN kModuleMaker = 320;
constexpr UINTN kLocation = 322;
constexpr UINTN kDate = 323;
constexpr UINTN kSerial = 325;
constexpr UINTN kPartNumber = 329;
constexpr UINTN kPartNumberLength = 20;
constexpr UINTN kModuleRevision = 349;
constexpr UINTN kDramMaker = 350;

// Holds only while the time base byte is 0x00, which DecodeTimings checks before it calls Time.
constexpr UINT32 kMtbPs = 125;

// A time from its medium time base units and the signed fine correction
// (1 ps units), in picoseconds; 0 when the sum is not positive.
UINT32 Time(UINT32 MediumUnits, UINT8 Fine) {
  // The cast to INT8 is what makes the correction negative: 6 units with 0xBC give 750 - 68 = 682
  // ps. The sum is signed so that 0 units with a negative correction end up as 0 instead of
  // wrapping to a huge time.
  CONST INT64 Ps = (INT64)MediumUnits * kMtbPs + (INT8)Fine;
  return Ps > 0 ? (UINT32)Ps : 0;
}

UINT32 DensityMbit(UINT8 Code) {
  // 0: 256 Mb, 1: 512 Mb, 2: 1 Gb, 3: 2 Gb, 4: 4 Gb, 5: 8 Gb, 6: 16 Gb,
  // 7: 32 Gb, 8: 12 Gb, 9: 24 Gb.
  static CONST UINT32 Table[] = {256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 12288, 24576};
  // Codes 10 to 15 fall past the table and give 0, which later keeps the capacity at 0.
  return Code < sizeof Table / sizeof Table[0] ? Table[Code] : 0;
}

// Value is written only on success, so callers must initialise it: 0x23 gives 23, while 0x2A is
// refused and leaves it alone.
BOOLEAN Bcd(UINT8 Byte, UINT32 *Value) {
  if ((Byte >> 4) > 9 || (Byte & 0xF) > 9) {
    return FALSE;
  }
  *Value = (Byte >> 4) * 10U + (Byte & 0xFU);
  return TRUE;
}

// The standard's rounding from a time to clocks: the time over the clock
// less a 2.5 % guard band, rounded up (with integers: truncate
// ((t * 1000 / tCK + 974) / 1000)).
UINT32 Clocks(UINT32 Ps, UINT32 TckPs) {
  if (TckPs == 0 || Ps == 0) {
    return 0;
  }
  CONST UINT64 Scaled = (UINT64)Ps * 1000U / TckPs;
  // Scaled is in thousandths of a clock. 13750 ps at 750 ps gives 18333, plus 974 is 19307, so 19
  // clocks; 13500 ps gives 18000, then 18974, and stays at 18.
  return (UINT32)((Scaled + 974U) / 1000U);
}

// The speed grade of a clock: the fastest standard grade whose clock is not
// shorter than it (a part between grades runs at the slower one); outside
// the grades, the data rate itself.
UINT32 SpeedGrade(UINT32 TckPs) {
  static CONST struct {
    UINT32 Mts;
    UINT32 TckPs;
  } Grades[] = {{3200, 625}, {2933, 682}, {2666, 750}, {2400, 833}, {2133, 938}, {1866, 1071}, {1600, 1250}};
  if (TckPs == 0) {
    return 0;
  }
  // Without this range check a 500 ps clock would match the first entry and be reported as 3200.
  // The grades must stay sorted by rising clock, as the first entry that is long enough wins: 700
  // ps lands on 750, so 2666.
  if (TckPs >= Grades[0].TckPs && TckPs <= Grades[sizeof Grades / sizeof Grades[0] - 1].TckPs) {
    for (CONST auto &Grade : Grades) {
      if (TckPs <= Grade.TckPs) {
        return Grade.Mts;
      }
    }
  }
  // Two transfers per clock, with the clock in picoseconds: 500 ps gives 4000 MT/s. Inside the
  // grades the table is used because the division misses some nominal rates, such as 2132 for 938
  // ps.
  return (UINT32)(2000000U / TckPs);
}

UINT16 StoredCrc(CONST UINT8 *Spd, UINTN At) {
  return (UINT16)(Spd[At] | (Spd[At + 1] << 8));
}

VOID DecodeSdram(CONST UINT8 *Spd, Ddr4SpdInfo *Info) {
  Info->DensityMbit = DensityMbit(Spd[kDensityBanks] & 0x0F);
  // The fields here are stored as exponents or offsets, and a code beyond the accepted range
  // becomes 0 instead of a plausible wrong size. Here code 0 means 4 banks and code 1 means 8.
  Info->BanksPerGroup = ((Spd[kDensityBanks] >> 4) & 3) <= 1 ? 4U << ((Spd[kDensityBanks] >> 4) & 3) : 0;
  Info->BankGroups = ((Spd[kDensityBanks] >> 6) & 3) <= 2 ? 1U << ((Spd[kDensityBanks] >> 6) & 3) : 0;
  Info->ColumnBits = (Spd[kAddressing] & 7) <= 3 ? 9U + (Spd[kAddressing] & 7) : 0;
  Info->RowBits = ((Spd[kAddressing] >> 3) & 7) <= 6 ? 12U + ((Spd[kAddressing] >> 3) & 7) : 0;
  // A monolithic package holds one die; otherwise bits 6:4 are the count less one.
  Info->DiesPerPackage = (Spd[kPackage] & 0x80) != 0 ? 1U + ((Spd[kPackage] >> 4) & 7) : 1;
  Info->Stacked3ds = (Spd[kPackage] & 0x80) != 0 && (Spd[kPackage] & 3) == 2;
  Info->DeviceWidth = (Spd[kOrganization] & 7) <= 3 ? 4U << (Spd[kOrganization] & 7) : 0;
  Info->PackageRanks = 1U + ((Spd[kOrganization] >> 3) & 7);
  Info->AsymmetricRanks = (Spd[kOrganization] & 0x40) != 0;
  Info->PrimaryBusWidth = (Spd[kBusWidth] & 7) <= 3 ? 8U << (Spd[kBusWidth] & 7) : 0;
  Info->EccBusWidth = ((Spd[kBusWidth] >> 3) & 3) == 1 ? 8 : 0;
  Info->ThermalSensor = (Spd[kThermalSensor] & 0x80) != 0;
  // Capacity = die density / 8 x bus width / device width x logical ranks
  // (a 3DS package's dies are ranks of their own).
  if (Info->DensityMbit != 0 && Info->DeviceWidth != 0 && Info->PrimaryBusWidth >= Info->DeviceWidth) {
    CONST UINT32 LogicalRanks = Info->PackageRanks * (Info->Stacked3ds ? Info->DiesPerPackage : 1);
    // 8192 Mb dies, x8 devices, a 64-bit bus and 2 ranks give 1024 * 8 * 2 = 16384 MiB. ECC
    // devices are not counted, since only the primary width enters.
    Info->CapacityMiB = (UINT64)Info->DensityMbit / 8U * (Info->PrimaryBusWidth / Info->DeviceWidth) * LogicalRanks;
  }
}

VOID DecodeTimings(CONST UINT8 *Spd, Ddr4SpdInfo *Info) {
  Info->TimebasesKnown = Spd[kTimebases] == 0x00;
  if (!Info->TimebasesKnown) {
    return;  // no other time bases are defined: the timings mean nothing
  }
  Info->TckMinPs = Time(Spd[kTckMin], Spd[kFineTckMin]);
  Info->TckMaxPs = Time(Spd[kTckMax], Spd[kFineTckMax]);
  Info->SpeedMts = SpeedGrade(Info->TckMinPs);
  UINT32 Latencies = 0;
  for (UINTN Index = 0; Index < 4; Index++) {
    // The lowest byte comes first, so bit 0 of byte 20 stands for FirstCas itself.
    Latencies |= (UINT32)Spd[kCasLatencies + Index] << (8 * Index);
  }
  // Bit 31 chooses the range: CL 7-36, or CL 23-52 in the high range.
  Info->FirstCas = (Latencies & 0x80000000U) != 0 ? 23 : 7;
  // Drops the range bit and bit 30, leaving the 30 latencies that the search below walks through.
  Info->CasLatencies = Latencies & 0x3FFFFFFFU;
  Info->TaaMinPs = Time(Spd[kTaaMin], Spd[kFineTaaMin]);
  Info->TrcdMinPs = Time(Spd[kTrcdMin], Spd[kFineTrcdMin]);
  Info->TrpMinPs = Time(Spd[kTrpMin], Spd[kFineTrpMin]);
  // tRAS and tRC exceed one byte, so they share a byte for their upper four bits: the low nibble
  // is for tRAS, the high one for tRC. A nibble of 1 with a low byte of 0x00 is 256 units, or
  // 32000 ps. tRAS has no fine correction byte.
  Info->TrasMinPs = Time(((UINT32)(Spd[kTrasTrcHigh] & 0x0F) << 8) | Spd[kTrasMin], 0);
  Info->TrcMinPs = Time(((UINT32)(Spd[kTrasTrcHigh] >> 4) << 8) | Spd[kTrcMin], Spd[kFineTrcMin]);
  Info->TaaClocks = Clocks(Info->TaaMinPs, Info->TckMinPs);
  Info->TrcdClocks = Clocks(Info->TrcdMinPs, Info->TckMinPs);
  Info->TrpClocks = Clocks(Info->TrpMinPs, Info->TckMinPs);
  Info->TrasClocks = Clocks(Info->TrasMinPs, Info->TckMinPs);
  // Goes upwards, so the first match is the lowest usable latency: with 19 clocks needed and
  // FirstCas 7 the search accepts bit 12 (CL 19) or, if that is clear, the next set bit. A zero
  // TaaClocks skips the loop, because otherwise any supported latency would pass.
  for (UINT32 Bit = 0; Bit < 30 && Info->TaaClocks != 0; Bit++) {
    if ((Info->CasLatencies >> Bit) & 1U && Info->FirstCas + Bit >= Info->TaaClocks) {
      Info->CasLatency = Info->FirstCas + Bit;
      break;
    }
  }
}

VOID DecodeManufacturing(CONST UINT8 *Spd, Ddr4SpdInfo *Info) {
  Info->ModuleMaker = Jep106MakerAt(Spd + kModuleMaker);
  Info->DramMaker = Jep106MakerAt(Spd + kDramMaker);
  Info->Location = Spd[kLocation];
  UINT32 Year = 0, Week = 0;
  // The week is tested only after both bytes parse, and Year and Week reach Info only when the
  // whole date holds.
  Info->DateValid = Bcd(Spd[kDate], &Year) && Bcd(Spd[kDate + 1], &Week) && Week >= 1 && Week <= 53;
  if (Info->DateValid) {
    Info->Year = 2000 + Year;
    Info->Week = Week;
  }
  // The casts come before the shifts because a UINT8 is promoted to a signed int, where a top byte
  // of 0x80 or more would not fit after a shift by 24.
  Info->SerialNumber = ((UINT32)Spd[kSerial] << 24) | ((UINT32)Spd[kSerial + 1] << 16) |
                       ((UINT32)Spd[kSerial + 2] << 8) | Spd[kSerial + 3];
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < kPartNumberLength; Index++) {
    CONST UINT8 Byte = Spd[kPartNumber + Index];
    Info->PartNumber[Index] = (Byte >= 0x20 && Byte <= 0x7E) ? (CHAR8)Byte : '?';
    // Kept ends one past the last byte that is not a space, so spaces inside the part number
    // survive and an all-space field becomes an empty string. It is at most 20, which leaves room
    // for the terminator in the 21 characters.
    if (Byte != ' ') {
      Kept = Index + 1;
    }
  }
  Info->PartNumber[Kept] = '\0';
  Info->ModuleRevision = Spd[kModuleRevision];
}

}  // namespace

// Masks its argument, so the whole of byte 3 may be passed in, hybrid bits included. The names are
// string literals and must not be freed.
CONST CHAR8 *Ddr4SpdModuleTypeName(IN UINT8 ModuleType) {
  switch (ModuleType & 0x0F) {
    case 0x1:
      return "RDIMM";
    case 0x2:
      return "UDIMM";
    case 0x3:
      return "SO-DIMM";
    case 0x4:
      return "LRDIMM";
    case 0x5:
      return "Mini-RDIMM";
    case 0x6:
      return "Mini-UDIMM";
    case 0x8:
      return "72b-SO-RDIMM";
    case 0x9:
      return "72b-SO-UDIMM";
    case 0xC:
      return "16b-SO-DIMM";
    case 0xD:
      return "32b-SO-DIMM";
    default:
      return NULL;
  }
}

EFI_STATUS Ddr4SpdDecode(IN CONST UINT8 *Spd, IN UINTN Length, OUT Ddr4SpdInfo *Info) {
  if (Spd == NULL || Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Done before the length and type checks so that those failures return a cleared Info, not stale
  // data.
  ZeroMem(Info, sizeof *Info);
  if (Length < DDR4_SPD_SIZE) {
    return EFI_BAD_BUFFER_SIZE;
  }
  if (Spd[kDeviceType] != DDR4_SPD_DEVICE_TYPE) {
    return EFI_UNSUPPORTED;
  }
  static CONST UINT32 Used[] = {0, 128, 256, 384, 512};
  // A size byte of 0x23 reads as 384 bytes used of 512 in total.
  Info->SpdBytesUsed = (Spd[kSpdSize] & 0x0F) < 5 ? Used[Spd[kSpdSize] & 0x0F] : 0;
  Info->SpdBytesTotal = ((Spd[kSpdSize] >> 4) & 7) == 1 ? 256 : ((Spd[kSpdSize] >> 4) & 7) == 2 ? 512 : 0;
  Info->SpdRevision = Spd[kRevision];
  Info->ModuleType = Spd[kModuleType] & 0x0F;
  Info->ModuleTypeName = Ddr4SpdModuleTypeName(Spd[kModuleType]);
  Info->HybridType = Spd[kModuleType] >> 4;
  DecodeSdram(Spd, Info);
  DecodeTimings(Spd, Info);
  DecodeManufacturing(Spd, Info);
  // kBaseCrc is both the number of bytes covered and the position of the stored value, as the CRC
  // directly follows its data.
  Info->BaseCrcComputed = SpdCrc16(Spd, kBaseCrc);
  Info->BaseCrcStored = StoredCrc(Spd, kBaseCrc);
  Info->BaseCrcValid = Info->BaseCrcComputed == Info->BaseCrcStored;
  // Covers 254 - 128 = 126 bytes. The manufacturing data lies beyond both CRCs, so damage there
  // leaves both Valid flags unchanged.
  Info->ModuleCrcComputed = SpdCrc16(Spd + kModuleBlock, kModuleCrc - kModuleBlock);
  Info->ModuleCrcStored = StoredCrc(Spd, kModuleCrc);
  Info->ModuleCrcValid = Info->ModuleCrcComputed == Info->ModuleCrcStored;
  return EFI_SUCCESS;
}
