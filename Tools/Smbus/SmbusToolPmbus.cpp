// The smbus tool's pmbus verb. CAPABILITY is read first without PEC; when it
// says the device speaks PEC, every further command carries it. With PAGE,
// the device's page is set for the reads and put back afterwards. The
// telemetry a device does not support (it refuses the command) is shown as
// such; a device whose OPERATION says the output is off while STATUS_WORD's
// OFF bit is clear (which PMBus requires set) is not taken for a PMBus
// device.
#include "Tools/Smbus/SmbusToolPmbus.h"

#include "Platform/Base/Base.h"
#include "Tools/Smbus/Decode/Pmbus.h"

namespace {

// The command codes come from the PMBus command set. PAGE chooses which output of a multi-output
// device the later paged commands talk about, so it has to be written before the reads it should
// apply to.
constexpr UINT8 kPage = 0x00;
constexpr UINT8 kOperation = 0x01;
constexpr UINT8 kCapability = 0x19;
constexpr UINT8 kVoutMode = 0x20;
constexpr UINT8 kStatusWord = 0x79;
constexpr UINT8 kStatusCml = 0x7E;
constexpr UINT8 kPmbusRevision = 0x98;
constexpr UINT8 kCapabilityPec = 0x80;
// Bit 6 of STATUS_WORD, mask 0x0040: the output is not providing power.
constexpr UINT16 kStatusOff = 1u << 6;

// These values index kReadCommands, kReadNames, kReadUnits and the Has and Raw arrays of
// PmbusResult, so a new reading needs an entry at the same position in each table. kReadings stays
// last because it is the count. The names also serve as JSON keys.
enum Reading : UINT8 { kVin, kIin, kVout, kIout, kTemperature, kPout, kReadings };
constexpr UINT8 kReadCommands[kReadings] = {0x88, 0x89, 0x8B, 0x8C, 0x8D, 0x96};
constexpr CONST CHAR8 *kReadNames[kReadings] = {"vin", "iin", "vout", "iout", "temperature", "pout"};
constexpr CONST CHAR8 *kReadUnits[kReadings] = {"V", "A", "V", "A", "degC", "W"};

enum Text : UINT8 { kMfrId, kMfrModel, kMfrRevision, kTexts };
constexpr UINT8 kTextCommands[kTexts] = {0x99, 0x9A, 0x9B};
constexpr CONST CHAR8 *kTextNames[kTexts] = {"mfr_id", "mfr_model", "mfr_revision"};

enum class PmbusStage : UINT8 { Done, Capability, Page, Status, NotPmbus };

// Everything one run learned, filled by ReadRegulator and then only read by the printers. A value
// with a Has flag means something only when that flag is TRUE; Stage tells how far the run got.
struct PmbusResult {
  UINT8 Address;
  BOOLEAN HasPage;
  UINT8 Page;  // asked for, or the device's own
  // EFI_SUCCESS only with Stage Done. A refused optional command clears its Has flag and leaves
  // this alone.
  EFI_STATUS Status;
  PmbusStage Stage;
  BOOLEAN Pec;
  UINT8 Capability;
  BOOLEAN HasRevision;
  UINT8 Revision;
  BOOLEAN HasOperation;
  UINT8 Operation;
  BOOLEAN HasVoutMode;
  UINT8 VoutMode;
  UINT16 StatusWord;
  BOOLEAN HasCml;
  UINT8 StatusCml;
  BOOLEAN Has[kReadings];
  UINT16 Raw[kReadings];
  BOOLEAN HasText[kTexts];
  // One byte more than the largest block, for the terminating NUL.
  CHAR8 Texts[kTexts][SMBUS_TOOL_BLOCK_MAX + 1];
};

// Address and PEC use are taken from Result at each call, so setting Result.Pec changes every
// command sent after it.
EFI_STATUS ReadByteCommand(EFI_SMBUS_HC_PROTOCOL *Protocol, CONST PmbusResult &Result, UINT8 Command, UINT8 *Value) {
  UINTN Length = 1;
  return ToolExecute(Protocol, Result.Address, Command, EfiSmbusReadByte, Result.Pec, &Length, Value);
}

// *Value is written even when the read fails, so callers have to go by the returned status and not
// by the value.
EFI_STATUS ReadWordCommand(EFI_SMBUS_HC_PROTOCOL *Protocol, CONST PmbusResult &Result, UINT8 Command, UINT16 *Value) {
  UINT8 Word[2] = {};
  UINTN Length = 2;
  EFI_STATUS Status = ToolExecute(Protocol, Result.Address, Command, EfiSmbusReadWord, Result.Pec, &Length, Word);
  *Value = ToolWordOf(Word);
  return Status;
}

EFI_STATUS WritePage(EFI_SMBUS_HC_PROTOCOL *Protocol, CONST PmbusResult &Result, UINT8 Page) {
  UINTN Length = 1;
  return ToolExecute(Protocol, Result.Address, kPage, EfiSmbusWriteByte, Result.Pec, &Length, &Page);
}

// A block read as text: printable ASCII kept, anything else '?'.
BOOLEAN ReadText(EFI_SMBUS_HC_PROTOCOL *Protocol, CONST PmbusResult &Result, UINT8 Command, CHAR8 *Text) {
  // Length goes in as the room in Block and comes back as the byte count. Checking it against the
  // block size bounds both the loop and the terminator: a full block puts the NUL in the last byte
  // of Text. On failure Text is left untouched.
  UINT8 Block[SMBUS_TOOL_BLOCK_MAX];
  UINTN Length = sizeof Block;
  if (ToolExecute(Protocol, Result.Address, Command, EfiSmbusReadBlock, Result.Pec, &Length, Block) != EFI_SUCCESS ||
      Length > sizeof Block) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    // A zero byte inside the block becomes '?' too, so it does not cut the string short: 41 00 42
    // gives "A?B".
    Text[Index] = (Block[Index] >= 0x20 && Block[Index] < 0x7F) ? (CHAR8)Block[Index] : '?';
  }
  Text[Length] = '\0';
  return TRUE;
}

