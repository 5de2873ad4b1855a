// The smbus tool's core: its commands over EFI_SMBUS_HC_PROTOCOL, shared by
// every front (the UEFI Shell application and the host program smbus-sim).
// Freestanding: it uses the protocol and the base's formatting only (no part
// of the driver), and writes through a sink that the front provides.
#pragma once

#include "Tools/Smbus/SmbusToolSupport.h"

// Runs one command. Argv[0] is the verb ("get", "map", "help"); Argc counts it.
// "-h" as the verb shows the usage table, "-h" after it the verb's usage.
// A NULL Protocol (none installed) makes every protocol call of the command
// report EFI_NOT_FOUND; usage errors are still found first.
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
// exec's parser, which tests use directly (the other pieces the commands are
// made of are in SmbusToolSupport.h).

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
