// The smbus tool's spd and temp verbs.
//
// spd: a DDR4 SPD EEPROM holds 512 bytes in two pages of 256; the page is
// chosen for every such part on the bus by a write at 0x36 (page 0) or 0x37
// (page 1). spd selects page 1 and page 0 in turn around two I2C-style reads
// of 256 bytes from offset 0, and selects page 0 again whatever happened
// (the BIOS and the OS expect it), then decodes the bytes or prints them.
// A DDR5 module has an SPD hub at the address instead: its registers
// (0x00-0x7f) name it, and the page pointer in MR11 maps one 128-byte page
// of its 1 KiB into 0x80-0xff. spd tells the two apart by reading the hub's
// device type first, and writes nothing before a hub has named itself: on a
// plain EEPROM the page pointer's write would change byte 11. It then reads
// the eight pages and puts back the page pointer it found, whatever failed.
// Where the hub's first read gets no acknowledge, nothing is at the
// address (an EEPROM answers at every offset): spd says so and writes no
// page select.
//
// temp: a JC-42.4 sensor's 16-bit registers travel most significant byte
// first, so each word the protocol reads (low byte first) is swapped. At
// 0x50-0x57, where SPD hubs answer, temp reads a hub's built-in sensor,
// whose registers are low byte first.
#include "Tools/Smbus/SmbusToolDimm.h"

#include "Platform/Base/Base.h"
#include "Tools/Smbus/Decode/Ddr4Spd.h"
#include "Tools/Smbus/Decode/Ddr5Spd.h"
#include "Tools/Smbus/Decode/Jc42.h"
#include "Tools/Smbus/Decode/Spd5Hub.h"

