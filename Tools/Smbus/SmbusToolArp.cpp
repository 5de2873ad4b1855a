// The smbus tool's address resolution: map and arp, over GetArpMap and
// ArpDevice. UDIDs are shown and taken in wire order.
#include "Tools/Smbus/SmbusToolArp.h"

#include "Platform/Base/Base.h"

namespace {

// Where ARP's commands go: the SMBus device default address.
constexpr UINT8 kSmbusDeviceDefaultAddress = 0x61;

// The address type in bits 7..6 of the UDID's capabilities.
CONST CHAR8 *AddressTypeName(UINT8 Capabilities) {
  // An 8-bit value shifted right by six leaves 0 to 3, so the default case stands for 3 alone:
  // 0x81 gives 2, "volatile", and 0xC1 gives 3, "random".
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

// ,"map":[{"address":A,"udid":"..."},...] with the UDID in wire order.
VOID WriteMapJson(CONST SmbusToolSink *Sink, CONST EFI_SMBUS_DEVICE_MAP *Map, UINTN Count) {
  // The text opens with a comma because it continues a JSON object that already holds a key; both
  // callers write the status first.
  ToolWriteText(Sink, ",\"map\":[");
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT8 Wire[16];
    // The fields are turned back into wire order so that the printed digits can be handed to arp
    // as they are; ParseUdid does the reverse.
    SmbusToolUdidToWire(&Map[Index].SmbusDeviceUdid, Wire);
    // The comma goes before every entry but the first, so an empty map gives a valid "[]" and no
    // comma trails.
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
    // The mask keeps the seven address bits, which fit the two digits of the column. The last two
    // conversions touch on purpose, as " PEC" brings its own space: capabilities 0x81 end the line
    // with "81 PEC".
    ToolWriteFormat(Sink, "%a  %-10a  %a %a %a %a %a %a %a %a%a\n",
                    ToolHex(Map[Index].SmbusDeviceAddress.SmbusDeviceAddress & 0x7F, 2).Text,
                    AddressTypeName(Udid->DeviceCapabilities), ToolHex(Udid->VendorId, 4).Text,
                    ToolHex(Udid->DeviceId, 4).Text, ToolHex(Udid->Interface, 4).Text,
                    ToolHex(Udid->SubsystemVendorId, 4).Text, ToolHex(Udid->SubsystemDeviceId, 4).Text,
                    ToolHex(Udid->VendorSpecificId, 8).Text, ToolHex(Udid->VendorRevision, 2).Text,
                    ToolHex(Udid->DeviceCapabilities, 2).Text, (Udid->DeviceCapabilities & 0x01) != 0 ? " PEC" : "");
  }
}

// The device map as GetArpMap hands it out.
struct MapResult {
  EFI_STATUS Status;
  // In bytes, not entries.
  UINTN Length;
  CONST EFI_SMBUS_DEVICE_MAP *Map;
  UINTN Count;  // entries; none when GetArpMap failed
};

// Shared by both verbs. The map is only borrowed from the protocol: nothing here copies or frees
// it.
MapResult ReadMap(EFI_SMBUS_HC_PROTOCOL *Protocol) {
  MapResult Result = {};
  EFI_SMBUS_DEVICE_MAP *Map = NULL;
  Result.Status = Protocol->GetArpMap(Protocol, &Result.Length, &Map);
  Result.Map = Map;
  // Count is what guards Map: it is 0 after a failure or for a NULL map, so the writers' loops
  // never touch the pointer then. The division drops a partial entry at the end.
  Result.Count = (Result.Status == EFI_SUCCESS && Map != NULL) ? Result.Length / sizeof(EFI_SMBUS_DEVICE_MAP) : 0;
  return Result;
}

CONST CHAR8 *DevicesWord(UINTN Count) {
  // Zero takes the plural too: "0 devices".
  return Count == 1 ? "device" : "devices";
}

VOID PrintMapText(CONST SmbusToolSink *Sink, CONST MapResult &Result) {
  if (Result.Status != EFI_SUCCESS) {
    ToolWriteOutcome(Sink, "map", Result.Status);
    return;
  }
  ToolWriteOutcomeHead(Sink, "map", Result.Status);
  // The cast is needed because %lu takes a 64-bit argument, while UINTN is only as wide as the
  // platform's word.
  ToolWriteFormat(Sink, ", %lu %a\n", (UINT64)Result.Count, DevicesWord(Result.Count));
  WriteMapTable(Sink, Result.Map, Result.Count);
}

VOID PrintMapJson(CONST SmbusToolSink *Sink, CONST MapResult &Result) {
  ToolJsonBegin(Sink, "map");
  ToolJsonStatus(Sink, Result.Status);
  // A failed read leaves out both keys, while a successful read of an empty map still prints
  // "map":[], so a reader can tell the two apart.
  if (Result.Status == EFI_SUCCESS) {
    ToolJsonNumber(Sink, "length", Result.Length);
    WriteMapJson(Sink, Result.Map, Result.Count);
  }
  ToolJsonEnd(Sink);
}

// Text first, JSON second: both functions have the same signature, so the compiler would not
// notice a swap.
constexpr ToolPrinters<MapResult> kMapPrinters = {PrintMapText, PrintMapJson};

// A full ARP run and the map after it: what was committed stays, also when
// ARP failed, so the map is shown in any case.
struct FullArpResult {
  // The outcome of the ARP run alone, which also decides the verb's result; reading the map keeps
  // its own status in After.
  EFI_STATUS Status;
  MapResult After;
};

VOID PrintFullArpText(CONST SmbusToolSink *Sink, CONST FullArpResult &Result) {
  ToolWriteOutcomeHead(Sink, "arp", Result.Status);
  ToolWriteFormat(Sink, ", map of %lu %a\n", (UINT64)Result.After.Count, DevicesWord(Result.After.Count));
  WriteMapTable(Sink, Result.After.Map, Result.After.Count);
}

VOID PrintFullArpJson(CONST SmbusToolSink *Sink, CONST FullArpResult &Result) {
  ToolJsonBegin(Sink, "arp");
  ToolJsonStatus(Sink, Result.Status);
  WriteMapJson(Sink, Result.After.Map, Result.After.Count);
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<FullArpResult> kFullArpPrinters = {PrintFullArpText, PrintFullArpJson};

// A directed ARP run for one UDID.
struct DirectedArpResult {
  CONST CHAR8 *UdidText;  // as given: 32 hex digits
  EFI_STATUS Status;
  UINT32 Assigned;  // the address, when Status is EFI_SUCCESS
};

VOID PrintDirectedArpText(CONST SmbusToolSink *Sink, CONST DirectedArpResult &Result) {
  CHAR8 Prefix[4 + 32 + 1];  // "arp " and the 32 digits ParseUdid took
  ToolFormat(Prefix, sizeof(Prefix), "arp %a", Result.UdidText);
  ToolWriteOutcomeHead(Sink, Prefix, Result.Status);
  if (Result.Status == EFI_SUCCESS) {
    ToolWriteFormat(Sink, ", address %a", ToolHex((UINT8)Result.Assigned, 2).Text);
  }
  ToolWriteText(Sink, "\n");
}

VOID PrintDirectedArpJson(CONST SmbusToolSink *Sink, CONST DirectedArpResult &Result) {
  ToolJsonBegin(Sink, "arp");
  ToolJsonStatus(Sink, Result.Status);
  if (Result.Status == EFI_SUCCESS) {
    ToolJsonNumber(Sink, "address", Result.Assigned);
  }
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<DirectedArpResult> kDirectedArpPrinters = {PrintDirectedArpText, PrintDirectedArpJson};

// A UDID in wire order: exactly 32 hex digits.
BOOLEAN ParseUdid(CONST CHAR8 *Text, EFI_SMBUS_UDID *Udid) {
  UINT8 Wire[16];
  // The length is checked before any indexing: the loop reads up to Text[31].
  if (AsciiStrLen(Text) != 2 * sizeof(Wire)) {
    return FALSE;
  }
  for (UINTN Byte = 0; Byte < sizeof(Wire); Byte++) {
    // Each pair becomes a terminated string of its own for the parser, in text order: a UDID that
    // starts with "1f" gives Wire[0] = 0x1F.
    CHAR8 Pair[3] = {Text[2 * Byte], Text[2 * Byte + 1], '\0'};
    UINT64 Value = 0;
    if (!SmbusToolParseHex(Pair, 0xFF, &Value)) {  // "0x" alone is no number either
      return FALSE;
    }
    Wire[Byte] = (UINT8)Value;
  }
  // Reached only when all 16 bytes parsed, so a rejected text leaves the caller's Udid untouched.
  SmbusToolUdidFromWire(Wire, Udid);
  return TRUE;
}

}  // namespace

SMBUS_TOOL_VERB(SmbusToolMapVerb) {
  CONST ToolArguments *Arguments = &Call->Arguments;
  if (Arguments->ValueCount != 0) {
    ToolUsageError(Call->Sink, "map: unexpected argument '%a' (usage: %a)", ToolShown(Arguments->Values[0]).Text,
                   Arguments->Synopsis);
    return SmbusToolResult::UsageError;
  }
  // map only reads, so it asks no confirmation.
  MapResult Result = ReadMap(Call->Protocol);
  ToolShow(ToolOutputOf(Call), kMapPrinters, Result);
  return ToolResultOf(Result.Status);
}

SMBUS_TOOL_VERB(SmbusToolArpVerb) {
  CONST ToolArguments *Arguments = &Call->Arguments;
  // One UDID at most, so Values[1] is the first argument too many.
  if (Arguments->ValueCount > 1) {
    ToolUsageError(Call->Sink, "arp: unexpected argument '%a' (usage: %a)", ToolShown(Arguments->Values[1]).Text,
                   Arguments->Synopsis);
    return SmbusToolResult::UsageError;
  }
  // NULL means a full run; this pointer selects the mode from here on.
  CONST CHAR8 *UdidText = Arguments->ValueCount == 1 ? Arguments->Values[0] : NULL;
  EFI_SMBUS_UDID Udid = {};
  // Checked before the confirmation, so a mistyped UDID neither raises the question nor starts
  // ARP.
  if (UdidText != NULL && !ParseUdid(UdidText, &Udid)) {
    ToolUsageError(Call->Sink, "arp: UDID '%a': expected 32 hex digits in wire order, as map --json prints it",
                   ToolShown(UdidText).Text);
    return SmbusToolResult::UsageError;
  }

  EFI_SMBUS_HC_PROTOCOL *Protocol = Call->Protocol;
  BOOLEAN Yes = ToolHasFlag(Arguments, 'y');
  if (UdidText == NULL) {
    FullArpResult Result;
    // ArpDevice runs only if the write is allowed; a refusal, or a front without a Confirm
    // callback when 'y' is not given, becomes EFI_ABORTED. TRUE asks for a full run, which takes
    // no UDID and returns no single address, hence the two NULLs.
    Result.Status = ToolConfirmWrite(Call, Yes, kSmbusDeviceDefaultAddress,
                                     "ARP: Prepare to ARP and a new address for every ARP device")
                        ? Protocol->ArpDevice(Protocol, TRUE, NULL, NULL)
                        : EFI_ABORTED;
    // Read after the run so that it shows the addresses just assigned; after a refusal it shows
    // the map as it stands.
    Result.After = ReadMap(Protocol);
    ToolShow(ToolOutputOf(Call), kFullArpPrinters, Result);
    return ToolResultOf(Result.Status);
  }

  // Zeroed because a refused write never reaches ArpDevice, and Assigned is copied from it
  // regardless.
  EFI_SMBUS_DEVICE_ADDRESS Address = {};
  DirectedArpResult Result;
  Result.UdidText = UdidText;
  // An exact fit: 31 characters of wording, 32 digits and the terminator make 64, so longer
  // wording needs a larger buffer.
  CHAR8 What[64];
  ToolFormat(What, sizeof(What), "ARP: an address for the device %a", UdidText);
  // FALSE asks for a directed run: Udid names the device and Address receives what it was given.
  Result.Status = ToolConfirmWrite(Call, Yes, kSmbusDeviceDefaultAddress, What)
                      ? Protocol->ArpDevice(Protocol, FALSE, &Udid, &Address)
                      : EFI_ABORTED;
  Result.Assigned = (UINT32)Address.SmbusDeviceAddress;
  ToolShow(ToolOutputOf(Call), kDirectedArpPrinters, Result);
  return ToolResultOf(Result.Status);
}
