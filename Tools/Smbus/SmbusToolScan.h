// The smbus tool's scans: detect (which addresses answer) and dump (every
// command code of one device), in the layouts of the usual I2C tools.
#pragma once

#include "Tools/Smbus/SmbusToolVerbs.h"

SMBUS_TOOL_VERB(SmbusToolDetectVerb);
SMBUS_TOOL_VERB(SmbusToolDumpVerb);
