// smbus.efi: the shell front of the smbus tool (see SmbusShell.h).
#include "Tools/Smbus/Uefi/SmbusShell.h"

#include "Protocol/LoadedImage.h"
#include "Protocol/PlatformPolicy.h"
#include "Protocol/ShellParameters.h"
#include "Protocol/SimpleTextIn.h"
#include "Protocol/SimpleTextOut.h"
#include "Tools/Smbus/SmbusTool.h"
#include "Tools/Smbus/Uefi/SmbusNotifyStub.h"

namespace {

constexpr EFI_STATUS kShellSuccess = 0;
constexpr EFI_STATUS kShellLoadError = 1;         // a command returned another status
constexpr EFI_STATUS kShellInvalidParameter = 2;  // usage error

// Room for the longest command line the tool takes (exec with a full
// buffer) and then some; a longer one is a usage error, never cut.
constexpr UINTN kMaxArguments = 320;
constexpr UINTN kArgumentBytes = 4096;

// The command line as ASCII words. Characters outside ASCII become '?',
// which no verb or number accepts, so they end in a usage error.
struct ArgumentList {
  UINTN Count;
  UINTN Used;
  BOOLEAN Overflow;
  CONST CHAR8 *Words[kMaxArguments];
  CHAR8 Bytes[kArgumentBytes];
};

VOID AddWord(ArgumentList *List, CONST CHAR16 *Word, UINTN Length) {
  if (List->Count == kMaxArguments || List->Used + Length + 1 > kArgumentBytes) {
    List->Overflow = TRUE;
    return;
  }
  CHAR8 *Out = &List->Bytes[List->Used];
  for (UINTN Index = 0; Index < Length; Index++) {
    Out[Index] = Word[Index] < 0x80 ? (CHAR8)Word[Index] : '?';
  }
  Out[Length] = '\0';
  List->Words[List->Count++] = Out;
  List->Used += Length + 1;
}

UINTN StringLength(CONST CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

CHAR16 LowerCase16(CHAR16 Character) {
  return (Character >= u'A' && Character <= u'Z') ? (CHAR16)(Character - u'A' + u'a') : Character;
}

// Whether Word (Length characters) ends with Suffix, ignoring case.
BOOLEAN EndsWith(CONST CHAR16 *Word, UINTN Length, CONST CHAR16 *Suffix) {
  UINTN SuffixLength = StringLength(Suffix);
  if (Length < SuffixLength) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < SuffixLength; Index++) {
    if (LowerCase16(Word[Length - SuffixLength + Index]) != Suffix[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// Load options as a command line: words split at spaces and tabs, a pair of
// double quotes holding one word. A boot manager may or may not put the
// program's path first; a first word naming this program is left out.
VOID SplitLoadOptions(CONST CHAR16 *Text, UINTN Characters, ArgumentList *List) {
  UINTN Index = 0;
  BOOLEAN First = TRUE;
  while (Index < Characters && Text[Index] != 0) {
    if (Text[Index] == u' ' || Text[Index] == u'\t') {
      Index++;
      continue;
    }
    BOOLEAN Quoted = Text[Index] == u'"';
    if (Quoted) {
      Index++;
    }
    UINTN Start = Index;
    while (Index < Characters && Text[Index] != 0 &&
           (Quoted ? Text[Index] != u'"' : (Text[Index] != u' ' && Text[Index] != u'\t'))) {
      Index++;
    }
    UINTN Length = Index - Start;
    if (Quoted && Index < Characters && Text[Index] == u'"') {
      Index++;
    }
    BOOLEAN IsProgram =
        First && (EndsWith(&Text[Start], Length, u".efi") || (Length == 5 && EndsWith(&Text[Start], Length, u"smbus")));
    if (!IsProgram) {
      AddWord(List, &Text[Start], Length);
    }
    First = FALSE;
  }
}

VOID ReadArguments(EFI_HANDLE ImageHandle, EFI_BOOT_SERVICES *BootServices, ArgumentList *List) {
  VOID *Interface = NULL;
  if (BootServices->HandleProtocol(ImageHandle, &gEfiShellParametersProtocolGuid, &Interface) == EFI_SUCCESS &&
      Interface != NULL) {
    EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = (EFI_SHELL_PARAMETERS_PROTOCOL *)Interface;
    for (UINTN Index = 1; Index < Parameters->Argc; Index++) {
      AddWord(List, Parameters->Argv[Index], StringLength(Parameters->Argv[Index]));
    }
    return;
  }
  Interface = NULL;
  if (BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, &Interface) == EFI_SUCCESS &&
      Interface != NULL) {
    EFI_LOADED_IMAGE_PROTOCOL *Image = (EFI_LOADED_IMAGE_PROTOCOL *)Interface;
    if (Image->LoadOptions != NULL) {
      SplitLoadOptions((CONST CHAR16 *)Image->LoadOptions, Image->LoadOptionsSize / sizeof(CHAR16), List);
    }
  }
}

// -b, the shell's option for paged output, anywhere on the line: the front
// pages, the core never sees it. TRUE when it was there.
BOOLEAN TakePageOption(ArgumentList *List) {
  BOOLEAN Found = FALSE;
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < List->Count; Index++) {
    CONST CHAR8 *Word = List->Words[Index];
    if (Word[0] == '-' && (Word[1] == 'b' || Word[1] == 'B') && Word[2] == '\0') {
      Found = TRUE;
      continue;
    }
    List->Words[Kept++] = Word;
  }
  List->Count = Kept;
  return Found;
}

// ---------------------------------------------------------------------------
// Output: ASCII to UCS-2 in pieces, each "\n" written as "\r\n".

// Paged output (-b): after a screenful of lines the front waits for a key;
// q or ESC drops the rest of the output (the command still runs to its end,
// so its status is the one it would have had).
struct Pager {
  BOOLEAN On;
  BOOLEAN Stopped;  // q or ESC: nothing more is shown
  UINTN LinesPerPage;
  UINTN Lines;  // on the current page
};

struct Consoles {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Error;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input;  // NULL: nobody can answer
  EFI_BOOT_SERVICES *BootServices;
  BOOLEAN ProgressShown;  // a progress line stands on the error console
  Pager Paging;
};

VOID WriteConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, CONST CHAR8 *Text, UINTN Length) {
  if (Console == NULL) {
    return;
  }
  CHAR16 Chunk[128 + 1];
  UINTN Used = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Used + 2 >= sizeof(Chunk) / sizeof(Chunk[0])) {
      Chunk[Used] = 0;
      Console->OutputString(Console, Chunk);
      Used = 0;
    }
    if (Text[Index] == '\n') {
      Chunk[Used++] = u'\r';
    }
    Chunk[Used++] = (CHAR16)(UINT8)Text[Index];
  }
  if (Used > 0) {
    Chunk[Used] = 0;
    Console->OutputString(Console, Chunk);
  }
}

