// The smbus tool's commands. One routine per verb, found through the usage
// table; every usage error is one line "<verb>: <what>: <why>".
#include "Tools/Smbus/SmbusTool.h"

#include <stdarg.h>

#include "Platform/Base/Base.h"

namespace {

// Longest line any command formats in one piece.
constexpr UINTN kLineSize = 256;

// ---------------------------------------------------------------------------
// Output.

VOID WriteText(CONST SmbusToolSink *Sink, CONST CHAR8 *Text) {
  Sink->WriteOutput(Sink->Context, Text, AsciiStrLen(Text));
}

VOID WriteFormat(CONST SmbusToolSink *Sink, CONST CHAR8 *Format, ...) {
  CHAR8 Line[kLineSize];
  va_list Marker;
  va_start(Marker, Format);
  UINTN Count = AsciiVSPrint(Line, sizeof(Line), Format, Marker);
  va_end(Marker);
  Sink->WriteOutput(Sink->Context, Line, Count);
}

// A usage error: one line, one call, so the front can prefix it.
VOID UsageError(CONST SmbusToolSink *Sink, CONST CHAR8 *Format, ...) {
  CHAR8 Line[kLineSize];
  va_list Marker;
  va_start(Marker, Format);
  UINTN Count = AsciiVSPrint(Line, sizeof(Line) - 1, Format, Marker);
  va_end(Marker);
  Line[Count] = '\n';
  Sink->WriteError(Sink->Context, Line, Count + 1);
}

CHAR8 HexDigit(UINTN Value) {
  return "0123456789abcdef"[Value & 0xF];
}

// Lower-case hexadecimal, as the usual I2C tools print it (the base's %x is
// upper-case).
VOID HexByte(UINT8 Value, CHAR8 *Out) {
  Out[0] = HexDigit(Value >> 4);
  Out[1] = HexDigit(Value);
}

// The buffer in the usual I2C dump layout: a header of column numbers, then rows of
// 16 bytes with their offset and the printable characters.
VOID WriteDump(CONST SmbusToolSink *Sink, CONST UINT8 *Data, UINTN Count) {
  WriteText(Sink, "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n");
  for (UINTN Row = 0; Row < Count; Row += 16) {
    // "ooo: " + 16 * "xx " + "   " + 16 characters + newline.
    CHAR8 Line[4 + 2 + 48 + 3 + 16 + 2];
    UINTN Position = 0;
    if (Row >= 0x100) {
      Line[Position++] = HexDigit(Row >> 8);
    }
    HexByte((UINT8)Row, &Line[Position]);
    Position += 2;
    Line[Position++] = ':';
    Line[Position++] = ' ';
    for (UINTN Column = 0; Column < 16; Column++) {
      if (Row + Column < Count) {
        HexByte(Data[Row + Column], &Line[Position]);
      } else {
        Line[Position] = ' ';
        Line[Position + 1] = ' ';
      }
      Line[Position + 2] = ' ';
      Position += 3;
    }
    for (UINTN Pad = 0; Pad < 3; Pad++) {
      Line[Position++] = ' ';
    }
    for (UINTN Column = 0; Column < 16 && Row + Column < Count; Column++) {
      UINT8 Byte = Data[Row + Column];
      Line[Position++] = (Byte >= 0x20 && Byte < 0x7F) ? (CHAR8)Byte : '.';
    }
    Line[Position++] = '\n';
    Sink->WriteOutput(Sink->Context, Line, Position);
  }
}

// Bytes as one JSON string of lower-case hex digits, buffer order.
VOID WriteJsonHex(CONST SmbusToolSink *Sink, CONST UINT8 *Data, UINTN Count) {
  WriteText(Sink, "\"");
  CHAR8 Chunk[64];
  for (UINTN Index = 0; Index < Count; Index += sizeof(Chunk) / 2) {
    UINTN Take = Count - Index < sizeof(Chunk) / 2 ? Count - Index : sizeof(Chunk) / 2;
    for (UINTN Byte = 0; Byte < Take; Byte++) {
      HexByte(Data[Index + Byte], &Chunk[Byte * 2]);
    }
    Sink->WriteOutput(Sink->Context, Chunk, Take * 2);
  }
  WriteText(Sink, "\"");
}

// The status's EFI_ name, or its value when it has none.
VOID WriteStatusText(CONST SmbusToolSink *Sink, EFI_STATUS Status) {
  CONST CHAR8 *Name = SmbusToolStatusText(Status);
  if (Name != NULL) {
    WriteText(Sink, Name);
  } else {
    WriteFormat(Sink, "0x%016lX", Status);
  }
}

// ---------------------------------------------------------------------------
// Text helpers.

CHAR8 LowerCase(CHAR8 Character) {
  return (Character >= 'A' && Character <= 'Z') ? (CHAR8)(Character - 'A' + 'a') : Character;
}

BOOLEAN SameText(CONST CHAR8 *Left, CONST CHAR8 *Right) {
  for (; *Left != '\0' && *Right != '\0'; Left++, Right++) {
    if (*Left != *Right) {
      return FALSE;
    }
  }
  return *Left == *Right;
}

BOOLEAN SameTextIgnoringCase(CONST CHAR8 *Left, CONST CHAR8 *Right) {
  for (; *Left != '\0' && *Right != '\0'; Left++, Right++) {
    if (LowerCase(*Left) != LowerCase(*Right)) {
      return FALSE;
    }
  }
  return *Left == *Right;
}

// Text without the prefix when it starts with it (ignoring case), else NULL.
CONST CHAR8 *AfterPrefixIgnoringCase(CONST CHAR8 *Text, CONST CHAR8 *Prefix) {
  for (; *Prefix != '\0'; Text++, Prefix++) {
    if (LowerCase(*Text) != LowerCase(*Prefix)) {
      return NULL;
    }
  }
  return Text;
}

BOOLEAN ParseDecimal(CONST CHAR8 *Text, UINT64 Maximum, UINT64 *Value) {
  if (*Text == '\0') {
    return FALSE;
  }
  UINT64 Result = 0;
  for (; *Text != '\0'; Text++) {
    if (*Text < '0' || *Text > '9') {
      return FALSE;
    }
    UINT64 Digit = (UINT64)(*Text - '0');
    if (Digit > Maximum || Result > (Maximum - Digit) / 10) {
      return FALSE;
    }
    Result = Result * 10 + Digit;
  }
  *Value = Result;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Operations.

constexpr CONST CHAR8 *kOperationNames[] = {
    "EfiSmbusQuickRead", "EfiSmbusQuickWrite", "EfiSmbusReceiveByte", "EfiSmbusSendByte",
    "EfiSmbusReadByte",  "EfiSmbusWriteByte",  "EfiSmbusReadWord",    "EfiSmbusWriteWord",
    "EfiSmbusReadBlock", "EfiSmbusWriteBlock", "EfiSmbusProcessCall", "EfiSmbusBWBRProcessCall",
};
constexpr UINT32 kOperationCount = sizeof(kOperationNames) / sizeof(kOperationNames[0]);
constexpr UINTN kPrefixLength = 8;  // "EfiSmbus"

// Whether the first of the Count values after OP is LEN rather than a BYTE.
// An operation that sends nothing takes it as LEN. One that sends a fixed
// amount takes it as LEN when more values follow than it sends, so both
// "WriteWord 34 12" and "WriteWord 2 34 12" read as people write them. A block
// takes it as LEN when it counts the BYTEs behind it ("WriteBlock 3 01 02 03").
BOOLEAN LeadingValueIsLength(EFI_SMBUS_OPERATION Operation, CONST CHAR8 *CONST *Values, UINTN Count) {
  UINT64 Number = 0;
  switch (Operation) {
    case EfiSmbusSendByte:
    case EfiSmbusWriteByte:
      return Count > 1;
    case EfiSmbusWriteWord:
    case EfiSmbusProcessCall:
      return Count > 2;
    case EfiSmbusWriteBlock:
    case EfiSmbusBWBRProcessCall:
      return Count > 1 && SmbusToolParseHex(Values[0], 0xFFFFFFFF, &Number) && Number == Count - 1;
    default:
      return TRUE;
  }
}

// Operations whose buffer holds received data after success.
BOOLEAN ReceivesData(EFI_SMBUS_OPERATION Operation) {
  switch (Operation) {
    case EfiSmbusReceiveByte:
    case EfiSmbusReadByte:
    case EfiSmbusReadWord:
    case EfiSmbusReadBlock:
    case EfiSmbusProcessCall:
    case EfiSmbusBWBRProcessCall:
      return TRUE;
    default:
      return FALSE;
  }
}

BOOLEAN IsQuick(EFI_SMBUS_OPERATION Operation) {
  return Operation == EfiSmbusQuickRead || Operation == EfiSmbusQuickWrite;
}

// The Length an operation needs when the command line gives none.
UINTN NaturalLength(EFI_SMBUS_OPERATION Operation, UINTN ByteCount) {
  switch (Operation) {
    case EfiSmbusQuickRead:
    case EfiSmbusQuickWrite:
      return 0;
    case EfiSmbusReceiveByte:
    case EfiSmbusSendByte:
    case EfiSmbusReadByte:
    case EfiSmbusWriteByte:
      return 1;
    case EfiSmbusReadWord:
    case EfiSmbusWriteWord:
    case EfiSmbusProcessCall:
      return 2;
    case EfiSmbusReadBlock:
      return 32;
    default:  // the two block writes send what was given
      return ByteCount;
  }
}

// ---------------------------------------------------------------------------
// The verbs.

typedef SmbusToolResult (*VerbRoutine)(EFI_SMBUS_HC_PROTOCOL *Protocol, UINTN Argc, CONST CHAR8 *CONST *Argv,
                                       CONST SmbusToolSink *Sink);

struct Verb {
  CONST CHAR8 *Name;
  CONST CHAR8 *Synopsis;
  CONST CHAR8 *Help;  // lines of explanation, each ending in a newline
  VerbRoutine Routine;
};

SmbusToolResult ExecVerb(EFI_SMBUS_HC_PROTOCOL *Protocol, UINTN Argc, CONST CHAR8 *CONST *Argv,
                         CONST SmbusToolSink *Sink);
SmbusToolResult MapVerb(EFI_SMBUS_HC_PROTOCOL *Protocol, UINTN Argc, CONST CHAR8 *CONST *Argv,
                        CONST SmbusToolSink *Sink);
SmbusToolResult ArpVerb(EFI_SMBUS_HC_PROTOCOL *Protocol, UINTN Argc, CONST CHAR8 *CONST *Argv,
                        CONST SmbusToolSink *Sink);
SmbusToolResult HelpVerb(EFI_SMBUS_HC_PROTOCOL *Protocol, UINTN Argc, CONST CHAR8 *CONST *Argv,
                         CONST SmbusToolSink *Sink);
SmbusToolResult WatchVerb(EFI_SMBUS_HC_PROTOCOL *Protocol, UINTN Argc, CONST CHAR8 *CONST *Argv,
                          CONST SmbusToolSink *Sink);

constexpr CONST CHAR8 *kArpSynopsis = "arp [UDID] [--json]";
constexpr CONST CHAR8 *kWatchSynopsis = "watch ADDR WORD [SECONDS] [--json]";

constexpr Verb kVerbs[] = {
    {"exec", "exec ADDR CMD OP [LEN] [BYTE...] [-l LEN] [-p] [--json]",
     "run one SMBus operation raw through Execute and show the status, Length and data.\n"
     "ADDR is the 7-bit address; ADDR, CMD, LEN and BYTE are hexadecimal, with or without 0x.\n"
     "OP is 0-11 or a name: QuickRead QuickWrite ReceiveByte SendByte ReadByte WriteByte\n"
     "ReadWord WriteWord ReadBlock WriteBlock ProcessCall BWBRProcessCall (any case, EfiSmbus\n"
     "prefix optional). The first value after OP is LEN, except for an operation that sends\n"
     "data: a byte or word write (and a process call) takes it as LEN only when more values\n"
     "follow than it sends, a block only when it equals the number of BYTEs behind it.\n"
     "BYTEs fill the buffer from byte 0.\n"
     "LEN defaults to 1 for byte, 2 for word and process call, 32 for a block read and the\n"
     "number of BYTEs for a block write; -l LEN sets it for any operation. -p requests PEC.\n",
     ExecVerb},
    {"map", "map [--json]", "show the ARP device map (GetArpMap): address and UDID in wire order.\n", MapVerb},
    {"arp", kArpSynopsis,
     "run ARP (ArpDevice). Without UDID every ARP device on the bus gets an address, and the\n"
     "map is shown after the run. With UDID (32 hex digits in wire order, as map prints it)\n"
     "that one device gets the lowest free address, which is shown.\n",
     ArpVerb},
    {"watch", kWatchSynopsis,
     "register through Notify for host-notify messages from ADDR carrying WORD (both hex), let\n"
     "SECONDS pass (decimal, 0-3600, default 10) and show each message as it arrives. The driver\n"
     "polls once a second; a registration stays for the driver's life, so a later watch of the\n"
     "same ADDR and WORD reuses it.\n",
     WatchVerb},
    {"help", "help", "show this table.\n", HelpVerb},
};

// "--json" anywhere after the verb asks for one JSON object instead of text.
BOOLEAN IsJsonOption(CONST CHAR8 *Argument) {
  return SameText(Argument, "--json");
}

SmbusToolResult ResultOf(EFI_STATUS Status) {
  return Status == EFI_SUCCESS ? SmbusToolResult::Success : SmbusToolResult::CommandFailed;
}

SmbusToolResult ExecVerb(EFI_SMBUS_HC_PROTOCOL *Protocol, UINTN Argc, CONST CHAR8 *CONST *Argv,
                         CONST SmbusToolSink *Sink) {
  SmbusToolExecRequest Request;
  if (!SmbusToolParseExec(Argc, Argv, &Request, Sink)) {
    return SmbusToolResult::UsageError;
  }

  UINTN Length = Request.Length;
  EFI_SMBUS_DEVICE_ADDRESS SlaveAddress = {};
  SlaveAddress.SmbusDeviceAddress = Request.Address;
  EFI_STATUS Status = Protocol->Execute(Protocol, SlaveAddress, Request.Command, Request.Operation, Request.PecCheck,
                                        &Length, Request.Buffer);

  BOOLEAN ShowLength = !IsQuick(Request.Operation);
  BOOLEAN ShowData = Status == EFI_SUCCESS && ReceivesData(Request.Operation);
  UINTN DataCount = Length < SMBUS_TOOL_BUFFER_SIZE ? Length : SMBUS_TOOL_BUFFER_SIZE;

  if (Request.Json) {
    WriteFormat(Sink, "{\"command\":\"exec\",\"address\":%d,\"cmd\":%d,\"operation\":\"%a\",\"pec\":%a,\"status\":\"",
                (UINT32)Request.Address, (UINT32)Request.Command, SmbusToolOperationName(Request.Operation),
                Request.PecCheck ? "true" : "false");
    WriteStatusText(Sink, Status);
    WriteText(Sink, "\"");
    if (ShowLength) {
      WriteFormat(Sink, ",\"length\":%lu", (UINT64)Length);
    }
    if (ShowData) {
      WriteText(Sink, ",\"data\":");
      WriteJsonHex(Sink, Request.Buffer, DataCount);
    }
    WriteText(Sink, "}\n");
    return ResultOf(Status);
  }

  CHAR8 Address[3] = {0};
  CHAR8 Command[3] = {0};
  HexByte(Request.Address, Address);
  HexByte(Request.Command, Command);
  WriteFormat(Sink, "exec 0x%a 0x%a %a%a: ", Address, Command, SmbusToolOperationName(Request.Operation),
              Request.PecCheck ? " PEC" : "");
  WriteStatusText(Sink, Status);
  WriteFormat(Sink, " (%a)\n", StatusName(Status));
  if (ShowLength) {
    WriteFormat(Sink, "length: %lu\n", (UINT64)Length);
  }
  if (ShowData && DataCount > 0) {
    WriteDump(Sink, Request.Buffer, DataCount);
  }
  return ResultOf(Status);
}

// ,"map":[{"address":A,"udid":"..."},...] with the UDID in wire order.
VOID WriteMapJson(CONST SmbusToolSink *Sink, CONST EFI_SMBUS_DEVICE_MAP *Map, UINTN Count) {
  WriteText(Sink, ",\"map\":[");
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT8 Wire[16];
    SmbusToolUdidToWire(&Map[Index].SmbusDeviceUdid, Wire);
    WriteFormat(Sink, "%a{\"address\":%d,\"udid\":", Index == 0 ? "" : ",",
                (UINT32)Map[Index].SmbusDeviceAddress.SmbusDeviceAddress);
    WriteJsonHex(Sink, Wire, sizeof(Wire));
    WriteText(Sink, "}");
  }
  WriteText(Sink, "]");
}

// One line per entry under a header (none for an empty map).
VOID WriteMapTable(CONST SmbusToolSink *Sink, CONST EFI_SMBUS_DEVICE_MAP *Map, UINTN Count) {
  if (Count > 0) {
    WriteText(Sink, "address  udid (wire order)\n");
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT8 Wire[16];
    SmbusToolUdidToWire(&Map[Index].SmbusDeviceUdid, Wire);
    CHAR8 Line[4 + 5 + 32 + 2] = {'0', 'x'};
    HexByte((UINT8)Map[Index].SmbusDeviceAddress.SmbusDeviceAddress, &Line[2]);
    UINTN Position = 4;
    for (UINTN Pad = 0; Pad < 5; Pad++) {
      Line[Position++] = ' ';
    }
    for (UINTN Byte = 0; Byte < sizeof(Wire); Byte++) {
      HexByte(Wire[Byte], &Line[Position]);
      Position += 2;
    }
    Line[Position++] = '\n';
    Sink->WriteOutput(Sink->Context, Line, Position);
  }
}

SmbusToolResult MapVerb(EFI_SMBUS_HC_PROTOCOL *Protocol, UINTN Argc, CONST CHAR8 *CONST *Argv,
                        CONST SmbusToolSink *Sink) {
  BOOLEAN Json = FALSE;
  for (UINTN Index = 1; Index < Argc; Index++) {
    if (IsJsonOption(Argv[Index])) {
      Json = TRUE;
    } else {
      UsageError(Sink, "map: unexpected argument '%a' (usage: %a)", Argv[Index], kVerbs[1].Synopsis);
      return SmbusToolResult::UsageError;
    }
  }

  UINTN Length = 0;
  EFI_SMBUS_DEVICE_MAP *Map = NULL;
  EFI_STATUS Status = Protocol->GetArpMap(Protocol, &Length, &Map);
  UINTN Count = (Status == EFI_SUCCESS && Map != NULL) ? Length / sizeof(EFI_SMBUS_DEVICE_MAP) : 0;

  if (Json) {
    WriteText(Sink, "{\"command\":\"map\",\"status\":\"");
    WriteStatusText(Sink, Status);
    WriteText(Sink, "\"");
    if (Status == EFI_SUCCESS) {
      WriteFormat(Sink, ",\"length\":%lu", (UINT64)Length);
      WriteMapJson(Sink, Map, Count);
    }
    WriteText(Sink, "}\n");
    return ResultOf(Status);
  }

  WriteText(Sink, "map: ");
  WriteStatusText(Sink, Status);
  WriteFormat(Sink, " (%a)", StatusName(Status));
  if (Status != EFI_SUCCESS) {
    WriteText(Sink, "\n");
    return ResultOf(Status);
  }
  WriteFormat(Sink, ", %lu %a\n", (UINT64)Count, Count == 1 ? "device" : "devices");
  WriteMapTable(Sink, Map, Count);
  return ResultOf(Status);
}

// The device map as GetArpMap hands it out; no entries when it fails.
UINTN ReadMap(EFI_SMBUS_HC_PROTOCOL *Protocol, EFI_SMBUS_DEVICE_MAP **Map) {
  UINTN Length = 0;
  *Map = NULL;
  EFI_STATUS Status = Protocol->GetArpMap(Protocol, &Length, Map);
  return (Status == EFI_SUCCESS && *Map != NULL) ? Length / sizeof(EFI_SMBUS_DEVICE_MAP) : 0;
}

// A UDID in wire order: exactly 32 hex digits.
BOOLEAN ParseUdid(CONST CHAR8 *Text, EFI_SMBUS_UDID *Udid) {
  UINT8 Wire[16];
  if (AsciiStrLen(Text) != 2 * sizeof(Wire)) {
    return FALSE;
  }
  for (UINTN Byte = 0; Byte < sizeof(Wire); Byte++) {
    CHAR8 Pair[3] = {Text[2 * Byte], Text[2 * Byte + 1], '\0'};
    UINT64 Value = 0;
    if (!SmbusToolParseHex(Pair, 0xFF, &Value)) {  // "0x" alone is no number either
      return FALSE;
    }
    Wire[Byte] = (UINT8)Value;
  }
  SmbusToolUdidFromWire(Wire, Udid);
  return TRUE;
}

SmbusToolResult ArpVerb(EFI_SMBUS_HC_PROTOCOL *Protocol, UINTN Argc, CONST CHAR8 *CONST *Argv,
                        CONST SmbusToolSink *Sink) {
  BOOLEAN Json = FALSE;
  CONST CHAR8 *UdidText = NULL;
  for (UINTN Index = 1; Index < Argc; Index++) {
    if (IsJsonOption(Argv[Index])) {
      Json = TRUE;
    } else if (UdidText == NULL && Argv[Index][0] != '-') {
      UdidText = Argv[Index];
    } else {
      UsageError(Sink, "arp: unexpected argument '%a' (usage: %a)", Argv[Index], kArpSynopsis);
      return SmbusToolResult::UsageError;
    }
  }
  EFI_SMBUS_UDID Udid = {};
  if (UdidText != NULL && !ParseUdid(UdidText, &Udid)) {
    UsageError(Sink, "arp: UDID '%a': expected 32 hex digits in wire order, as map prints it", UdidText);
    return SmbusToolResult::UsageError;
  }

  if (UdidText == NULL) {
    EFI_STATUS Status = Protocol->ArpDevice(Protocol, TRUE, NULL, NULL);
    // What was committed stays, also when ARP failed: show the map in any case.
    EFI_SMBUS_DEVICE_MAP *Map = NULL;
    UINTN Count = ReadMap(Protocol, &Map);
    if (Json) {
      WriteText(Sink, "{\"command\":\"arp\",\"status\":\"");
      WriteStatusText(Sink, Status);
      WriteText(Sink, "\"");
      WriteMapJson(Sink, Map, Count);
      WriteText(Sink, "}\n");
    } else {
      WriteText(Sink, "arp: ");
      WriteStatusText(Sink, Status);
      WriteFormat(Sink, " (%a), map of %lu %a\n", StatusName(Status), (UINT64)Count, Count == 1 ? "device" : "devices");
      WriteMapTable(Sink, Map, Count);
    }
    return ResultOf(Status);
  }

  EFI_SMBUS_DEVICE_ADDRESS Address = {};
  EFI_STATUS Status = Protocol->ArpDevice(Protocol, FALSE, &Udid, &Address);
  UINT32 Assigned = (UINT32)Address.SmbusDeviceAddress;
  if (Json) {
    WriteText(Sink, "{\"command\":\"arp\",\"status\":\"");
    WriteStatusText(Sink, Status);
    WriteText(Sink, "\"");
    if (Status == EFI_SUCCESS) {
      WriteFormat(Sink, ",\"address\":%d", Assigned);
    }
    WriteText(Sink, "}\n");
    return ResultOf(Status);
  }
  WriteFormat(Sink, "arp %a: ", UdidText);
  WriteStatusText(Sink, Status);
  WriteFormat(Sink, " (%a)", StatusName(Status));
  if (Status == EFI_SUCCESS) {
    CHAR8 Hex[3] = {0};
    HexByte((UINT8)Assigned, Hex);
    WriteFormat(Sink, ", address 0x%a", Hex);
  }
  WriteText(Sink, "\n");
  return ResultOf(Status);
}

SmbusToolResult HelpVerb(EFI_SMBUS_HC_PROTOCOL *Protocol, UINTN Argc, CONST CHAR8 *CONST *Argv,
                         CONST SmbusToolSink *Sink) {
  SmbusToolPrintUsage(Sink);
  return SmbusToolResult::Success;
}

// ---------------------------------------------------------------------------
// watch: the notify callback has no context argument, so the watch in
// progress is found through module state. Registrations are never removed
// from the driver, so the callback also runs for pairs of earlier watches and
// after a watch has ended: it records only what the watch in progress asked
// for.

constexpr UINT64 kWatchSecondsMax = 3600;
constexpr UINT64 kWatchDefaultSeconds = 10;
// The poll takes at most one message a second, so a watch of the longest
// time sees at most this many.
constexpr UINTN kWatchRecordMax = kWatchSecondsMax + 1;
// Pairs this program has registered; beyond this a watch registers again.
constexpr UINTN kWatchRegisteredMax = 32;

struct WatchRecord {
  UINT8 Address;
  UINT16 Data;
};

struct WatchState {
  CONST SmbusToolSink *Sink;
  UINT8 Address;
  UINT16 Word;
  BOOLEAN Json;
  UINTN Count;
};

WatchState *mActiveWatch = NULL;
WatchRecord mWatchRecords[kWatchRecordMax];
WatchRecord mWatchRegistered[kWatchRegisteredMax];
UINTN mWatchRegisteredCount = 0;

VOID FormatAddressAndWord(UINT8 Address, UINT16 Word, CHAR8 Text[16]) {
  // "0xAA 0xWWWW", lower-case.
  Text[0] = '0';
  Text[1] = 'x';
  HexByte(Address, &Text[2]);
  Text[4] = ' ';
  Text[5] = '0';
  Text[6] = 'x';
  HexByte((UINT8)(Word >> 8), &Text[7]);
  HexByte((UINT8)Word, &Text[9]);
  Text[11] = '\0';
}

EFI_STATUS EFIAPI WatchCallback(IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, IN UINTN Data) {
  WatchState *Watch = mActiveWatch;
  if (Watch == NULL || SlaveAddress.SmbusDeviceAddress != Watch->Address || Data != Watch->Word) {
    return EFI_SUCCESS;
  }
  if (Watch->Count < kWatchRecordMax) {
    mWatchRecords[Watch->Count] = {(UINT8)SlaveAddress.SmbusDeviceAddress, (UINT16)Data};
  }
  Watch->Count++;
  if (!Watch->Json) {
    CHAR8 Pair[16];
    FormatAddressAndWord((UINT8)SlaveAddress.SmbusDeviceAddress, (UINT16)Data, Pair);
    WriteFormat(Watch->Sink, "notify %a\n", Pair);
  }
  return EFI_SUCCESS;
}

BOOLEAN WatchRegistered(UINT8 Address, UINT16 Word) {
  for (UINTN Index = 0; Index < mWatchRegisteredCount; Index++) {
    if (mWatchRegistered[Index].Address == Address && mWatchRegistered[Index].Data == Word) {
      return TRUE;
    }
  }
  return FALSE;
}

SmbusToolResult WatchVerb(EFI_SMBUS_HC_PROTOCOL *Protocol, UINTN Argc, CONST CHAR8 *CONST *Argv,
                          CONST SmbusToolSink *Sink) {
  CONST CHAR8 *Synopsis = kWatchSynopsis;
  BOOLEAN Json = FALSE;
  CONST CHAR8 *Values[3];
  UINTN ValueCount = 0;
  for (UINTN Index = 1; Index < Argc; Index++) {
    if (IsJsonOption(Argv[Index])) {
      Json = TRUE;
    } else if (Argv[Index][0] == '-' && Argv[Index][1] != '\0') {
      UsageError(Sink, "watch: unknown option '%a' (usage: %a)", Argv[Index], Synopsis);
      return SmbusToolResult::UsageError;
    } else if (ValueCount == sizeof(Values) / sizeof(Values[0])) {
      UsageError(Sink, "watch: unexpected argument '%a' (usage: %a)", Argv[Index], Synopsis);
      return SmbusToolResult::UsageError;
    } else {
      Values[ValueCount++] = Argv[Index];
    }
  }
  if (ValueCount < 2) {
    UsageError(Sink, "watch: expected ADDR WORD (usage: %a)", Synopsis);
    return SmbusToolResult::UsageError;
  }
  UINT64 Address = 0;
  UINT64 Word = 0;
  UINT64 Seconds = kWatchDefaultSeconds;
  if (!SmbusToolParseHex(Values[0], 0x7F, &Address)) {
    UsageError(Sink, "watch: ADDR '%a': expected a 7-bit hex address 0x00..0x7f", Values[0]);
    return SmbusToolResult::UsageError;
  }
  if (!SmbusToolParseHex(Values[1], 0xFFFF, &Word)) {
    UsageError(Sink, "watch: WORD '%a': expected a hex word 0x0000..0xffff", Values[1]);
    return SmbusToolResult::UsageError;
  }
  if (ValueCount == 3 && !ParseDecimal(Values[2], kWatchSecondsMax, &Seconds)) {
    UsageError(Sink, "watch: SECONDS '%a': expected a decimal number 0..%d", Values[2], (UINT32)kWatchSecondsMax);
    return SmbusToolResult::UsageError;
  }
  if (Sink->Wait == NULL) {
    UsageError(Sink, "watch: this front cannot let time pass");
    return SmbusToolResult::UsageError;
  }

  WatchState Watch = {Sink, (UINT8)Address, (UINT16)Word, Json, 0};
  EFI_STATUS Status = EFI_SUCCESS;
  if (!WatchRegistered(Watch.Address, Watch.Word)) {
    EFI_SMBUS_DEVICE_ADDRESS SlaveAddress = {};
    SlaveAddress.SmbusDeviceAddress = Watch.Address;
    Status = Protocol->Notify(Protocol, SlaveAddress, Watch.Word, WatchCallback);
    if (Status == EFI_SUCCESS && mWatchRegisteredCount < kWatchRegisteredMax) {
      mWatchRegistered[mWatchRegisteredCount++] = {Watch.Address, Watch.Word};
    }
  }

  CHAR8 Pair[16];
  FormatAddressAndWord(Watch.Address, Watch.Word, Pair);
  if (!Json) {
    WriteFormat(Sink, "watch %a: ", Pair);
    WriteStatusText(Sink, Status);
    WriteFormat(Sink, " (%a)", StatusName(Status));
    if (Status == EFI_SUCCESS) {
      WriteFormat(Sink, ", watching %lu s", Seconds);
    }
    WriteText(Sink, "\n");
  }

  if (Status == EFI_SUCCESS) {
    mActiveWatch = &Watch;
    Sink->Wait(Sink->Context, Seconds * 1000000);
    mActiveWatch = NULL;
  }

  if (Json) {
    WriteText(Sink, "{\"command\":\"watch\",\"status\":\"");
    WriteStatusText(Sink, Status);
    WriteText(Sink, "\",\"notifications\":[");
    UINTN Stored = Watch.Count < kWatchRecordMax ? Watch.Count : kWatchRecordMax;
    for (UINTN Index = 0; Index < Stored; Index++) {
      WriteFormat(Sink, "%a{\"address\":%d,\"data\":%d}", Index == 0 ? "" : ",", (UINT32)mWatchRecords[Index].Address,
                  (UINT32)mWatchRecords[Index].Data);
    }
    WriteText(Sink, "]}\n");
  } else if (Status == EFI_SUCCESS) {
    WriteFormat(Sink, "watch %a: %lu %a in %lu s\n", Pair, (UINT64)Watch.Count,
                Watch.Count == 1 ? "notification" : "notifications", Seconds);
  }
  return ResultOf(Status);
}

}  // namespace

