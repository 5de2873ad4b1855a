// The smbus tool's commands. One routine per verb, found through the usage
// table; every usage error is one line "<verb>: <what>: <why>".
#include "Tools/Smbus/SmbusTool.h"

#include "Platform/Base/Base.h"
#include "Tools/Smbus/SmbusToolVerbs.h"

namespace {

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

struct Verb {
  CONST CHAR8 *Name;
  CONST CHAR8 *Synopsis;
  CONST CHAR8 *Help;  // lines of explanation, each ending in a newline
  SmbusToolVerbRoutine Routine;
};

SMBUS_TOOL_VERB(ExecVerb);
SMBUS_TOOL_VERB(MapVerb);
SMBUS_TOOL_VERB(ArpVerb);
SMBUS_TOOL_VERB(WatchVerb);
SMBUS_TOOL_VERB(HelpVerb);

constexpr CONST CHAR8 *kExecSynopsis = "exec ADDR CMD OP [LEN] [BYTE...] [-l LEN] [-p] [--json]";

// One row per verb, in the order the usage lists them.
constexpr Verb kVerbs[] = {
    {"detect", "detect [-q|-r] [-a] [FIRST LAST] [--json]",
     "probe every address and show the grid: the address where a device\n"
     "answered, -- where none did, blank where not probed. Quick write by\n"
     "default, receive byte for 0x30-0x37 and 0x50-0x5f; -q quick write only,\n"
     "-r receive byte only. Addresses 0x08-0x77, or FIRST to LAST; -a allows\n"
     "0x00-0x7f.\n",
     SmbusToolDetectVerb},
    {"get", "get ADDR [CMD [MODE]] [-p] [--json]",
     "read: MODE b byte data (default), w word, s block, i N an I2C-style read\n"
     "of N bytes from CMD, c receive byte (CMD, if given, is sent first as a\n"
     "send byte). Without CMD, a receive byte. A p suffix (bp, wp, ...) or -p\n"
     "adds PEC.\n",
     SmbusToolGetVerb},
    {"set", "set ADDR [CMD] VALUE... [MODE] [-p] [--json]",
     "write: MODE b byte data (default), w word, s block of 1 to 32 bytes, c\n"
     "send byte (ADDR BYTE c; one value alone is sent that way too). A\n"
     "trailing b, w, c or s is the MODE: write the values 0x0b and 0x0c with\n"
     "their 0x. -p adds PEC.\n",
     SmbusToolSetVerb},
    {"dump", "dump ADDR [MODE] [-p] [--json]",
     "read command codes 0x00-0xff and show them in the usual dump layout:\n"
     "MODE b byte data (default), w word data, i I2C-style reads of 32 bytes.\n"
     "XX marks a failed read. A p suffix or -p adds PEC.\n",
     SmbusToolDumpVerb},
    {"quick", "quick ADDR r|w [-p] [--json]",
     "send a quick read or quick write and show the status. -p asks for PEC,\n"
     "which a quick command cannot carry: the driver answers EFI_UNSUPPORTED.\n",
     SmbusToolQuickVerb},
    {"call", "call ADDR CMD WORD [-p] [--json]", "process call: send WORD, show the word the device returns.\n",
     SmbusToolCallVerb},
    {"bcall", "bcall ADDR CMD BYTE... [-p] [--json]",
     "block write-block read process call: send the BYTEs, show the block\n"
     "returned.\n",
     SmbusToolBlockCallVerb},
    {"exec", kExecSynopsis,
     "run one SMBus operation raw through Execute and show the status, Length\n"
     "and data. OP is 0-11 or a name: QuickRead QuickWrite ReceiveByte\n"
     "SendByte ReadByte WriteByte ReadWord WriteWord ReadBlock WriteBlock\n"
     "ProcessCall BWBRProcessCall (any case, EfiSmbus prefix optional). The\n"
     "first value after OP is LEN, except for an operation that sends data: a\n"
     "byte or word write (and a process call) takes it as LEN only when more\n"
     "values follow than it sends, a block only when it equals the number of\n"
     "BYTEs behind it. BYTEs fill the buffer from byte 0. LEN defaults to 1\n"
     "for byte, 2 for word and process call, 32 for a block read and the\n"
     "number of BYTEs for a block write; -l LEN sets it for any operation.\n",
     ExecVerb},
    {"map", "map [--json]",
     "show the ARP device map (GetArpMap): address, address type and the\n"
     "UDID's fields.\n",
     MapVerb},
    {"arp", "arp [UDID] [--json]",
     "run ARP (ArpDevice). Without UDID every ARP device on the bus gets an\n"
     "address, and the map is shown after the run. With UDID (32 hex digits in\n"
     "wire order, as map --json prints it) that one device gets the lowest\n"
     "free address, shown.\n",
     ArpVerb},
    {"watch", "watch ADDR WORD [SECONDS] [--json]",
     "register through Notify for host-notify messages from ADDR carrying WORD\n"
     "(both hex), let SECONDS pass (decimal, 0-3600, default 10) and show each\n"
     "message as it arrives. The driver polls once a second; a registration\n"
     "stays for the driver's life, so a later watch of the same ADDR and WORD\n"
     "reuses it.\n",
     WatchVerb},
    {"help", "help", "show this table.\n", HelpVerb},
};

CONST Verb *FindVerb(CONST CHAR8 *Name) {
  for (CONST Verb &Entry : kVerbs) {
    if (ToolSameText(Name, Entry.Name)) {
      return &Entry;
    }
  }
  return NULL;
}

// The usage lines of one verb.
VOID WriteVerbUsage(CONST SmbusToolSink *Sink, CONST Verb *Entry) {
  ToolWriteFormat(Sink, "  %a\n", Entry->Synopsis);
  CONST CHAR8 *Line = Entry->Help;
  while (*Line != '\0') {
    CONST CHAR8 *End = Line;
    while (*End != '\0' && *End != '\n') {
      End++;
    }
    ToolWriteText(Sink, "      ");
    ToolWrite(Sink, Line, (UINTN)(End - Line));
    ToolWriteText(Sink, "\n");
    Line = (*End == '\n') ? End + 1 : End;
  }
}

BOOLEAN IsHelpOption(CONST CHAR8 *Argument) {
  return ToolSameText(Argument, "-h") || ToolSameText(Argument, "--help");
}

SMBUS_TOOL_VERB(ExecVerb) {
  SmbusToolExecRequest Request;
  if (!SmbusToolParseExec(Argc, Argv, &Request, Sink)) {
    return SmbusToolResult::UsageError;
  }

  UINTN Length = Request.Length;
  EFI_STATUS Status = ToolExecute(Protocol, Request.Address, Request.Command, Request.Operation, Request.PecCheck,
                                  &Length, Request.Buffer);

  BOOLEAN ShowLength = !IsQuick(Request.Operation);
  BOOLEAN ShowData = Status == EFI_SUCCESS && ReceivesData(Request.Operation);
  UINTN DataCount = Length < SMBUS_TOOL_BUFFER_SIZE ? Length : SMBUS_TOOL_BUFFER_SIZE;

  if (Request.Json) {
    ToolJsonBegin(Sink, "exec");
    ToolJsonNumber(Sink, "address", Request.Address);
    ToolJsonNumber(Sink, "cmd", Request.Command);
    ToolJsonString(Sink, "operation", SmbusToolOperationName(Request.Operation));
    ToolJsonBool(Sink, "pec", Request.PecCheck);
    ToolJsonStatus(Sink, Status);
    if (ShowLength) {
      ToolJsonNumber(Sink, "length", Length);
    }
    if (ShowData) {
      ToolJsonHex(Sink, "data", Request.Buffer, NULL, DataCount);
    }
    ToolJsonEnd(Sink);
    return ToolResultOf(Status);
  }

  CHAR8 Prefix[64];
  ToolFormat(Prefix, sizeof(Prefix), "exec %a %a %a%a", ToolHex(Request.Address, 2).Text,
             ToolHex(Request.Command, 2).Text, SmbusToolOperationName(Request.Operation),
             Request.PecCheck ? " PEC" : "");
  ToolWriteOutcome(Sink, Prefix, Status);
  if (ShowLength) {
    ToolWriteFormat(Sink, "length: %lu\n", (UINT64)Length);
  }
  if (ShowData && DataCount > 0) {
    ToolWriteByteDump(Sink, Request.Buffer, NULL, DataCount);
  }
  return ToolResultOf(Status);
}

// The address type in bits 7..6 of the UDID's capabilities.
CONST CHAR8 *AddressTypeName(UINT8 Capabilities) {
  switch (Capabilities >> 6) {
    case 0:
      return "fixed";
    case 1:
      return "persistent";
    case 2:
      return "volatile";
    default:
      return "random";
  }
}

// "PREFIX: EFI_NAME (Text)", the head of an outcome line that goes on.
VOID WriteOutcomeHead(CONST SmbusToolSink *Sink, CONST CHAR8 *Prefix, EFI_STATUS Status) {
  ToolWriteFormat(Sink, "%a: ", Prefix);
  ToolWriteStatusName(Sink, Status);
  ToolWriteFormat(Sink, " (%a)", StatusName(Status));
}

// ,"map":[{"address":A,"udid":"..."},...] with the UDID in wire order.
VOID WriteMapJson(CONST SmbusToolSink *Sink, CONST EFI_SMBUS_DEVICE_MAP *Map, UINTN Count) {
  ToolWriteText(Sink, ",\"map\":[");
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT8 Wire[16];
    SmbusToolUdidToWire(&Map[Index].SmbusDeviceUdid, Wire);
    ToolWriteFormat(Sink, "%a{\"address\":%d,\"udid\":", Index == 0 ? "" : ",",
                    (UINT32)Map[Index].SmbusDeviceAddress.SmbusDeviceAddress);
    ToolJsonHexValue(Sink, Wire, sizeof(Wire));
    ToolWriteText(Sink, "}");
  }
  ToolWriteText(Sink, "]");
}

