// The smbus tool's dispatcher: one table of the verbs with their usage, the
// options the shared scanner takes for each and the routine that runs it.
// The verbs live in files by what they do (reads and writes, scans, address
// resolution, host notify, raw exec); every usage error is one line
// "<verb>: <what>: <why>".
#include "Tools/Smbus/SmbusTool.h"

#include "Platform/Base/Base.h"
#include "Tools/Smbus/SmbusToolArp.h"
#include "Tools/Smbus/SmbusToolDimm.h"
#include "Tools/Smbus/SmbusToolIpmi.h"
#include "Tools/Smbus/SmbusToolMux.h"
#include "Tools/Smbus/SmbusToolNotify.h"
#include "Tools/Smbus/SmbusToolNvme.h"
#include "Tools/Smbus/SmbusToolPmbus.h"
#include "Tools/Smbus/SmbusToolScan.h"
#include "Tools/Smbus/SmbusToolTransfer.h"

namespace {

// Turns one command line into one call of a verb's routine. SmbusToolRun answers help and version
// requests itself, looks the first word up in kVerbs, fills a ToolVerbCall and returns what the
// routine returns. The same table drives the usage text, so a row's synopsis and help are also
// what the user reads. When no protocol was found, a substitute whose functions all return
// EFI_NOT_FOUND takes its place, and routines need no separate path for that. HelpVerb is declared
// ahead of the table because its row names it, while its body needs the table to print.
SMBUS_TOOL_VERB(HelpVerb);

// One verb of the tool.
struct Verb {
  // Must be lower case: FindVerb folds only the typed first letter before comparing it with this
  // one. A row named "Get" would never be found, since 'g' from the command line does not equal
  // 'G'.
  CONST CHAR8 *Name;
  // Carries no newline, as WriteVerbUsage adds it. The same string goes to the argument scanner,
  // or to ToolClearArguments for a verb without one, so it serves both the usage table and the
  // verb's call.
  CONST CHAR8 *Synopsis;
  // Called once per run, after Call is completely filled in. For a verb with Options set, it is
  // reached only when the scan succeeded.
  SmbusToolVerbRoutine Routine;
  // The single-letter options the shared scanner takes for the verb besides
  // --json ("p" for PEC); NULL for a verb that reads its command line itself.
  CONST CHAR8 *Options;
  // The positional values the scanner takes; a further one is a usage error
  // where it stands. By default the verb counts them after the scan.
  UINTN MostValues = SMBUS_TOOL_MAX_VALUES;
  // WriteVerbUsage indents each line itself, so the text holds no leading spaces of its own.
  CONST CHAR8 *Help;  // lines of explanation, each ending in a newline
};

// One row per verb, in the order the usage lists them.
constexpr Verb kVerbs[] = {
    {.Name = "detect",
     .Synopsis = "detect [-q|-r] [-a] [FIRST LAST] [--mux ADDR:CH] [--json]",
     .Routine = SmbusToolDetectVerb,
     .Options = "qram:",
     .Help = "probe every address and show the grid: the address where a device\n"
             "answered, -- where none did, blank where not probed. Quick write by\n"
             "default, receive byte for 0x30-0x37 and 0x50-0x5f; -q quick write only,\n"
             "-r receive byte only. Addresses 0x08-0x77, or FIRST to LAST; -a allows\n"
             "0x00-0x7f. --mux ADDR:CH connects channel CH alone of the mux at ADDR\n"
             "(0x70-0x77) for the scan and puts the mux back as it was afterwards.\n"},
    {.Name = "get",
     .Synopsis = "get ADDR [CMD [MODE]] [-p] [-a] [--json]",
     .Routine = SmbusToolGetVerb,
     .Options = "pa",
     .Help = "read: MODE b byte data (default), w word, s block, i [N] an I2C-style\n"
             "read of N bytes from CMD (default 0x20, no PEC), c receive byte (CMD, if\n"
             "given, is sent first as a send byte). Without CMD, a receive byte. A p\n"
             "suffix (bp, wp, ...) or -p adds PEC.\n"},
    {.Name = "set",
     .Synopsis = "set ADDR [CMD] VALUE... [MODE] [-r] [-p] [-a] [-y] [--json]",
     .Routine = SmbusToolSetVerb,
     .Options = "pray",
     .Help = "write: MODE b byte data (default), w word, s block of 1 to 32 bytes, i\n"
             "an I2C block of 1 to 32 bytes (byte data at CMD, CMD+1, ...: the\n"
             "protocol has no I2C block write), c send byte (ADDR BYTE c; one value\n"
             "alone is sent that way too). A trailing b, w, c, s or i is the MODE:\n"
             "write the values 0x0b and 0x0c with their 0x. -r reads the data back\n"
             "and compares. -p adds PEC.\n"},
    {.Name = "dump",
     .Synopsis = "dump ADDR [MODE] [-r FIRST-LAST] [-p] [-a] [--mux ADDR:CH] [--json]",
     .Routine = SmbusToolDumpVerb,
     .Options = "par:m:",
     .Help = "read command codes 0x00-0xff (-r: FIRST to LAST) and show them in the\n"
             "usual dump layout: MODE b byte data (default), w word data, i I2C-style\n"
             "reads of 32 bytes (no PEC). XX marks a failed read. A p suffix or -p\n"
             "adds PEC. --mux ADDR:CH as for detect.\n"},
    {.Name = "quick",
     .Synopsis = "quick ADDR r|w [-p] [-a] [-y] [--json]",
     .Routine = SmbusToolQuickVerb,
     .Options = "pay",
     .Help = "send a quick read or quick write and show the status. -p asks for PEC,\n"
             "which a quick command cannot carry: the driver answers EFI_UNSUPPORTED.\n"},
    {.Name = "call",
     .Synopsis = "call ADDR CMD WORD [-p] [-a] [-y] [--json]",
     .Routine = SmbusToolCallVerb,
     .Options = "pay",
     .Help = "process call: send WORD, show the word the device returns.\n"},
    {.Name = "bcall",
     .Synopsis = "bcall ADDR CMD BYTE... [-p] [-a] [-y] [--json]",
     .Routine = SmbusToolBlockCallVerb,
     .Options = "pay",
     .Help = "block write-block read process call: send the BYTEs, show the block\n"
             "returned.\n"},
    {.Name = "exec",
     .Synopsis = kSmbusToolExecSynopsis,
     .Routine = SmbusToolExecVerb,
     .Options = NULL,
     .Help = "run one SMBus operation raw through Execute and show the status, Length\n"
             "and data. OP is 0-11 or a name: QuickRead QuickWrite ReceiveByte\n"
             "SendByte ReadByte WriteByte ReadWord WriteWord ReadBlock WriteBlock\n"
             "ProcessCall BWBRProcessCall (any case, EfiSmbus prefix optional). The\n"
             "first value after OP is LEN, except for an operation that sends data: a\n"
             "byte or word write (and a process call) takes it as LEN only when more\n"
             "values follow than it sends, a block only when it equals the number of\n"
             "BYTEs behind it. BYTEs fill the buffer from byte 0. LEN defaults to 1\n"
             "for byte, 2 for word and process call, 32 for a block read and the\n"
             "number of BYTEs for a block write; -l LEN sets it for any operation.\n"
             "An operation that sends data needs its BYTEs.\n"},
    {.Name = "map",
     .Synopsis = "map [--json]",
     .Routine = SmbusToolMapVerb,
     .Options = "",
     .Help = "show the ARP device map (GetArpMap): address, address type and the\n"
             "UDID's fields.\n"},
    {.Name = "arp",
     .Synopsis = "arp [UDID] [-y] [--json]",
     .Routine = SmbusToolArpVerb,
     .Options = "y",
     .Help = "run ARP (ArpDevice). Without UDID every ARP device on the bus gets an\n"
             "address, and the map is shown after the run. With UDID (32 hex digits in\n"
             "wire order, as map --json prints it) that one device gets the lowest\n"
             "free address, shown.\n"},
    {.Name = "watch",
     .Synopsis = "watch ADDR WORD [DURATION] [-a] [--json]",
     .Routine = SmbusToolWatchVerb,
     .Options = "a",
     .MostValues = 3,
     .Help = "register through Notify for host-notify messages from ADDR carrying WORD\n"
             "(both hex), let DURATION pass (10s, 500ms; up to 3600s; a bare count is\n"
             "seconds; default 10s) and show each message as it arrives. ESC or Ctrl-C\n"
             "ends it at once with what it saw; on a terminal a progress line shows\n"
             "the time left and the count. The driver polls once a second; a\n"
             "registration stays for the driver's life, so a later watch of the same\n"
             "ADDR and WORD reuses it.\n"},
    {.Name = "spd",
     .Synopsis = "spd ADDR [--hex] [-a] [--json]",
     .Routine = SmbusToolSpdVerb,
     .Options = "ax",
     .Help = "read a DDR4 SPD (512 bytes, both pages through the page select at\n"
             "0x36/0x37, page 0 selected again afterwards) and decode it: memory and\n"
             "module type, capacity, ranks, widths, speed, CAS latencies, timings, the\n"
             "makers, part number, serial, date and both CRCs. --hex (or -x) prints the\n"
             "512 bytes in the dump layout instead (rows 000-1f0). A DDR5 module's SPD\n"
             "hub, which names itself in its registers, is read through its page\n"
             "pointer (MR11, put back as found afterwards): 1 KiB, rows 000-3f0.\n"},
    {.Name = "temp",
     .Synopsis = "temp ADDR [-a] [--json]",
     .Routine = SmbusToolTempVerb,
     .Options = "a",
     .Help = "read a JC-42.4 DIMM thermal sensor (0x18-0x1f): the temperature with its\n"
             "resolution, the alarm flags, the limits, configuration and identity. At\n"
             "0x50-0x57, a DDR5 SPD hub's built-in sensor: the temperature, its flags\n"
             "and limits.\n"},
    {.Name = "nvme",
     .Synopsis = "nvme ADDR [-a] [--json]",
     .Routine = SmbusToolNvmeVerb,
     .Options = "a",
     .Help = "read an NVMe drive's basic management command (0x6a by default on\n"
             "drives): the status flags spelled out, the composite temperature (with\n"
             "its special codes), the SMART warnings, the percentage used, the PCI\n"
             "vendor ID and the serial number. Two block reads with the PEC the\n"
             "drive sends (a wrong one is EFI_CRC_ERROR); nothing is written.\n"},
    {.Name = "pmbus",
     .Synopsis = "pmbus ADDR [PAGE] [-a] [--json]",
     .Routine = SmbusToolPmbusVerb,
     .Options = "a",
     .Help = "read a PMBus device: its identity (MFR_ID, MFR_MODEL, MFR_REVISION), the\n"
             "output state, READ_VIN/IIN/VOUT/IOUT/TEMPERATURE_1/POUT decoded (LINEAR11,\n"
             "READ_VOUT in LINEAR16 with VOUT_MODE's exponent) and STATUS_WORD's bits by\n"
             "name, with PEC when CAPABILITY says the device has it. PAGE (0-0x1f)\n"
             "selects the page for the reads and puts the device's own back after.\n"},
    {.Name = "ipmi",
     .Synopsis = "ipmi ADDR NETFN CMD [DATA...] | ipmi ADDR info [-p] [-f] [-a] [-y] [--json]",
     .Routine = SmbusToolIpmiVerb,
     .Options = "pafy",
     .Help = "send one IPMI request (NetFn, command, up to 253 DATA bytes, LUN 0) to the\n"
             "BMC at ADDR over SSIF, in parts when it is longer than 32 bytes, and show\n"
             "the response's completion code and data (a response in parts is read to\n"
             "its end). info sends Get Device ID and decodes it; any other request\n"
             "asks first (-y: without asking). -p adds PEC. The EEPROM addresses\n"
             "0x50-0x57 are refused (a request would be written into the memory)\n"
             "unless -f.\n"},
    {.Name = "mux",
     .Synopsis = "mux ADDR [CHANNELS] [-a] [-y] [--json]",
     .Routine = SmbusToolMuxVerb,
     .Options = "ay",
     .MostValues = 2,
     .Help = "an 8-channel I2C mux (0x70-0x77): show its control register and the\n"
             "channels it connects, or write CHANNELS and read them back. CHANNELS is\n"
             "a list of channels 0-7 (3, or 0,3), none, all, or the control byte with\n"
             "its 0x (0x09: channels 0 and 3); bit n connects channel n.\n"},
    {.Name = "help", .Synopsis = "help", .Routine = HelpVerb, .Options = NULL, .Help = "show this table.\n"},
};

// Finds the row for a typed verb in any letter case. An empty name matches no row, because its
// first character is the terminator and every row's name starts with a letter.
CONST Verb *FindVerb(CONST CHAR8 *Name) {
  // Iterating by reference matters: the address of Entry is returned, and with a copy it would
  // dangle once the loop ended.
  for (CONST Verb &Entry : kVerbs) {
    // The names are lower case: the first letter rules most out.
    if (ToolLowerCase(Name[0]) == Entry.Name[0] && ToolSameText(Name, Entry.Name)) {
      // Points into the constant table, so the caller can keep it without owning or freeing
      // anything.
      return &Entry;
    }
  }
  // SmbusToolRun turns this into the unknown command error; it has to test for NULL before it
  // reads the row.
  return NULL;
}

// -? is the UEFI Shell's own way to ask a command for its help.
BOOLEAN IsHelpOption(CONST CHAR8 *Argument) {
  // Each starts with '-', which most words do not: they need no comparison.
  return Argument[0] == '-' &&
         (ToolSameText(Argument, "-h") || ToolSameText(Argument, "-?") || ToolSameText(Argument, "--help"));
}

// Tested only on the first word of the command line. After a verb, -v is left to that verb's own
// argument handling, unlike the help options, which are recognised in every position.
BOOLEAN IsVersionOption(CONST CHAR8 *Argument) {
  return Argument[0] == '-' && (ToolSameText(Argument, "-v") || ToolSameText(Argument, "--version"));
}

// ---------------------------------------------------------------------------
// Usage: for people, so it is text in either form.

struct UsageResult {
  // Points at a row of kVerbs, which outlives the printing.
  CONST Verb *Only;  // NULL: the whole table
};

// The usage lines of one verb.
VOID WriteVerbUsage(CONST SmbusToolSink *Sink, CONST Verb *Entry) {
  // The synopsis is indented by two spaces and the help below it by six, so the verbs stand out in
  // the full table.
  ToolWriteFormat(Sink, "  %a\n", Entry->Synopsis);
  // Walks the help text without changing or copying it: Line is the start of the current line, and
  // End moves to its newline or to the terminator.
  CONST CHAR8 *Line = Entry->Help;
  // An empty help text skips the loop, leaving the synopsis alone.
  while (*Line != '\0') {
    CONST CHAR8 *End = Line;
    // The terminator is tested as well as the newline, so a last line without a newline does not
    // run past the end of the string.
    while (*End != '\0' && *End != '\n') {
      End++;
    }
    ToolWriteText(Sink, "      ");
    // Written by length because the slice is not terminated where the line ends. For "show this
    // table.\n" End stops 16 characters in, so 16 characters go out and the newline follows
    // separately.
    ToolWrite(Sink, Line, (UINTN)(End - Line));
    ToolWriteText(Sink, "\n");
    // Steps over a newline but never over the terminator. With "ab\ncd" the first pass leaves Line
    // at 'c'; the second finds the terminator, leaves Line there and ends the outer loop, after
    // "cd" has still been given its newline.
    Line = (*End == '\n') ? End + 1 : End;
  }
}

// Prints either one verb's usage or the full table between its introduction and the general notes.
VOID PrintUsageText(CONST SmbusToolSink *Sink, CONST UsageResult &Usage) {
  if (Usage.Only != NULL) {
    WriteVerbUsage(Sink, Usage.Only);
    // The notes on number formats, confirmation and exit status belong to the full table, so usage
    // for a single verb stays at its synopsis and help.
    return;
  }
  ToolWriteText(Sink,
                "Commands (ADDR is a 7-bit address, 0x08-0x77; -a allows the reserved 0x00-0x07 and\n"
                "0x78-0x7f; numbers are hexadecimal, with or without 0x):\n");
  // Table order is display order, so moving a row moves it in the usage too.
  for (CONST Verb &Entry : kVerbs) {
    WriteVerbUsage(Sink, &Entry);
  }
  // These notes describe behaviour implemented in the verbs, such as which ones ask before
  // writing. A verb added to the table that writes has to be added to this list by hand.
  ToolWriteText(Sink,
                "  A command that writes (set, quick w, call, bcall, arp, exec of an\n"
                "  operation that sends, ipmi but info, mux with CHANNELS) asks before its\n"
                "  first write, naming the address and what it writes; -y answers yes\n"
                "  (smbus-sim, a virtual board, never asks). No answer is no: the command\n"
                "  reports EFI_ABORTED.\n"
                "  Durations are decimal with a unit: 10s, 500ms (a bare number keeps its\n"
                "  old unit). --json after a command prints one JSON object for it\n"
                "  instead; -h (or -?) after a command shows its usage. Verbs, options and\n"
                "  modes take any case. -v or --version shows the tool's version and\n"
                "  whether the SMBus protocol is installed. In the UEFI Shell, -b anywhere\n"
                "  pages long output. Exit status: 0 EFI_SUCCESS, 1 another status, 2\n"
                "  usage error.\n");
}

// The same function fills both slots, so whichever one ToolShow picks, the output is the same
// text.
constexpr ToolPrinters<UsageResult> kUsagePrinters = {PrintUsageText, PrintUsageText};

// The one route to the usage text, shared by the help verb, the help options and
// SmbusToolPrintUsage. Only is a row of kVerbs, or NULL for everything.
VOID ShowUsage(CONST SmbusToolSink *Sink, CONST Verb *Only) {
  ToolShow(ToolOutput{Sink, FALSE}, kUsagePrinters, UsageResult{Only});
}

// The macro supplies the Call parameter. Further words are ignored: "help get" prints the full
// table, because this row has no Options and is therefore not scanned, while "get -h" prints the
// usage of get alone.
SMBUS_TOOL_VERB(HelpVerb) {
  ShowUsage(Call->Sink, NULL);
  return SmbusToolResult::Success;
}

// The version and whether the front found the protocol: the first thing to
// ask when every command reports EFI_NOT_FOUND.
VOID ShowVersion(CONST SmbusToolSink *Sink, BOOLEAN ProtocolFound) {
  // Reports only whether a protocol pointer was passed in. Nothing is sent on the bus, so this
  // works with any device state.
  ToolWriteFormat(Sink, "smbus %a\nEFI_SMBUS_HC_PROTOCOL: %a\n", SMBUS_TOOL_VERSION,
                  ProtocolFound ? "installed" : "not installed");
}

// ---------------------------------------------------------------------------
// What the commands talk to when the front found no protocol.

EFI_STATUS EFIAPI MissingExecute(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                 IN EFI_SMBUS_DEVICE_COMMAND Command, IN EFI_SMBUS_OPERATION Operation,
                                 IN BOOLEAN PecCheck, IN OUT UINTN *Length, IN OUT VOID *Buffer) {
  // Length and Buffer are left as the caller set them, so a caller must look at the status before
  // using either as a result.
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI MissingArpDevice(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN BOOLEAN ArpAll,
                                   IN EFI_SMBUS_UDID *SmbusUdid OPTIONAL,
                                   IN OUT EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress OPTIONAL) {
  // SlaveAddress is not written, so it holds no assigned address after this.
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI MissingGetArpMap(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN OUT UINTN *Length,
                                   IN OUT EFI_SMBUS_DEVICE_MAP **SmbusDeviceMap) {
  // Neither the length nor the map pointer is set; reading the map without checking the status
  // would use whatever the caller had there.
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI MissingNotify(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                IN UINTN Data, IN EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction) {
  // NotifyFunction is not kept, so it will never be called through this table.
  return EFI_NOT_FOUND;
}
// The initialisers are positional and must follow the member order of EFI_SMBUS_HC_PROTOCOL:
// Execute, ArpDevice, GetArpMap, Notify.
EFI_SMBUS_HC_PROTOCOL mMissingProtocol = {MissingExecute, MissingArpDevice, MissingGetArpMap, MissingNotify};

}  // namespace

// ---------------------------------------------------------------------------
// Public pieces.

VOID SmbusToolPrintUsage(IN CONST SmbusToolSink *Sink) {
  ShowUsage(Sink, NULL);
}

// Runs one command. Argv[0] is the verb, not a program name, and Protocol may be NULL. The checks
// go from the cheapest to the verb itself, so usage errors found here return before a routine has
// run.
SmbusToolResult SmbusToolRun(IN EFI_SMBUS_HC_PROTOCOL *Protocol, IN UINTN Argc, IN CONST CHAR8 *CONST *Argv,
                             IN CONST SmbusToolSink *Sink) {
  // Has to come first, since everything below reads Argv[0].
  if (Argc == 0) {
    ToolUsageError(Sink, "missing command (try: help)");
    return SmbusToolResult::UsageError;
  }
  // Tested before the table lookup, which would report "-h" as an unknown command.
  if (IsHelpOption(Argv[0])) {
    ShowUsage(Sink, NULL);
    return SmbusToolResult::Success;
  }
  if (IsVersionOption(Argv[0])) {
    // Passes on whether the caller's own pointer was set. The substitute chosen further down is
    // never NULL and would make this say "installed" every time.
    ShowVersion(Sink, Protocol != NULL);
    return SmbusToolResult::Success;
  }
  CONST Verb *Entry = FindVerb(Argv[0]);
  if (Entry == NULL) {
    ToolUsageError(Sink, "%a: unknown command (try: help)", ToolShown(Argv[0]).Text);
    return SmbusToolResult::UsageError;
  }
  // Looks at every word after the verb before any of them is scanned, so help is shown even when
  // the rest of the line is wrong. "set 0x50 -h" prints the usage of set and writes nothing. It
  // also covers exec, which has no shared scan.
  for (UINTN Index = 1; Index < Argc; Index++) {
    if (IsHelpOption(Argv[Index])) {
      ShowUsage(Sink, Entry);
      return SmbusToolResult::Success;
    }
  }

  // Lives on the stack for this one run, so a routine must not keep its address beyond its return.
  ToolVerbCall Call;
  // Without the protocol every call reports EFI_NOT_FOUND, so a command still
  // checks its arguments first and then reports in its usual form.
  Call.Protocol = Protocol != NULL ? Protocol : &mMissingProtocol;
  Call.Sink = Sink;
  Call.Argc = Argc;
  // The full vector with the verb still at index 0, so a routine that reads its own command line
  // starts at index 1.
  Call.Argv = Argv;
  // Both write flags start at FALSE in each run, so an answer given for one command does not carry
  // over to the next.
  Call.WriteAsked = FALSE;
  Call.WriteAllowed = FALSE;
  // NULL and an empty string differ here. map has "" and is scanned with no letters of its own, so
  // stray arguments can still be rejected; exec and help have NULL and skip the scan.
  if (Entry->Options != NULL) {
    // MostValues caps the positional values: mux has 2, for ADDR and CHANNELS, so a third value
    // ends the run here. The scanner gets Sink for its message, and nothing more is printed on
    // failure.
    if (!ToolScanArguments(Argc, Argv, Entry->Options, Entry->MostValues, Entry->Synopsis, Sink, &Call.Arguments)) {
      return SmbusToolResult::UsageError;
    }
  } else {
    // Gives Arguments a defined content with the verb's name and synopsis, since the routine
    // receives the same structure whether or not a scan took place.
    ToolClearArguments(&Call.Arguments, Argv[0], Entry->Synopsis);
  }
  return Entry->Routine(&Call);
}

// Forwards to the watch code, which holds the registrations; the dispatcher keeps no state of its
// own between runs.
VOID SmbusToolForgetNotifyRegistrations(VOID) {
  ToolWatchForgetRegistrations();
}
