// watch: the notify callback has no context argument, so the watch in
// progress is found through module state. Registrations are never removed
// from the driver, so the callback also runs for pairs of earlier watches and
// after a watch has ended: it records only what the watch in progress asked
// for. (What the driver calls may be the front's stand-in for it, which
// outlives the front: see SmbusToolSink::NotifyFunction.)
//
// The text shows the registration's outcome before the wait, each message
// as it arrives and a count at the end; the JSON one object at the end.
#include "Tools/Smbus/SmbusToolNotify.h"

namespace {

constexpr UINT64 kWatchSecondsMax = 3600;
constexpr UINT64 kWatchDefaultSeconds = 10;
// The poll takes at most one message a second, so a watch of the longest
// time sees at most this many.
constexpr UINTN kWatchRecordMax = kWatchSecondsMax + 1;
// Pairs this program can remember registering. A registration stays for
// the driver's life, so a pair is never registered twice: once the table is
// full a watch of a new pair is refused (EFI_OUT_OF_RESOURCES) instead.
constexpr UINTN kWatchRegisteredMax = 4096;

struct WatchRecord {
  UINT8 Address;
  UINT16 Data;
};

struct WatchState {
  ToolOutput Output;
  UINT8 Address;
  UINT16 Word;
  UINTN Count;
};

WatchState *mActiveWatch = NULL;
WatchRecord mWatchRecords[kWatchRecordMax];
WatchRecord mWatchRegistered[kWatchRegisteredMax];
UINTN mWatchRegisteredCount = 0;

struct AddressAndWord {
  CHAR8 Text[16];
};

// "0xAA 0xWWWW", lower-case.
AddressAndWord FormatAddressAndWord(UINT8 Address, UINT16 Word) {
  AddressAndWord Pair;
  CHAR8 *Text = Pair.Text;
  Text[0] = '0';
  Text[1] = 'x';
  ToolHexByte(Address, &Text[2]);
  Text[4] = ' ';
  Text[5] = '0';
  Text[6] = 'x';
  ToolHexByte((UINT8)(Word >> 8), &Text[7]);
  ToolHexByte((UINT8)Word, &Text[9]);
  Text[11] = '\0';
  return Pair;
}

// The registration made (or found made), before the wait.
struct WatchStart {
  UINT8 Address;
  UINT16 Word;
  EFI_STATUS Status;
  UINT64 Seconds;
};

VOID PrintWatchStartText(CONST SmbusToolSink *Sink, CONST WatchStart &Start) {
  CHAR8 Prefix[6 + sizeof(AddressAndWord::Text)];
  ToolFormat(Prefix, sizeof(Prefix), "watch %a", FormatAddressAndWord(Start.Address, Start.Word).Text);
  ToolWriteOutcomeHead(Sink, Prefix, Start.Status);
  if (Start.Status == EFI_SUCCESS) {
    ToolWriteFormat(Sink, ", watching %lu s", Start.Seconds);
  }
  ToolWriteText(Sink, "\n");
}

constexpr ToolPrinters<WatchStart> kWatchStartPrinters = {PrintWatchStartText, NULL};

// One message, as it arrives.
struct WatchNotification {
  UINT8 Address;
  UINT16 Data;
};

VOID PrintWatchNotificationText(CONST SmbusToolSink *Sink, CONST WatchNotification &Message) {
  ToolWriteFormat(Sink, "notify %a\n", FormatAddressAndWord(Message.Address, Message.Data).Text);
}

constexpr ToolPrinters<WatchNotification> kWatchNotificationPrinters = {PrintWatchNotificationText, NULL};

// The watch has ended.
struct WatchResult {
  WatchStart Start;
  UINTN Count;                 // messages that arrived
  CONST WatchRecord *Records;  // the first of them, in order
  UINTN Stored;                // how many Records holds
};

VOID PrintWatchText(CONST SmbusToolSink *Sink, CONST WatchResult &Result) {
  if (Result.Start.Status == EFI_SUCCESS) {
    ToolWriteFormat(Sink, "watch %a: %lu %a in %lu s\n",
                    FormatAddressAndWord(Result.Start.Address, Result.Start.Word).Text, (UINT64)Result.Count,
                    Result.Count == 1 ? "notification" : "notifications", Result.Start.Seconds);
  }
}

VOID PrintWatchJson(CONST SmbusToolSink *Sink, CONST WatchResult &Result) {
  ToolJsonBegin(Sink, "watch");
  ToolJsonStatus(Sink, Result.Start.Status);
  ToolWriteText(Sink, ",\"notifications\":[");
  for (UINTN Index = 0; Index < Result.Stored; Index++) {
    ToolWriteFormat(Sink, "%a{\"address\":%d,\"data\":%d}", Index == 0 ? "" : ",",
                    (UINT32)Result.Records[Index].Address, (UINT32)Result.Records[Index].Data);
  }
  ToolWriteText(Sink, "]");
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<WatchResult> kWatchPrinters = {PrintWatchText, PrintWatchJson};

EFI_STATUS EFIAPI WatchCallback(IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, IN UINTN Data) {
  WatchState *Watch = mActiveWatch;
  if (Watch == NULL || SlaveAddress.SmbusDeviceAddress != Watch->Address || Data != Watch->Word) {
    return EFI_SUCCESS;
  }
  WatchNotification Message = {(UINT8)SlaveAddress.SmbusDeviceAddress, (UINT16)Data};
  if (Watch->Count < kWatchRecordMax) {
    mWatchRecords[Watch->Count] = {Message.Address, Message.Data};
  }
  Watch->Count++;
  ToolShow(Watch->Output, kWatchNotificationPrinters, Message);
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

// Registers the pair unless this program already has; the outcome.
EFI_STATUS Register(EFI_SMBUS_HC_PROTOCOL *Protocol, CONST SmbusToolSink *Sink, UINT8 Address, UINT16 Word) {
  if (WatchRegistered(Address, Word)) {
    return EFI_SUCCESS;
  }
  if (mWatchRegisteredCount == kWatchRegisteredMax) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SMBUS_DEVICE_ADDRESS SlaveAddress = {};
  SlaveAddress.SmbusDeviceAddress = Address;
  EFI_SMBUS_NOTIFY_FUNCTION Function =
      Sink->NotifyFunction != NULL ? Sink->NotifyFunction(Sink->Context, WatchCallback) : WatchCallback;
  EFI_STATUS Status =
      Function != NULL ? Protocol->Notify(Protocol, SlaveAddress, Word, Function) : EFI_OUT_OF_RESOURCES;
  if (Status == EFI_SUCCESS) {
    mWatchRegistered[mWatchRegisteredCount++] = {Address, Word};
  }
  return Status;
}

}  // namespace

SMBUS_TOOL_VERB(SmbusToolWatchVerb) {
  CONST ToolArguments *Arguments = &Call->Arguments;
  CONST SmbusToolSink *Sink = Call->Sink;
  if (Arguments->ValueCount < 2) {
    ToolCountError(Sink, Arguments, "ADDR WORD");
    return SmbusToolResult::UsageError;
  }
  UINT8 Address = 0;
  UINT64 Word = 0;
  UINT64 Seconds = kWatchDefaultSeconds;
  if (!ToolParseAddress(Sink, Arguments, 0, &Address)) {
    return SmbusToolResult::UsageError;
  }
  if (!SmbusToolParseHex(Arguments->Values[1], 0xFFFF, &Word)) {
    ToolUsageError(Sink, "watch: WORD '%a': expected a hex word 0x0000..0xffff", ToolShown(Arguments->Values[1]).Text);
    return SmbusToolResult::UsageError;
  }
  if (Arguments->ValueCount == 3 && !ToolParseDecimal(Arguments->Values[2], kWatchSecondsMax, &Seconds)) {
    ToolUsageError(Sink, "watch: SECONDS '%a': expected a decimal number 0..%d", ToolShown(Arguments->Values[2]).Text,
                   (UINT32)kWatchSecondsMax);
    return SmbusToolResult::UsageError;
  }
  if (Sink->Wait == NULL) {
    ToolUsageError(Sink, "watch: this front cannot let time pass");
    return SmbusToolResult::UsageError;
  }

  ToolOutput Output = ToolOutputOf(Call);
  WatchStart Start = {Address, (UINT16)Word, Register(Call->Protocol, Sink, Address, (UINT16)Word), Seconds};
  ToolShow(Output, kWatchStartPrinters, Start);

  WatchState Watch = {Output, Start.Address, Start.Word, 0};
  if (Start.Status == EFI_SUCCESS) {
    mActiveWatch = &Watch;
    Sink->Wait(Sink->Context, Seconds * 1000000);
    mActiveWatch = NULL;
  }

  WatchResult Result = {Start, Watch.Count, mWatchRecords,
                        Watch.Count < kWatchRecordMax ? Watch.Count : kWatchRecordMax};
  ToolShow(Output, kWatchPrinters, Result);
  return ToolResultOf(Start.Status);
}

VOID ToolWatchForgetRegistrations(VOID) {
  mWatchRegisteredCount = 0;
}
