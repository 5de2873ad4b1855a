// The smbus tool's host-notify verb: watch registers through Notify and shows
// the messages that arrive while time passes.
#pragma once

#include "Tools/Smbus/SmbusToolVerbs.h"

SMBUS_TOOL_VERB(SmbusToolWatchVerb);

// Forgets which address and word pairs watch has registered (the driver
// instance they were made with has gone).
VOID ToolWatchForgetRegistrations(VOID);