UINTN TextLength(CONST CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != '\0') {
    Length++;
  }
  return Length;
}

// The progress line is taken away before anything else is written, so the
// console shows no remains of it.
VOID ClearProgress(Consoles *Console) {
  if (Console->ProgressShown) {
    Console->ProgressShown = FALSE;
    WriteConsole(Console->Error, "\r                                                                              \r",
                 2 + 78);
  }
}

constexpr UINT16 kPageScanEscape = 0x17;
constexpr UINT64 kKeyPollMicroseconds = 10000;
// Ten minutes without a key (nobody there: a script, a virtual board) end
// the paging instead of waiting for ever.
constexpr UINTN kPageKeyPolls = 10 * 60 * 1000000 / kKeyPollMicroseconds;

// Waits for a key: TRUE to go on, FALSE for q or ESC. An input that fails
// (none there, or closed), or no key in time, ends paging.
BOOLEAN WaitForPageKey(Consoles *Console) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input = Console->Input;
  for (UINTN Poll = 0; Input != NULL && Input->ReadKeyStroke != NULL && Poll < kPageKeyPolls; Poll++) {
    EFI_INPUT_KEY Key = {0, 0};
    EFI_STATUS Status = Input->ReadKeyStroke(Input, &Key);
    if (Status == EFI_SUCCESS) {
      return !(Key.ScanCode == kPageScanEscape || Key.UnicodeChar == 0x1B || Key.UnicodeChar == u'q' ||
               Key.UnicodeChar == u'Q');
    }
    if (Status != EFI_NOT_READY) {
      break;
    }
    Console->BootServices->Stall((UINTN)kKeyPollMicroseconds);
  }
  Console->Paging.On = FALSE;
  return TRUE;
}

