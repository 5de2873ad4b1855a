// What the smbus tool's commands are made of: the sink a front provides, the
// command outcome, number, operation and UDID parsing, output (text, the
// usual I2C layouts, JSON), argument scanning with uniform usage errors, and
// the one call into Execute. The lowest unit of the core: it stands on the
// protocol and the base only.
#pragma once

#include "Protocol/SmbusHc.h"

// Where the tool's text goes. Each message arrives in one call; a usage error
// is one line, so a front can prefix it with its name or a script position.
struct SmbusToolSink {
  VOID *Context;
  // Results. NULL: the front wants none (it only checks the command lines),
  // so no result is formatted at all.
  VOID (*WriteOutput)(VOID *Context, CONST CHAR8 *Text, UINTN Length);
  VOID (*WriteError)(VOID *Context, CONST CHAR8 *Text, UINTN Length);  // usage errors
  // Lets Microseconds of time pass with the firmware's timers firing (the
  // driver's host-notify poll among them), so output may arrive meanwhile.
  // The host front advances virtual time; the UEFI Shell front stalls at
  // TPL_APPLICATION, during which timer notifications run. NULL when the
  // front cannot wait: commands that need it then refuse to run.
  VOID (*Wait)(VOID *Context, UINT64 Microseconds);
  // The function watch registers through Notify to have Callback called.
  // The driver keeps a registered function for the rest of its life, so a
  // front whose code goes away before the driver (the UEFI Shell front)
  // returns one that stays valid and does nothing once the front is gone;
  // NULL when it cannot make one (watch then reports EFI_OUT_OF_RESOURCES).
  // NULL here registers Callback itself.
  EFI_SMBUS_NOTIFY_FUNCTION (*NotifyFunction)(VOID *Context, EFI_SMBUS_NOTIFY_FUNCTION Callback);
  // Asks whether a command may write, once, before its first write:
  // Question is one line without its newline, naming the address and what
  // would be written. TRUE only for a yes. A front with nobody to ask answers
  // for itself (smbus-sim, a virtual board: yes); one that reads no answer
  // (no key, a closed console) says no. NULL: no, so that only -y writes.
  BOOLEAN (*Confirm)(VOID *Context, CONST CHAR8 *Question);
  // The 7-bit addresses the platform reserves, when the front knows them
  // (the platform policy), for the question to name; NULL otherwise.
  CONST UINT8 *ReservedAddresses;
  UINTN ReservedCount;
  // Whether the person asked a long command (watch) to stop: ESC or Ctrl-C
  // in the shell, SIGINT for smbus-sim. NULL when nobody can.
  BOOLEAN (*StopRequested)(VOID *Context);
  // A progress line of a long command, shown in place of the one before;
  // NULL Line takes it away. NULL when the console is no terminal.
  VOID (*Progress)(VOID *Context, CONST CHAR8 *Line);
};

// The outcome of one command; fronts map them to exit codes 0, 1 and 2.
enum class SmbusToolResult : UINT8 {
  Success,        // every protocol call returned EFI_SUCCESS
  CommandFailed,  // a protocol call returned another status
  UsageError,     // the command line was wrong; nothing was sent
};

// A hexadecimal number with or without "0x", at most Maximum.
BOOLEAN SmbusToolParseHex(IN CONST CHAR8 *Text, IN UINT64 Maximum, OUT UINT64 *Value);

// A duration: a decimal count with its unit, "10s" or "500ms" (the one kind
// of number that is not hexadecimal: times are written in decimal). A bare
// count is in BareUnit microseconds (1000000 for seconds), so the scripts
// written before the units keep working. At most Maximum microseconds.
BOOLEAN SmbusToolParseDuration(IN CONST CHAR8 *Text, IN UINT64 BareUnit, IN UINT64 Maximum, OUT UINT64 *Microseconds);

// An operation by number (decimal 0-11, or hexadecimal with "0x") or by its
// name, case-insensitively and with or without the "EfiSmbus" prefix.
BOOLEAN SmbusToolParseOperation(IN CONST CHAR8 *Text, OUT EFI_SMBUS_OPERATION *Operation);

// "EfiSmbusReadByte" and so on; NULL for a number above 11.
CONST CHAR8 *SmbusToolOperationName(IN UINT32 Operation);

// The status as its EFI_ name ("EFI_SUCCESS"); NULL for a value without one.
CONST CHAR8 *SmbusToolStatusText(IN EFI_STATUS Status);