// Expects Pec and the device's page to be settled already. Only a failed STATUS_WORD read or the
// OFF contradiction ends it early; any other refused command just leaves its Has flag FALSE.
VOID ReadTelemetry(EFI_SMBUS_HC_PROTOCOL *Protocol, PmbusResult *Result) {
  Result->HasOperation = ReadByteCommand(Protocol, *Result, kOperation, &Result->Operation) == EFI_SUCCESS;
  Result->HasVoutMode = ReadByteCommand(Protocol, *Result, kVoutMode, &Result->VoutMode) == EFI_SUCCESS;
  Result->Status = ReadWordCommand(Protocol, *Result, kStatusWord, &Result->StatusWord);
  if (Result->Status != EFI_SUCCESS) {
    Result->Stage = PmbusStage::Status;
    return;
  }
  // PMBus sets OFF whenever the output is not on, whatever the reason.
  if (Result->HasOperation && (Result->Operation & 0xC0) != 0x80 && (Result->StatusWord & kStatusOff) == 0) {
    // Each read up to here that matters has succeeded, so an error has to be set by hand for the
    // run to count as failed.
    Result->Status = EFI_UNSUPPORTED;
    Result->Stage = PmbusStage::NotPmbus;
    return;
  }
  // Bit 1 is CML, a communication, memory or logic fault; STATUS_CML has details only then.
  // STATUS_WORD was read before the telemetry loop, so a fault raised by a reading refused there
  // does not appear in this value.
  if ((Result->StatusWord & 0x0002) != 0) {
    Result->HasCml = ReadByteCommand(Protocol, *Result, kStatusCml, &Result->StatusCml) == EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < kReadings; Index++) {
    Result->Has[Index] = ReadWordCommand(Protocol, *Result, kReadCommands[Index], &Result->Raw[Index]) == EFI_SUCCESS;
  }
  Result->HasRevision = ReadByteCommand(Protocol, *Result, kPmbusRevision, &Result->Revision) == EFI_SUCCESS;
  for (UINTN Index = 0; Index < kTexts; Index++) {
    Result->HasText[Index] = ReadText(Protocol, *Result, kTextCommands[Index], Result->Texts[Index]);
  }
}

