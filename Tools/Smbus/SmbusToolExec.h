// The smbus tool's raw verb: exec runs one SMBus operation through Execute
// exactly as given. Its parser is public: tests use it directly.
#pragma once

#include "Tools/Smbus/SmbusToolVerbs.h"

// exec's usage line, for its errors and the usage table.
constexpr CONST CHAR8 *kSmbusToolExecSynopsis = "exec ADDR CMD OP [LEN] [BYTE...] [-l LEN] [-p] [-a] [-y] [--json]";

// One exec command, parsed.
struct SmbusToolExecRequest {
  UINT8 Address;  // 7-bit
  UINT8 Command;
  EFI_SMBUS_OPERATION Operation;
  BOOLEAN PecCheck;
  BOOLEAN Json;
  BOOLEAN Yes;      // -y: write without asking
  UINTN Length;     // passed in
  UINTN ByteCount;  // BYTEs given, placed from Buffer[0]
  UINT8 Buffer[SMBUS_TOOL_BUFFER_SIZE];
};

// Parses the arguments of exec (Argv[0] is "exec"). On a usage error it
// writes the one-line message to the sink's error side and returns FALSE.
BOOLEAN SmbusToolParseExec(IN UINTN Argc, IN CONST CHAR8 *CONST *Argv, OUT SmbusToolExecRequest *Request,
                           IN CONST SmbusToolSink *Sink);

// exec reads its command line itself (-l takes a value).
SMBUS_TOOL_VERB(SmbusToolExecVerb);
