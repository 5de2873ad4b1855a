// The smbus tool's i2c-tools verbs: detect, get, set, dump, quick, call and
// bcall. Addresses are 7-bit, numbers hexadecimal with or without 0x, and
// every verb prints either text in the layouts people know from i2c-tools or,
// with --json, one JSON object.
#include "Tools/Smbus/SmbusToolVerbs.h"

namespace {

// Bounds more than block reads: it sizes the buffers of set and bcall, sets the most bytes those
// verbs accept, and is the chunk size of a mode i dump.
constexpr UINTN kBlockMax = 32;        // bytes in an SMBus block
// Also the upper limit for N of get, so the largest N that parses just fills the buffer get reads
// into.
constexpr UINTN kI2cReadMax = 256;     // bytes in one I2C-style read
constexpr UINTN kRegisterCount = 256;  // command codes a dump covers

// A MODE word: one letter of Allowed, optionally followed by 'p' for PEC.
BOOLEAN ParseModeWord(CONST CHAR8 *Text, CONST CHAR8 *Allowed, CHAR8 *Mode, BOOLEAN *Pec) {
  // The tests run left to right and stop early, so a short word is not read past its terminator.
  // "b" and "bp" pass; "", "bw" and "bpp" fail.
  if (Text[0] == '\0' || (Text[1] != '\0' && (Text[1] != 'p' || Text[2] != '\0'))) {
    return FALSE;
  }
  // Mode and Pec are written only on a match, so after FALSE the caller still has its defaults.
  // Pec is ORed: the suffix can switch PEC on, but "b" without it does not undo a Pec the caller
  // had already set.
  for (CONST CHAR8 *Letter = Allowed; *Letter != '\0'; Letter++) {
    if (Text[0] == *Letter) {
      *Mode = Text[0];
      *Pec = *Pec || Text[1] == 'p';
      return TRUE;
    }
  }
  return FALSE;
}

// Gives the mode as a string literal for output, so no buffer has to outlive the call. Letters
// without a case come out as "i", the same fallback that RunGet uses for its read.
CONST CHAR8 *ModeName(CHAR8 Mode) {
  switch (Mode) {
    case 'b':
      return "b";
    case 'w':
      return "w";
    case 'c':
      return "c";
    case 's':
      return "s";
    default:
      return "i";
  }
}

// Low byte first, as SMBus sends words: {0x34, 0x12} gives 0x1234. Both bytes must be readable;
// set and call split their words in the same order.
UINT16 WordOf(CONST UINT8 *Buffer) {
  return (UINT16)(Buffer[0] | (Buffer[1] << 8));
}

// The text prefix of a command's outcome line, "get 0x50 0x10 w".
struct Prefix {
  // The array sits in a struct so that MakePrefix can return it by value. Callers pass .Text of
  // the temporary straight to the output call, where it lives until that call ends; a pointer kept
  // beyond the statement would dangle.
  CHAR8 Text[96];
};

// An empty Tail also drops the space before it, so call and bcall get a prefix that ends with the
// command code. Tail is read at index 0 and must therefore not be NULL.
Prefix MakePrefix(CONST CHAR8 *Verb, UINT8 Address, BOOLEAN HasCommand, UINT8 Command, CONST CHAR8 *Tail) {
  Prefix Result;
  if (HasCommand) {
    ToolFormat(Result.Text, sizeof(Result.Text), "%a %a %a%a%a", Verb, ToolHex(Address, 2).Text,
               ToolHex(Command, 2).Text, Tail[0] != '\0' ? " " : "", Tail);
  } else {
    ToolFormat(Result.Text, sizeof(Result.Text), "%a %a%a%a", Verb, ToolHex(Address, 2).Text,
               Tail[0] != '\0' ? " " : "", Tail);
  }
  return Result;
}

// The fields every Execute-based JSON object starts with.
VOID JsonHead(CONST SmbusToolSink *Sink, CONST CHAR8 *Verb, UINT8 Address, BOOLEAN HasCommand, UINT8 Command) {
  // The object stays open: the caller adds its own fields and must finish with ToolJsonEnd.
  // Without a command the "cmd" field is left out rather than written as zero, so a reader can
  // tell it from command code 0.
  ToolJsonBegin(Sink, Verb);
  ToolJsonNumber(Sink, "address", Address);
  if (HasCommand) {
    ToolJsonNumber(Sink, "cmd", Command);
  }
}

// ---------------------------------------------------------------------------
// detect

enum class ProbeMethod : UINT8 { Auto, Quick, Receive };

// Names the method that was asked for, not the one used at an address: a scan under Auto reports
// "auto" although it mixes both kinds of probe.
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
  // An explicit method applies to the whole range, the delicate addresses included. Only Auto
  // looks at the address: 0x50 is read, 0x48 gets a quick write.
  if (Method != ProbeMethod::Auto) {
    return Method == ProbeMethod::Receive;
  }
  return (Address >= 0x30 && Address <= 0x37) || (Address >= 0x50 && Address <= 0x5F);
}