VOID WriteOutput(VOID *Context, CONST CHAR8 *Text, UINTN Length) {
  Consoles *Console = (Consoles *)Context;
  ClearProgress(Console);
  Pager &Paging = Console->Paging;
  if (Paging.Stopped) {
    return;
  }
  if (!Paging.On) {
    WriteConsole(Console->Output, Text, Length);
    return;
  }
  // Line by line, so that the prompt comes after the last line of a page.
  while (Length > 0) {
    if (Paging.Lines == Paging.LinesPerPage) {
      static constexpr CHAR8 kPrompt[] = "-- more: any key goes on, q or ESC stops --";
      WriteConsole(Console->Output, kPrompt, sizeof(kPrompt) - 1);
      BOOLEAN GoOn = WaitForPageKey(Console);
      WriteConsole(Console->Output, "\n", 1);
      Paging.Lines = 0;
      if (!GoOn) {
        Paging.Stopped = TRUE;
        return;
      }
    }
    UINTN Piece = 0;
    while (Piece < Length && Text[Piece] != '\n') {
      Piece++;
    }
    BOOLEAN EndsLine = Piece < Length;
    Piece += EndsLine ? 1 : 0;
    WriteConsole(Console->Output, Text, Piece);
    Paging.Lines += EndsLine ? 1 : 0;
    Text += Piece;
    Length -= Piece;
  }
}

// A page is the console's height less the prompt's line; 25 rows when the
// console does not say.
VOID StartPaging(Consoles *Console) {
  constexpr UINTN kDefaultRows = 25;
  UINTN Rows = kDefaultRows;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output = Console->Output;
  if (Output != NULL && Output->QueryMode != NULL && Output->Mode != NULL && Output->Mode->Mode >= 0) {
    UINTN Columns = 0;
    UINTN Reported = 0;
    if (Output->QueryMode(Output, (UINTN)Output->Mode->Mode, &Columns, &Reported) == EFI_SUCCESS && Reported >= 2) {
      Rows = Reported;
    }
  }
  Console->Paging.On = TRUE;
  Console->Paging.LinesPerPage = Rows - 1;
}

VOID WriteError(VOID *Context, CONST CHAR8 *Text, UINTN Length) {
  Consoles *Console = (Consoles *)Context;
  ClearProgress(Console);
  WriteConsole(Console->Error, "smbus: ", 7);
  WriteConsole(Console->Error, Text, Length);
}

// ---------------------------------------------------------------------------
// Input: the answer to a write's question, and ESC or Ctrl-C during a watch.

constexpr UINT16 kScanEscape = 0x17;
constexpr CHAR16 kControlC = 0x03;
constexpr CHAR16 kEscapeCharacter = 0x1B;  // as a serial terminal may deliver ESC
// How long the question waits for an answer, in polls of kAnswerPoll
// microseconds: no answer in that time is no, so an unattended start never
// hangs on it.
constexpr UINTN kAnswerPolls = 3000;
constexpr UINTN kAnswerPoll = 10000;

BOOLEAN IsStopKey(CONST EFI_INPUT_KEY &Key) {
  return Key.ScanCode == kScanEscape || Key.UnicodeChar == kEscapeCharacter || Key.UnicodeChar == kControlC;
}

