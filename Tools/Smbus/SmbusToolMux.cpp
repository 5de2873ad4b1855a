// The smbus tool's channel switch. An 8-channel I2C switch has one control
// register, read by a receive byte and written by a send byte at its
// address; bit n connects downstream channel n, and the switch takes the
// new value at the stop that ends the write.
//
// mux ADDR shows the register and the channels it connects; mux ADDR
// CHANNELS writes it (asking first, as every write does), then reads it
// back, so a device at ADDR that is no switch shows as one that does not
// keep the byte.
//
// --mux ADDR:CH lets a scan see one segment: the register is read, channel
// CH alone is connected, and whatever the scan's outcome the value found is
// written back, so the switch is left as the board's firmware set it. It
// does not ask: the switch is put back at once, as spd's page select and
// pmbus's PAGE are.
#include "Tools/Smbus/SmbusToolMux.h"

#include "Platform/Base/Base.h"

namespace {

constexpr UINTN kChannels = 8;
// The addresses an 8-channel switch straps to. --mux writes without asking,
// because it puts the switch back at once; that only holds for a switch, so
// it names no other address (a regulator at 0x40 would take the bytes as
// commands).
constexpr UINT64 kMuxFirst = 0x70;
constexpr UINT64 kMuxLast = 0x77;

EFI_STATUS ReadControl(EFI_SMBUS_HC_PROTOCOL *Protocol, UINT8 Address, UINT8 *Control) {
  UINTN Length = 1;
  return ToolExecute(Protocol, Address, 0, EfiSmbusReceiveByte, FALSE, &Length, Control);
}

EFI_STATUS WriteControl(EFI_SMBUS_HC_PROTOCOL *Protocol, UINT8 Address, UINT8 Control) {
  UINT8 Byte = Control;
  UINTN Length = 1;
  return ToolExecute(Protocol, Address, 0, EfiSmbusSendByte, FALSE, &Length, &Byte);
}

// "channels 0 3", "channel 3" or "no channel".
struct ChannelsText {
  CHAR8 Text[32];
};

ChannelsText ChannelsOf(UINT8 Control) {
  ChannelsText Result = {};
  UINTN Count = 0;
  for (UINTN Channel = 0; Channel < kChannels; Channel++) {
    Count += (Control >> Channel) & 1;
  }
  if (Count == 0) {
    ToolFormat(Result.Text, sizeof Result.Text, "no channel");
    return Result;
  }
  UINTN Position = 0;
  CONST CHAR8 *Word = Count == 1 ? "channel" : "channels";
  while (*Word != '\0') {
    Result.Text[Position++] = *Word++;
  }
  for (UINTN Channel = 0; Channel < kChannels; Channel++) {
    if ((Control >> Channel) & 1) {
      Result.Text[Position++] = ' ';
      Result.Text[Position++] = (CHAR8)('0' + Channel);
    }
  }
  Result.Text[Position] = '\0';
  return Result;
}

VOID WriteChannelsJson(CONST SmbusToolSink *Sink, UINT8 Control) {
  ToolWriteText(Sink, ",\"channels\":[");
  BOOLEAN First = TRUE;
  for (UINTN Channel = 0; Channel < kChannels; Channel++) {
    if ((Control >> Channel) & 1) {
      ToolWriteFormat(Sink, "%a%d", First ? "" : ",", (UINT32)Channel);
      First = FALSE;
    }
  }
  ToolWriteText(Sink, "]");
}

// CHANNELS: "none", "all", a list of channel digits ("3", "0,3"), or the
// control byte itself with its 0x ("0x09"). FALSE when it is none of these.
BOOLEAN ParseChannels(CONST CHAR8 *Text, UINT8 *Control) {
  if (ToolSameText(Text, "none")) {
    *Control = 0x00;
    return TRUE;
  }
  if (ToolSameText(Text, "all")) {
    *Control = 0xFF;
    return TRUE;
  }
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    UINT64 Value = 0;
    if (!SmbusToolParseHex(Text, 0xFF, &Value)) {
      return FALSE;
    }
    *Control = (UINT8)Value;
    return TRUE;
  }
  UINT8 Bits = 0;
  CONST CHAR8 *At = Text;
  for (;;) {
    if (*At < '0' || *At >= (CHAR8)('0' + kChannels)) {
      return FALSE;
    }
    Bits |= (UINT8)(1u << (*At - '0'));
    At++;
    if (*At == '\0') {
      break;
    }
    if (*At != ',') {
      return FALSE;
    }
    At++;
  }
  *Control = Bits;
  return TRUE;
}