// One line per entry under a header (none for an empty map): the address,
// its type from the capabilities, and the UDID's fields.
VOID WriteMapTable(CONST SmbusToolSink *Sink, CONST EFI_SMBUS_DEVICE_MAP *Map, UINTN Count) {
  if (Count > 0) {
    ToolWriteText(Sink, "addr  type        vendor device intf   subven subdev specific   rev  caps\n");
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST EFI_SMBUS_UDID *Udid = &Map[Index].SmbusDeviceUdid;
    ToolWriteFormat(Sink, "%a  %-10a  %a %a %a %a %a %a %a %a%a\n",
                    ToolHex(Map[Index].SmbusDeviceAddress.SmbusDeviceAddress & 0x7F, 2).Text,
                    AddressTypeName(Udid->DeviceCapabilities), ToolHex(Udid->VendorId, 4).Text,
                    ToolHex(Udid->DeviceId, 4).Text, ToolHex(Udid->Interface, 4).Text,
                    ToolHex(Udid->SubsystemVendorId, 4).Text, ToolHex(Udid->SubsystemDeviceId, 4).Text,
                    ToolHex(Udid->VendorSpecificId, 8).Text, ToolHex(Udid->VendorRevision, 2).Text,
                    ToolHex(Udid->DeviceCapabilities, 2).Text, (Udid->DeviceCapabilities & 0x01) != 0 ? " PEC" : "");
  }
}