// The UDID as 16 bytes in wire order: DeviceCapabilities, VendorRevision,
// then VendorId, DeviceId, Interface, SubsystemVendorId, SubsystemDeviceId
// and VendorSpecificId, each most significant byte first.
VOID SmbusToolUdidToWire(IN CONST EFI_SMBUS_UDID *Udid, OUT UINT8 Wire[16]);
VOID SmbusToolUdidFromWire(IN CONST UINT8 Wire[16], OUT EFI_SMBUS_UDID *Udid);

// Room for the longest I2C-style read plus a block.
constexpr UINTN SMBUS_TOOL_BUFFER_SIZE = 256 + 32;

// Bytes in an SMBus block.
constexpr UINTN SMBUS_TOOL_BLOCK_MAX = 32;

// ---------------------------------------------------------------------------
// Output.

// Longest line any command formats in one piece.
constexpr UINTN SMBUS_TOOL_LINE_SIZE = 256;

VOID ToolWrite(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Text, IN UINTN Length);
VOID ToolWriteText(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Text);
// The platform's formatting (%a, %d, %lu, %r, ...); the line is cut at
// SMBUS_TOOL_LINE_SIZE.
VOID ToolWriteFormat(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Format, ...);
// A word of the user's as a message shows it: bytes outside printable ASCII
// as \xNN, so that the message stays one line, and a long word shortened in
// the middle ("abc...xyz"), so that what the message goes on to say still
// fits the line.
struct ToolShownWord {
  CHAR8 Text[64];
};
ToolShownWord ToolShown(IN CONST CHAR8 *Word);
// Formats into Buffer (always terminated), as ToolWriteFormat does.
VOID ToolFormat(OUT CHAR8 *Buffer, IN UINTN Size, IN CONST CHAR8 *Format, ...);
// A usage error: one line "<Format...>\n" in one call to the error side.
VOID ToolUsageError(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Format, ...);

// Lower-case hexadecimal, as the usual I2C tools print it (the platform's %x
// is upper-case). Writes two characters, no terminator.
VOID ToolHexByte(IN UINT8 Value, OUT CHAR8 *Out);
// "0x50"-style lower-case text of Value with at least Digits digits, in a
// small buffer the caller holds ("%a" with ToolHex(Value, 2).Text).
struct ToolHexText {
  CHAR8 Text[2 + 16 + 1];
};
ToolHexText ToolHex(IN UINT64 Value, IN UINTN Digits);

// Output put together piece by piece and handed to the sink in as few writes
// as its room allows (the bytes are those of the pieces written one by one):
// a command's result costs the front one write, not one per piece. What is
// held goes out with ToolTextFlush, or before a piece that does not fit.
struct ToolText {
  CONST SmbusToolSink *Sink;
  UINTN Length;
  CHAR8 Text[1024];
};
VOID ToolTextBegin(OUT ToolText *Text, IN CONST SmbusToolSink *Sink);
VOID ToolTextAppend(IN OUT ToolText *Text, IN CONST CHAR8 *Piece, IN UINTN Length);
VOID ToolTextAppendString(IN OUT ToolText *Text, IN CONST CHAR8 *Piece);
// Value in decimal, as %lu writes it.
VOID ToolTextAppendDecimal(IN OUT ToolText *Text, IN UINT64 Value);
VOID ToolTextFlush(IN OUT ToolText *Text);
// ToolWriteOutcome and ToolWriteByteDumpRange into a ToolText.
VOID ToolTextAppendOutcome(IN OUT ToolText *Text, IN CONST CHAR8 *Prefix, IN EFI_STATUS Status);
VOID ToolTextAppendByteDump(IN OUT ToolText *Text, IN CONST UINT8 *Data, IN CONST BOOLEAN *Failed, IN UINTN First,
                            IN UINTN Last);

// The status's EFI_ name, or its value when it has none.
VOID ToolWriteStatusName(IN CONST SmbusToolSink *Sink, IN EFI_STATUS Status);
// "<Prefix>: EFI_NAME (Text)\n", the line every command prints for a status.
VOID ToolWriteOutcome(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Prefix, IN EFI_STATUS Status);
// The same without the newline, for a line that goes on (", 3 devices").
VOID ToolWriteOutcomeHead(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Prefix, IN EFI_STATUS Status);
// Bytes as "0x01 0x02 ...", sixteen to a line.
VOID ToolWriteByteList(IN CONST SmbusToolSink *Sink, IN CONST UINT8 *Data, IN UINTN Count);