CHAR8 LowerCase(CHAR16 Character) {
  return (Character >= u'A' && Character <= u'Z') ? (CHAR8)(Character - u'A' + 'a') : (CHAR8)Character;
}

// Asks on the error console and reads a line from ConIn: "y" or "yes" (any
// case) and Enter is yes; anything else, ESC or Ctrl-C, no key within the
// wait, no input console or one that fails is no.
BOOLEAN Confirm(VOID *Context, CONST CHAR8 *Question) {
  Consoles *Console = (Consoles *)Context;
  ClearProgress(Console);
  WriteConsole(Console->Error, "smbus: ", 7);
  WriteConsole(Console->Error, Question, TextLength(Question));
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input = Console->Input;
  CHAR8 Answer[3];
  UINTN Typed = 0;  // printable keys, also those beyond Answer
  BOOLEAN Entered = FALSE;
  for (UINTN Polls = 0; Input != NULL && Polls < kAnswerPolls;) {
    EFI_INPUT_KEY Key = {};
    EFI_STATUS Status = Input->ReadKeyStroke(Input, &Key);
    if (Status == EFI_NOT_READY) {
      Console->BootServices->Stall(kAnswerPoll);
      Polls++;
      continue;
    }
    if (Status != EFI_SUCCESS || IsStopKey(Key)) {
      break;
    }
    if (Key.UnicodeChar == u'\r' || Key.UnicodeChar == u'\n') {
      Entered = TRUE;
      break;
    }
    if (Key.UnicodeChar >= 0x20 && Key.UnicodeChar < 0x7F) {
      CHAR8 Echo = (CHAR8)Key.UnicodeChar;
      WriteConsole(Console->Error, &Echo, 1);
      if (Typed < sizeof(Answer)) {
        Answer[Typed] = LowerCase(Key.UnicodeChar);
      }
      Typed++;
    }
  }
  WriteConsole(Console->Error, "\n", 1);
  return Entered &&
         ((Typed == 1 && Answer[0] == 'y') || (Typed == 3 && Answer[0] == 'y' && Answer[1] == 'e' && Answer[2] == 's'));
}

// Takes the keys typed meanwhile; TRUE when one is ESC or Ctrl-C.
BOOLEAN StopRequested(VOID *Context) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input = ((Consoles *)Context)->Input;
  for (UINTN Keys = 0; Input != NULL && Keys < 16; Keys++) {
    EFI_INPUT_KEY Key = {};
    if (Input->ReadKeyStroke(Input, &Key) != EFI_SUCCESS) {
      return FALSE;
    }
    if (IsStopKey(Key)) {
      return TRUE;
    }
  }
  return FALSE;
}

// The line stands on the error console, written over in place; only when
// that is a screen with a cursor (a console redirected to a file, or one a
// program reads, shows none).
VOID Progress(VOID *Context, CONST CHAR8 *Line) {
  Consoles *Console = (Consoles *)Context;
  ClearProgress(Console);
  if (Line != NULL) {
    WriteConsole(Console->Error, Line, TextLength(Line));
    Console->ProgressShown = TRUE;
  }
}

// The addresses the platform's policy reserves, in 7-bit form, when the
// policy protocol is there.
struct ReservedList {
  UINTN Count;
  UINT8 Addresses[256];
};

VOID ReadReservedAddresses(EFI_BOOT_SERVICES *BootServices, ReservedList *List) {
  List->Count = 0;
  VOID *Interface = NULL;
  if (BootServices->LocateProtocol(&gPlatformPolicyProtocolGuid, NULL, &Interface) != EFI_SUCCESS ||
      Interface == NULL) {
    return;
  }
  CONST SMBUS_POLICY_CONFIG *Config = ((CONST PLATFORM_POLICY_PROTOCOL *)Interface)->SmbusConfig;
  if (Config == NULL || Config->ReservedAddresses == NULL) {
    return;
  }
  for (UINTN Index = 0; Index < Config->ReservedCount; Index++) {
    List->Addresses[List->Count++] = (UINT8)(Config->ReservedAddresses[Index] >> 1);
  }
}

