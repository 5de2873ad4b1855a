// The smbus tool's scans: detect and dump. A scan goes on past a device that
// refuses and stops where the controller itself fails (ToolScanGoesOn).
#include "Tools/Smbus/SmbusToolScan.h"

#include "Platform/Base/Base.h"
#include "Tools/Smbus/SmbusToolMux.h"

namespace {

// ---------------------------------------------------------------------------
// detect: the grid is shown row by row as the probes go (a header first),
// the outcome once the scan has ended.

enum class ProbeMethod : UINT8 { Auto, Quick, Receive };

CONST CHAR8 *ProbeMethodName(ProbeMethod Method) {
  switch (Method) {
    case ProbeMethod::Quick:
      return "quick";
    case ProbeMethod::Receive:
      return "receive";
    default:
      return "auto";
  }
}

// Quick write can lock up or corrupt some EEPROMs and write-protect switches,
// so those ranges are read instead, as i2c-tools does.
BOOLEAN ProbesByReading(ProbeMethod Method, UINT8 Address) {
  if (Method != ProbeMethod::Auto) {
    return Method == ProbeMethod::Receive;
  }
  return (Address >= 0x30 && Address <= 0x37) || (Address >= 0x50 && Address <= 0x5F);
}

EFI_STATUS Probe(EFI_SMBUS_HC_PROTOCOL *Protocol, ProbeMethod Method, UINT8 Address) {
  UINT8 Buffer[1] = {0};
  UINTN Length = sizeof(Buffer);
  if (ProbesByReading(Method, Address)) {
    return ToolExecute(Protocol, Address, 0, EfiSmbusReceiveByte, FALSE, &Length, Buffer);
  }
  return ToolExecute(Protocol, Address, 0, EfiSmbusQuickWrite, FALSE, &Length, Buffer);
}

// What one detect probes, from its command line.
struct DetectRequest {
  ProbeMethod Method;
  UINT8 First;
  UINT8 Last;
};

// FALSE after a usage error.
BOOLEAN ParseDetectArguments(CONST ToolArguments *Arguments, CONST SmbusToolSink *Sink, DetectRequest *Request) {
  BOOLEAN All = (Arguments->Flags & ToolFlag('a')) != 0;
  Request->Method = ProbeMethod::Auto;
  if ((Arguments->Flags & ToolFlag('q')) != 0) {
    Request->Method = ProbeMethod::Quick;
  }
  if ((Arguments->Flags & ToolFlag('r')) != 0) {
    if (Request->Method == ProbeMethod::Quick) {
      ToolUsageError(Sink, "detect: -q and -r exclude each other (usage: %a)", Arguments->Synopsis);
      return FALSE;
    }
    Request->Method = ProbeMethod::Receive;
  }
  UINT8 Lowest = All ? 0x00 : 0x08;
  UINT8 Highest = All ? 0x7F : 0x77;
  Request->First = Lowest;
  Request->Last = Highest;
  if (Arguments->ValueCount == 2) {
    UINT64 Value = 0;
    for (UINTN Index = 0; Index < 2; Index++) {
      CONST CHAR8 *Name = Index == 0 ? "FIRST" : "LAST";
      if (!SmbusToolParseHex(Arguments->Values[Index], 0x7F, &Value) || Value < Lowest || Value > Highest) {
        ToolUsageError(Sink, "detect: %a '%a': expected an address %a..%a%a", Name,
                       ToolShown(Arguments->Values[Index]).Text, ToolHex(Lowest, 2).Text, ToolHex(Highest, 2).Text,
                       All ? "" : " (-a for 0x00..0x7f)");
        return FALSE;
      }
      *(Index == 0 ? &Request->First : &Request->Last) = (UINT8)Value;
    }
    if (Request->Last < Request->First) {
      ToolUsageError(Sink, "detect: LAST '%a': below FIRST", ToolShown(Arguments->Values[1]).Text);
      return FALSE;
    }
  } else if (Arguments->ValueCount != 0) {
    ToolCountError(Sink, Arguments, "FIRST LAST or no range");
    return FALSE;
  }
  return TRUE;
}

// The scan is about to start: the text shows the grid's header.
struct DetectStart {
  CONST DetectRequest *Request;
};

VOID PrintDetectStartText(CONST SmbusToolSink *Sink, CONST DetectStart &) {
  ToolWriteText(Sink, "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n");
}

constexpr ToolPrinters<DetectStart> kDetectStartPrinters = {PrintDetectStartText, NULL};

enum class DetectCell : UINT8 { NotProbed, Answered, NoAnswer };

// Sixteen addresses probed.
struct DetectRow {
  UINT8 Base;
  DetectCell Cells[16];
};

VOID PrintDetectRowText(CONST SmbusToolSink *Sink, CONST DetectRow &Row) {
  // "70: " + 16 cells of three characters + newline.
  CHAR8 Line[4 + 16 * 3 + 1];
  ToolHexByte(Row.Base, Line);
  Line[2] = ':';
  Line[3] = ' ';
  UINTN Position = 4;
  for (UINTN Column = 0; Column < 16; Column++) {
    CHAR8 *Cell = &Line[Position];
    Cell[0] = Cell[1] = Cell[2] = ' ';
    Position += 3;
    if (Row.Cells[Column] == DetectCell::Answered) {
      ToolHexByte((UINT8)(Row.Base + Column), Cell);
    } else if (Row.Cells[Column] == DetectCell::NoAnswer) {
      Cell[0] = Cell[1] = '-';
    }
  }
  Line[Position++] = '\n';
  ToolWrite(Sink, Line, Position);
}

constexpr ToolPrinters<DetectRow> kDetectRowPrinters = {PrintDetectRowText, NULL};

// The scan has ended.
struct DetectResult {
  CONST DetectRequest *Request;
  EFI_STATUS Status;
  UINT8 StoppedAt;  // where the controller failed, when Status is an error
  UINTN AnsweredCount;
  UINT8 Answered[128];
  ToolMuxSelection Mux;  // --mux; a failed select leaves Status EFI_SUCCESS and nothing probed
};

VOID PrintDetectText(CONST SmbusToolSink *Sink, CONST DetectResult &Result) {
  ToolWriteMuxSelectionText(Sink, "detect", Result.Mux);
  if (EFI_ERROR(Result.Status)) {
    CHAR8 Prefix[32];
    ToolFormat(Prefix, sizeof(Prefix), "detect: stopped at %a", ToolHex(Result.StoppedAt, 2).Text);
    ToolWriteOutcome(Sink, Prefix, Result.Status);
  }
}

VOID PrintDetectJson(CONST SmbusToolSink *Sink, CONST DetectResult &Result) {
  ToolJsonBegin(Sink, "detect");
  ToolJsonNumber(Sink, "first", Result.Request->First);
  ToolJsonNumber(Sink, "last", Result.Request->Last);
  ToolJsonString(Sink, "method", ProbeMethodName(Result.Request->Method));
  ToolJsonStatus(Sink, ToolStatusWithMux(Result.Status, Result.Mux));
  ToolWriteText(Sink, ",\"addresses\":[");
  for (UINTN Index = 0; Index < Result.AnsweredCount; Index++) {
    ToolWriteFormat(Sink, "%a%d", Index == 0 ? "" : ",", (UINT32)Result.Answered[Index]);
  }
  ToolWriteText(Sink, "]");
  if (EFI_ERROR(Result.Status)) {
    ToolJsonNumber(Sink, "stopped_at", Result.StoppedAt);
  }
  ToolJsonMuxSelection(Sink, Result.Mux);
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<DetectResult> kDetectPrinters = {PrintDetectText, PrintDetectJson};

// ---------------------------------------------------------------------------
// dump

constexpr UINTN kRegisterCount = 256;  // command codes a dump covers

// What one dump read: 256 bytes in the byte modes, two per command code in
// the word mode.
struct DumpResult {
  UINT8 Address;
  CHAR8 Mode;
  BOOLEAN Pec;
  UINT8 First;  // the command codes read (-r FIRST-LAST; all by default)
  UINT8 Last;
  EFI_STATUS Status;  // the first failure's
  UINTN Size;         // bytes of Data, indexed by command code (twice it in the word mode)
  UINTN Planned;      // reads that cover Size
  UINTN Reads;        // reads tried: Planned, unless the scan stopped
  UINTN FailedReads;  // of the reads tried
  // The read after which the scan stopped (the controller failed), and its
  // status; untried bytes are marked failed like those of a failed read.
  BOOLEAN Stopped;
  UINT8 StoppedAt;  // its command code
  EFI_STATUS StopStatus;
  UINT8 Data[kRegisterCount * 2];
  BOOLEAN Failed[kRegisterCount * 2];
  ToolMuxSelection Mux;  // --mux; after a failed select nothing is read (every byte failed)
};

// The word layout: eight words a row, each read with its own command code;
// only the rows of First..Last, the cells outside it blank.
VOID WriteWordDump(CONST SmbusToolSink *Sink, CONST UINT8 *Data, CONST BOOLEAN *Failed, UINT8 First, UINT8 Last) {
  ToolWriteText(Sink, "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n");
  for (UINTN Row = First & ~7u; Row <= Last; Row += 8) {
    CHAR8 Line[4 + 8 * 5 + 1];
    ToolHexByte((UINT8)Row, Line);
    Line[2] = ':';
    Line[3] = ' ';
    UINTN Position = 4;
    for (UINTN Column = 0; Column < 8; Column++) {
      UINTN Code = Row + Column;
      UINTN Index = Code * 2;
      if (Code < First || Code > Last) {
        Line[Position] = Line[Position + 1] = Line[Position + 2] = Line[Position + 3] = ' ';
      } else if (Failed[Index]) {
        Line[Position] = Line[Position + 1] = Line[Position + 2] = Line[Position + 3] = 'X';
      } else {
        ToolHexByte(Data[Index + 1], &Line[Position]);
        ToolHexByte(Data[Index], &Line[Position + 2]);
      }
      Line[Position + 4] = ' ';
      Position += 5;
    }
    Line[Position++] = '\n';
    ToolWrite(Sink, Line, Position);
  }
}

// -r FIRST-LAST: command codes, hexadecimal, FIRST at most LAST. FALSE after
// a usage error.
BOOLEAN ParseDumpRange(CONST SmbusToolSink *Sink, CONST ToolArguments *Arguments, UINT8 *First, UINT8 *Last) {
  CONST CHAR8 *Text = ToolOptionValue(Arguments, 'r');
  if (Text == NULL) {
    return TRUE;
  }
  CHAR8 Left[8];
  CHAR8 Right[8];
  UINTN Dash = 0;
  while (Text[Dash] != '\0' && Text[Dash] != '-') {
    Dash++;
  }
  UINTN Length = Dash + AsciiStrLen(Text + Dash);
  UINT64 FirstValue = 0;
  UINT64 LastValue = 0;
  BOOLEAN Parsed = Text[Dash] == '-' && Dash < sizeof(Left) && Length - Dash - 1 < sizeof(Right);
  if (Parsed) {
    CopyMem(Left, Text, Dash);
    Left[Dash] = '\0';
    CopyMem(Right, Text + Dash + 1, Length - Dash - 1);
    Right[Length - Dash - 1] = '\0';
    Parsed = SmbusToolParseHex(Left, 0xFF, &FirstValue) && SmbusToolParseHex(Right, 0xFF, &LastValue);
  }
  if (!Parsed) {
    ToolUsageError(Sink, "dump: -r '%a': expected FIRST-LAST, two hex command codes 0x00..0xff", ToolShown(Text).Text);
    return FALSE;
  }
  if (LastValue < FirstValue) {
    ToolUsageError(Sink, "dump: -r '%a': LAST below FIRST", ToolShown(Text).Text);
    return FALSE;
  }
  *First = (UINT8)FirstValue;
  *Last = (UINT8)LastValue;
  return TRUE;
}

VOID PrintDumpText(CONST SmbusToolSink *Sink, CONST DumpResult &Result) {
  if (Result.Mux.Given && Result.Reads == 0 && Result.Mux.Failed != ToolMuxStep::None) {
    ToolWriteMuxSelectionText(Sink, "dump", Result.Mux);
    return;
  }
  if (Result.Mode == 'w') {
    WriteWordDump(Sink, Result.Data, Result.Failed, Result.First, Result.Last);
  } else {
    ToolWriteByteDumpRange(Sink, Result.Data, Result.Failed, Result.First, Result.Last);
  }
  CHAR8 Prefix[96];
  if (EFI_ERROR(Result.Status)) {
    ToolFormat(Prefix, sizeof(Prefix), "dump %a %a: %d of %d reads failed, the first with",
               ToolHex(Result.Address, 2).Text, ToolModeName(Result.Mode), (UINT32)Result.FailedReads,
               (UINT32)Result.Reads);
    ToolWriteOutcome(Sink, Prefix, Result.Status);
  }
  if (Result.Stopped) {
    ToolFormat(Prefix, sizeof(Prefix), "dump %a %a: stopped at %a after %d of %d reads",
               ToolHex(Result.Address, 2).Text, ToolModeName(Result.Mode), ToolHex(Result.StoppedAt, 2).Text,
               (UINT32)Result.Reads, (UINT32)Result.Planned);
    ToolWriteOutcome(Sink, Prefix, Result.StopStatus);
  }
  ToolWriteMuxSelectionText(Sink, "dump", Result.Mux);
}

VOID PrintDumpJson(CONST SmbusToolSink *Sink, CONST DumpResult &Result) {
  ToolJsonBegin(Sink, "dump");
  ToolJsonNumber(Sink, "address", Result.Address);
  ToolJsonString(Sink, "mode", ToolModeName(Result.Mode));
  ToolJsonBool(Sink, "pec", Result.Pec);
  ToolJsonStatus(Sink, ToolStatusWithMux(Result.Status, Result.Mux));
  UINTN Width = Result.Mode == 'w' ? 2 : 1;
  UINTN Offset = (UINTN)Result.First * Width;
  UINTN Bytes = ((UINTN)Result.Last - Result.First + 1) * Width;
  if (Bytes != Result.Size) {
    ToolJsonNumber(Sink, "first", Result.First);
    ToolJsonNumber(Sink, "last", Result.Last);
  }
  ToolJsonNumber(Sink, "length", Bytes);
  ToolJsonHex(Sink, "data", Result.Data + Offset, Result.Failed + Offset, Bytes);
  ToolJsonNumber(Sink, "failed", Result.FailedReads);
  if (Result.Stopped) {
    ToolJsonNumber(Sink, "stopped_at", Result.StoppedAt);
    ToolJsonNumber(Sink, "reads", Result.Reads);
  }
  ToolJsonMuxSelection(Sink, Result.Mux);
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<DumpResult> kDumpPrinters = {PrintDumpText, PrintDumpJson};

}  // namespace

SMBUS_TOOL_VERB(SmbusToolDetectVerb) {
  DetectRequest Request;
  DetectResult Result = {};
  if (!ParseDetectArguments(&Call->Arguments, Call->Sink, &Request) ||
      !ToolParseMuxOption(Call->Sink, &Call->Arguments, &Result.Mux)) {
    return SmbusToolResult::UsageError;
  }
  ToolOutput Output = ToolOutputOf(Call);
  Result.Request = &Request;
  Result.Status = EFI_SUCCESS;
  if (!ToolMuxSelect(Call->Protocol, &Result.Mux)) {
    ToolShow(Output, kDetectPrinters, Result);
    return ToolResultOf(Result.Mux.Status);
  }
  ToolShow(Output, kDetectStartPrinters, DetectStart{&Request});
  for (UINTN Base = 0; Base < 0x80; Base += 16) {
    DetectRow Row = {};
    Row.Base = (UINT8)Base;
    for (UINTN Column = 0; Column < 16; Column++) {
      UINT8 Address = (UINT8)(Base + Column);
      if (Address < Request.First || Address > Request.Last || EFI_ERROR(Result.Status)) {
        continue;
      }
      EFI_STATUS Status = Probe(Call->Protocol, Request.Method, Address);
      if (Status == EFI_SUCCESS) {
        Row.Cells[Column] = DetectCell::Answered;
        Result.Answered[Result.AnsweredCount++] = Address;
      } else if (ToolScanGoesOn(Status)) {
        Row.Cells[Column] = DetectCell::NoAnswer;
      } else {
        // The controller, not the device, is failing: stop rather than wait
        // out the same failure at every address.
        Result.Status = Status;
        Result.StoppedAt = Address;
      }
    }
    ToolShow(Output, kDetectRowPrinters, Row);
  }
  ToolMuxRestore(Call->Protocol, &Result.Mux);
  ToolShow(Output, kDetectPrinters, Result);
  return ToolResultOf(ToolStatusWithMux(Result.Status, Result.Mux));
}

SMBUS_TOOL_VERB(SmbusToolDumpVerb) {
  CONST ToolArguments *Arguments = &Call->Arguments;
  if (Arguments->ValueCount < 1 || Arguments->ValueCount > 2) {
    ToolCountError(Call->Sink, Arguments, "ADDR [MODE]");
    return SmbusToolResult::UsageError;
  }
  DumpResult Result = {};
  if (!ToolParseAddress(Call->Sink, Arguments, 0, &Result.Address)) {
    return SmbusToolResult::UsageError;
  }
  Result.Pec = Arguments->Pec;
  Result.Mode = 'b';
  if (Arguments->ValueCount == 2 && !ToolParseModeWord(Arguments->Values[1], "bwi", &Result.Mode, &Result.Pec)) {
    ToolUsageError(Call->Sink, "dump: MODE '%a': expected b, w or i (p suffix for PEC)",
                   ToolShown(Arguments->Values[1]).Text);
    return SmbusToolResult::UsageError;
  }
  // Every read of mode i would come back EFI_UNSUPPORTED.
  if (Result.Mode == 'i' && Result.Pec) {
    ToolUsageError(Call->Sink, "dump: MODE i: an I2C-style read carries no PEC");
    return SmbusToolResult::UsageError;
  }
  Result.First = 0x00;
  Result.Last = kRegisterCount - 1;
  if (!ParseDumpRange(Call->Sink, Arguments, &Result.First, &Result.Last) ||
      !ToolParseMuxOption(Call->Sink, Arguments, &Result.Mux)) {
    return SmbusToolResult::UsageError;
  }

  // Offsets into Data: the command code, twice it in the word mode.
  UINTN Width = Result.Mode == 'w' ? 2 : 1;
  UINTN Step = Result.Mode == 'i' ? SMBUS_TOOL_BLOCK_MAX : 1;
  Result.Size = kRegisterCount * Width;
  UINTN Codes = (UINTN)Result.Last - Result.First + 1;
  Result.Planned = (Codes + Step - 1) / Step;
  Result.Status = EFI_SUCCESS;
  if (!ToolMuxSelect(Call->Protocol, &Result.Mux)) {
    for (UINTN Index = (UINTN)Result.First * Width; Index < ((UINTN)Result.Last + 1) * Width; Index++) {
      Result.Failed[Index] = TRUE;
    }
    ToolShow(ToolOutputOf(Call), kDumpPrinters, Result);
    return ToolResultOf(Result.Mux.Status);
  }
  for (UINTN Code = Result.First; Code <= Result.Last; Code += Step) {
    UINTN Count = Result.Last - Code + 1 < Step ? Result.Last - Code + 1 : Step;  // command codes of this read
    UINTN Bytes = Count * Width;
    UINTN Offset = Code * Width;
    EFI_STATUS Status = EFI_NOT_STARTED;
    if (!Result.Stopped) {
      Result.Reads++;
      UINTN Length = Bytes;
      EFI_SMBUS_OPERATION Operation = Result.Mode == 'w' ? EfiSmbusReadWord : EfiSmbusReadByte;
      Status = ToolExecute(Call->Protocol, Result.Address, (UINT8)Code, Operation, Result.Pec, &Length,
                           &Result.Data[Offset]);
      if (Status == EFI_SUCCESS && Length != Bytes) {
        Status = EFI_DEVICE_ERROR;  // a short I2C-style read leaves bytes unread
      }
      if (EFI_ERROR(Status) && !EFI_ERROR(Result.Status)) {
        Result.Status = Status;
      }
      if (Status != EFI_SUCCESS) {
        Result.FailedReads++;
      }
      if (!ToolScanGoesOn(Status)) {
        Result.Stopped = TRUE;
        Result.StoppedAt = (UINT8)Code;
        Result.StopStatus = Status;
      }
    }
    if (Status != EFI_SUCCESS) {
      for (UINTN Index = Offset; Index < Offset + Bytes; Index++) {
        Result.Failed[Index] = TRUE;
      }
    }
  }
  ToolMuxRestore(Call->Protocol, &Result.Mux);
  ToolShow(ToolOutputOf(Call), kDumpPrinters, Result);
  return ToolResultOf(ToolStatusWithMux(Result.Status, Result.Mux));
}