// The device map as GetArpMap hands it out; no entries when it fails.
EFI_STATUS ReadMap(EFI_SMBUS_HC_PROTOCOL *Protocol, UINTN *Length, EFI_SMBUS_DEVICE_MAP **Map, UINTN *Count) {
  *Length = 0;
  *Map = NULL;
  EFI_STATUS Status = Protocol->GetArpMap(Protocol, Length, Map);
  *Count = (Status == EFI_SUCCESS && *Map != NULL) ? *Length / sizeof(EFI_SMBUS_DEVICE_MAP) : 0;
  return Status;
}

SMBUS_TOOL_VERB(MapVerb) {
  ToolArguments Arguments;
  if (!ToolScanArguments(Argc, Argv, "", Synopsis, Sink, &Arguments)) {
    return SmbusToolResult::UsageError;
  }
  if (Arguments.ValueCount != 0) {
    ToolUsageError(Sink, "map: unexpected argument '%a' (usage: %a)", Arguments.Values[0], Arguments.Synopsis);
    return SmbusToolResult::UsageError;
  }

  UINTN Length = 0;
  EFI_SMBUS_DEVICE_MAP *Map = NULL;
  UINTN Count = 0;
  EFI_STATUS Status = ReadMap(Protocol, &Length, &Map, &Count);

  if (Arguments.Json) {
    ToolJsonBegin(Sink, "map");
    ToolJsonStatus(Sink, Status);
    if (Status == EFI_SUCCESS) {
      ToolJsonNumber(Sink, "length", Length);
      WriteMapJson(Sink, Map, Count);
    }
    ToolJsonEnd(Sink);
    return ToolResultOf(Status);
  }

  if (Status != EFI_SUCCESS) {
    ToolWriteOutcome(Sink, "map", Status);
    return ToolResultOf(Status);
  }
  WriteOutcomeHead(Sink, "map", Status);
  ToolWriteFormat(Sink, ", %lu %a\n", (UINT64)Count, Count == 1 ? "device" : "devices");
  WriteMapTable(Sink, Map, Count);
  return ToolResultOf(Status);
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

SMBUS_TOOL_VERB(ArpVerb) {
  ToolArguments Arguments;
  if (!ToolScanArguments(Argc, Argv, "", Synopsis, Sink, &Arguments)) {
    return SmbusToolResult::UsageError;
  }
  if (Arguments.ValueCount > 1) {
    ToolUsageError(Sink, "arp: unexpected argument '%a' (usage: %a)", Arguments.Values[1], Arguments.Synopsis);
    return SmbusToolResult::UsageError;
  }
  CONST CHAR8 *UdidText = Arguments.ValueCount == 1 ? Arguments.Values[0] : NULL;
  EFI_SMBUS_UDID Udid = {};
  if (UdidText != NULL && !ParseUdid(UdidText, &Udid)) {
    ToolUsageError(Sink, "arp: UDID '%a': expected 32 hex digits in wire order, as map --json prints it", UdidText);
    return SmbusToolResult::UsageError;
  }

  if (UdidText == NULL) {
    EFI_STATUS Status = Protocol->ArpDevice(Protocol, TRUE, NULL, NULL);
    // What was committed stays, also when ARP failed: show the map in any case.
    UINTN Length = 0;
    EFI_SMBUS_DEVICE_MAP *Map = NULL;
    UINTN Count = 0;
    ReadMap(Protocol, &Length, &Map, &Count);
    if (Arguments.Json) {
      ToolJsonBegin(Sink, "arp");
      ToolJsonStatus(Sink, Status);
      WriteMapJson(Sink, Map, Count);
      ToolJsonEnd(Sink);
    } else {
      WriteOutcomeHead(Sink, "arp", Status);
      ToolWriteFormat(Sink, ", map of %lu %a\n", (UINT64)Count, Count == 1 ? "device" : "devices");
      WriteMapTable(Sink, Map, Count);
    }
    return ToolResultOf(Status);
  }

  EFI_SMBUS_DEVICE_ADDRESS Address = {};
  EFI_STATUS Status = Protocol->ArpDevice(Protocol, FALSE, &Udid, &Address);
  UINT32 Assigned = (UINT32)Address.SmbusDeviceAddress;
  if (Arguments.Json) {
    ToolJsonBegin(Sink, "arp");
    ToolJsonStatus(Sink, Status);
    if (Status == EFI_SUCCESS) {
      ToolJsonNumber(Sink, "address", Assigned);
    }
    ToolJsonEnd(Sink);
    return ToolResultOf(Status);
  }
  CHAR8 Prefix[4 + 32 + 1];  // "arp " and the 32 digits ParseUdid took
  ToolFormat(Prefix, sizeof(Prefix), "arp %a", UdidText);
  WriteOutcomeHead(Sink, Prefix, Status);
  if (Status == EFI_SUCCESS) {
    ToolWriteFormat(Sink, ", address %a", ToolHex((UINT8)Assigned, 2).Text);
  }
  ToolWriteText(Sink, "\n");
  return ToolResultOf(Status);
}

// ---------------------------------------------------------------------------
// watch: the notify callback has no context argument, so the watch in
// progress is found through module state. Registrations are never removed
// from the driver, so the callback also runs for pairs of earlier watches and
// after a watch has ended: it records only what the watch in progress asked
// for. (What the driver calls may be the front's stand-in for it, which
// outlives the front: see SmbusToolSink::NotifyFunction.)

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
  ToolHexByte(Address, &Text[2]);
  Text[4] = ' ';
  Text[5] = '0';
  Text[6] = 'x';
  ToolHexByte((UINT8)(Word >> 8), &Text[7]);
  ToolHexByte((UINT8)Word, &Text[9]);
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
    ToolWriteFormat(Watch->Sink, "notify %a\n", Pair);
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

SMBUS_TOOL_VERB(WatchVerb) {
  BOOLEAN Json = FALSE;
  CONST CHAR8 *Values[3];
  UINTN ValueCount = 0;
  for (UINTN Index = 1; Index < Argc; Index++) {
    if (ToolSameText(Argv[Index], "--json")) {
      Json = TRUE;
    } else if (Argv[Index][0] == '-' && Argv[Index][1] != '\0') {
      ToolUsageError(Sink, "watch: unknown option '%a' (usage: %a)", Argv[Index], Synopsis);
      return SmbusToolResult::UsageError;
    } else if (ValueCount == sizeof(Values) / sizeof(Values[0])) {
      ToolUsageError(Sink, "watch: unexpected argument '%a' (usage: %a)", Argv[Index], Synopsis);
      return SmbusToolResult::UsageError;
    } else {
      Values[ValueCount++] = Argv[Index];
    }
  }
  if (ValueCount < 2) {
    ToolUsageError(Sink, "watch: expected ADDR WORD (usage: %a)", Synopsis);
    return SmbusToolResult::UsageError;
  }
  UINT64 Address = 0;
  UINT64 Word = 0;
  UINT64 Seconds = kWatchDefaultSeconds;
  if (!SmbusToolParseHex(Values[0], 0x7F, &Address)) {
    ToolUsageError(Sink, "watch: ADDR '%a': expected a 7-bit hex address 0x00..0x7f", Values[0]);
    return SmbusToolResult::UsageError;
  }
  if (!SmbusToolParseHex(Values[1], 0xFFFF, &Word)) {
    ToolUsageError(Sink, "watch: WORD '%a': expected a hex word 0x0000..0xffff", Values[1]);
    return SmbusToolResult::UsageError;
  }
  if (ValueCount == 3 && !ToolParseDecimal(Values[2], kWatchSecondsMax, &Seconds)) {
    ToolUsageError(Sink, "watch: SECONDS '%a': expected a decimal number 0..%d", Values[2], (UINT32)kWatchSecondsMax);
    return SmbusToolResult::UsageError;
  }
  if (Sink->Wait == NULL) {
    ToolUsageError(Sink, "watch: this front cannot let time pass");
    return SmbusToolResult::UsageError;
  }

  WatchState Watch = {Sink, (UINT8)Address, (UINT16)Word, Json, 0};
  EFI_STATUS Status = EFI_SUCCESS;
  if (!WatchRegistered(Watch.Address, Watch.Word)) {
    EFI_SMBUS_DEVICE_ADDRESS SlaveAddress = {};
    SlaveAddress.SmbusDeviceAddress = Watch.Address;
    EFI_SMBUS_NOTIFY_FUNCTION Function =
        Sink->NotifyFunction != NULL ? Sink->NotifyFunction(Sink->Context, WatchCallback) : WatchCallback;
    Status = Function != NULL ? Protocol->Notify(Protocol, SlaveAddress, Watch.Word, Function) : EFI_OUT_OF_RESOURCES;
    if (Status == EFI_SUCCESS && mWatchRegisteredCount < kWatchRegisteredMax) {
      mWatchRegistered[mWatchRegisteredCount++] = {Watch.Address, Watch.Word};
    }
  }

  CHAR8 Pair[16];
  FormatAddressAndWord(Watch.Address, Watch.Word, Pair);
  if (!Json) {
    CHAR8 Prefix[6 + sizeof(Pair)];
    ToolFormat(Prefix, sizeof(Prefix), "watch %a", Pair);
    WriteOutcomeHead(Sink, Prefix, Status);
    if (Status == EFI_SUCCESS) {
      ToolWriteFormat(Sink, ", watching %lu s", Seconds);
    }
    ToolWriteText(Sink, "\n");
  }

  if (Status == EFI_SUCCESS) {
    mActiveWatch = &Watch;
    Sink->Wait(Sink->Context, Seconds * 1000000);
    mActiveWatch = NULL;
  }

  if (Json) {
    ToolJsonBegin(Sink, "watch");
    ToolJsonStatus(Sink, Status);
    ToolWriteText(Sink, ",\"notifications\":[");
    UINTN Stored = Watch.Count < kWatchRecordMax ? Watch.Count : kWatchRecordMax;
    for (UINTN Index = 0; Index < Stored; Index++) {
      ToolWriteFormat(Sink, "%a{\"address\":%d,\"data\":%d}", Index == 0 ? "" : ",",
                      (UINT32)mWatchRecords[Index].Address, (UINT32)mWatchRecords[Index].Data);
    }
    ToolWriteText(Sink, "]");
    ToolJsonEnd(Sink);
  } else if (Status == EFI_SUCCESS) {
    ToolWriteFormat(Sink, "watch %a: %lu %a in %lu s\n", Pair, (UINT64)Watch.Count,
                    Watch.Count == 1 ? "notification" : "notifications", Seconds);
  }
  return ToolResultOf(Status);
}

// What the commands talk to when the front found no protocol.
EFI_STATUS EFIAPI MissingExecute(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                 IN EFI_SMBUS_DEVICE_COMMAND Command, IN EFI_SMBUS_OPERATION Operation,
                                 IN BOOLEAN PecCheck, IN OUT UINTN *Length, IN OUT VOID *Buffer) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI MissingArpDevice(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN BOOLEAN ArpAll,
                                   IN EFI_SMBUS_UDID *SmbusUdid OPTIONAL,
                                   IN OUT EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress OPTIONAL) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI MissingGetArpMap(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN OUT UINTN *Length,
                                   IN OUT EFI_SMBUS_DEVICE_MAP **SmbusDeviceMap) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI MissingNotify(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                IN UINTN Data, IN EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction) {
  return EFI_NOT_FOUND;
}
EFI_SMBUS_HC_PROTOCOL mMissingProtocol = {MissingExecute, MissingArpDevice, MissingGetArpMap, MissingNotify};

SMBUS_TOOL_VERB(HelpVerb) {
  SmbusToolPrintUsage(Sink);
  return SmbusToolResult::Success;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public pieces.

BOOLEAN SmbusToolParseExec(IN UINTN Argc, IN CONST CHAR8 *CONST *Argv, OUT SmbusToolExecRequest *Request,
                           IN CONST SmbusToolSink *Sink) {
  SetMem(Request, sizeof(*Request), 0);
  CONST CHAR8 *Synopsis = kExecSynopsis;

  // Options first, wherever they stand; the rest are the positional values.
  CONST CHAR8 *Values[3 + 1 + SMBUS_TOOL_BUFFER_SIZE];
  UINTN ValueCount = 0;
  BOOLEAN LengthGiven = FALSE;
  for (UINTN Index = 1; Index < Argc; Index++) {
    CONST CHAR8 *Argument = Argv[Index];
    if (ToolSameText(Argument, "-p")) {
      Request->PecCheck = TRUE;
    } else if (ToolSameText(Argument, "--json")) {
      Request->Json = TRUE;
    } else if (ToolSameText(Argument, "-l")) {
      UINT64 Length = 0;
      if (Index + 1 >= Argc) {
        ToolUsageError(Sink, "exec: -l: missing LEN");
        return FALSE;
      }
      Index++;
      if (!SmbusToolParseHex(Argv[Index], 0xFFFFFFFF, &Length)) {
        ToolUsageError(Sink, "exec: LEN '%a': expected a hex number 0x0..0xffffffff", Argv[Index]);
        return FALSE;
      }
      Request->Length = (UINTN)Length;
      LengthGiven = TRUE;
    } else if (Argument[0] == '-' && Argument[1] != '\0') {
      ToolUsageError(Sink, "exec: unknown option '%a' (usage: %a)", Argument, Synopsis);
      return FALSE;
    } else {
      if (ValueCount == sizeof(Values) / sizeof(Values[0])) {
        ToolUsageError(Sink, "exec: too many BYTEs (at most %d)", (UINT32)SMBUS_TOOL_BUFFER_SIZE);
        return FALSE;
      }
      Values[ValueCount++] = Argument;
    }
  }

  if (ValueCount < 3) {
    ToolUsageError(Sink, "exec: expected ADDR CMD OP (usage: %a)", Synopsis);
    return FALSE;
  }
  UINT64 Number = 0;
  if (!SmbusToolParseHex(Values[0], 0x7F, &Number)) {
    ToolUsageError(Sink, "exec: ADDR '%a': expected a 7-bit hex address 0x00..0x7f", Values[0]);
    return FALSE;
  }
  Request->Address = (UINT8)Number;
  if (!SmbusToolParseHex(Values[1], 0xFF, &Number)) {
    ToolUsageError(Sink, "exec: CMD '%a': expected a hex byte 0x00..0xff", Values[1]);
    return FALSE;
  }
  Request->Command = (UINT8)Number;
  if (!SmbusToolParseOperation(Values[2], &Request->Operation)) {
    ToolUsageError(Sink, "exec: OP '%a': expected 0-11 or an operation name such as ReadByte", Values[2]);
    return FALSE;
  }

  UINTN Next = 3;
  if (!LengthGiven && Next < ValueCount && LeadingValueIsLength(Request->Operation, Values + Next, ValueCount - Next)) {
    if (!SmbusToolParseHex(Values[Next], 0xFFFFFFFF, &Number)) {
      ToolUsageError(Sink, "exec: LEN '%a': expected a hex number 0x0..0xffffffff", Values[Next]);
      return FALSE;
    }
    Request->Length = (UINTN)Number;
    LengthGiven = TRUE;
    Next++;
  }
  if (ValueCount - Next > SMBUS_TOOL_BUFFER_SIZE) {
    ToolUsageError(Sink, "exec: too many BYTEs (at most %d)", (UINT32)SMBUS_TOOL_BUFFER_SIZE);
    return FALSE;
  }
  for (; Next < ValueCount; Next++) {
    if (!SmbusToolParseHex(Values[Next], 0xFF, &Number)) {
      ToolUsageError(Sink, "exec: BYTE '%a': expected a hex byte 0x00..0xff", Values[Next]);
      return FALSE;
    }
    Request->Buffer[Request->ByteCount++] = (UINT8)Number;
  }
  if (!LengthGiven) {
    Request->Length = NaturalLength(Request->Operation, Request->ByteCount);
  }
  return TRUE;
}

VOID SmbusToolPrintUsage(IN CONST SmbusToolSink *Sink) {
  ToolWriteText(Sink, "Commands (ADDR is a 7-bit address; numbers are hexadecimal, with or without 0x):\n");
  for (CONST Verb &Entry : kVerbs) {
    WriteVerbUsage(Sink, &Entry);
  }
  ToolWriteText(Sink,
                "  --json after a command prints one JSON object for it instead; -h after\n"
                "  a command shows its usage. Exit status: 0 EFI_SUCCESS, 1 another\n"
                "  status, 2 usage error.\n");
}

SmbusToolResult SmbusToolRun(IN EFI_SMBUS_HC_PROTOCOL *Protocol, IN UINTN Argc, IN CONST CHAR8 *CONST *Argv,
                             IN CONST SmbusToolSink *Sink) {
  if (Argc == 0) {
    ToolUsageError(Sink, "missing command (try: help)");
    return SmbusToolResult::UsageError;
  }
  if (IsHelpOption(Argv[0])) {
    SmbusToolPrintUsage(Sink);
    return SmbusToolResult::Success;
  }
  CONST Verb *Entry = FindVerb(Argv[0]);
  if (Entry == NULL) {
    ToolUsageError(Sink, "%a: unknown command (try: help)", Argv[0]);
    return SmbusToolResult::UsageError;
  }
  for (UINTN Index = 1; Index < Argc; Index++) {
    if (IsHelpOption(Argv[Index])) {
      WriteVerbUsage(Sink, Entry);
      return SmbusToolResult::Success;
    }
  }
  // Without the protocol every call reports EFI_NOT_FOUND, so a command still
  // checks its arguments first and then reports in its usual form.
  if (Protocol == NULL) {
    Protocol = &mMissingProtocol;
  }
  return Entry->Routine(Protocol, Argc, Argv, Entry->Synopsis, Sink);
}

VOID SmbusToolForgetNotifyRegistrations(VOID) {
  mWatchRegisteredCount = 0;
}
