// The smbus tool's verbs: one routine each, found through the usage table
// (SmbusTool.cpp), which hands each its own usage line for its errors.
#pragma once

#include "Tools/Smbus/SmbusToolSupport.h"

typedef SmbusToolResult (*SmbusToolVerbRoutine)(IN EFI_SMBUS_HC_PROTOCOL *Protocol, IN UINTN Argc,
                                                IN CONST CHAR8 *CONST *Argv, IN CONST CHAR8 *Synopsis,
                                                IN CONST SmbusToolSink *Sink);

#define SMBUS_TOOL_VERB(Name)                                                                          \
  SmbusToolResult Name(IN EFI_SMBUS_HC_PROTOCOL *Protocol, IN UINTN Argc, IN CONST CHAR8 *CONST *Argv, \
                       IN CONST CHAR8 *Synopsis, IN CONST SmbusToolSink *Sink)

// The i2c-tools verbs (SmbusToolVerbs.cpp).
SMBUS_TOOL_VERB(SmbusToolDetectVerb);
SMBUS_TOOL_VERB(SmbusToolGetVerb);
SMBUS_TOOL_VERB(SmbusToolSetVerb);
SMBUS_TOOL_VERB(SmbusToolDumpVerb);
SMBUS_TOOL_VERB(SmbusToolQuickVerb);
SMBUS_TOOL_VERB(SmbusToolCallVerb);
SMBUS_TOOL_VERB(SmbusToolBlockCallVerb);