// Stage starts as Done and is changed only by the step that fails. The order matters: CAPABILITY
// decides PEC, PAGE is then set with that choice, and the telemetry follows on the chosen page.
VOID ReadRegulator(EFI_SMBUS_HC_PROTOCOL *Protocol, PmbusResult *Result) {
  Result->Stage = PmbusStage::Done;
  Result->Status = ReadByteCommand(Protocol, *Result, kCapability, &Result->Capability);
  if (Result->Status != EFI_SUCCESS) {
    Result->Stage = PmbusStage::Capability;
    return;
  }
  // Bit 7 of CAPABILITY: 0xB0 turns PEC on, 0x30 leaves it off. Until this line Pec is the FALSE
  // from the verb's ZeroMem, which is what makes the first read go without it.
  Result->Pec = (Result->Capability & kCapabilityPec) != 0;
  UINT8 Previous = 0;
  BOOLEAN Restore = FALSE;
  if (Result->HasPage) {
    // The old page has to be read before the write replaces it. With the device on page 0, asking
    // for page 1 sets Restore and asking for page 0 does not. If the old page cannot be read,
    // there is no known value to put back.
    Restore = ReadByteCommand(Protocol, *Result, kPage, &Previous) == EFI_SUCCESS && Previous != Result->Page;
    Result->Status = WritePage(Protocol, *Result, Result->Page);
    UINT8 Now = 0;
    if (Result->Status == EFI_SUCCESS) {
      Result->Status = ReadByteCommand(Protocol, *Result, kPage, &Now);
    }
    // A page the device does not have is taken and ignored: it stays where it was.
    if (Result->Status == EFI_SUCCESS && Now != Result->Page) {
      Result->Status = EFI_INVALID_PARAMETER;
    }
    if (Result->Status != EFI_SUCCESS) {
      Result->Stage = PmbusStage::Page;
      return;
    }
  } else if (ReadByteCommand(Protocol, *Result, kPage, &Result->Page) != EFI_SUCCESS) {
    Result->Page = 0;  // a device without pages
  }
  ReadTelemetry(Protocol, Result);
  // Reached after ReadTelemetry's early returns as well, so a failed STATUS_WORD read does not
  // skip it. Result->Status keeps the outcome of the reads.
  if (Restore) {
    WritePage(Protocol, *Result, Previous);
  }
}

// "12.000" from thousandths.
struct MilliText {
  // Room for a sign, 16 digits, the point, three decimals and the NUL. Returning the struct by
  // value keeps the text alive until the end of the call that prints it.
  CHAR8 Text[32];
};
MilliText Milli(INT64 Value) {
  MilliText Result;
  // The sign is printed separately because division would lose it for small values: -500 has a
  // whole part of 0 and must show as "-0.500".
  CONST UINT64 Magnitude = (UINT64)(Value < 0 ? -Value : Value);
  ToolFormat(Result.Text, sizeof Result.Text, "%a%lu.%03lu", Value < 0 ? "-" : "", Magnitude / 1000, Magnitude % 1000);
  return Result;
}

// Mode 0 is the linear format, in which VOUT_MODE also carries the exponent; without that byte
// READ_VOUT has no scale.
BOOLEAN VoutLinear(CONST PmbusResult &Result) {
  return Result.HasVoutMode && PmbusVoutModeMode(Result.VoutMode) == 0;
}

// The reading in thousandths; FALSE when it cannot be decoded (READ_VOUT
// without a linear VOUT_MODE).
BOOLEAN ReadingMilli(CONST PmbusResult &Result, UINTN Index, INT64 *Value) {
  // READ_VOUT is a bare 16-bit mantissa: with VOUT_MODE 0x17 the exponent is -9, so raw 0x1800 is
  // 6144 / 512 = 12 V, or 12000. The other readings carry their own exponent in the top five bits:
  // 0xD300 has exponent -6 and mantissa 768, and 768 / 64 is also 12.
  if (Index == kVout) {
    if (!VoutLinear(Result)) {
      return FALSE;
    }
    *Value = PmbusLinear16Milli(Result.Raw[Index], PmbusVoutModeExponent(Result.VoutMode));
  } else {
    *Value = PmbusLinear11Milli(Result.Raw[Index]);
  }
  return TRUE;
}

// NULL stands for a complete run, and both printers test for it. A new failure stage needs a text
// here, or the text printer would go on to print readings that were not taken.
CONST CHAR8 *PmbusStageText(PmbusStage Stage) {
  switch (Stage) {
    case PmbusStage::Capability:
      return "CAPABILITY could not be read";
    case PmbusStage::Page:
      return "the device did not take that page";
    case PmbusStage::Status:
      return "STATUS_WORD could not be read: not a PMBus device";
    case PmbusStage::NotPmbus:
      return "OPERATION says off but STATUS_WORD's OFF bit is clear: not a PMBus device";
    default:
      return NULL;
  }
}