// The usual I2C dump layout, 16 bytes a row. Failed[i] (when Failed is not
// NULL) marks a byte whose read failed: "XX" in the cells and "X" in the
// character column. Characters: '.' for 0x00 and 0xFF, '?' for the other
// non-printables.
VOID ToolWriteByteDump(IN CONST SmbusToolSink *Sink, IN CONST UINT8 *Data, IN CONST BOOLEAN *Failed, IN UINTN Count);
// The same for Data[First..Last] only: the rows that hold them, the cells
// outside the range blank.
VOID ToolWriteByteDumpRange(IN CONST SmbusToolSink *Sink, IN CONST UINT8 *Data, IN CONST BOOLEAN *Failed,
                            IN UINTN First, IN UINTN Last);

// JSON: one object per command, keys in the order they are written.
//   ToolJsonBegin(Sink, "get");                      {"command":"get"
//   ToolJsonNumber(Sink, "address", 80);             ,"address":80
//   ToolJsonStatus(Sink, Status);                    ,"status":"EFI_SUCCESS"
//   ToolJsonEnd(Sink);                               }\n
VOID ToolJsonBegin(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Command);
VOID ToolJsonNumber(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Key, IN UINT64 Value);
VOID ToolJsonString(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Key, IN CONST CHAR8 *Value);
VOID ToolJsonBool(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Key, IN BOOLEAN Value);
VOID ToolJsonStatus(IN CONST SmbusToolSink *Sink, IN EFI_STATUS Status);
// ,"Key":"0a1b..." (buffer order, lower case). Failed bytes, when Failed is
// not NULL, are written "XX".
VOID ToolJsonHex(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Key, IN CONST UINT8 *Data, IN CONST BOOLEAN *Failed,
                 IN UINTN Count);
// Just the quoted hex string, for values inside arrays.
VOID ToolJsonHexValue(IN CONST SmbusToolSink *Sink, IN CONST UINT8 *Data, IN UINTN Count);
VOID ToolJsonEnd(IN CONST SmbusToolSink *Sink);

// ---------------------------------------------------------------------------
// Text and numbers.

// Verbs, options, mode letters and names are taken in any case, as the
// UEFI Shell takes its own commands.
BOOLEAN ToolSameText(IN CONST CHAR8 *Left, IN CONST CHAR8 *Right);
CHAR8 ToolLowerCase(IN CHAR8 Character);
// A decimal number, at most Maximum.
BOOLEAN ToolParseDecimal(IN CONST CHAR8 *Text, IN UINT64 Maximum, OUT UINT64 *Value);

// A MODE word of get, set and dump: one letter of Allowed, optionally
// followed by 'p' for PEC (which sets *Pec; a clear p leaves it as it was).
BOOLEAN ToolParseModeWord(IN CONST CHAR8 *Text, IN CONST CHAR8 *Allowed, OUT CHAR8 *Mode, IN OUT BOOLEAN *Pec);
// The mode's letter as text ("b"); "i" for the I2C-style read.
CONST CHAR8 *ToolModeName(IN CHAR8 Mode);

// The word in Buffer[0..1], low byte first, as SMBus sends it.
inline UINT16 ToolWordOf(IN CONST UINT8 *Buffer) {
  return (UINT16)(Buffer[0] | (Buffer[1] << 8));
}

// ---------------------------------------------------------------------------
// Arguments. Options stand anywhere after the verb; the rest are the
// positional values, in order.

constexpr UINTN SMBUS_TOOL_MAX_VALUES = 3 + 1 + SMBUS_TOOL_BUFFER_SIZE;

struct ToolArguments {
  CONST CHAR8 *Verb;
  CONST CHAR8 *Synopsis;
  BOOLEAN Json;      // --json
  BOOLEAN Pec;       // -p
  UINT32 Flags;      // one bit per letter of the verb's own flags ('a' is bit 0)
  UINTN ValueCount;  // positional values
  CONST CHAR8 *Values[SMBUS_TOOL_MAX_VALUES];
  // The value of each option that takes one (a letter followed by ':' in the
  // verb's flags, as "r:" for dump's -r FIRST-LAST), by letter; NULL when the
  // option was not given.
  CONST CHAR8 *OptionValues[26];
};

// Only lower-case letters have a bit; anything else would shift out of range.
constexpr UINT32 ToolFlag(CHAR8 Letter) {
  return (Letter >= 'a' && Letter <= 'z') ? 1u << (Letter - 'a') : 0;
}

inline BOOLEAN ToolHasFlag(IN CONST ToolArguments *Arguments, IN CHAR8 Letter) {
  return (Arguments->Flags & ToolFlag(Letter)) != 0;
}

