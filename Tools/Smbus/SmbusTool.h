// The smbus tool's core: its commands over EFI_SMBUS_HC_PROTOCOL, shared by
// every front (the UEFI Shell application and the host program smbus-sim).
// Freestanding: it uses the protocol and the base's formatting only (no part
// of the driver), and writes through a sink that the front provides.
#pragma once

#include "Tools/Smbus/SmbusToolExec.h"  // exec's parser, which tests use directly
#include "Tools/Smbus/SmbusToolSupport.h"

// The tool's version; the package carries the same (cmake/Install.cmake
// reads it from here).
#define SMBUS_TOOL_VERSION "0.1.0"

// Runs one command. Argv[0] is the verb ("get", "map", "help"); Argc counts it.
// "-h" or "-?" as the verb shows the usage table, after it the verb's usage;
// "-v" or "--version" as the verb shows the version and whether Protocol is
// there.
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