VOID PrintPmbusText(CONST SmbusToolSink *Sink, CONST PmbusResult &Result) {
  ToolWriteFormat(Sink, "pmbus %a", ToolHex(Result.Address, 2).Text);
  // Without a PAGE argument the number is shown only after a complete run, since a failed
  // CAPABILITY read leaves the field at a 0 the device never reported.
  if (Result.HasPage || Result.Stage == PmbusStage::Done) {
    ToolWriteFormat(Sink, " page %d", (UINT32)Result.Page);
  }
  ToolWriteOutcomeHead(Sink, "", Result.Status);
  if (PmbusStageText(Result.Stage) != NULL) {
    ToolWriteFormat(Sink, ", %a\n", PmbusStageText(Result.Stage));
    return;
  }
  // PMBUS_REVISION: part I's revision in bits 7:4, part II's in 3:0 (n is 1.n).
  if (Result.HasRevision && (Result.Revision >> 4) == (Result.Revision & 0xF)) {
    // 0x33 prints as "PMBus 1.3"; differing halves such as 0x23 print as part I 1.2, part II 1.3.
    ToolWriteFormat(Sink, ", PMBus 1.%d", (UINT32)(Result.Revision & 0xF));
  } else if (Result.HasRevision) {
    ToolWriteFormat(Sink, ", PMBus part I 1.%d, part II 1.%d", (UINT32)(Result.Revision >> 4),
                    (UINT32)(Result.Revision & 0xF));
  }
  ToolWriteFormat(Sink, ", PEC %a\n", Result.Pec ? "used" : "not supported");
  ToolWriteText(Sink, "identity      ");
  for (UINTN Index = 0; Index < kTexts; Index++) {
    // A refused text and an empty one both show as "-", which keeps the three positions in place.
    // The JSON tells them apart.
    ToolWriteFormat(Sink, " %a", Result.HasText[Index] && Result.Texts[Index][0] != '\0' ? Result.Texts[Index] : "-");
  }
  ToolWriteText(Sink, "\n");
  if (Result.HasOperation) {
    ToolWriteFormat(Sink, "output         %a (OPERATION %a)\n", (Result.Operation & 0xC0) == 0x80 ? "on" : "off",
                    ToolHex(Result.Operation, 2).Text);
  }
  for (UINTN Index = 0; Index < kReadings; Index++) {
    INT64 Value = 0;
    // Fourteen columns and a space line the values up with the output and status rows.
    ToolWriteFormat(Sink, "%-14a ", kReadNames[Index]);
    if (!Result.Has[Index]) {
      ToolWriteText(Sink, "not supported\n");
    } else if (!ReadingMilli(Result, Index, &Value)) {
      ToolWriteFormat(Sink, "%a (VOUT_MODE %a is not linear)\n", ToolHex(Result.Raw[Index], 4).Text,
                      ToolHex(Result.VoutMode, 2).Text);
    } else if (Index == kVout) {
      ToolWriteFormat(Sink, "%a %a (LINEAR16, exponent %d)\n", Milli(Value).Text, kReadUnits[Index],
                      PmbusVoutModeExponent(Result.VoutMode));
    } else {
      ToolWriteFormat(Sink, "%a %a\n", Milli(Value).Text, kReadUnits[Index]);
    }
  }
  ToolWriteFormat(Sink, "status         %a", ToolHex(Result.StatusWord, 4).Text);
  if (Result.StatusWord == 0) {
    ToolWriteText(Sink, " none");
  }
  // Runs from bit 15 down to 0; the test comes before the decrement, so the unsigned counter does
  // not wrap inside the body. 0x0842 names bits 11, 6 and 1, in that order.
  for (UINT32 Bit = 16; Bit-- > 0;) {
    if ((Result.StatusWord >> Bit) & 1U) {
      ToolWriteFormat(Sink, " %a", PmbusStatusBitName(Bit));
    }
  }
  if (Result.HasCml) {
    ToolWriteFormat(Sink, " (STATUS_CML %a)", ToolHex(Result.StatusCml, 2).Text);
  }
  ToolWriteText(Sink, "\n");
}