// ---------------------------------------------------------------------------
// mux

enum class MuxStep : UINT8 { Done, Read, Write, ReadBack, Compare };

struct MuxResult {
  UINT8 Address;
  BOOLEAN Write;
  UINT8 Written;
  EFI_STATUS Status;
  MuxStep Failed;
  BOOLEAN HasControl;
  UINT8 Control;  // as read (after a write: as read back)
};

CONST CHAR8 *MuxStepName(MuxStep Step) {
  switch (Step) {
    case MuxStep::Read:
      return "read";
    case MuxStep::Write:
      return "write";
    case MuxStep::ReadBack:
      return "read back";
    case MuxStep::Compare:
      return "compare";
    default:
      return "";
  }
}

VOID PrintMuxText(CONST SmbusToolSink *Sink, CONST MuxResult &Result) {
  ToolWriteFormat(Sink, "mux %a", ToolHex(Result.Address, 2).Text);
  ToolWriteOutcomeHead(Sink, "", Result.Status);
  if (Result.Status == EFI_ABORTED) {
    ToolWriteText(Sink, "\n");
    return;
  }
  switch (Result.Failed) {
    case MuxStep::Read:
      ToolWriteText(Sink, ", the control register could not be read\n");
      return;
    case MuxStep::Write:
      ToolWriteFormat(Sink, ", writing %a to the control register failed\n", ToolHex(Result.Written, 2).Text);
      return;
    case MuxStep::ReadBack:
      ToolWriteFormat(Sink, ", wrote %a, but the control register could not be read back\n",
                      ToolHex(Result.Written, 2).Text);
      return;
    case MuxStep::Compare:
      ToolWriteFormat(Sink, ", wrote %a, but the control register reads back %a (%a connected)\n",
                      ToolHex(Result.Written, 2).Text, ToolHex(Result.Control, 2).Text,
                      ChannelsOf(Result.Control).Text);
      return;
    default:
      break;
  }
  if (Result.Write) {
    ToolWriteFormat(Sink, ", wrote %a", ToolHex(Result.Written, 2).Text);
  }
  ToolWriteFormat(Sink, ", control %a, %a connected\n", ToolHex(Result.Control, 2).Text,
                  ChannelsOf(Result.Control).Text);
}

VOID PrintMuxJson(CONST SmbusToolSink *Sink, CONST MuxResult &Result) {
  ToolJsonBegin(Sink, "mux");
  ToolJsonNumber(Sink, "address", Result.Address);
  ToolJsonStatus(Sink, Result.Status);
  if (Result.Write) {
    ToolJsonNumber(Sink, "written", Result.Written);
  }
  if (Result.HasControl) {
    ToolJsonNumber(Sink, "control", Result.Control);
    WriteChannelsJson(Sink, Result.Control);
  }
  if (Result.Failed != MuxStep::Done) {
    ToolJsonString(Sink, "failed", MuxStepName(Result.Failed));
  }
  ToolJsonEnd(Sink);
}

constexpr ToolPrinters<MuxResult> kMuxPrinters = {PrintMuxText, PrintMuxJson};

