// smbus.efi: the shell front of the smbus tool (see SmbusShell.h).
#include "Tools/Smbus/Uefi/SmbusShell.h"

#include "Protocol/LoadedImage.h"
#include "Protocol/ShellParameters.h"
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

// ---------------------------------------------------------------------------
// Output: ASCII to UCS-2 in pieces, each "\n" written as "\r\n".

struct Consoles {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Error;
  EFI_BOOT_SERVICES *BootServices;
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

VOID WriteOutput(VOID *Context, CONST CHAR8 *Text, UINTN Length) {
  WriteConsole(((Consoles *)Context)->Output, Text, Length);
}

VOID WriteError(VOID *Context, CONST CHAR8 *Text, UINTN Length) {
  Consoles *Console = (Consoles *)Context;
  WriteConsole(Console->Error, "smbus: ", 7);
  WriteConsole(Console->Error, Text, Length);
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
  UINTN Length = 0;
  while (Line[Length] != '\0') {
    Length++;
  }
  WriteError(Console, Line, Length);
}

EFI_STATUS RunCommandLine(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  Consoles Console = {SystemTable->ConOut, SystemTable->StdErr != NULL ? SystemTable->StdErr : SystemTable->ConOut,
                      BootServices};
  SmbusToolSink Sink = {&Console, WriteOutput, WriteError, Wait, NotifyFunction};

  ArgumentList Arguments;
  Arguments.Count = 0;
  Arguments.Used = 0;
  Arguments.Overflow = FALSE;
  ReadArguments(ImageHandle, BootServices, &Arguments);
  if (Arguments.Overflow) {
    ReportError(&Console, "command line too long\n");
    return kShellInvalidParameter;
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
        ReportError(&Console, "no EFI_SMBUS_HC_PROTOCOL is installed (is the driver loaded?)\n");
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
