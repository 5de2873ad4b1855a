// The question a command asks before its first write, and what it names:
// the addresses where a slip does lasting harm (a DIMM's SPD, the SPD page
// select every DIMM listens to), those the platform reserves, and the
// devices the driver's ARP map holds.
#include "Tools/Smbus/SmbusToolVerbs.h"

namespace {

constexpr UINT8 kSpdFirst = 0x50;
constexpr UINT8 kSpdLast = 0x57;
constexpr UINT8 kSpdPageSelect0 = 0x36;
constexpr UINT8 kSpdPageSelect1 = 0x37;

BOOLEAN ReservedByPlatform(CONST SmbusToolSink *Sink, UINT8 Address) {
  for (UINTN Index = 0; Sink->ReservedAddresses != NULL && Index < Sink->ReservedCount; Index++) {
    if (Sink->ReservedAddresses[Index] == Address) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN InArpMap(EFI_SMBUS_HC_PROTOCOL *Protocol, UINT8 Address) {
  if (Protocol->GetArpMap == NULL) {
    return FALSE;
  }
  UINTN Length = 0;
  EFI_SMBUS_DEVICE_MAP *Map = NULL;
  if (Protocol->GetArpMap(Protocol, &Length, &Map) != EFI_SUCCESS || Map == NULL) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Length / sizeof(EFI_SMBUS_DEVICE_MAP); Index++) {
    if ((Map[Index].SmbusDeviceAddress.SmbusDeviceAddress & 0x7F) == Address) {
      return TRUE;
    }
  }
  return FALSE;
}

// " (a DIMM's SPD EEPROM, reserved by the platform)", or nothing.
struct AddressNames {
  CHAR8 Text[128];
};

AddressNames NameAddress(CONST ToolVerbCall *Call, UINT8 Address) {
  CONST CHAR8 *Names[3];
  UINTN Count = 0;
  if (Address >= kSpdFirst && Address <= kSpdLast) {
    Names[Count++] = "a DIMM's SPD EEPROM";
  } else if (Address == kSpdPageSelect0 || Address == kSpdPageSelect1) {
    Names[Count++] = "the SPD page select of every DIMM";
  }
  if (ReservedByPlatform(Call->Sink, Address)) {
    Names[Count++] = "reserved by the platform";
  }
  if (InArpMap(Call->Protocol, Address)) {
    Names[Count++] = "a device in the ARP map";
  }
  AddressNames Result = {};
  if (Count == 1) {
    ToolFormat(Result.Text, sizeof(Result.Text), " (%a)", Names[0]);
  } else if (Count == 2) {
    ToolFormat(Result.Text, sizeof(Result.Text), " (%a, %a)", Names[0], Names[1]);
  } else if (Count == 3) {
    ToolFormat(Result.Text, sizeof(Result.Text), " (%a, %a, %a)", Names[0], Names[1], Names[2]);
  }
  return Result;
}

}  // namespace

BOOLEAN ToolConfirmWrite(IN CONST ToolVerbCall *Call, IN BOOLEAN Yes, IN UINT8 Address, IN CONST CHAR8 *What) {
  if (Call->WriteAsked) {
    return Call->WriteAllowed;
  }
  Call->WriteAsked = TRUE;
  if (Yes) {
    Call->WriteAllowed = TRUE;
    return TRUE;
  }
  CONST SmbusToolSink *Sink = Call->Sink;
  if (Sink->Confirm == NULL) {
    Call->WriteAllowed = FALSE;
    return FALSE;
  }
  CHAR8 Question[SMBUS_TOOL_LINE_SIZE];
  ToolFormat(Question, sizeof(Question), "%a: write %a to %a%a? [y/N] ", Call->Arguments.Verb, What,
             ToolHex(Address, 2).Text, NameAddress(Call, Address).Text);
  Call->WriteAllowed = Sink->Confirm(Sink->Context, Question) ? TRUE : FALSE;
  return Call->WriteAllowed;
}