// Time passes in stalls of a tenth of a second: the stall runs at the
// caller's TPL_APPLICATION, so the firmware's timer notifications (the
// driver's host-notify poll at TPL_CALLBACK) run meanwhile.
VOID Wait(VOID *Context, UINT64 Microseconds) {
  constexpr UINT64 kStep = 100000;
  EFI_BOOT_SERVICES *BootServices = ((Consoles *)Context)->BootServices;
  while (Microseconds > 0) {
    UINT64 Step = Microseconds < kStep ? Microseconds : kStep;
    BootServices->Stall((UINTN)Step);
    Microseconds -= Step;
  }
}

// What watch registers: a stub outside this image, which the shell frees
// when the application returns (see SmbusNotifyStub.h).
EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction(VOID *Context, EFI_SMBUS_NOTIFY_FUNCTION Callback) {
  return SmbusNotifyStubArm(((Consoles *)Context)->BootServices, Callback);
}

// A line of the front's own, in the form of the core's usage errors.
VOID ReportError(Consoles *Console, CONST CHAR8 *Line) {
  WriteError(Console, Line, TextLength(Line));
}

EFI_STATUS RunCommandLine(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  Consoles Console = {SystemTable->ConOut,
                      SystemTable->StdErr != NULL ? SystemTable->StdErr : SystemTable->ConOut,
                      SystemTable->ConIn,
                      BootServices,
                      FALSE,
                      {FALSE, FALSE, 0, 0}};
  ReservedList Reserved;
  ReadReservedAddresses(BootServices, &Reserved);
  BOOLEAN Screen = Console.Error != NULL && Console.Error->Mode != NULL && Console.Error->Mode->CursorVisible;
  SmbusToolSink Sink = {&Console, WriteOutput,        WriteError,     Wait,          NotifyFunction,
                        Confirm,  Reserved.Addresses, Reserved.Count, StopRequested, Screen ? Progress : NULL};

  ArgumentList Arguments;
  Arguments.Count = 0;
  Arguments.Used = 0;
  Arguments.Overflow = FALSE;
  ReadArguments(ImageHandle, BootServices, &Arguments);
  if (Arguments.Overflow) {
    ReportError(&Console, "command line too long\n");
    return kShellInvalidParameter;
  }
  if (TakePageOption(&Arguments)) {
    StartPaging(&Console);
  }
  if (Arguments.Count == 0) {
    ReportError(&Console, "missing command (try: smbus -h)\n");
    return kShellInvalidParameter;
  }

  VOID *Interface = NULL;
  EFI_STATUS Located = BootServices->LocateProtocol(&gEfiSmbusHcProtocolGuid, NULL, &Interface);
  EFI_SMBUS_HC_PROTOCOL *Protocol = (Located == EFI_SUCCESS) ? (EFI_SMBUS_HC_PROTOCOL *)Interface : NULL;

  SmbusToolResult Result = SmbusToolRun(Protocol, Arguments.Count, Arguments.Words, &Sink);
  switch (Result) {
    case SmbusToolResult::Success:
      return kShellSuccess;
    case SmbusToolResult::CommandFailed:
      if (Protocol == NULL) {
        // The driver's start-up needs the board's platform policy: loaded
        // without it, the driver installs nothing.
        ReportError(&Console,
                    "no EFI_SMBUS_HC_PROTOCOL is installed: load the board's platform policy image first "
                    "(Q35PolicyDxe.efi on QEMU q35), then PchSmbusDxe.efi\n");
      }
      return kShellLoadError;
    default:
      return kShellInvalidParameter;
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI SmbusShellEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = RunCommandLine(ImageHandle, SystemTable);
  // Whatever the command did, nothing the driver may call still leads into
  // this image once it returns; and the registrations it made die with it,
  // as they would in an image loaded afresh.
  SmbusNotifyStubDisarmAll();
  SmbusToolForgetNotifyRegistrations();
  return Status;
}