VOID RunMux(CONST ToolVerbCall *Call, MuxResult *Result) {
  EFI_SMBUS_HC_PROTOCOL *Protocol = Call->Protocol;
  if (Result->Write) {
    CHAR8 What[64];
    ToolFormat(What, sizeof What, "control byte %a (%a)", ToolHex(Result->Written, 2).Text,
               ChannelsOf(Result->Written).Text);
    if (!ToolConfirmWrite(Call, ToolHasFlag(&Call->Arguments, 'y'), Result->Address, What)) {
      Result->Status = EFI_ABORTED;
      return;
    }
    Result->Status = WriteControl(Protocol, Result->Address, Result->Written);
    if (Result->Status != EFI_SUCCESS) {
      Result->Failed = MuxStep::Write;
      return;
    }
  }
  Result->Status = ReadControl(Protocol, Result->Address, &Result->Control);
  if (Result->Status != EFI_SUCCESS) {
    Result->Failed = Result->Write ? MuxStep::ReadBack : MuxStep::Read;
    return;
  }
  Result->HasControl = TRUE;
  if (Result->Write && Result->Control != Result->Written) {
    Result->Status = EFI_DEVICE_ERROR;
    Result->Failed = MuxStep::Compare;
  }
}

// ---------------------------------------------------------------------------
// --mux

CONST CHAR8 *SelectionStepName(ToolMuxStep Step) {
  switch (Step) {
    case ToolMuxStep::Read:
      return "read";
    case ToolMuxStep::Select:
      return "select";
    case ToolMuxStep::Restore:
      return "restore";
    default:
      return "";
  }
}

}  // namespace

SMBUS_TOOL_VERB(SmbusToolMuxVerb) {
  CONST ToolArguments *Arguments = &Call->Arguments;
  if (Arguments->ValueCount < 1 || Arguments->ValueCount > 2) {
    ToolCountError(Call->Sink, Arguments, "ADDR [CHANNELS]");
    return SmbusToolResult::UsageError;
  }
  MuxResult Result = {};
  if (!ToolParseAddress(Call->Sink, Arguments, 0, &Result.Address)) {
    return SmbusToolResult::UsageError;
  }
  if (Arguments->ValueCount == 2) {
    if (!ParseChannels(Arguments->Values[1], &Result.Written)) {
      ToolUsageError(Call->Sink,
                     "mux: CHANNELS '%a': expected channels 0-7 as a list (0,3), none, all, or the control byte "
                     "with its 0x (0x09)",
                     ToolShown(Arguments->Values[1]).Text);
      return SmbusToolResult::UsageError;
    }
    Result.Write = TRUE;
  }
  RunMux(Call, &Result);
  ToolShow(ToolOutputOf(Call), kMuxPrinters, Result);
  return ToolResultOf(Result.Status);
}

BOOLEAN ToolParseMuxOption(IN CONST SmbusToolSink *Sink, IN CONST ToolArguments *Arguments,
                           OUT ToolMuxSelection *Selection) {
  ZeroMem(Selection, sizeof *Selection);
  Selection->Status = EFI_SUCCESS;
  CONST CHAR8 *Text = ToolOptionValue(Arguments, 'm');
  if (Text == NULL) {
    return TRUE;
  }
  CHAR8 Left[8];
  UINTN Colon = 0;
  while (Text[Colon] != '\0' && Text[Colon] != ':') {
    Colon++;
  }
  UINT64 Address = 0;
  UINT64 Channel = 0;
  BOOLEAN Parsed = Text[Colon] == ':' && Colon < sizeof Left;
  if (Parsed) {
    CopyMem(Left, Text, Colon);
    Left[Colon] = '\0';
    Parsed = SmbusToolParseHex(Left, 0x7F, &Address) && Address >= kMuxFirst && Address <= kMuxLast &&
             SmbusToolParseHex(Text + Colon + 1, kChannels - 1, &Channel);
  }
  if (!Parsed) {
    ToolUsageError(Sink, "%a: --mux '%a': expected ADDR:CH, the mux's hex address %a..%a and a channel 0..7",
                   Arguments->Verb, ToolShown(Text).Text, ToolHex(kMuxFirst, 2).Text, ToolHex(kMuxLast, 2).Text);
    return FALSE;
  }
  Selection->Given = TRUE;
  Selection->Address = (UINT8)Address;
  Selection->Channel = (UINT8)Channel;
  return TRUE;
}