// Tells by the status alone whether a device answers; the byte a receive may deliver is dropped.
// Probes go out without PEC and with command 0.
EFI_STATUS Probe(EFI_SMBUS_HC_PROTOCOL *Protocol, ProbeMethod Method, UINT8 Address) {
  UINT8 Buffer[1] = {0};
  UINTN Length = sizeof(Buffer);
  if (ProbesByReading(Method, Address)) {
    return ToolExecute(Protocol, Address, 0, EfiSmbusReceiveByte, FALSE, &Length, Buffer);
  }
  return ToolExecute(Protocol, Address, 0, EfiSmbusQuickWrite, FALSE, &Length, Buffer);
}

// The probe method and the range of detect; FALSE after a usage error.
BOOLEAN ParseDetectArguments(CONST ToolArguments *Arguments, CONST SmbusToolSink *Sink, ProbeMethod *Method,
                             UINT8 *First, UINT8 *Last) {
  // The -a flag does two things: it widens the default range and the limits for FIRST and LAST.
  // Without it both must lie in 0x08..0x77, which leaves out the addresses I2C reserves.
  BOOLEAN All = (Arguments->Flags & ToolFlag('a')) != 0;
  *Method = ProbeMethod::Auto;
  if ((Arguments->Flags & ToolFlag('q')) != 0) {
    *Method = ProbeMethod::Quick;
  }
  if ((Arguments->Flags & ToolFlag('r')) != 0) {
    if (*Method == ProbeMethod::Quick) {
      ToolUsageError(Sink, "detect: -q and -r exclude each other (usage: %a)", Arguments->Synopsis);
      return FALSE;
    }
    *Method = ProbeMethod::Receive;
  }
  UINT8 Lowest = All ? 0x00 : 0x08;
  UINT8 Highest = All ? 0x7F : 0x77;
  *First = Lowest;
  *Last = Highest;
  // The range is given whole or not at all; a single value ends in the count error below.
  if (Arguments->ValueCount == 2) {
    UINT64 Value = 0;
    for (UINTN Index = 0; Index < 2; Index++) {
      CONST CHAR8 *Name = Index == 0 ? "FIRST" : "LAST";
      // The limits are compared only after the parse has succeeded, so a Value left from the
      // previous round is never judged. On failure First and Last may already be partly changed,
      // which is harmless as the caller drops them after FALSE.
      if (!SmbusToolParseHex(Arguments->Values[Index], 0x7F, &Value) || Value < Lowest || Value > Highest) {
        ToolUsageError(Sink, "detect: %a '%a': expected an address %a..%a%a", Name, Arguments->Values[Index],
                       ToolHex(Lowest, 2).Text, ToolHex(Highest, 2).Text, All ? "" : " (-a for 0x00..0x7f)");
        return FALSE;
      }
      *(Index == 0 ? First : Last) = (UINT8)Value;
    }
    // Equal ends are allowed and scan a single address: "detect 50 50" probes just 0x50.
    if (*Last < *First) {
      ToolUsageError(Sink, "detect: LAST '%a': below FIRST", Arguments->Values[1]);
      return FALSE;
    }
  } else if (Arguments->ValueCount != 0) {
    ToolCountError(Sink, Arguments, "FIRST LAST or no range");
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// Probes the range address by address and draws the grid row by row, or collects the answers for
// JSON. Both outputs share one loop, so they follow the same probing and stopping rules.
SMBUS_TOOL_VERB(SmbusToolDetectVerb) {
  ToolArguments Arguments;
  if (!ToolScanArguments(Argc, Argv, "qra", Synopsis, Sink, &Arguments)) {
    return SmbusToolResult::UsageError;
  }
  ProbeMethod Method = ProbeMethod::Auto;
  UINT8 First = 0;
  UINT8 Last = 0;
  if (!ParseDetectArguments(&Arguments, Sink, &Method, &First, &Last)) {
    return SmbusToolResult::UsageError;
  }

  // The heading goes out before the first probe and each row as soon as it is done, so a slow scan
  // shows its progress. JSON is held back until the loop ends, because the status precedes the
  // address list.
  if (!Arguments.Json) {
    ToolWriteText(Sink, "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n");
  }
  EFI_STATUS Status = EFI_SUCCESS;
  UINT8 StoppedAt = 0;
  // One slot per 7-bit address. The loops visit an address once, so the count cannot pass 128.
  UINT8 Answered[128];
  UINTN AnsweredCount = 0;
  for (UINTN Row = 0; Row < 0x80; Row += 16) {
    // "70: " + 16 cells of three characters + newline.
    CHAR8 Line[4 + 16 * 3 + 1];
    ToolHexByte((UINT8)Row, Line);
    Line[2] = ':';
    Line[3] = ' ';
    // Line has no terminator; Position counts its characters and is the length handed to
    // ToolWrite. After 16 cells it is 52, and the newline makes 53, the full array.
    UINTN Position = 4;
    for (UINTN Column = 0; Column < 16; Column++) {
      UINT8 Address = (UINT8)(Row + Column);
      CHAR8 *Cell = &Line[Position];
      // Blank is the default, so addresses outside the range and those after a stop show as empty,
      // distinct from "--" for an address that was probed without an answer. Address 0x53 lands in
      // column 3, at Line[13].
      Cell[0] = Cell[1] = Cell[2] = ' ';
      Position += 3;
      // An error in Status ends the probing but not the loops, so the remaining rows are still
      // printed and the grid keeps its eight rows.
      if (Address < First || Address > Last || EFI_ERROR(Status)) {
        continue;
      }
      EFI_STATUS Result = Probe(Protocol, Method, Address);
      if (Result == EFI_SUCCESS) {
        ToolHexByte(Address, Cell);
        Answered[AnsweredCount++] = Address;
      } else if (ToolScanGoesOn(Result)) {
        // No answer is an ordinary result of a scan. Status is left alone, so a bus with no
        // devices still ends in success.
        Cell[0] = Cell[1] = '-';
      } else {
        // The controller, not the device, is failing: stop rather than wait
        // out the same failure at every address.
        Status = Result;
        StoppedAt = Address;
      }
    }
    Line[Position++] = '\n';
    if (!Arguments.Json) {
      ToolWrite(Sink, Line, Position);
    }
  }

  if (Arguments.Json) {
    ToolJsonBegin(Sink, "detect");
    ToolJsonNumber(Sink, "first", First);
    ToolJsonNumber(Sink, "last", Last);
    ToolJsonString(Sink, "method", ProbeMethodName(Method));
    ToolJsonStatus(Sink, Status);
    // The array is put together by hand, with the comma before every element but the first.
    // Addresses are decimal here, as JSON has no hexadecimal numbers: 0x50 is written as 80. When
    // nothing answered, the array is empty.
    ToolWriteText(Sink, ",\"addresses\":[");
    for (UINTN Index = 0; Index < AnsweredCount; Index++) {
      ToolWriteFormat(Sink, "%a%d", Index == 0 ? "" : ",", (UINT32)Answered[Index]);
    }
    ToolWriteText(Sink, "]");
    // The field appears only after a stop, since StoppedAt is otherwise just its initial 0, which
    // would read as address 0x00.
    if (EFI_ERROR(Status)) {
      ToolJsonNumber(Sink, "stopped_at", StoppedAt);
    }
    ToolJsonEnd(Sink);
  } else if (EFI_ERROR(Status)) {
    // Prefix serves here as a plain text buffer; the line does not follow the verb, address and
    // command form of MakePrefix.
    Prefix Text;
    ToolFormat(Text.Text, sizeof(Text.Text), "detect: stopped at %a", ToolHex(StoppedAt, 2).Text);
    ToolWriteOutcome(Sink, Text.Text, Status);
  }
  return ToolResultOf(Status);
}

// ---------------------------------------------------------------------------
// get

namespace {

// What one get reads, from its command line.
struct GetRequest {
  UINT8 Address;
  BOOLEAN HasCommand;
  // Stays 0 without CMD; HasCommand tells that apart from a real command code 0.
  UINT8 Command;
  CHAR8 Mode;
  BOOLEAN Pec;
  UINTN Count;  // bytes of an I2C-style read (mode i)
};

// FALSE after a usage error.
BOOLEAN ParseGetArguments(CONST ToolArguments *Arguments, CONST SmbusToolSink *Sink, GetRequest *Request) {
  // The number of values picks the form: "get 50" receives a byte, "get 50 10" reads a byte at
  // command 0x10, a third value names the mode, and a fourth is accepted only as the N of mode i.
  if (Arguments->ValueCount < 1 || Arguments->ValueCount > 4) {
    ToolCountError(Sink, Arguments, "ADDR [CMD [MODE]]");
    return FALSE;
  }
  if (!ToolParseAddress(Sink, Arguments, 0, &Request->Address)) {
    return FALSE;
  }
  // Must be set before the MODE word is parsed, because ParseModeWord ORs its suffix into it. PEC
  // is thus on if either the option or the suffix asks for it.
  Request->Pec = Arguments->Pec;
  Request->HasCommand = Arguments->ValueCount >= 2;
  Request->Command = 0;
  // The default when MODE is absent: without a command only a plain receive is possible, with one
  // it is a byte read.
  Request->Mode = Request->HasCommand ? 'b' : 'c';
  Request->Count = 1;
  UINT64 Value = 0;
  if (Request->HasCommand) {
    if (!ToolParseValue(Sink, Arguments, 1, "CMD", 0xFF, &Value)) {
      return FALSE;
    }
    Request->Command = (UINT8)Value;
  }
  if (Arguments->ValueCount >= 3 && !ParseModeWord(Arguments->Values[2], "bwcsi", &Request->Mode, &Request->Pec)) {
    ToolUsageError(Sink, "get: MODE '%a': expected b, w, c, s or i N (p suffix for PEC)", Arguments->Values[2]);
    return FALSE;
  }
  // The count is tested before Values[3] is used, so mode i without N ends in an error rather than
  // in reading a value that was not given.
  if (Request->Mode == 'i') {
    if (Arguments->ValueCount != 4) {
      ToolCountError(Sink, Arguments, "N after mode i");
      return FALSE;
    }
    // N is hexadecimal, so "20" asks for 32 bytes. The limit keeps the read within the caller's
    // buffer, and zero is refused because it would read nothing.
    if (!SmbusToolParseHex(Arguments->Values[3], kI2cReadMax, &Value) || Value == 0) {
      ToolUsageError(Sink, "get: N '%a': expected a hex count 0x01..0x100", Arguments->Values[3]);
      return FALSE;
    }
    Request->Count = (UINTN)Value;
  } else if (Arguments->ValueCount == 4) {
    ToolUsageError(Sink, "get: unexpected '%a' after MODE %a (usage: %a)", Arguments->Values[3],
                   ModeName(Request->Mode), Arguments->Synopsis);
    return FALSE;
  }
  return TRUE;
}

// The read of the request's mode into Buffer (kI2cReadMax bytes); Length
// receives what Execute left in it.
EFI_STATUS RunGet(EFI_SMBUS_HC_PROTOCOL *Protocol, CONST GetRequest &Request, UINT8 *Buffer, UINTN *Length) {
  // Length goes in as the number of bytes wanted and comes back as the transfer left it, so each
  // case sets it right before its call.
  switch (Request.Mode) {
    case 'b':
      *Length = 1;
      return ToolExecute(Protocol, Request.Address, Request.Command, EfiSmbusReadByte, Request.Pec, Length, Buffer);
    case 'w':
      *Length = 2;
      return ToolExecute(Protocol, Request.Address, Request.Command, EfiSmbusReadWord, Request.Pec, Length, Buffer);
    case 'c':
      // With CMD, the byte is sent first (it sets a pointer, as on an
      // EEPROM); the read itself carries no command.
      if (Request.HasCommand) {
        // Buffer doubles as the outgoing byte here. The send and the receive are two separate
        // transfers, each with its own status.
        Buffer[0] = Request.Command;
        *Length = 1;
        EFI_STATUS Status = ToolExecute(Protocol, Request.Address, 0, EfiSmbusSendByte, Request.Pec, Length, Buffer);
        // After a failed send the device's pointer is unknown, so a read could return a byte from
        // the wrong place. The caller gets the status and Length of the send instead.
        if (Status != EFI_SUCCESS) {
          return Status;
        }
      }
      // Clears the command byte sent above, so it cannot pass for data if the read leaves Buffer
      // untouched.
      Buffer[0] = 0;
      *Length = 1;
      return ToolExecute(Protocol, Request.Address, 0, EfiSmbusReceiveByte, Request.Pec, Length, Buffer);
    case 's':
      *Length = kBlockMax;
      // Offers room for the largest block; in a block read the device decides how many bytes it
      // sends.
      return ToolExecute(Protocol, Request.Address, Request.Command, EfiSmbusReadBlock, Request.Pec, Length, Buffer);
    default:
      *Length = Request.Count;
      // The same operation as mode b; only the length tells an I2C-style read apart. With N = 1
      // the two calls are identical.
      return ToolExecute(Protocol, Request.Address, Request.Command, EfiSmbusReadByte, Request.Pec, Length, Buffer);
  }
}

}  // namespace

// Parses the whole command line before touching the bus, then does one read and prints it as a
// number for modes b, c and w or as a byte list for s and i.
SMBUS_TOOL_VERB(SmbusToolGetVerb) {
  ToolArguments Arguments;
  if (!ToolScanArguments(Argc, Argv, "p", Synopsis, Sink, &Arguments)) {
    return SmbusToolResult::UsageError;
  }
  GetRequest Request;
  if (!ParseGetArguments(&Arguments, Sink, &Request)) {
    return SmbusToolResult::UsageError;
  }
  // Sized for the largest N and zeroed, so that Number below is computed from defined bytes even
  // when the read failed.
  UINT8 Buffer[kI2cReadMax] = {0};
  UINTN Length = 0;
  EFI_STATUS Status = RunGet(Protocol, Request, Buffer, &Length);
  // Length comes from the transfer and may exceed the buffer, for instance when it reports a size
  // that was needed. The clamp keeps the printing inside Buffer, while JSON still shows the
  // unclamped value as "length".
  UINTN DataCount = Length < sizeof(Buffer) ? Length : sizeof(Buffer);
  BOOLEAN IsNumber = Request.Mode == 'b' || Request.Mode == 'c' || Request.Mode == 'w';
  UINT64 Number = Request.Mode == 'w' ? WordOf(Buffer) : Buffer[0];

  if (Arguments.Json) {
    JsonHead(Sink, "get", Request.Address, Request.HasCommand, Request.Command);
    ToolJsonString(Sink, "mode", ModeName(Request.Mode));
    ToolJsonBool(Sink, "pec", Request.Pec);
    ToolJsonStatus(Sink, Status);
    ToolJsonNumber(Sink, "length", Length);
    // On failure the bytes mean nothing, so "data" and "value" are left out; "length" is written
    // either way.
    if (Status == EFI_SUCCESS) {
      ToolJsonHex(Sink, "data", Buffer, NULL, DataCount);
      if (IsNumber) {
        ToolJsonNumber(Sink, "value", Number);
      }
    }
    ToolJsonEnd(Sink);
  } else if (Status != EFI_SUCCESS) {
    ToolWriteOutcome(
        Sink, MakePrefix("get", Request.Address, Request.HasCommand, Request.Command, ModeName(Request.Mode)).Text,
        Status);
  } else if (IsNumber) {
    // The width shows the size of the read: the word 0x34 is printed with four digits, the same
    // byte with two.
    ToolWriteFormat(Sink, "%a\n", ToolHex(Number, Request.Mode == 'w' ? 4 : 2).Text);
  } else {
    ToolWriteByteList(Sink, Buffer, DataCount);
  }
  return ToolResultOf(Status);
}

// ---------------------------------------------------------------------------
// set

namespace {

// What one set writes, from its command line.
struct SetRequest {
  UINT8 Address;
  BOOLEAN HasCommand;
  UINT8 Command;
  CHAR8 Mode;
  BOOLEAN Pec;
  // Chosen together with Mode while parsing, so the verb itself needs no switch over modes.
  EFI_SMBUS_OPERATION Operation;
  // The bytes in bus order; a word is stored low byte first.
  UINT8 Buffer[kBlockMax];
  UINTN Length;  // bytes of Buffer to send
};

// FALSE after a usage error.
BOOLEAN ParseSetArguments(CONST ToolArguments *Arguments, CONST SmbusToolSink *Sink, SetRequest *Request) {
  *Request = {};
  // The request has just been cleared, which later steps rely on: mode s appends from Length 0,
  // and mode c leaves Command at 0.
  if (Arguments->ValueCount < 2) {
    ToolCountError(Sink, Arguments, "ADDR [CMD] VALUE... [MODE]");
    return FALSE;
  }
  if (!ToolParseAddress(Sink, Arguments, 0, &Request->Address)) {
    return FALSE;
  }
  Request->Pec = Arguments->Pec;
  // Values after ADDR; a trailing mode letter ends them (so the values
  // 0x0b and 0x0c are written with their zero when they come last).
  UINTN Values = Arguments->ValueCount - 1;
  // A lone value is a byte to send, more are taken as CMD and VALUE: "set 50 10" sends 0x10, "set
  // 50 10 ff" writes 0xff to command 0x10.
  Request->Mode = Values == 1 ? 'c' : 'b';
  // The last value is tried as a mode only if another one precedes it, so "set 50 c" sends 0x0c.
  // "set 50 10 b" has b as its mode and then lacks a VALUE, whereas "set 50 10 0b" writes 0x0b.
  if (Values >= 2 &&
      ParseModeWord(Arguments->Values[Arguments->ValueCount - 1], "bwcs", &Request->Mode, &Request->Pec)) {
    Values--;
  }
  UINTN Expected = Request->Mode == 'c' ? 1 : 2;
  // Values counts CMD too, so mode s allows 2 to 33 of them. The upper limit is what keeps the
  // block loop below inside Buffer, as that loop has no check of its own.
  if (Request->Mode == 's' ? (Values < 2 || Values > 1 + kBlockMax) : Values != Expected) {
    CONST CHAR8 *Shape = Request->Mode == 'c'   ? "ADDR BYTE for mode c"
                         : Request->Mode == 's' ? "ADDR CMD BYTE... (1 to 32) for mode s"
                                                : "ADDR CMD VALUE";
    ToolCountError(Sink, Arguments, Shape);
    return FALSE;
  }

  Request->HasCommand = Request->Mode != 'c';
  UINT64 Value = 0;
  if (Request->HasCommand) {
    if (!ToolParseValue(Sink, Arguments, 1, "CMD", 0xFF, &Value)) {
      return FALSE;
    }
    Request->Command = (UINT8)Value;
  }
  switch (Request->Mode) {
    case 'c':
    case 'b':
      // Without CMD the data moves up one place: mode c takes its byte from index 1, mode b from
      // index 2.
      if (!ToolParseValue(Sink, Arguments, Request->Mode == 'c' ? 1 : 2, Request->Mode == 'c' ? "BYTE" : "VALUE", 0xFF,
                          &Value)) {
        return FALSE;
      }
      Request->Buffer[0] = (UINT8)Value;
      Request->Length = 1;
      Request->Operation = Request->Mode == 'c' ? EfiSmbusSendByte : EfiSmbusWriteByte;
      break;
    case 'w':
      if (!ToolParseValue(Sink, Arguments, 2, "VALUE", 0xFFFF, &Value)) {
        return FALSE;
      }
      // Low byte first: 0x1234 becomes 34 12, the order WordOf reads back.
      Request->Buffer[0] = (UINT8)Value;
      Request->Buffer[1] = (UINT8)(Value >> 8);
      Request->Length = 2;
      Request->Operation = EfiSmbusWriteWord;
      break;
    default:
      // The end is inclusive because Values leaves out ADDR at index 0. In "set 50 10 1 2 3 s"
      // Values is 4 once the mode is taken off, so indexes 2 to 4 give three bytes and the s is
      // not parsed as data.
      for (UINTN Index = 2; Index <= Values; Index++) {
        if (!ToolParseValue(Sink, Arguments, Index, "BYTE", 0xFF, &Value)) {
          return FALSE;
        }
        Request->Buffer[Request->Length++] = (UINT8)Value;
      }
      Request->Operation = EfiSmbusWriteBlock;
      break;
  }
  return TRUE;
}

}  // namespace

// Sends one write and, in text form, prints nothing when it succeeds; only a failure gets an
// outcome line. JSON is written in both cases.
SMBUS_TOOL_VERB(SmbusToolSetVerb) {
  ToolArguments Arguments;
  if (!ToolScanArguments(Argc, Argv, "p", Synopsis, Sink, &Arguments)) {
    return SmbusToolResult::UsageError;
  }
  SetRequest Request;
  if (!ParseSetArguments(&Arguments, Sink, &Request)) {
    return SmbusToolResult::UsageError;
  }
  // A copy, because the transfer may change the length it is given. Request.Length keeps the
  // number of bytes meant to be sent, which the JSON data needs.
  UINTN Length = Request.Length;
  EFI_STATUS Status =
      ToolExecute(Protocol, Request.Address, Request.Command, Request.Operation, Request.Pec, &Length, Request.Buffer);

  if (Arguments.Json) {
    JsonHead(Sink, "set", Request.Address, Request.HasCommand, Request.Command);
    ToolJsonString(Sink, "mode", ModeName(Request.Mode));
    ToolJsonBool(Sink, "pec", Request.Pec);
    ToolJsonStatus(Sink, Status);
    ToolJsonNumber(Sink, "length", Length);
    // Shows the bytes handed to the write, whatever its status; nothing is read back from the
    // device.
    ToolJsonHex(Sink, "data", Request.Buffer, NULL, Request.Length);
    ToolJsonEnd(Sink);
  } else if (Status != EFI_SUCCESS) {
    ToolWriteOutcome(
        Sink, MakePrefix("set", Request.Address, Request.HasCommand, Request.Command, ModeName(Request.Mode)).Text,
        Status);
  }
  return ToolResultOf(Status);
}

// ---------------------------------------------------------------------------
// dump

namespace {

// The word layout: eight words a row, each read with its own command code.
VOID WriteWordDump(CONST SmbusToolSink *Sink, CONST UINT8 *Data, CONST BOOLEAN *Failed) {
  // Expects both arrays to hold two entries per command code, 512 in total, with the low byte of a
  // word first.
  ToolWriteText(Sink, "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n");
  for (UINTN Row = 0; Row < kRegisterCount; Row += 8) {
    CHAR8 Line[4 + 8 * 5 + 1];
    ToolHexByte((UINT8)Row, Line);
    Line[2] = ':';
    Line[3] = ' ';
    UINTN Position = 4;
    for (UINTN Column = 0; Column < 8; Column++) {
      // Turns a command code into a byte offset: code 0x12 is row 0x10, column 2, with its low
      // byte at 36 and its high byte at 37.
      UINTN Index = (Row + Column) * 2;
      // Looking at the low byte's flag is enough, since the dump marks both bytes of a failed word
      // together.
      if (Failed[Index]) {
        Line[Position] = Line[Position + 1] = Line[Position + 2] = Line[Position + 3] = 'X';
      } else {
        // High byte first, so the digits read as a number: the bytes 34 12 appear as 1234.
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

}  // namespace

// Reads the 256 command codes into Data, with a parallel map of the bytes that failed, and prints
// once the loop is over. A failed read leaves gaps in the output but does not discard what the
// others returned.
SMBUS_TOOL_VERB(SmbusToolDumpVerb) {
  ToolArguments Arguments;
  if (!ToolScanArguments(Argc, Argv, "p", Synopsis, Sink, &Arguments)) {
    return SmbusToolResult::UsageError;
  }
  if (Arguments.ValueCount < 1 || Arguments.ValueCount > 2) {
    ToolCountError(Sink, &Arguments, "ADDR [MODE]");
    return SmbusToolResult::UsageError;
  }
  UINT8 Address = 0;
  if (!ToolParseAddress(Sink, &Arguments, 0, &Address)) {
    return SmbusToolResult::UsageError;
  }
  // Starts from the option so that a 'p' suffix on MODE can add to it.
  BOOLEAN Pec = Arguments.Pec;
  CHAR8 Mode = 'b';
  if (Arguments.ValueCount == 2 && !ParseModeWord(Arguments.Values[1], "bwi", &Mode, &Pec)) {
    ToolUsageError(Sink, "dump: MODE '%a': expected b, w or i (p suffix for PEC)", Arguments.Values[1]);
    return SmbusToolResult::UsageError;
  }

  // Byte modes fill 256 bytes; the word mode two bytes per command code.
  UINT8 Data[kRegisterCount * 2] = {0};
  BOOLEAN Failed[kRegisterCount * 2] = {0};
  // Size is a multiple of Step in each mode, so no chunk runs past the end: b makes 256 reads of
  // one byte, w 256 reads of two, and i 8 reads of 32.
  UINTN Size = Mode == 'w' ? kRegisterCount * 2 : kRegisterCount;
  UINTN Step = Mode == 'w' ? 2 : Mode == 'i' ? kBlockMax : 1;
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Reads = 0;
  UINTN FailedReads = 0;
  BOOLEAN Stopped = FALSE;
  // The loop runs to the end even after a stop, so that bytes no longer asked for are marked as
  // failed and Reads stays the full number for the summary.
  for (UINTN Offset = 0; Offset < Size; Offset += Step) {
    Reads++;
    // Stands for a read that was skipped after a stop. It counts as failed below, but does not
    // reach Status, which is set only inside the branch that really reads.
    EFI_STATUS Result = EFI_NOT_STARTED;
    if (!Stopped) {
      // In word mode two bytes belong to one code, so offset 0x24 is command 0x12. The last
      // offset, 510, gives 255 and still fits the UINT8.
      UINT8 Command = (UINT8)(Mode == 'w' ? Offset / 2 : Offset);
      // Set afresh for each read, because the transfer may change it and it is compared with Step
      // afterwards.
      UINTN Length = Step;
      EFI_SMBUS_OPERATION Operation = Mode == 'w' ? EfiSmbusReadWord : EfiSmbusReadByte;
      Result = ToolExecute(Protocol, Address, Command, Operation, Pec, &Length, &Data[Offset]);
      if (Result == EFI_SUCCESS && Length != Step) {
        Result = EFI_DEVICE_ERROR;  // a short I2C-style read leaves bytes unread
      }
      // Comes after the check for a short read, so that the error given there is also weighed when
      // deciding whether to go on.
      Stopped = !ToolScanGoesOn(Result);
      // Keeps the first error, which is the one the summary line announces; later ones only add to
      // the count.
      if (EFI_ERROR(Result) && !EFI_ERROR(Status)) {
        Status = Result;
      }
    }
    // A whole chunk fails together, even if some of its bytes arrived: one bad mode i read marks
    // 32 bytes.
    if (Result != EFI_SUCCESS) {
      FailedReads++;
      for (UINTN Index = Offset; Index < Offset + Step; Index++) {
        Failed[Index] = TRUE;
      }
    }
  }

  if (Arguments.Json) {
    ToolJsonBegin(Sink, "dump");
    ToolJsonNumber(Sink, "address", Address);
    ToolJsonString(Sink, "mode", ModeName(Mode));
    ToolJsonBool(Sink, "pec", Pec);
    ToolJsonStatus(Sink, Status);
    ToolJsonNumber(Sink, "length", Size);
    // Failed goes along with the data so that the output can tell unread bytes from real zeros, as
    // Data starts out zeroed.
    ToolJsonHex(Sink, "data", Data, Failed, Size);
    ToolJsonNumber(Sink, "failed", FailedReads);
    ToolJsonEnd(Sink);
    return ToolResultOf(Status);
  }
  if (Mode == 'w') {
    WriteWordDump(Sink, Data, Failed);
  } else {
    ToolWriteByteDump(Sink, Data, Failed, Size);
  }
  // Follows the grid, so the bytes that were read are shown first. If the third read of a mode i
  // dump stops the loop, it says 6 of 8 reads failed, counting the skipped ones.
  if (EFI_ERROR(Status)) {
    Prefix Text;
    ToolFormat(Text.Text, sizeof(Text.Text), "dump %a %a: %d of %d reads failed, the first with",
               ToolHex(Address, 2).Text, ModeName(Mode), (UINT32)FailedReads, (UINT32)Reads);
    ToolWriteOutcome(Sink, Text.Text, Status);
  }
  return ToolResultOf(Status);
}

// ---------------------------------------------------------------------------
// quick, call, bcall

SMBUS_TOOL_VERB(SmbusToolQuickVerb) {
  ToolArguments Arguments;
  if (!ToolScanArguments(Argc, Argv, "p", Synopsis, Sink, &Arguments)) {
    return SmbusToolResult::UsageError;
  }
  // The direction has no default, so a quick write is not sent by leaving a value out.
  if (Arguments.ValueCount != 2) {
    ToolCountError(Sink, &Arguments, "ADDR r|w");
    return SmbusToolResult::UsageError;
  }
  UINT8 Address = 0;
  if (!ToolParseAddress(Sink, &Arguments, 0, &Address)) {
    return SmbusToolResult::UsageError;
  }
  CONST CHAR8 *Direction = Arguments.Values[1];
  // Compares the whole text, so "rw" is refused. After this the first letter alone is enough to
  // decide.
  if (!ToolSameText(Direction, "r") && !ToolSameText(Direction, "w")) {
    ToolUsageError(Sink, "quick: direction '%a': expected r or w", Direction);
    return SmbusToolResult::UsageError;
  }
  BOOLEAN Read = Direction[0] == 'r';
  UINT8 Buffer[1] = {0};
  // A quick command carries no data; its one bit of information is the read/write bit after the
  // address. Buffer only gives the call a valid pointer.
  UINTN Length = 0;
  EFI_STATUS Status =
      ToolExecute(Protocol, Address, 0, Read ? EfiSmbusQuickRead : EfiSmbusQuickWrite, Arguments.Pec, &Length, Buffer);
  if (Arguments.Json) {
    JsonHead(Sink, "quick", Address, FALSE, 0);
    ToolJsonString(Sink, "direction", Read ? "r" : "w");
    ToolJsonBool(Sink, "pec", Arguments.Pec);
    ToolJsonStatus(Sink, Status);
    ToolJsonEnd(Sink);
  } else {
    // Printed on success as well, unlike in the other transfer verbs, because without data the
    // outcome is all there is to show.
    ToolWriteOutcome(Sink, MakePrefix("quick", Address, FALSE, 0, Read ? "r" : "w").Text, Status);
  }
  return ToolResultOf(Status);
}

// A process call sends a word and reads one back in a single transaction, so it may change the
// device although it prints a value like a read.
SMBUS_TOOL_VERB(SmbusToolCallVerb) {
  ToolArguments Arguments;
  if (!ToolScanArguments(Argc, Argv, "p", Synopsis, Sink, &Arguments)) {
    return SmbusToolResult::UsageError;
  }
  if (Arguments.ValueCount != 3) {
    ToolCountError(Sink, &Arguments, "ADDR CMD WORD");
    return SmbusToolResult::UsageError;
  }
  UINT8 Address = 0;
  UINT64 Command = 0;
  UINT64 Word = 0;
  // Evaluated left to right and stopped at the first failure, so one bad command line gives one
  // message, about its first wrong value.
  if (!ToolParseAddress(Sink, &Arguments, 0, &Address) || !ToolParseValue(Sink, &Arguments, 1, "CMD", 0xFF, &Command) ||
      !ToolParseValue(Sink, &Arguments, 2, "WORD", 0xFFFF, &Word)) {
    return SmbusToolResult::UsageError;
  }
  // Holds the outgoing word, low byte first, and then receives the reply in the same place: 0x1234
  // goes out as 34 12. WordOf must therefore not be used on it before the status is known.
  UINT8 Buffer[2] = {(UINT8)Word, (UINT8)(Word >> 8)};
  UINTN Length = sizeof(Buffer);
  EFI_STATUS Status =
      ToolExecute(Protocol, Address, (UINT8)Command, EfiSmbusProcessCall, Arguments.Pec, &Length, Buffer);
  if (Arguments.Json) {
    JsonHead(Sink, "call", Address, TRUE, (UINT8)Command);
    ToolJsonBool(Sink, "pec", Arguments.Pec);
    ToolJsonStatus(Sink, Status);
    ToolJsonNumber(Sink, "length", Length);
    if (Status == EFI_SUCCESS) {
      ToolJsonHex(Sink, "data", Buffer, NULL, sizeof(Buffer));
      ToolJsonNumber(Sink, "value", WordOf(Buffer));
    }
    ToolJsonEnd(Sink);
  } else if (Status != EFI_SUCCESS) {
    ToolWriteOutcome(Sink, MakePrefix("call", Address, TRUE, (UINT8)Command, "").Text, Status);
  } else {
    ToolWriteFormat(Sink, "%a\n", ToolHex(WordOf(Buffer), 4).Text);
  }
  return ToolResultOf(Status);
}

// Sends a block and reads a block back in one transaction, through one buffer: after a success the
// bytes from the command line have given way to the reply.
SMBUS_TOOL_VERB(SmbusToolBlockCallVerb) {
  ToolArguments Arguments;
  if (!ToolScanArguments(Argc, Argv, "p", Synopsis, Sink, &Arguments)) {
    return SmbusToolResult::UsageError;
  }
  // ADDR and CMD take two of the values, leaving 1 to 32 bytes. This limit keeps the fill loop
  // inside Buffer.
  if (Arguments.ValueCount < 3 || Arguments.ValueCount > 2 + kBlockMax) {
    ToolCountError(Sink, &Arguments, "ADDR CMD BYTE... (1 to 32)");
    return SmbusToolResult::UsageError;
  }
  UINT8 Address = 0;
  UINT64 Command = 0;
  if (!ToolParseAddress(Sink, &Arguments, 0, &Address) || !ToolParseValue(Sink, &Arguments, 1, "CMD", 0xFF, &Command)) {
    return SmbusToolResult::UsageError;
  }
  UINT8 Buffer[kBlockMax] = {0};
  UINTN Length = 0;
  // Length doubles as the write position and ends as the number of bytes to send: "bcall 50 10 1
  // 2" leaves it at 2.
  for (UINTN Index = 2; Index < Arguments.ValueCount; Index++) {
    UINT64 Byte = 0;
    if (!ToolParseValue(Sink, &Arguments, Index, "BYTE", 0xFF, &Byte)) {
      return SmbusToolResult::UsageError;
    }
    Buffer[Length++] = (UINT8)Byte;
  }
  EFI_STATUS Status =
      ToolExecute(Protocol, Address, (UINT8)Command, EfiSmbusBWBRProcessCall, Arguments.Pec, &Length, Buffer);
  // Length now describes the reply rather than the bytes sent. It is clamped as in get, so that
  // printing stays inside the 32 bytes.
  UINTN DataCount = Length < sizeof(Buffer) ? Length : sizeof(Buffer);
  if (Arguments.Json) {
    JsonHead(Sink, "bcall", Address, TRUE, (UINT8)Command);
    ToolJsonBool(Sink, "pec", Arguments.Pec);
    ToolJsonStatus(Sink, Status);
    ToolJsonNumber(Sink, "length", Length);
    if (Status == EFI_SUCCESS) {
      ToolJsonHex(Sink, "data", Buffer, NULL, DataCount);
    }
    ToolJsonEnd(Sink);
  } else if (Status != EFI_SUCCESS) {
    ToolWriteOutcome(Sink, MakePrefix("bcall", Address, TRUE, (UINT8)Command, "").Text, Status);
  } else {
    ToolWriteByteList(Sink, Buffer, DataCount);
  }
  return ToolResultOf(Status);
}
