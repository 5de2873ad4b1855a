// The smbus tool's core: its commands over EFI_SMBUS_HC_PROTOCOL, shared by
// every front (the UEFI Shell application and the host program smbus-sim).
// Freestanding: it uses the protocol and the base's formatting only (no part
// of the driver), and writes through a sink that the front provides.
#pragma once

#include "Protocol/SmbusHc.h"

// Where the tool's text goes. Each message arrives in one call; a usage error
// is one line, so a front can prefix it with its name or a script position.
struct SmbusToolSink {
  VOID *Context;
  VOID (*WriteOutput)(VOID *Context, CONST CHAR8 *Text, UINTN Length);  // results
  VOID (*WriteError)(VOID *Context, CONST CHAR8 *Text, UINTN Length);   // usage errors
  // Lets Microseconds of time pass with the firmware's timers firing (the
  // driver's host-notify poll among them), so output may arrive meanwhile.
  // The host front advances virtual time; the UEFI Shell front stalls at
  // TPL_APPLICATION, during which timer notifications run. NULL when the
  // front cannot wait: commands that need it then refuse to run.
  VOID (*Wait)(VOID *Context, UINT64 Microseconds);
};

// The outcome of one command; fronts map them to exit codes 0, 1 and 2.
enum class SmbusToolResult : UINT8 {
  Success,        // every protocol call returned EFI_SUCCESS
  CommandFailed,  // a protocol call returned another status
  UsageError,     // the command line was wrong; nothing was sent
};

// Runs one command. Argv[0] is the verb ("exec", "map", "help"); Argc counts it.
SmbusToolResult SmbusToolRun(IN EFI_SMBUS_HC_PROTOCOL *Protocol, IN UINTN Argc, IN CONST CHAR8 *CONST *Argv,
                             IN CONST SmbusToolSink *Sink);

// watch registers through Notify once per address and word, as registrations
// stay for the driver's life; the core remembers which it made. A front that
// starts over with a new driver instance (a test on a fresh board) makes it
// forget them.
VOID SmbusToolForgetNotifyRegistrations(VOID);

// The usage table, one line per verb.
VOID SmbusToolPrintUsage(IN CONST SmbusToolSink *Sink);

// ---------------------------------------------------------------------------
// The pieces below are what the commands are made of; fronts and tests use
// them directly.

// A hexadecimal number with or without "0x", at most Maximum.
BOOLEAN SmbusToolParseHex(IN CONST CHAR8 *Text, IN UINT64 Maximum, OUT UINT64 *Value);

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

// One exec command, parsed.
struct SmbusToolExecRequest {
  UINT8 Address;  // 7-bit
  UINT8 Command;
  EFI_SMBUS_OPERATION Operation;
  BOOLEAN PecCheck;
  BOOLEAN Json;
  UINTN Length;     // passed in
  UINTN ByteCount;  // BYTEs given, placed from Buffer[0]
  UINT8 Buffer[SMBUS_TOOL_BUFFER_SIZE];
};

// Parses the arguments of exec (Argv[0] is "exec"). On a usage error it
// writes the one-line message to the sink's error side and returns FALSE.
BOOLEAN SmbusToolParseExec(IN UINTN Argc, IN CONST CHAR8 *CONST *Argv, OUT SmbusToolExecRequest *Request,
                           IN CONST SmbusToolSink *Sink);