BOOLEAN ToolMuxSelect(IN EFI_SMBUS_HC_PROTOCOL *Protocol, IN OUT ToolMuxSelection *Selection) {
  if (!Selection->Given) {
    return TRUE;
  }
  Selection->Status = ReadControl(Protocol, Selection->Address, &Selection->Previous);
  if (Selection->Status != EFI_SUCCESS) {
    Selection->Failed = ToolMuxStep::Read;
    return FALSE;
  }
  CONST UINT8 Wanted = (UINT8)(1u << Selection->Channel);
  if (Selection->Previous == Wanted) {
    return TRUE;
  }
  // Whether a failed write reached the switch cannot be told: it is put back
  // as for any other ending.
  Selection->Written = TRUE;
  EFI_STATUS Status = WriteControl(Protocol, Selection->Address, Wanted);
  if (Status != EFI_SUCCESS) {
    ToolMuxRestore(Protocol, Selection);
    Selection->Status = Status;
    Selection->Failed = ToolMuxStep::Select;
    return FALSE;
  }
  return TRUE;
}

VOID ToolMuxRestore(IN EFI_SMBUS_HC_PROTOCOL *Protocol, IN OUT ToolMuxSelection *Selection) {
  if (!Selection->Given || !Selection->Written) {
    return;
  }
  EFI_STATUS Status = WriteControl(Protocol, Selection->Address, Selection->Previous);
  Selection->Restored = Status == EFI_SUCCESS;
  if (Status != EFI_SUCCESS && Selection->Failed == ToolMuxStep::None) {
    Selection->Status = Status;
    Selection->Failed = ToolMuxStep::Restore;
  }
}

VOID ToolWriteMuxSelectionText(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Verb,
                               IN CONST ToolMuxSelection &Selection) {
  if (!Selection.Given || Selection.Failed == ToolMuxStep::None) {
    return;
  }
  ToolWriteFormat(Sink, "%a: --mux %a:%d", Verb, ToolHex(Selection.Address, 2).Text, (UINT32)Selection.Channel);
  ToolWriteOutcomeHead(Sink, "", Selection.Status);
  ToolHexText Previous = ToolHex(Selection.Previous, 2);
  switch (Selection.Failed) {
    case ToolMuxStep::Read:
      ToolWriteText(Sink, ", the control register could not be read; nothing else was sent\n");
      break;
    case ToolMuxStep::Select:
      ToolWriteFormat(Sink, ", channel %d could not be selected; %a %a (%a connected)%a\n", (UINT32)Selection.Channel,
                      Selection.Restored ? "put back" : "putting back", Previous.Text,
                      ChannelsOf(Selection.Previous).Text, Selection.Restored ? "" : " failed too");
      break;
    default:
      ToolWriteFormat(Sink, ", the control register could not be put back to %a (%a connected)\n", Previous.Text,
                      ChannelsOf(Selection.Previous).Text);
      break;
  }
}

VOID ToolJsonMuxSelection(IN CONST SmbusToolSink *Sink, IN CONST ToolMuxSelection &Selection) {
  if (!Selection.Given) {
    return;
  }
  ToolWriteFormat(Sink, ",\"mux\":{\"address\":%d", (UINT32)Selection.Address);
  ToolJsonNumber(Sink, "channel", Selection.Channel);
  if (Selection.Failed != ToolMuxStep::Read) {
    ToolJsonNumber(Sink, "previous", Selection.Previous);
  }
  // Restored says the switch is as it was found; a register that could not
  // be read was never found, so nothing can be said to be put back.
  ToolJsonBool(Sink, "restored", Selection.Failed != ToolMuxStep::Read && (Selection.Restored || !Selection.Written));
  ToolJsonStatus(Sink, Selection.Status);
  if (Selection.Failed != ToolMuxStep::None) {
    ToolJsonString(Sink, "failed", SelectionStepName(Selection.Failed));
  }
  ToolWriteText(Sink, "}");
}