namespace {

constexpr UINT8 kSetPage0 = 0x36;
constexpr UINT8 kSetPage1 = 0x37;
constexpr UINTN kPageSize = 256;

// ---------------------------------------------------------------------------
// spd

enum class SpdStage : UINT8 { Done, Absent, PageSelect, Read, Restore, NotDdr4 };

// "nothing answered at 0x50": why a verb stopped when its very first read
// at the address got no acknowledge, so that the line does not blame a later
// step that was never reached.
struct AbsentText {
  CHAR8 Text[32];
};
AbsentText Absent(UINT8 Address) {
  AbsentText Result;
  ToolFormat(Result.Text, sizeof Result.Text, "nothing answered at %a", ToolHex(Address, 2).Text);
  return Result;
}

struct SpdRequest {
  UINT8 Address;
  BOOLEAN Hex;  // --hex: the bytes in the dump layout, not decoded
};

struct SpdResult {
  SpdRequest Request;
  EFI_STATUS Status;
  SpdStage Stage;
  UINT8 FailedPage;   // PageSelect and Read: the page being selected or read
  AbsentText Nobody;  // Absent: the reason
  UINT8 Bytes[DDR4_SPD_SIZE];
  Ddr4SpdInfo Info;
};

// A page select: a send byte at the page's command address (the data byte
// means nothing).
EFI_STATUS SelectPage(EFI_SMBUS_HC_PROTOCOL *Protocol, UINT8 Page) {
  UINT8 Byte = 0;
  UINTN Length = 1;
  return ToolExecute(Protocol, Page == 0 ? kSetPage0 : kSetPage1, 0, EfiSmbusSendByte, FALSE, &Length, &Byte);
}

// An I2C-style read of Size bytes from Offset: fewer bytes than asked is a
// device error.
EFI_STATUS ReadBytes(EFI_SMBUS_HC_PROTOCOL *Protocol, UINT8 Address, UINT8 Offset, UINTN Size, UINT8 *Bytes) {
  UINTN Length = Size;
  EFI_STATUS Status = ToolExecute(Protocol, Address, Offset, EfiSmbusReadByte, FALSE, &Length, Bytes);
  return Status == EFI_SUCCESS && Length != Size ? EFI_DEVICE_ERROR : Status;
}

VOID ReadSpd(EFI_SMBUS_HC_PROTOCOL *Protocol, SpdResult *Result) {
  Result->Stage = SpdStage::Done;
  Result->Status = EFI_SUCCESS;
  // Page 1 first, so the part ends on page 0 with the last select.
  for (UINT8 Page = 1;; Page--) {
    Result->FailedPage = Page;
    EFI_STATUS Status = SelectPage(Protocol, Page);
    if (Status != EFI_SUCCESS) {
      Result->Status = Status;
      Result->Stage = SpdStage::PageSelect;
      break;
    }
    Status = ReadBytes(Protocol, Result->Request.Address, 0, kPageSize, Result->Bytes + Page * kPageSize);
    if (Status != EFI_SUCCESS) {
      Result->Status = Status;
      Result->Stage = SpdStage::Read;
      break;
    }
    if (Page == 0) {
      return;
    }
  }
  // Whatever failed, the bus goes back to page 0 (a select of page 1 that
  // was refused may still have moved some parts).
  if (Result->Stage != SpdStage::PageSelect || Result->FailedPage == 1) {
    EFI_STATUS Status = SelectPage(Protocol, 0);
    if (Status != EFI_SUCCESS && Result->Stage == SpdStage::Read && Result->FailedPage == 1) {
      Result->Stage = SpdStage::Restore;
      Result->Status = Status;
    }
  }
}

// "0.750" from picoseconds.
struct NsText {
  CHAR8 Text[24];
};
NsText Ns(UINT32 Ps) {
  NsText Result;
  ToolFormat(Result.Text, sizeof Result.Text, "%d.%03d", Ps / 1000, Ps % 1000);
  return Result;
}

// "Samsung" or "bank 3 code 0x1f".
struct MakerText {
  CHAR8 Text[64];
};
MakerText Maker(CONST Jep106Maker &Maker) {
  MakerText Result;
  if (Maker.Name != NULL) {
    ToolFormat(Result.Text, sizeof Result.Text, "%a", Maker.Name);
  } else {
    ToolFormat(Result.Text, sizeof Result.Text, "bank %d code %a", Jep106Bank(Maker.Bank), ToolHex(Maker.Code, 2).Text);
  }
  return Result;
}

CONST CHAR8 *SpdStageText(CONST SpdResult &Result) {
  switch (Result.Stage) {
    case SpdStage::Absent:
      return Result.Nobody.Text;
    case SpdStage::PageSelect:
      return Result.FailedPage == 0 ? "no SPD page select answers at 0x36: not a DDR4 SPD bus"
                                    : "no SPD page select answers at 0x37: not a DDR4 SPD bus";
    case SpdStage::Read:
      return Result.FailedPage == 0 ? "page 0 could not be read" : "page 1 could not be read";
    case SpdStage::Restore:
      return "page 1 could not be read, and page 0 could not be selected again";
    case SpdStage::NotDdr4:
      return "byte 2 does not name DDR4 SDRAM (0x0c): not a DDR4 SPD";
    default:
      return NULL;
  }
}

VOID WriteSpdHead(CONST SmbusToolSink *Sink, UINT8 Address, EFI_STATUS Status) {
  ToolWriteFormat(Sink, "spd %a", ToolHex(Address, 2).Text);
  ToolWriteOutcomeHead(Sink, "", Status);
}

// The usual I2C dump layout over all the bytes (512 of DDR4, 1 KiB of
// DDR5), every row with three digits (000 to 1f0, or 3f0), as tools that
// read SPD dumps take it.
VOID WriteSpdHex(CONST SmbusToolSink *Sink, CONST UINT8 *Bytes, UINTN Count) {
  ToolWriteText(Sink, "      0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n");
  for (UINTN Row = 0; Row < Count; Row += 16) {
    CHAR8 Line[4 + 1 + 48 + 3 + 16 + 1];
    UINTN Position = 0;
    Line[Position++] = "0123456789abcdef"[(Row >> 8) & 0xF];
    ToolHexByte((UINT8)Row, &Line[Position]);
    Position += 2;
    Line[Position++] = ':';
    Line[Position++] = ' ';
    for (UINTN Column = 0; Column < 16; Column++) {
      ToolHexByte(Bytes[Row + Column], &Line[Position]);
      Line[Position + 2] = ' ';
      Position += 3;
    }
    Line[Position++] = ' ';
    Line[Position++] = ' ';
    Line[Position++] = ' ';
    for (UINTN Column = 0; Column < 16; Column++) {
      CONST UINT8 Byte = Bytes[Row + Column];
      Line[Position++] = (Byte == 0x00 || Byte == 0xFF) ? '.' : (Byte >= 0x20 && Byte < 0x7F) ? (CHAR8)Byte : '?';
    }
    Line[Position++] = '\n';
    ToolWrite(Sink, Line, Position);
  }
}

// The supported CLs, bit n of Latencies standing for CL First + n * Step:
// " 10 11 12" for text, "10,11,12" for JSON.
VOID WriteCasBits(CONST SmbusToolSink *Sink, UINT64 Latencies, UINT32 Bits, UINT32 First, UINT32 Step, BOOLEAN Json) {
  BOOLEAN Listed = FALSE;
  for (UINT32 Bit = 0; Bit < Bits; Bit++) {
    if ((Latencies >> Bit) & 1U) {
      ToolWriteFormat(Sink, "%a%d", Json ? (Listed ? "," : "") : " ", First + Step * Bit);
      Listed = TRUE;
    }
  }
}

// DDR4: bit n is CL FirstCas + n.
VOID WriteCasList(CONST SmbusToolSink *Sink, CONST Ddr4SpdInfo &Info, BOOLEAN Json) {
  WriteCasBits(Sink, Info.CasLatencies, 30, Info.FirstCas, 1, Json);
}

// DDR5: bit n is CL 20 + 2n.
VOID WriteCasList(CONST SmbusToolSink *Sink, CONST Ddr5SpdInfo &Info, BOOLEAN Json) {
  WriteCasBits(Sink, Info.CasLatencies, 40, 20, 2, Json);
}

// The lines and keys both generations fill alike: the memory line up to its
// byte count, the memory's type, and the makers, part number and serial.
template <typename SpdInfo>
VOID WriteMemoryHead(CONST SmbusToolSink *Sink, CONST CHAR8 *MemoryType, CONST SpdInfo &Info) {
  ToolWriteFormat(Sink, "memory         %a %a%a, SPD revision %d.%d, ", MemoryType,
                  Info.ModuleTypeName != NULL ? Info.ModuleTypeName : "(reserved module type)",
                  Info.HybridType != 0 ? " (hybrid)" : "", (UINT32)(Info.SpdRevision >> 4),
                  (UINT32)(Info.SpdRevision & 0xF));
}

template <typename SpdInfo>
VOID WriteMakers(CONST SmbusToolSink *Sink, CONST SpdInfo &Info) {
  ToolWriteFormat(Sink, "module maker   %a (bank %d, code %a)\n", Maker(Info.ModuleMaker).Text,
                  Jep106Bank(Info.ModuleMaker.Bank), ToolHex(Info.ModuleMaker.Code, 2).Text);
  ToolWriteFormat(Sink, "DRAM maker     %a\n", Maker(Info.DramMaker).Text);
  ToolWriteFormat(Sink, "part number    %a\n", Info.PartNumber);
  ToolWriteFormat(Sink, "serial number  %a\n", ToolHex(Info.SerialNumber, 8).Text);
}

template <typename SpdInfo>
VOID JsonMemoryType(CONST SmbusToolSink *Sink, CONST CHAR8 *MemoryType, CONST SpdInfo &Info) {
  ToolJsonString(Sink, "memory_type", MemoryType);
  ToolJsonString(Sink, "module_type", Info.ModuleTypeName != NULL ? Info.ModuleTypeName : "reserved");
  CHAR8 Revision[8];
  ToolFormat(Revision, sizeof Revision, "%d.%d", (UINT32)(Info.SpdRevision >> 4), (UINT32)(Info.SpdRevision & 0xF));
  ToolJsonString(Sink, "spd_revision", Revision);
}

VOID JsonMaker(CONST SmbusToolSink *Sink, CONST CHAR8 *Key, CONST Jep106Maker &Maker) {
  ToolWriteFormat(Sink, ",\"%a\":{\"bank\":%d,\"code\":%d", Key, Jep106Bank(Maker.Bank), (UINT32)Maker.Code);
  if (Maker.Name != NULL) {
    ToolJsonString(Sink, "name", Maker.Name);
  }
  ToolWriteText(Sink, "}");
}

template <typename SpdInfo>
VOID JsonMakers(CONST SmbusToolSink *Sink, CONST SpdInfo &Info) {
  JsonMaker(Sink, "module_maker", Info.ModuleMaker);
  JsonMaker(Sink, "dram_maker", Info.DramMaker);
  ToolJsonString(Sink, "part_number", Info.PartNumber);
  ToolJsonNumber(Sink, "serial", Info.SerialNumber);
}

VOID PrintSpdDecoded(CONST SmbusToolSink *Sink, CONST Ddr4SpdInfo &Info) {
  WriteMemoryHead(Sink, "DDR4 SDRAM", Info);
  ToolWriteFormat(Sink, "%d of %d bytes used\n", Info.SpdBytesUsed, Info.SpdBytesTotal);
  ToolWriteFormat(Sink, "capacity       %lu MiB, %d rank%a%a, x%d devices of %d Mb%a\n", Info.CapacityMiB,
                  Info.PackageRanks, Info.PackageRanks == 1 ? "" : "s", Info.AsymmetricRanks ? " (asymmetric)" : "",
                  Info.DeviceWidth, Info.DensityMbit, Info.Stacked3ds ? " (3DS)" : "");
  ToolWriteFormat(Sink, "organisation   %d bank groups of %d banks, %d row and %d column bits, %d die%a per package\n",
                  Info.BankGroups, Info.BanksPerGroup, Info.RowBits, Info.ColumnBits, Info.DiesPerPackage,
                  Info.DiesPerPackage == 1 ? "" : "s");
  ToolWriteFormat(Sink, "bus            %d bits%a, thermal sensor %a\n", Info.PrimaryBusWidth + Info.EccBusWidth,
                  Info.EccBusWidth != 0 ? " (8 of them ECC)" : "", Info.ThermalSensor ? "yes" : "no");
  if (!Info.TimebasesKnown) {
    ToolWriteText(Sink, "timings        unknown time bases (byte 17)\n");
  } else {
    ToolWriteFormat(Sink, "speed          DDR4-%d, tCKmin %a ns, tCKmax %a ns\n", Info.SpeedMts, Ns(Info.TckMinPs).Text,
                    Ns(Info.TckMaxPs).Text);
    ToolWriteText(Sink, "CAS latencies ");
    WriteCasList(Sink, Info, FALSE);
    ToolWriteText(Sink, "\n");
    ToolWriteFormat(Sink, "timings        tAA %a ns, tRCD %a ns, tRP %a ns, tRAS %a ns, tRC %a ns\n",
                    Ns(Info.TaaMinPs).Text, Ns(Info.TrcdMinPs).Text, Ns(Info.TrpMinPs).Text, Ns(Info.TrasMinPs).Text,
                    Ns(Info.TrcMinPs).Text);
    ToolWriteFormat(Sink, "at tCKmin      CL-tRCD-tRP %d-%d-%d\n", Info.CasLatency, Info.TrcdClocks, Info.TrpClocks);
  }
  WriteMakers(Sink, Info);
  if (Info.DateValid) {
    ToolWriteFormat(Sink, "manufactured   %d week %d, location %a, revision %a\n", Info.Year, Info.Week,
                    ToolHex(Info.Location, 2).Text, ToolHex(Info.ModuleRevision, 2).Text);
  } else {
    ToolWriteFormat(Sink, "manufactured   (no valid date), location %a, revision %a\n", ToolHex(Info.Location, 2).Text,
                    ToolHex(Info.ModuleRevision, 2).Text);
  }
  ToolWriteFormat(Sink, "CRC            bytes 0-125 %a %a, bytes 128-253 %a %a\n", ToolHex(Info.BaseCrcStored, 4).Text,
                  Info.BaseCrcValid ? "good" : "BAD", ToolHex(Info.ModuleCrcStored, 4).Text,
                  Info.ModuleCrcValid ? "good" : "BAD");
  if (!Info.BaseCrcValid || !Info.ModuleCrcValid) {
    ToolWriteFormat(Sink, "               (computed %a and %a)\n", ToolHex(Info.BaseCrcComputed, 4).Text,
                    ToolHex(Info.ModuleCrcComputed, 4).Text);
  }
}

VOID PrintSpdText(CONST SmbusToolSink *Sink, CONST SpdResult &Result) {
  // The dump alone, as dump shows one, so that its text is a file other
  // tools read.
  if (Result.Request.Hex && Result.Stage == SpdStage::Done) {
    WriteSpdHex(Sink, Result.Bytes, DDR4_SPD_SIZE);
    return;
  }
  WriteSpdHead(Sink, Result.Request.Address, Result.Status);
  if (SpdStageText(Result) != NULL) {
    ToolWriteFormat(Sink, ", %a\n", SpdStageText(Result));
    return;
  }
  ToolWriteText(Sink, "\n");
  PrintSpdDecoded(Sink, Result.Info);
}

VOID PrintSpdJson(CONST SmbusToolSink *Sink, CONST SpdResult &Result) {
  ToolJsonBegin(Sink, "spd");
  ToolJsonNumber(Sink, "address", Result.Request.Address);
  ToolJsonStatus(Sink, Result.Status);
  if (SpdStageText(Result) != NULL) {
    ToolJsonString(Sink, "error", SpdStageText(Result));
  }
  if (Result.Stage == SpdStage::Done || Result.Stage == SpdStage::NotDdr4) {
    ToolJsonHex(Sink, "data", Result.Bytes, NULL, DDR4_SPD_SIZE);
  }
  if (Result.Stage == SpdStage::Done && !Result.Request.Hex) {
    CONST Ddr4SpdInfo &Info = Result.Info;
    JsonMemoryType(Sink, "DDR4 SDRAM", Info);
    ToolJsonNumber(Sink, "spd_bytes_used", Info.SpdBytesUsed);
    ToolJsonNumber(Sink, "spd_bytes_total", Info.SpdBytesTotal);
    ToolJsonNumber(Sink, "capacity_mib", Info.CapacityMiB);
    ToolJsonNumber(Sink, "ranks", Info.PackageRanks);
    ToolJsonNumber(Sink, "device_width", Info.DeviceWidth);
    ToolJsonNumber(Sink, "density_mbit", Info.DensityMbit);
    ToolJsonNumber(Sink, "bus_width", Info.PrimaryBusWidth);
    ToolJsonNumber(Sink, "ecc_width", Info.EccBusWidth);
    ToolJsonNumber(Sink, "speed_mts", Info.SpeedMts);
    ToolJsonNumber(Sink, "tck_min_ps", Info.TckMinPs);
    ToolJsonNumber(Sink, "tck_max_ps", Info.TckMaxPs);
    ToolWriteText(Sink, ",\"cas_latencies\":[");
    WriteCasList(Sink, Info, TRUE);
    ToolWriteText(Sink, "]");
    ToolJsonNumber(Sink, "taa_ps", Info.TaaMinPs);
    ToolJsonNumber(Sink, "trcd_ps", Info.TrcdMinPs);
    ToolJsonNumber(Sink, "trp_ps", Info.TrpMinPs);
    ToolJsonNumber(Sink, "tras_ps", Info.TrasMinPs);
    ToolJsonNumber(Sink, "trc_ps", Info.TrcMinPs);
    ToolJsonNumber(Sink, "cas_latency", Info.CasLatency);
    ToolJsonNumber(Sink, "trcd_clocks", Info.TrcdClocks);
    ToolJsonNumber(Sink, "trp_clocks", Info.TrpClocks);
    ToolJsonNumber(Sink, "tras_clocks", Info.TrasClocks);
    ToolJsonBool(Sink, "thermal_sensor", Info.ThermalSensor);
    JsonMakers(Sink, Info);
    ToolJsonNumber(Sink, "location", Info.Location);
    ToolJsonNumber(Sink, "module_revision", Info.ModuleRevision);
    if (Info.DateValid) {
      ToolJsonNumber(Sink, "year", Info.Year);
      ToolJsonNumber(Sink, "week", Info.Week);
    }
    ToolJsonBool(Sink, "base_crc_ok", Info.BaseCrcValid);
    ToolJsonBool(Sink, "module_crc_ok", Info.ModuleCrcValid);
  }
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<SpdResult> kSpdPrinters = {PrintSpdText, PrintSpdJson};

// ---------------------------------------------------------------------------
// spd of a DDR5 module: the SPD hub and its NVM through the page pointer

enum class HubStage : UINT8 { Done, Identify, TwoByteAddressing, PageSelect, Read, Restore, NotDdr5 };

struct HubSpdResult {
  SpdRequest Request;
  EFI_STATUS Status;
  HubStage Stage;
  UINT8 FailedPage;    // PageSelect and Read: the page being selected or read
  UINT8 LegacyConfig;  // MR11 as found: the page pointer that is put back
  BOOLEAN Restored;    // the page pointer was written back (or never moved)
  UINT8 Bytes[DDR5_SPD_SIZE];
  Ddr5SpdInfo Info;
};

EFI_STATUS ReadHubByte(EFI_SMBUS_HC_PROTOCOL *Protocol, UINT8 Address, UINT8 Register, UINT8 *Value) {
  UINTN Length = 1;
  return ToolExecute(Protocol, Address, Register, EfiSmbusReadByte, FALSE, &Length, Value);
}

EFI_STATUS WriteHubByte(EFI_SMBUS_HC_PROTOCOL *Protocol, UINT8 Address, UINT8 Register, UINT8 Value) {
  UINTN Length = 1;
  return ToolExecute(Protocol, Address, Register, EfiSmbusWriteByte, FALSE, &Length, &Value);
}

// TRUE when an SPD hub answers at Address and names itself. Reads only, so
// that a plain EEPROM there is left as it was. *First is the first read's
// status: EFI_DEVICE_ERROR when nothing acknowledged it.
BOOLEAN IsSpdHub(EFI_SMBUS_HC_PROTOCOL *Protocol, UINT8 Address, EFI_STATUS *First) {
  UINT8 Msb = 0;
  UINT8 Lsb = 0;
  *First = ReadHubByte(Protocol, Address, SPD5_HUB_DEVICE_TYPE_MSB, &Msb);
  return *First == EFI_SUCCESS && ReadHubByte(Protocol, Address, SPD5_HUB_DEVICE_TYPE_LSB, &Lsb) == EFI_SUCCESS &&
                 Spd5HubIdentified(Msb, Lsb)
             ? TRUE
             : FALSE;
}

VOID Fail(HubSpdResult *Result, HubStage Stage, EFI_STATUS Status) {
  Result->Stage = Stage;
  Result->Status = Status;
}

VOID ReadHubSpd(EFI_SMBUS_HC_PROTOCOL *Protocol, HubSpdResult *Result) {
  CONST UINT8 Address = Result->Request.Address;
  Result->Stage = HubStage::Done;
  Result->Status = ReadHubByte(Protocol, Address, SPD5_HUB_LEGACY_CONFIG, &Result->LegacyConfig);
  Result->Restored = TRUE;
  if (Result->Status != EFI_SUCCESS) {
    Result->Stage = HubStage::Identify;
    return;
  }
  // In the two-byte mode the hub takes a second offset byte that these
  // transactions do not send: leave it alone rather than guess.
  if ((Result->LegacyConfig & SPD5_HUB_TWO_BYTE_ADDRESSING) != 0) {
    Fail(Result, HubStage::TwoByteAddressing, EFI_UNSUPPORTED);
    return;
  }
  CONST UINT8 Kept = (UINT8)(Result->LegacyConfig & ~SPD5_HUB_PAGE_POINTER);
  for (UINT8 Page = 0; Page < SPD5_HUB_PAGES; Page++) {
    Result->FailedPage = Page;
    Result->Restored = FALSE;  // from the first select on, the pointer may have moved
    EFI_STATUS Status = WriteHubByte(Protocol, Address, SPD5_HUB_LEGACY_CONFIG, (UINT8)(Kept | Page));
    if (Status != EFI_SUCCESS) {
      Fail(Result, HubStage::PageSelect, Status);
      break;
    }
    Status = ReadBytes(Protocol, Address, SPD5_HUB_NVM_OFFSET, SPD5_HUB_PAGE_SIZE,
                       Result->Bytes + Page * SPD5_HUB_PAGE_SIZE);
    if (Status != EFI_SUCCESS) {
      Fail(Result, HubStage::Read, Status);
      break;
    }
  }
  // The page pointer goes back to what the firmware or the OS left there,
  // after a failure too.
  EFI_STATUS Status = WriteHubByte(Protocol, Address, SPD5_HUB_LEGACY_CONFIG, Result->LegacyConfig);
  Result->Restored = Status == EFI_SUCCESS ? TRUE : FALSE;
  if (Status != EFI_SUCCESS && Result->Stage == HubStage::Done) {
    Fail(Result, HubStage::Restore, Status);
  }
}

struct HubStageText {
  CHAR8 Text[128];
};
// What went wrong, or an empty text.
HubStageText HubSpdStageText(CONST HubSpdResult &Result) {
  HubStageText Text;
  Text.Text[0] = '\0';
  CONST UINT32 Page = Result.FailedPage;
  CONST UINT32 Pointer = Result.LegacyConfig & SPD5_HUB_PAGE_POINTER;
  CONST CHAR8 *Unrestored = Result.Restored ? "" : ", and the page pointer could not be set back";
  switch (Result.Stage) {
    case HubStage::Identify:
      ToolFormat(Text.Text, sizeof Text.Text, "the SPD hub's page pointer (MR11) could not be read");
      break;
    case HubStage::TwoByteAddressing:
      ToolFormat(Text.Text, sizeof Text.Text, "the SPD hub is in two-byte addressing mode (MR11 %a): left as it is",
                 ToolHex(Result.LegacyConfig, 2).Text);
      break;
    case HubStage::PageSelect:
      ToolFormat(Text.Text, sizeof Text.Text, "the SPD hub refused page %d in its page pointer%a", Page, Unrestored);
      break;
    case HubStage::Read:
      ToolFormat(Text.Text, sizeof Text.Text, "page %d of the SPD hub could not be read%a", Page, Unrestored);
      break;
    case HubStage::Restore:
      ToolFormat(Text.Text, sizeof Text.Text, "the page pointer could not be set back to page %d", Pointer);
      break;
    case HubStage::NotDdr5:
      ToolFormat(Text.Text, sizeof Text.Text, "byte 2 does not name DDR5 SDRAM (0x12): not a DDR5 SPD");
      break;
    default:
      break;
  }
  return Text;
}

VOID PrintDdr5Decoded(CONST SmbusToolSink *Sink, CONST Ddr5SpdInfo &Info) {
  WriteMemoryHead(Sink, "DDR5 SDRAM", Info);
  ToolWriteFormat(Sink, "%d bytes\n", Info.SpdBytes);
  ToolWriteFormat(Sink, "capacity       %lu MiB, %d rank%a%a, x%d devices of %d Gb, %d die%a per package\n",
                  Info.CapacityMiB, Info.PackageRanks, Info.PackageRanks == 1 ? "" : "s",
                  Info.AsymmetricRanks ? " (asymmetric)" : "", Info.IoWidth, Info.DensityGbit, Info.DiesPerPackage,
                  Info.DiesPerPackage == 1 ? "" : "s");
  ToolWriteFormat(Sink, "organisation   %d bank groups of %d banks, %d row and %d column bits\n", Info.BankGroups,
                  Info.BanksPerGroup, Info.RowBits, Info.ColumnBits);
  ToolWriteFormat(Sink, "bus            %d sub-channel%a of %d bits", Info.SubChannels,
                  Info.SubChannels == 1 ? "" : "s", Info.PrimaryBusWidth);
  if (Info.EccBusWidth != 0) {
    ToolWriteFormat(Sink, " + %d ECC bits", Info.EccBusWidth);
  }
  ToolWriteText(Sink, "\n");
  ToolWriteFormat(Sink, "speed          DDR5-%d, tCKAVGmin %a ns, tCKAVGmax %a ns\n", Info.SpeedMts,
                  Ns(Info.TckAvgMinPs).Text, Ns(Info.TckAvgMaxPs).Text);
  ToolWriteText(Sink, "CAS latencies ");
  WriteCasList(Sink, Info, FALSE);
  ToolWriteText(Sink, "\n");
  ToolWriteFormat(Sink, "timings        tAA %a ns, tRCD %a ns, tRP %a ns\n", Ns(Info.TaaMinPs).Text,
                  Ns(Info.TrcdMinPs).Text, Ns(Info.TrpMinPs).Text);
  ToolWriteFormat(Sink, "at tCKAVGmin   CL-tRCD-tRP %d-%d-%d\n", Info.CasLatency, Info.TrcdClocks, Info.TrpClocks);
  WriteMakers(Sink, Info);
  if (Info.DateValid) {
    ToolWriteFormat(Sink, "manufactured   %d week %d, revision %a\n", Info.Year, Info.Week,
                    ToolHex(Info.ModuleRevision, 2).Text);
  } else {
    ToolWriteFormat(Sink, "manufactured   (no valid date), revision %a\n", ToolHex(Info.ModuleRevision, 2).Text);
  }
  ToolWriteFormat(Sink, "CRC            bytes 0-509 %a %a", ToolHex(Info.CrcStored, 4).Text,
                  Info.CrcValid ? "good" : "BAD");
  if (!Info.CrcValid) {
    ToolWriteFormat(Sink, " (computed %a)", ToolHex(Info.CrcComputed, 4).Text);
  }
  ToolWriteText(Sink, "\n");
}

VOID PrintHubSpdText(CONST SmbusToolSink *Sink, CONST HubSpdResult &Result) {
  if (Result.Request.Hex && Result.Stage == HubStage::Done) {
    WriteSpdHex(Sink, Result.Bytes, DDR5_SPD_SIZE);
    return;
  }
  WriteSpdHead(Sink, Result.Request.Address, Result.Status);
  if (HubSpdStageText(Result).Text[0] != '\0') {
    ToolWriteFormat(Sink, ", %a\n", HubSpdStageText(Result).Text);
    return;
  }
  ToolWriteFormat(Sink, ", DDR5 SPD hub, page pointer %d put back\n",
                  (UINT32)(Result.LegacyConfig & SPD5_HUB_PAGE_POINTER));
  PrintDdr5Decoded(Sink, Result.Info);
}

VOID PrintHubSpdJson(CONST SmbusToolSink *Sink, CONST HubSpdResult &Result) {
  ToolJsonBegin(Sink, "spd");
  ToolJsonNumber(Sink, "address", Result.Request.Address);
  ToolJsonStatus(Sink, Result.Status);
  if (HubSpdStageText(Result).Text[0] != '\0') {
    ToolJsonString(Sink, "error", HubSpdStageText(Result).Text);
  }
  ToolJsonString(Sink, "device", "spd5-hub");
  if (Result.Stage != HubStage::Identify) {
    ToolJsonNumber(Sink, "page_pointer", Result.LegacyConfig & SPD5_HUB_PAGE_POINTER);
    ToolJsonBool(Sink, "page_pointer_restored", Result.Restored);
  }
  if (Result.Stage == HubStage::Done || Result.Stage == HubStage::NotDdr5) {
    ToolJsonHex(Sink, "data", Result.Bytes, NULL, DDR5_SPD_SIZE);
  }
  if (Result.Stage == HubStage::Done && !Result.Request.Hex) {
    CONST Ddr5SpdInfo &Info = Result.Info;
    JsonMemoryType(Sink, "DDR5 SDRAM", Info);
    ToolJsonNumber(Sink, "spd_bytes", Info.SpdBytes);
    ToolJsonNumber(Sink, "capacity_mib", Info.CapacityMiB);
    ToolJsonNumber(Sink, "ranks", Info.PackageRanks);
    ToolJsonBool(Sink, "asymmetric_ranks", Info.AsymmetricRanks);
    ToolJsonNumber(Sink, "device_width", Info.IoWidth);
    ToolJsonNumber(Sink, "density_gbit", Info.DensityGbit);
    ToolJsonNumber(Sink, "dies_per_package", Info.DiesPerPackage);
    ToolJsonNumber(Sink, "bank_groups", Info.BankGroups);
    ToolJsonNumber(Sink, "banks_per_group", Info.BanksPerGroup);
    ToolJsonNumber(Sink, "row_bits", Info.RowBits);
    ToolJsonNumber(Sink, "column_bits", Info.ColumnBits);
    ToolJsonNumber(Sink, "sub_channels", Info.SubChannels);
    ToolJsonNumber(Sink, "bus_width", Info.PrimaryBusWidth);
    ToolJsonNumber(Sink, "ecc_width", Info.EccBusWidth);
    ToolJsonNumber(Sink, "speed_mts", Info.SpeedMts);
    ToolJsonNumber(Sink, "tck_min_ps", Info.TckAvgMinPs);
    ToolJsonNumber(Sink, "tck_max_ps", Info.TckAvgMaxPs);
    ToolWriteText(Sink, ",\"cas_latencies\":[");
    WriteCasList(Sink, Info, TRUE);
    ToolWriteText(Sink, "]");
    ToolJsonNumber(Sink, "taa_ps", Info.TaaMinPs);
    ToolJsonNumber(Sink, "trcd_ps", Info.TrcdMinPs);
    ToolJsonNumber(Sink, "trp_ps", Info.TrpMinPs);
    ToolJsonNumber(Sink, "cas_latency", Info.CasLatency);
    ToolJsonNumber(Sink, "trcd_clocks", Info.TrcdClocks);
    ToolJsonNumber(Sink, "trp_clocks", Info.TrpClocks);
    JsonMakers(Sink, Info);
    ToolJsonNumber(Sink, "module_revision", Info.ModuleRevision);
    if (Info.DateValid) {
      ToolJsonNumber(Sink, "year", Info.Year);
      ToolJsonNumber(Sink, "week", Info.Week);
    }
    ToolJsonBool(Sink, "crc_ok", Info.CrcValid);
  }
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<HubSpdResult> kHubSpdPrinters = {PrintHubSpdText, PrintHubSpdJson};

// ---------------------------------------------------------------------------
// temp

struct TempResult {
  UINT8 Address;
  EFI_STATUS Status;
  BOOLEAN NotASensor;  // the registers do not hold what a JC-42.4 sensor's do
  BOOLEAN Absent;      // the first read got no acknowledge
  UINT16 Registers[JC42_REGISTERS];
  Jc42Reading Reading;
};

VOID ReadSensor(EFI_SMBUS_HC_PROTOCOL *Protocol, TempResult *Result) {
  for (UINT8 Pointer = 0; Pointer < JC42_REGISTERS; Pointer++) {
    UINT8 Word[2] = {};
    UINTN Length = 2;
    Result->Status = ToolExecute(Protocol, Result->Address, Pointer, EfiSmbusReadWord, FALSE, &Length, Word);
    if (Result->Status != EFI_SUCCESS) {
      Result->Absent = Pointer == 0 && Result->Status == EFI_DEVICE_ERROR ? TRUE : FALSE;
      return;
    }
    Result->Registers[Pointer] = (UINT16)((Word[0] << 8) | Word[1]);  // most significant byte first
  }
  if (Jc42Decode(Result->Registers, &Result->Reading) != EFI_SUCCESS) {
    Result->Status = EFI_UNSUPPORTED;
    Result->NotASensor = TRUE;
  }
}

// "41.25" or "-12.5" from sixteenths of a degree.
struct CelsiusText {
  CHAR8 Text[24];
};
CelsiusText Celsius(INT32 Sixteenths) {
  CelsiusText Result;
  CONST UINT32 Magnitude = (UINT32)(Sixteenths < 0 ? -Sixteenths : Sixteenths);
  // A sixteenth is 0.0625: four decimals at most, trailing zeros dropped
  // (but one kept).
  UINT32 Fraction = (Magnitude & 0xF) * 625;
  CHAR8 Digits[5] = {(CHAR8)('0' + Fraction / 1000), (CHAR8)('0' + Fraction / 100 % 10),
                     (CHAR8)('0' + Fraction / 10 % 10), (CHAR8)('0' + Fraction % 10), '\0'};
  for (UINTN Last = 3; Last > 0 && Digits[Last] == '0'; Last--) {
    Digits[Last] = '\0';
  }
  ToolFormat(Result.Text, sizeof Result.Text, "%a%d.%a", Sixteenths < 0 ? "-" : "", Magnitude >> 4, Digits);
  return Result;
}

VOID PrintTempText(CONST SmbusToolSink *Sink, CONST TempResult &Result) {
  ToolWriteFormat(Sink, "temp %a", ToolHex(Result.Address, 2).Text);
  ToolWriteOutcomeHead(Sink, "", Result.Status);
  if (Result.NotASensor) {
    ToolWriteText(Sink, ", the registers are not a JC-42.4 sensor's (reserved bits set)\n");
    return;
  }
  if (Result.Absent) {
    ToolWriteFormat(Sink, ", %a\n", Absent(Result.Address).Text);
    return;
  }
  if (Result.Status != EFI_SUCCESS) {
    ToolWriteText(Sink, "\n");
    return;
  }
  CONST Jc42Reading &Reading = Result.Reading;
  ToolWriteFormat(Sink, ", %a degC (resolution %a degC)\n", Celsius(Reading.Sixteenths).Text,
                  Celsius(Reading.ResolutionSixteenths).Text);
  ToolWriteFormat(Sink, "flags         %a%a%a%a\n", Reading.AtOrAboveCritical ? " critical" : "",
                  Reading.AboveHigh ? " above-high" : "", Reading.BelowLow ? " below-low" : "",
                  (Reading.AtOrAboveCritical || Reading.AboveHigh || Reading.BelowLow) ? "" : " none");
  ToolWriteFormat(Sink, "limits         high %a, low %a, critical %a degC\n", Celsius(Reading.HighSixteenths).Text,
                  Celsius(Reading.LowSixteenths).Text, Celsius(Reading.CriticalSixteenths).Text);
  ToolWriteFormat(Sink, "configuration  %a%a%a%a\n", ToolHex(Result.Registers[JC42_CONFIGURATION], 4).Text,
                  Reading.Shutdown ? ", shut down" : "", Reading.EventOutputEnabled ? ", event output on" : "",
                  Reading.EventAsserted ? ", event asserted" : "");
  ToolWriteFormat(
      Sink, "identity       manufacturer %a, device %a revision %a, capabilities %a\n",
      ToolHex(Result.Registers[JC42_MANUFACTURER_ID], 4).Text, ToolHex(Result.Registers[JC42_DEVICE_ID] >> 8, 2).Text,
      ToolHex(Result.Registers[JC42_DEVICE_ID] & 0xFF, 2).Text, ToolHex(Result.Registers[JC42_CAPABILITIES], 4).Text);
}

VOID PrintTempJson(CONST SmbusToolSink *Sink, CONST TempResult &Result) {
  ToolJsonBegin(Sink, "temp");
  ToolJsonNumber(Sink, "address", Result.Address);
  ToolJsonStatus(Sink, Result.Status);
  if (Result.NotASensor) {
    ToolJsonString(Sink, "error", "not a JC-42.4 sensor");
  }
  if (Result.Absent) {
    ToolJsonString(Sink, "error", Absent(Result.Address).Text);
  }
  if (Result.Status == EFI_SUCCESS) {
    CONST Jc42Reading &Reading = Result.Reading;
    ToolWriteFormat(Sink, ",\"celsius\":%a,\"resolution\":%a", Celsius(Reading.Sixteenths).Text,
                    Celsius(Reading.ResolutionSixteenths).Text);
    ToolJsonBool(Sink, "critical", Reading.AtOrAboveCritical);
    ToolJsonBool(Sink, "above_high", Reading.AboveHigh);
    ToolJsonBool(Sink, "below_low", Reading.BelowLow);
    ToolWriteFormat(Sink, ",\"high_limit\":%a,\"low_limit\":%a,\"critical_limit\":%a",
                    Celsius(Reading.HighSixteenths).Text, Celsius(Reading.LowSixteenths).Text,
                    Celsius(Reading.CriticalSixteenths).Text);
    ToolJsonNumber(Sink, "configuration", Result.Registers[JC42_CONFIGURATION]);
    ToolJsonNumber(Sink, "manufacturer_id", Result.Registers[JC42_MANUFACTURER_ID]);
    ToolJsonNumber(Sink, "device_id", Result.Registers[JC42_DEVICE_ID]);
    ToolJsonNumber(Sink, "capabilities", Result.Registers[JC42_CAPABILITIES]);
  }
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<TempResult> kTempPrinters = {PrintTempText, PrintTempJson};

// ---------------------------------------------------------------------------
// temp of an SPD hub's built-in sensor

enum class HubTempStage : UINT8 { Done, Read, NoSensor };

struct HubTempResult {
  UINT8 Address;
  EFI_STATUS Status;
  HubTempStage Stage;
  UINT8 DeviceTypeLsb;
  UINT8 Capability;
  UINT8 SensorConfig;
  UINT8 TemperatureStatus;
  UINT16 Reading;
  UINT16 Limits[4];  // high, low, critical high, critical low
};

VOID ReadHubSensor(EFI_SMBUS_HC_PROTOCOL *Protocol, HubTempResult *Result) {
  CONST UINT8 Address = Result->Address;
  Result->Stage = HubTempStage::Read;
  struct {
    UINT8 Register;
    UINT8 *Value;
  } CONST Bytes[] = {{SPD5_HUB_DEVICE_TYPE_LSB, &Result->DeviceTypeLsb},
                     {SPD5_HUB_CAPABILITY, &Result->Capability},
                     {SPD5_HUB_SENSOR_CONFIG, &Result->SensorConfig},
                     {SPD5_HUB_TEMPERATURE_STATUS, &Result->TemperatureStatus}};
  for (UINTN Index = 0; Index < sizeof Bytes / sizeof Bytes[0]; Index++) {
    Result->Status = ReadHubByte(Protocol, Address, Bytes[Index].Register, Bytes[Index].Value);
    if (Result->Status != EFI_SUCCESS) {
      return;
    }
    // A hub without a sensor says so in its device type and its capability.
    if (Index == 1 && (Result->DeviceTypeLsb != SPD5_HUB_TYPE_LSB_WITH_SENSOR ||
                       (Result->Capability & SPD5_HUB_CAPABILITY_SENSOR) == 0)) {
      Result->Stage = HubTempStage::NoSensor;
      Result->Status = EFI_UNSUPPORTED;
      return;
    }
  }
  CONST UINT8 Words[] = {SPD5_HUB_TEMPERATURE, SPD5_HUB_HIGH_LIMIT, SPD5_HUB_LOW_LIMIT, SPD5_HUB_CRITICAL_HIGH_LIMIT,
                         SPD5_HUB_CRITICAL_LOW_LIMIT};
  for (UINTN Index = 0; Index < sizeof Words; Index++) {
    UINT8 Word[2] = {};
    UINTN Length = 2;
    Result->Status = ToolExecute(Protocol, Address, Words[Index], EfiSmbusReadWord, FALSE, &Length, Word);
    if (Result->Status != EFI_SUCCESS) {
      return;
    }
    *(Index == 0 ? &Result->Reading : &Result->Limits[Index - 1]) = ToolWordOf(Word);  // low byte first
  }
  Result->Stage = HubTempStage::Done;
}

CONST CHAR8 *HubTempStageText(CONST HubTempResult &Result) {
  switch (Result.Stage) {
    case HubTempStage::NoSensor:
      return "the SPD hub has no thermal sensor";
    default:
      return NULL;
  }
}

VOID PrintHubTempText(CONST SmbusToolSink *Sink, CONST HubTempResult &Result) {
  ToolWriteFormat(Sink, "temp %a", ToolHex(Result.Address, 2).Text);
  ToolWriteOutcomeHead(Sink, "", Result.Status);
  if (Result.Stage != HubTempStage::Done) {
    if (HubTempStageText(Result) != NULL) {
      ToolWriteFormat(Sink, ", %a", HubTempStageText(Result));
    }
    ToolWriteText(Sink, "\n");
    return;
  }
  CONST UINT8 Flags = Result.TemperatureStatus;
  ToolWriteFormat(Sink, ", %a degC (resolution %a degC)\n", Celsius(Spd5HubSixteenths(Result.Reading)).Text,
                  Celsius(SPD5_HUB_RESOLUTION_SIXTEENTHS).Text);
  ToolWriteFormat(Sink, "flags         %a%a%a%a%a\n",
                  (Flags & SPD5_HUB_ABOVE_CRITICAL_HIGH) ? " above-critical-high" : "",
                  (Flags & SPD5_HUB_ABOVE_HIGH) ? " above-high" : "", (Flags & SPD5_HUB_BELOW_LOW) ? " below-low" : "",
                  (Flags & SPD5_HUB_BELOW_CRITICAL_LOW) ? " below-critical-low" : "", (Flags & 0x0F) ? "" : " none");
  ToolWriteFormat(Sink, "limits         high %a, low %a, critical high %a, critical low %a degC\n",
                  Celsius(Spd5HubSixteenths(Result.Limits[0])).Text, Celsius(Spd5HubSixteenths(Result.Limits[1])).Text,
                  Celsius(Spd5HubSixteenths(Result.Limits[2])).Text, Celsius(Spd5HubSixteenths(Result.Limits[3])).Text);
  ToolWriteFormat(
      Sink, "sensor         the SPD hub's own, %a\n",
      (Result.SensorConfig & SPD5_HUB_SENSOR_DISABLED) ? "disabled (the reading is the last it took)" : "enabled");
}

VOID PrintHubTempJson(CONST SmbusToolSink *Sink, CONST HubTempResult &Result) {
  ToolJsonBegin(Sink, "temp");
  ToolJsonNumber(Sink, "address", Result.Address);
  ToolJsonStatus(Sink, Result.Status);
  if (HubTempStageText(Result) != NULL) {
    ToolJsonString(Sink, "error", HubTempStageText(Result));
  }
  ToolJsonString(Sink, "sensor", "spd5-hub");
  if (Result.Stage == HubTempStage::Done) {
    CONST UINT8 Flags = Result.TemperatureStatus;
    ToolWriteFormat(Sink, ",\"celsius\":%a,\"resolution\":%a", Celsius(Spd5HubSixteenths(Result.Reading)).Text,
                    Celsius(SPD5_HUB_RESOLUTION_SIXTEENTHS).Text);
    ToolJsonBool(Sink, "above_high", (Flags & SPD5_HUB_ABOVE_HIGH) != 0);
    ToolJsonBool(Sink, "below_low", (Flags & SPD5_HUB_BELOW_LOW) != 0);
    ToolJsonBool(Sink, "above_critical_high", (Flags & SPD5_HUB_ABOVE_CRITICAL_HIGH) != 0);
    ToolJsonBool(Sink, "below_critical_low", (Flags & SPD5_HUB_BELOW_CRITICAL_LOW) != 0);
    ToolWriteFormat(
        Sink, ",\"high_limit\":%a,\"low_limit\":%a,\"critical_high_limit\":%a,\"critical_low_limit\":%a",
        Celsius(Spd5HubSixteenths(Result.Limits[0])).Text, Celsius(Spd5HubSixteenths(Result.Limits[1])).Text,
        Celsius(Spd5HubSixteenths(Result.Limits[2])).Text, Celsius(Spd5HubSixteenths(Result.Limits[3])).Text);
    ToolJsonBool(Sink, "enabled", (Result.SensorConfig & SPD5_HUB_SENSOR_DISABLED) == 0);
    // The register's own name: "status" is the command's status already.
    ToolJsonNumber(Sink, "temperature_status", Flags);
  }
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<HubTempResult> kHubTempPrinters = {PrintHubTempText, PrintHubTempJson};

// SPD hubs answer at 0x50-0x57 only, where no JC-42.4 sensor does.
constexpr UINT8 kHubFirst = 0x50;
constexpr UINT8 kHubLast = 0x57;

SmbusToolResult ReadAndShowHubSpd(CONST ToolVerbCall *Call, CONST SpdRequest &Request) {
  HubSpdResult Result;
  ZeroMem(&Result, sizeof Result);
  Result.Request = Request;
  ReadHubSpd(Call->Protocol, &Result);
  if (Result.Stage == HubStage::Done && !Result.Request.Hex &&
      Ddr5SpdDecode(Result.Bytes, sizeof Result.Bytes, &Result.Info) != EFI_SUCCESS) {
    Result.Stage = HubStage::NotDdr5;
    Result.Status = EFI_UNSUPPORTED;
  }
  ToolShow(ToolOutputOf(Call), kHubSpdPrinters, Result);
  return ToolResultOf(Result.Status);
}

}  // namespace

SMBUS_TOOL_VERB(SmbusToolSpdVerb) {
  CONST ToolArguments *Arguments = &Call->Arguments;
  SpdResult Result;
  ZeroMem(&Result, sizeof Result);
  if (!ToolParseOnlyAddress(Call->Sink, Arguments, &Result.Request.Address)) {
    return SmbusToolResult::UsageError;
  }
  Result.Request.Hex = ToolHasFlag(Arguments, 'x');
  EFI_STATUS First = EFI_SUCCESS;
  if (IsSpdHub(Call->Protocol, Result.Request.Address, &First)) {
    return ReadAndShowHubSpd(Call, Result.Request);
  }
  // No device at all: neither a hub nor an EEPROM, whose every offset
  // answers. The DDR4 page selects would only blame the bus.
  if (First == EFI_DEVICE_ERROR) {
    Result.Stage = SpdStage::Absent;
    Result.Status = First;
    Result.Nobody = Absent(Result.Request.Address);
  } else {
    ReadSpd(Call->Protocol, &Result);
  }
  if (Result.Stage == SpdStage::Done && !Result.Request.Hex &&
      Ddr4SpdDecode(Result.Bytes, sizeof Result.Bytes, &Result.Info) != EFI_SUCCESS) {
    Result.Stage = SpdStage::NotDdr4;
    Result.Status = EFI_UNSUPPORTED;
  }
  ToolShow(ToolOutputOf(Call), kSpdPrinters, Result);
  return ToolResultOf(Result.Status);
}

SMBUS_TOOL_VERB(SmbusToolTempVerb) {
  CONST ToolArguments *Arguments = &Call->Arguments;
  TempResult Result;
  ZeroMem(&Result, sizeof Result);
  if (!ToolParseOnlyAddress(Call->Sink, Arguments, &Result.Address)) {
    return SmbusToolResult::UsageError;
  }
  // A device there that is no hub gets the JC-42.4 reading and its verdict.
  EFI_STATUS First = EFI_SUCCESS;
  if (Result.Address >= kHubFirst && Result.Address <= kHubLast && IsSpdHub(Call->Protocol, Result.Address, &First)) {
    HubTempResult Hub;
    ZeroMem(&Hub, sizeof Hub);
    Hub.Address = Result.Address;
    ReadHubSensor(Call->Protocol, &Hub);
    ToolShow(ToolOutputOf(Call), kHubTempPrinters, Hub);
    return ToolResultOf(Hub.Status);
  }
  // The hub's probe already found nobody at the address: the sensor's
  // registers would get no acknowledge either.
  if (First == EFI_DEVICE_ERROR) {
    Result.Status = First;
    Result.Absent = TRUE;
  } else {
    ReadSensor(Call->Protocol, &Result);
  }
  ToolShow(ToolOutputOf(Call), kTempPrinters, Result);
  return ToolResultOf(Result.Status);
}