// After a failure only the address, page, status and error are written. In a complete run, values
// the device did not give are left out rather than written as null.
VOID PrintPmbusJson(CONST SmbusToolSink *Sink, CONST PmbusResult &Result) {
  ToolJsonBegin(Sink, "pmbus");
  ToolJsonNumber(Sink, "address", Result.Address);
  ToolJsonNumber(Sink, "page", Result.Page);
  ToolJsonStatus(Sink, Result.Status);
  if (PmbusStageText(Result.Stage) != NULL) {
    ToolJsonString(Sink, "error", PmbusStageText(Result.Stage));
  }
  if (Result.Stage == PmbusStage::Done) {
    ToolJsonBool(Sink, "pec", Result.Pec);
    ToolJsonNumber(Sink, "capability", Result.Capability);
    if (Result.HasRevision) {
      ToolJsonNumber(Sink, "pmbus_revision", Result.Revision);
    }
    if (Result.HasOperation) {
      ToolJsonNumber(Sink, "operation", Result.Operation);
      ToolJsonBool(Sink, "on", (Result.Operation & 0xC0) == 0x80);
    }
    if (Result.HasVoutMode) {
      ToolJsonNumber(Sink, "vout_mode", Result.VoutMode);
    }
    for (UINTN Index = 0; Index < kTexts; Index++) {
      if (Result.HasText[Index]) {
        ToolJsonString(Sink, kTextNames[Index], Result.Texts[Index]);
      }
    }
    for (UINTN Index = 0; Index < kReadings; Index++) {
      INT64 Value = 0;
      if (Result.Has[Index] && ReadingMilli(Result, Index, &Value)) {
        // Written without quotes, so the Milli text is a JSON number such as 12.000. A READ_VOUT
        // that cannot be decoded has no key at all.
        ToolWriteFormat(Sink, ",\"%a\":%a", kReadNames[Index], Milli(Value).Text);
      }
    }
    ToolJsonNumber(Sink, "status_word", Result.StatusWord);
    ToolWriteText(Sink, ",\"status_bits\":[");
    // Keeps the comma away from the first name; a STATUS_WORD of 0 gives an empty array.
    BOOLEAN First = TRUE;
    for (UINT32 Bit = 16; Bit-- > 0;) {
      if ((Result.StatusWord >> Bit) & 1U) {
        ToolWriteFormat(Sink, "%a\"%a\"", First ? "" : ",", PmbusStatusBitName(Bit));
        First = FALSE;
      }
    }
    ToolWriteText(Sink, "]");
    if (Result.HasCml) {
      ToolJsonNumber(Sink, "status_cml", Result.StatusCml);
    }
  }
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<PmbusResult> kPmbusPrinters = {PrintPmbusText, PrintPmbusJson};

}  // namespace

SMBUS_TOOL_VERB(SmbusToolPmbusVerb) {
  CONST ToolArguments *Arguments = &Call->Arguments;
  PmbusResult Result;
  // ReadRegulator relies on this: Pec is used before it is set, and the Has flags of steps not
  // reached must be FALSE.
  ZeroMem(&Result, sizeof Result);
  if (Arguments->ValueCount < 1 || Arguments->ValueCount > 2) {
    ToolCountError(Call->Sink, Arguments, "ADDR [PAGE]");
    return SmbusToolResult::UsageError;
  }
  if (!ToolParseAddress(Call->Sink, Arguments, 0, &Result.Address)) {
    return SmbusToolResult::UsageError;
  }
  if (Arguments->ValueCount == 2) {
    UINT64 Page = 0;
    // PAGE 0xFF (all pages) is for writes; a read answers for one page.
    if (!ToolParseValue(Call->Sink, Arguments, 1, "PAGE", 0x1F, &Page)) {
      return SmbusToolResult::UsageError;
    }
    Result.HasPage = TRUE;
    Result.Page = (UINT8)Page;
  }
  // All usage errors have returned by now, so a bad command line causes no bus traffic.
  ReadRegulator(Call->Protocol, &Result);
  // Shown for failed runs too, since the printers explain the failure from Stage and Status.
  ToolShow(ToolOutputOf(Call), kPmbusPrinters, Result);
  return ToolResultOf(Result.Status);
}