// The value given with an option that takes one; NULL when it was not given.
inline CONST CHAR8 *ToolOptionValue(IN CONST ToolArguments *Arguments, IN CHAR8 Letter) {
  return (Letter >= 'a' && Letter <= 'z') ? Arguments->OptionValues[Letter - 'a'] : NULL;
}

// Empties Arguments for Verb: no option, no option value, no value. The
// values past ValueCount are never read, so they are left as they are
// (clearing that whole array cost more than a command's parsing).
VOID ToolClearArguments(OUT ToolArguments *Arguments, IN CONST CHAR8 *Verb, IN CONST CHAR8 *Synopsis);

// Scans Argv[1..]. Synopsis is the verb's usage line, for its errors. Flags lists the single-letter options the verb
// takes besides --json ("p" for PEC, "qra" for detect); a letter followed by ':' takes the next argument as its value
// ("r:"). A value beyond the first MostValues is the usage error "unexpected argument" where it stands, before
// anything after it is looked at (SMBUS_TOOL_MAX_VALUES: room for every value, the verb counts them itself). FALSE
// after a usage error.
BOOLEAN ToolScanArguments(IN UINTN Argc, IN CONST CHAR8 *CONST *Argv, IN CONST CHAR8 *Flags, IN UINTN MostValues,
                          IN CONST CHAR8 *Synopsis, IN CONST SmbusToolSink *Sink, OUT ToolArguments *Arguments);

// The positional value Index parsed as hexadecimal, at most Maximum; Name
// and What make the usage error ("get: CMD 'zz': expected a hex byte
// 0x00..0xff"). FALSE after a usage error.
BOOLEAN ToolParseValue(IN CONST SmbusToolSink *Sink, IN CONST ToolArguments *Arguments, IN UINTN Index,
                       IN CONST CHAR8 *Name, IN UINT64 Maximum, OUT UINT64 *Value);
// Addresses a verb takes without -a: 0x00-0x07 (general call, CBUS, other
// buses, high-speed masters) and 0x78-0x7F (10-bit addressing) are reserved by
// the bus standards, and a command sent there by a slip of the fingers (the
// bus number typed first, as "get 0 0x50") reaches every device or none.
constexpr UINT8 SMBUS_TOOL_ADDRESS_FIRST = 0x08;
constexpr UINT8 SMBUS_TOOL_ADDRESS_LAST = 0x77;

// The 7-bit address at Index: 0x08-0x77, or 0x00-0x7F when -a was given (the
// verb lists 'a' among its flags).
BOOLEAN ToolParseAddress(IN CONST SmbusToolSink *Sink, IN CONST ToolArguments *Arguments, IN UINTN Index,
                         OUT UINT8 *Address);
// The same check for an address a verb parsed itself (Name "ADDR", Text as
// given); FALSE after the usage error.
BOOLEAN ToolCheckAddressRange(IN CONST SmbusToolSink *Sink, IN CONST CHAR8 *Verb, IN CONST CHAR8 *Name,
                              IN CONST CHAR8 *Text, IN UINT8 Address, IN BOOLEAN All);
// A usage error about the count of positional values.
VOID ToolCountError(IN CONST SmbusToolSink *Sink, IN CONST ToolArguments *Arguments, IN CONST CHAR8 *Expected);
// A verb whose one value is ADDR: the count, then the address as
// ToolParseAddress checks it; FALSE after the usage error.
BOOLEAN ToolParseOnlyAddress(IN CONST SmbusToolSink *Sink, IN CONST ToolArguments *Arguments, OUT UINT8 *Address);

// ---------------------------------------------------------------------------
// Protocol.

// One Execute call with a 7-bit address.
EFI_STATUS ToolExecute(IN EFI_SMBUS_HC_PROTOCOL *Protocol, IN UINT8 Address, IN UINT8 Command,
                       IN EFI_SMBUS_OPERATION Operation, IN BOOLEAN Pec, IN OUT UINTN *Length, IN OUT UINT8 *Buffer);

// A failed read that is worth going on after (the device refused or its PEC
// was wrong), as opposed to one that says the controller or the request is
// at fault, after which a scan stops instead of taking a time-out per cell.
BOOLEAN ToolScanGoesOn(IN EFI_STATUS Status);

inline SmbusToolResult ToolResultOf(EFI_STATUS Status) {
  return Status == EFI_SUCCESS ? SmbusToolResult::Success : SmbusToolResult::CommandFailed;
}
