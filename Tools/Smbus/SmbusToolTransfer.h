// The smbus tool's reads and writes of one device: get, set, quick, call and
// bcall, in the layouts of the usual I2C tools.
#pragma once

#include "Tools/Smbus/SmbusToolVerbs.h"

SMBUS_TOOL_VERB(SmbusToolGetVerb);
SMBUS_TOOL_VERB(SmbusToolSetVerb);
SMBUS_TOOL_VERB(SmbusToolQuickVerb);
SMBUS_TOOL_VERB(SmbusToolCallVerb);
SMBUS_TOOL_VERB(SmbusToolBlockCallVerb);