// ---------------------------------------------------------------------------
// Public pieces.

BOOLEAN SmbusToolParseHex(IN CONST CHAR8 *Text, IN UINT64 Maximum, OUT UINT64 *Value) {
  if (Text == NULL) {
    return FALSE;
  }
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Text += 2;
  }
  if (*Text == '\0') {
    return FALSE;
  }
  UINT64 Result = 0;
  for (; *Text != '\0'; Text++) {
    CHAR8 Character = LowerCase(*Text);
    UINT64 Digit;
    if (Character >= '0' && Character <= '9') {
      Digit = (UINT64)(Character - '0');
    } else if (Character >= 'a' && Character <= 'f') {
      Digit = (UINT64)(Character - 'a' + 10);
    } else {
      return FALSE;
    }
    if (Digit > Maximum || Result > (Maximum - Digit) / 16) {
      return FALSE;
    }
    Result = Result * 16 + Digit;
  }
  *Value = Result;
  return TRUE;
}

BOOLEAN SmbusToolParseOperation(IN CONST CHAR8 *Text, OUT EFI_SMBUS_OPERATION *Operation) {
  if (Text == NULL) {
    return FALSE;
  }
  UINT64 Number = 0;
  BOOLEAN IsNumber = (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X'))
                         ? SmbusToolParseHex(Text, kOperationCount - 1, &Number)
                         : ParseDecimal(Text, kOperationCount - 1, &Number);
  if (IsNumber) {
    *Operation = (EFI_SMBUS_OPERATION)Number;
    return TRUE;
  }
  CONST CHAR8 *Bare = AfterPrefixIgnoringCase(Text, "EfiSmbus");
  if (Bare == NULL) {
    Bare = Text;
  }
  for (UINT32 Index = 0; Index < kOperationCount; Index++) {
    if (*Bare != '\0' && SameTextIgnoringCase(Bare, kOperationNames[Index] + kPrefixLength)) {
      *Operation = (EFI_SMBUS_OPERATION)Index;
      return TRUE;
    }
  }
  return FALSE;
}

CONST CHAR8 *SmbusToolOperationName(IN UINT32 Operation) {
  return Operation < kOperationCount ? kOperationNames[Operation] : NULL;
}

CONST CHAR8 *SmbusToolStatusText(IN EFI_STATUS Status) {
  return StatusCodeName(Status);
}

VOID SmbusToolUdidToWire(IN CONST EFI_SMBUS_UDID *Udid, OUT UINT8 Wire[16]) {
  Wire[0] = Udid->DeviceCapabilities;
  Wire[1] = Udid->VendorRevision;
  Wire[2] = (UINT8)(Udid->VendorId >> 8);
  Wire[3] = (UINT8)Udid->VendorId;
  Wire[4] = (UINT8)(Udid->DeviceId >> 8);
  Wire[5] = (UINT8)Udid->DeviceId;
  Wire[6] = (UINT8)(Udid->Interface >> 8);
  Wire[7] = (UINT8)Udid->Interface;
  Wire[8] = (UINT8)(Udid->SubsystemVendorId >> 8);
  Wire[9] = (UINT8)Udid->SubsystemVendorId;
  Wire[10] = (UINT8)(Udid->SubsystemDeviceId >> 8);
  Wire[11] = (UINT8)Udid->SubsystemDeviceId;
  Wire[12] = (UINT8)(Udid->VendorSpecificId >> 24);
  Wire[13] = (UINT8)(Udid->VendorSpecificId >> 16);
  Wire[14] = (UINT8)(Udid->VendorSpecificId >> 8);
  Wire[15] = (UINT8)Udid->VendorSpecificId;
}

VOID SmbusToolUdidFromWire(IN CONST UINT8 Wire[16], OUT EFI_SMBUS_UDID *Udid) {
  Udid->DeviceCapabilities = Wire[0];
  Udid->VendorRevision = Wire[1];
  Udid->VendorId = (UINT16)((Wire[2] << 8) | Wire[3]);
  Udid->DeviceId = (UINT16)((Wire[4] << 8) | Wire[5]);
  Udid->Interface = (UINT16)((Wire[6] << 8) | Wire[7]);
  Udid->SubsystemVendorId = (UINT16)((Wire[8] << 8) | Wire[9]);
  Udid->SubsystemDeviceId = (UINT16)((Wire[10] << 8) | Wire[11]);
  Udid->VendorSpecificId =
      ((UINT32)Wire[12] << 24) | ((UINT32)Wire[13] << 16) | ((UINT32)Wire[14] << 8) | (UINT32)Wire[15];
}

BOOLEAN SmbusToolParseExec(IN UINTN Argc, IN CONST CHAR8 *CONST *Argv, OUT SmbusToolExecRequest *Request,
                           IN CONST SmbusToolSink *Sink) {
  ZeroMem(Request, sizeof(*Request));
  CONST CHAR8 *Synopsis = kVerbs[0].Synopsis;

  // Options first, wherever they stand; the rest are the positional values.
  CONST CHAR8 *Values[3 + 1 + SMBUS_TOOL_BUFFER_SIZE];
  UINTN ValueCount = 0;
  BOOLEAN LengthGiven = FALSE;
  for (UINTN Index = 1; Index < Argc; Index++) {
    CONST CHAR8 *Argument = Argv[Index];
    if (SameText(Argument, "-p")) {
      Request->PecCheck = TRUE;
    } else if (IsJsonOption(Argument)) {
      Request->Json = TRUE;
    } else if (SameText(Argument, "-l")) {
      UINT64 Length = 0;
      if (Index + 1 >= Argc) {
        UsageError(Sink, "exec: -l: missing LEN");
        return FALSE;
      }
      Index++;
      if (!SmbusToolParseHex(Argv[Index], 0xFFFFFFFF, &Length)) {
        UsageError(Sink, "exec: LEN '%a': expected a hex number 0x0..0xffffffff", Argv[Index]);
        return FALSE;
      }
      Request->Length = (UINTN)Length;
      LengthGiven = TRUE;
    } else if (Argument[0] == '-' && Argument[1] != '\0') {
      UsageError(Sink, "exec: unknown option '%a' (usage: %a)", Argument, Synopsis);
      return FALSE;
    } else {
      if (ValueCount == sizeof(Values) / sizeof(Values[0])) {
        UsageError(Sink, "exec: too many BYTEs (at most %d)", (UINT32)SMBUS_TOOL_BUFFER_SIZE);
        return FALSE;
      }
      Values[ValueCount++] = Argument;
    }
  }

  if (ValueCount < 3) {
    UsageError(Sink, "exec: expected ADDR CMD OP (usage: %a)", Synopsis);
    return FALSE;
  }
  UINT64 Number = 0;
  if (!SmbusToolParseHex(Values[0], 0x7F, &Number)) {
    UsageError(Sink, "exec: ADDR '%a': expected a 7-bit hex address 0x00..0x7f", Values[0]);
    return FALSE;
  }
  Request->Address = (UINT8)Number;
  if (!SmbusToolParseHex(Values[1], 0xFF, &Number)) {
    UsageError(Sink, "exec: CMD '%a': expected a hex byte 0x00..0xff", Values[1]);
    return FALSE;
  }
  Request->Command = (UINT8)Number;
  if (!SmbusToolParseOperation(Values[2], &Request->Operation)) {
    UsageError(Sink, "exec: OP '%a': expected 0-11 or an operation name such as ReadByte", Values[2]);
    return FALSE;
  }

  UINTN Next = 3;
  if (!LengthGiven && Next < ValueCount && LeadingValueIsLength(Request->Operation, Values + Next, ValueCount - Next)) {
    if (!SmbusToolParseHex(Values[Next], 0xFFFFFFFF, &Number)) {
      UsageError(Sink, "exec: LEN '%a': expected a hex number 0x0..0xffffffff", Values[Next]);
      return FALSE;
    }
    Request->Length = (UINTN)Number;
    LengthGiven = TRUE;
    Next++;
  }
  if (ValueCount - Next > SMBUS_TOOL_BUFFER_SIZE) {
    UsageError(Sink, "exec: too many BYTEs (at most %d)", (UINT32)SMBUS_TOOL_BUFFER_SIZE);
    return FALSE;
  }
  for (; Next < ValueCount; Next++) {
    if (!SmbusToolParseHex(Values[Next], 0xFF, &Number)) {
      UsageError(Sink, "exec: BYTE '%a': expected a hex byte 0x00..0xff", Values[Next]);
      return FALSE;
    }
    Request->Buffer[Request->ByteCount++] = (UINT8)Number;
  }
  if (!LengthGiven) {
    Request->Length = NaturalLength(Request->Operation, Request->ByteCount);
  }
  return TRUE;
}

VOID SmbusToolForgetNotifyRegistrations(VOID) {
  mWatchRegisteredCount = 0;
}

VOID SmbusToolPrintUsage(IN CONST SmbusToolSink *Sink) {
  WriteText(Sink, "Commands:\n");
  for (CONST Verb &Entry : kVerbs) {
    WriteFormat(Sink, "  %a\n", Entry.Synopsis);
    // Indent every line of the explanation.
    CONST CHAR8 *Line = Entry.Help;
    while (*Line != '\0') {
      CONST CHAR8 *End = Line;
      while (*End != '\0' && *End != '\n') {
        End++;
      }
      WriteText(Sink, "      ");
      Sink->WriteOutput(Sink->Context, Line, (UINTN)(End - Line));
      WriteText(Sink, "\n");
      Line = (*End == '\n') ? End + 1 : End;
    }
  }
  WriteText(Sink, "  --json after a command prints one JSON object for it instead.\n");
}

SmbusToolResult SmbusToolRun(IN EFI_SMBUS_HC_PROTOCOL *Protocol, IN UINTN Argc, IN CONST CHAR8 *CONST *Argv,
                             IN CONST SmbusToolSink *Sink) {
  if (Argc == 0) {
    UsageError(Sink, "missing command (try: help)");
    return SmbusToolResult::UsageError;
  }
  for (CONST Verb &Entry : kVerbs) {
    if (SameText(Argv[0], Entry.Name)) {
      return Entry.Routine(Protocol, Argc, Argv, Sink);
    }
  }
  UsageError(Sink, "%a: unknown command (try: help)", Argv[0]);
  return SmbusToolResult::UsageError;
}
