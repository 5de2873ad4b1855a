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

constexpr UINT64 kSecond = 1000000;  // microseconds
constexpr UINT64 kWatchSecondsMax = 3600;
constexpr UINT64 kWatchDefaultSeconds = 10;
// Time passes in steps this long, between which a request to stop is seen.
constexpr UINT64 kWatchStep = 100000;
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
  UINT64 Microseconds;  // how long the watch is to run
};

// "10 s", or "1.5 s" when the duration is not whole seconds.
struct DurationText {
  CHAR8 Text[32];
};

DurationText FormatDuration(UINT64 Microseconds) {
  DurationText Result;
  UINT64 Milliseconds = Microseconds / 1000;
  if (Milliseconds % 1000 == 0) {
    ToolFormat(Result.Text, sizeof(Result.Text), "%lu s", Milliseconds / 1000);
  } else {
    ToolFormat(Result.Text, sizeof(Result.Text), "%lu ms", Milliseconds);
  }
  return Result;
}

VOID PrintWatchStartText(CONST SmbusToolSink *Sink, CONST WatchStart &Start) {
  CHAR8 Prefix[6 + sizeof(AddressAndWord::Text)];
  ToolFormat(Prefix, sizeof(Prefix), "watch %a", FormatAddressAndWord(Start.Address, Start.Word).Text);
  ToolWriteOutcomeHead(Sink, Prefix, Start.Status);
  if (Start.Status == EFI_SUCCESS) {
    ToolWriteFormat(Sink, ", watching %a", FormatDuration(Start.Microseconds).Text);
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
  BOOLEAN Stopped;             // the person stopped it (ESC, Ctrl-C, SIGINT)
  UINT64 Elapsed;              // microseconds it ran
};

VOID PrintWatchText(CONST SmbusToolSink *Sink, CONST WatchResult &Result) {
  if (Result.Start.Status != EFI_SUCCESS) {
    return;
  }
  ToolWriteFormat(Sink, "watch %a: %lu %a in ", FormatAddressAndWord(Result.Start.Address, Result.Start.Word).Text,
                  (UINT64)Result.Count, Result.Count == 1 ? "notification" : "notifications");
  if (Result.Stopped) {
    ToolWriteFormat(Sink, "%a of %a, stopped\n", FormatDuration(Result.Elapsed).Text,
                    FormatDuration(Result.Start.Microseconds).Text);
  } else {
    ToolWriteFormat(Sink, "%a\n", FormatDuration(Result.Start.Microseconds).Text);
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
  if (Result.Stopped) {
    ToolJsonBool(Sink, "stopped", TRUE);
    ToolJsonNumber(Sink, "elapsed_ms", Result.Elapsed / 1000);
  }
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

// The progress line: what is left and what has come.
VOID ShowProgress(CONST SmbusToolSink *Sink, CONST WatchStart &Start, UINT64 Left, UINTN Count) {
  CHAR8 Line[80];
  ToolFormat(Line, sizeof(Line), "watch %a: %lu s left, %lu %a so far",
             FormatAddressAndWord(Start.Address, Start.Word).Text, (Left + kSecond - 1) / kSecond, (UINT64)Count,
             Count == 1 ? "notification" : "notifications");
  Sink->Progress(Sink->Context, Line);
}

// Lets the watch's time pass in steps, looking between them for a request
// to stop and (on a terminal) updating the progress line each second; the
// microseconds that passed.
UINT64 WaitUnlessStopped(CONST SmbusToolSink *Sink, CONST WatchStart &Start, CONST WatchState *Watch,
                         BOOLEAN *Stopped) {
  UINT64 Elapsed = 0;
  UINTN ShownCount = 0;
  UINT64 ShownLeft = 0;
  BOOLEAN Shown = FALSE;
  while (Elapsed < Start.Microseconds) {
    if (Sink->StopRequested != NULL && Sink->StopRequested(Sink->Context)) {
      *Stopped = TRUE;
      break;
    }
    UINT64 Left = Start.Microseconds - Elapsed;
    if (Sink->Progress != NULL && (!Shown || ShownCount != Watch->Count || ShownLeft - Left >= kSecond)) {
      ShowProgress(Sink, Start, Left, Watch->Count);
      Shown = TRUE;
      ShownCount = Watch->Count;
      ShownLeft = Left;
    }
    UINT64 Step = Left < kWatchStep ? Left : kWatchStep;
    Sink->Wait(Sink->Context, Step);
    Elapsed += Step;
  }
  if (Shown) {
    Sink->Progress(Sink->Context, NULL);
  }
  return Elapsed;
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
  UINT64 Microseconds = kWatchDefaultSeconds * kSecond;
  if (!ToolParseAddress(Sink, Arguments, 0, &Address)) {
    return SmbusToolResult::UsageError;
  }
  if (!SmbusToolParseHex(Arguments->Values[1], 0xFFFF, &Word)) {
    ToolUsageError(Sink, "watch: WORD '%a': expected a hex word 0x0000..0xffff", ToolShown(Arguments->Values[1]).Text);
    return SmbusToolResult::UsageError;
  }
  if (Arguments->ValueCount == 3 &&
      !SmbusToolParseDuration(Arguments->Values[2], kSecond, kWatchSecondsMax * kSecond, &Microseconds)) {
    ToolUsageError(Sink,
                   "watch: DURATION '%a': expected a decimal count with s or ms, 0s..%ds (a bare count is seconds)",
                   ToolShown(Arguments->Values[2]).Text, (UINT32)kWatchSecondsMax);
    return SmbusToolResult::UsageError;
  }
  if (Sink->Wait == NULL) {
    ToolUsageError(Sink, "watch: this front cannot let time pass");
    return SmbusToolResult::UsageError;
  }

  ToolOutput Output = ToolOutputOf(Call);
  WatchStart Start = {Address, (UINT16)Word, Register(Call->Protocol, Sink, Address, (UINT16)Word), Microseconds};
  ToolShow(Output, kWatchStartPrinters, Start);

  WatchState Watch = {Output, Start.Address, Start.Word, 0};
  BOOLEAN Stopped = FALSE;
  UINT64 Elapsed = 0;
  if (Start.Status == EFI_SUCCESS) {
    mActiveWatch = &Watch;
    Elapsed = WaitUnlessStopped(Sink, Start, &Watch, &Stopped);
    mActiveWatch = NULL;
  }

  WatchResult Result = {Start,         Watch.Count,
                        mWatchRecords, Watch.Count < kWatchRecordMax ? Watch.Count : kWatchRecordMax,
                        Stopped,       Elapsed};
  ToolShow(Output, kWatchPrinters, Result);
  return ToolResultOf(Start.Status);
}

VOID ToolWatchForgetRegistrations(VOID) {
  mWatchRegisteredCount = 0;
}
