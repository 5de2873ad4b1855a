// nvme: two SMBus block reads of the drive's basic management command, the
// status block at command code 0 and the identification block at 8, each
// with the PEC the drive sends after it (checked by the driver: a wrong one
// is EFI_CRC_ERROR). Reads only; nothing is written to the drive.
#include "Tools/Smbus/SmbusToolNvme.h"

#include "Platform/Base/Base.h"
#include "Tools/Smbus/Decode/NvmeBasic.h"

namespace {

// Reads one NVMe drive's status block, then its identification block, and shows what they hold as
// text or JSON. The verb parses the address into a zeroed result, ReadDrive fills that result
// block by block, and the chosen printer formats it. The stage enum ties these together: it names
// the step that was under way or that failed, and both printers go by it to decide which fields
// hold data. The status block comes first because its length tells whether the device looks like a
// drive at all. A failure in the second block still leaves the first one to be shown.
enum class NvmeStage : UINT8 { Done, Status, ShortStatus, Identity, ShortIdentity };

// Stage says which fields may be read: StatusBlock from ShortStatus on, Decoded from Identity on,
// IdentityBlock in ShortIdentity and Done, Identity in Done alone.
struct NvmeResult {
  UINT8 Address;
  EFI_STATUS Status;
  NvmeStage Stage;
  UINTN StatusLength;  // the length byte of each block as the drive sent it
  UINTN IdentityLength;
  UINT8 StatusBlock[SMBUS_TOOL_BLOCK_MAX];
  UINT8 IdentityBlock[SMBUS_TOOL_BLOCK_MAX];
  NvmeBasicStatus Decoded;
  NvmeBasicIdentity Identity;
};

// Length goes in as the room in Block and comes back as the drive's byte count, so Block must hold
// SMBUS_TOOL_BLOCK_MAX bytes. TRUE asks for the PEC check.
EFI_STATUS ReadBlock(EFI_SMBUS_HC_PROTOCOL *Protocol, UINT8 Address, UINT8 Command, UINT8 *Block, UINTN *Length) {
  *Length = SMBUS_TOOL_BLOCK_MAX;
  return ToolExecute(Protocol, Address, Command, EfiSmbusReadBlock, TRUE, Length, Block);
}

// Needs Address set. Stage is moved on before each read, so an early return leaves it naming the
// read that failed.
VOID ReadDrive(EFI_SMBUS_HC_PROTOCOL *Protocol, NvmeResult *Result) {
  Result->Stage = NvmeStage::Status;
  Result->Status =
      ReadBlock(Protocol, Result->Address, NVME_BASIC_STATUS_COMMAND, Result->StatusBlock, &Result->StatusLength);
  if (Result->Status != EFI_SUCCESS) {
    return;
  }
  if (NvmeBasicDecodeStatus(Result->StatusBlock, Result->StatusLength, &Result->Decoded) != EFI_SUCCESS) {
    Result->Stage = NvmeStage::ShortStatus;
    // The bus transfer itself succeeded here, so Status must be replaced; otherwise the verb would
    // report success for a block that could not be decoded.
    Result->Status = EFI_UNSUPPORTED;
    return;
  }
  Result->Stage = NvmeStage::Identity;
  Result->Status =
      ReadBlock(Protocol, Result->Address, NVME_BASIC_IDENTITY_COMMAND, Result->IdentityBlock, &Result->IdentityLength);
  if (Result->Status != EFI_SUCCESS) {
    return;
  }
  if (NvmeBasicDecodeIdentity(Result->IdentityBlock, Result->IdentityLength, &Result->Identity) != EFI_SUCCESS) {
    Result->Stage = NvmeStage::ShortIdentity;
    Result->Status = EFI_UNSUPPORTED;
    return;
  }
  // Reached only when both blocks were read and decoded, with Status still EFI_SUCCESS from the
  // second read.
  Result->Stage = NvmeStage::Done;
}

struct StageText {
  CHAR8 Text[128];
};
// Gives the reason for a failure, or an empty string for Done; the printers test the first
// character to decide whether to write a reason. The longest message is 104 characters, which fits
// the 128-byte buffer with its terminator.
StageText NvmeStageText(CONST NvmeResult &Result) {
  StageText Text;
  Text.Text[0] = '\0';
  switch (Result.Stage) {
    case NvmeStage::Status:
      // A device that is no drive (an SPD hub, an EEPROM) answers the block
      // read too, but with a byte the PEC does not match.
      ToolFormat(Text.Text, sizeof Text.Text,
                 Result.Status == EFI_CRC_ERROR ? "the status block's PEC did not check (command 0x00): it may not be "
                                                  "an NVMe drive's basic management data"
                                                : "the status block (command 0x00) could not be read");
      break;
    case NvmeStage::ShortStatus:
      ToolFormat(Text.Text, sizeof Text.Text, "the status block is %d bytes, not 6: not an NVMe drive's",
                 (UINT32)Result.StatusLength);
      break;
    case NvmeStage::Identity:
      ToolFormat(Text.Text, sizeof Text.Text, "the identification block (command 0x08) could not be read");
      break;
    case NvmeStage::ShortIdentity:
      ToolFormat(Text.Text, sizeof Text.Text, "the identification block is %d bytes, not 22",
                 (UINT32)Result.IdentityLength);
      break;
    default:
      break;
  }
  return Text;
}

// "35 degC", "127 degC or more", "no data (or older than 5 s)", ...
struct TemperatureText {
  CHAR8 Text[48];
};
TemperatureText Temperature(CONST NvmeBasicStatus &Status) {
  TemperatureText Text;
  switch (Status.TemperatureKind) {
    case NvmeTemperatureKind::Celsius:
      // The sign is written apart because the number is passed unsigned: -12 becomes "-" and 12,
      // giving "-12 degC", while 35 gets an empty sign.
      ToolFormat(Text.Text, sizeof Text.Text, "%a%d degC", Status.Celsius < 0 ? "-" : "",
                 (UINT32)(Status.Celsius < 0 ? -Status.Celsius : Status.Celsius));
      break;
    case NvmeTemperatureKind::AtLeast127:
      ToolFormat(Text.Text, sizeof Text.Text, "127 degC or more");
      break;
    case NvmeTemperatureKind::AtMostMinus60:
      ToolFormat(Text.Text, sizeof Text.Text, "-60 degC or less");
      break;
    case NvmeTemperatureKind::NoData:
      ToolFormat(Text.Text, sizeof Text.Text, "no data (or older than 5 s)");
      break;
    case NvmeTemperatureKind::SensorFailure:
      ToolFormat(Text.Text, sizeof Text.Text, "sensor failure");
      break;
    default:
      ToolFormat(Text.Text, sizeof Text.Text, "reserved code");
      break;
  }
  return Text;
}

CONST CHAR8 *TemperatureKindName(NvmeTemperatureKind Kind) {
  switch (Kind) {
    case NvmeTemperatureKind::Celsius:
      return "celsius";
    case NvmeTemperatureKind::AtLeast127:
      return "at_least_127";
    case NvmeTemperatureKind::AtMostMinus60:
      return "at_most_minus_60";
    case NvmeTemperatureKind::NoData:
      return "no_data";
    case NvmeTemperatureKind::SensorFailure:
      return "sensor_failure";
    default:
      return "reserved";
  }
}

// TRUE for a measured value and for the two end-of-range kinds. For those two the JSON number is a
// bound, so a reader has to look at "temperature" beside it.
BOOLEAN HasCelsius(NvmeTemperatureKind Kind) {
  return Kind == NvmeTemperatureKind::Celsius || Kind == NvmeTemperatureKind::AtLeast127 ||
         Kind == NvmeTemperatureKind::AtMostMinus60;
}

// Both the size of the Names array and the limit handed to NvmeBasicConditions, so the two cannot
// drift apart.
constexpr UINTN kMostConditions = 8;

VOID PrintNvmeText(CONST SmbusToolSink *Sink, CONST NvmeResult &Result) {
  ToolWriteFormat(Sink, "nvme %a", ToolHex(Result.Address, 2).Text);
  ToolWriteOutcomeHead(Sink, "", Result.Status);
  // The text is built anew in each call and returned by value; the temporary lives until the end
  // of the full expression, long enough for the write that uses its pointer.
  if (NvmeStageText(Result).Text[0] != '\0') {
    ToolWriteFormat(Sink, ", %a", NvmeStageText(Result).Text);
  }
  ToolWriteText(Sink, "\n");
  // Decoded holds nothing until the status block has passed its decoder. When only the
  // identification block failed, printing goes on, so the drive's health is still shown.
  if (Result.Stage == NvmeStage::Status || Result.Stage == NvmeStage::ShortStatus) {
    return;
  }
  CONST NvmeBasicStatus &Status = Result.Decoded;
  ToolWriteFormat(Sink, "status         %a: drive %a, %a, %a\n", ToolHex(Status.Flags, 2).Text,
                  Status.DriveNotReady ? "not ready" : "ready",
                  Status.DriveFunctional ? "functional" : "not functional",
                  Status.ArbitrationComplete ? "SMBus arbitration complete" : "SMBus arbitration not complete");
  ToolWriteFormat(Sink, "temperature    %a (code %a)\n", Temperature(Status).Text,
                  ToolHex(Status.TemperatureCode, 2).Text);
  ToolWriteFormat(Sink, "SMART warnings %a:", ToolHex(Status.SmartWarnings, 2).Text);
  BOOLEAN Any = FALSE;
  // Walks the flags one bit at a time, so the warning constants from SPARE to BACKUP must be
  // single bits in rising order. BACKUP must stay below 0x80: shifting that in a UINT8 gives 0,
  // and the loop would not end.
  for (UINT8 Bit = NVME_BASIC_WARNING_SPARE; Bit <= NVME_BASIC_WARNING_BACKUP; Bit = (UINT8)(Bit << 1)) {
    if ((Status.Warnings & Bit) != 0) {
      ToolWriteFormat(Sink, "%a %a", Any ? "," : "", NvmeBasicWarningName(Bit));
      Any = TRUE;
    }
  }
  ToolWriteText(Sink, Any ? "\n" : " none\n");
  // 255 is the most a byte can hold, so it is shown as "255 % or more".
  ToolWriteFormat(Sink, "used           %d %%%a\n", (UINT32)Status.PercentageUsed,
                  Status.PercentageUsed == 255 ? " or more" : "");
  if (Result.Stage != NvmeStage::Done) {
    return;
  }
  ToolWriteFormat(Sink, "vendor         %a\n", ToolHex(Result.Identity.VendorId, 4).Text);
  ToolWriteFormat(Sink, "serial number  %a\n", Result.Identity.SerialNumber);
}

VOID PrintNvmeJson(CONST SmbusToolSink *Sink, CONST NvmeResult &Result) {
  ToolJsonBegin(Sink, "nvme");
  ToolJsonNumber(Sink, "address", Result.Address);
  ToolJsonStatus(Sink, Result.Status);
  if (NvmeStageText(Result).Text[0] != '\0') {
    ToolJsonString(Sink, "error", NvmeStageText(Result).Text);
  }
  // A block of the wrong length is still dumped, so the user can see what the device sent; only a
  // failed read leaves it out.
  if (Result.Stage != NvmeStage::Status) {
    ToolJsonHex(Sink, "status_block", Result.StatusBlock, NULL, Result.StatusLength);
  }
  if (Result.Stage != NvmeStage::Status && Result.Stage != NvmeStage::ShortStatus) {
    CONST NvmeBasicStatus &Status = Result.Decoded;
    ToolJsonNumber(Sink, "flags", Status.Flags);
    ToolJsonBool(Sink, "ready", !Status.DriveNotReady);
    ToolJsonBool(Sink, "functional", Status.DriveFunctional);
    ToolJsonBool(Sink, "arbitration_complete", Status.ArbitrationComplete);
    ToolJsonNumber(Sink, "temperature_code", Status.TemperatureCode);
    ToolJsonString(Sink, "temperature", TemperatureKindName(Status.TemperatureKind));
    if (HasCelsius(Status.TemperatureKind)) {
      ToolWriteFormat(Sink, ",\"celsius\":%a%d", Status.Celsius < 0 ? "-" : "",
                      (UINT32)(Status.Celsius < 0 ? -Status.Celsius : Status.Celsius));
    }
    ToolJsonNumber(Sink, "smart_warnings", Status.SmartWarnings);
    ToolWriteText(Sink, ",\"conditions\":[");
    CONST CHAR8 *Names[kMostConditions];
    CONST UINTN Count = NvmeBasicConditions(&Status, Names, kMostConditions);
    // Index is held below kMostConditions as well, so a larger Count could not lead past the end
    // of Names.
    for (UINTN Index = 0; Index < Count && Index < kMostConditions; Index++) {
      ToolWriteText(Sink, Index == 0 ? "\"" : ",\"");
      ToolWriteText(Sink, Names[Index]);
      ToolWriteText(Sink, "\"");
    }
    ToolWriteText(Sink, "]");
    ToolJsonNumber(Sink, "percentage_used", Status.PercentageUsed);
  }
  if (Result.Stage == NvmeStage::Done || Result.Stage == NvmeStage::ShortIdentity) {
    ToolJsonHex(Sink, "identity_block", Result.IdentityBlock, NULL, Result.IdentityLength);
  }
  if (Result.Stage == NvmeStage::Done) {
    ToolJsonNumber(Sink, "vendor_id", Result.Identity.VendorId);
    ToolJsonString(Sink, "serial_number", Result.Identity.SerialNumber);
  }
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<NvmeResult> kNvmePrinters = {PrintNvmeText, PrintNvmeJson};

}  // namespace

SMBUS_TOOL_VERB(SmbusToolNvmeVerb) {
  CONST ToolArguments *Arguments = &Call->Arguments;
  NvmeResult Result;
  // Zeroing makes both lengths and all decoded fields 0 for the steps that are never reached.
  ZeroMem(&Result, sizeof Result);
  if (!ToolParseOnlyAddress(Call->Sink, Arguments, &Result.Address)) {
    return SmbusToolResult::UsageError;
  }
  ReadDrive(Call->Protocol, &Result);
  // The result is shown whether or not the reads succeeded; the exit result then follows Status.
  ToolShow(ToolOutputOf(Call), kNvmePrinters, Result);
  return ToolResultOf(Result.Status);
}
