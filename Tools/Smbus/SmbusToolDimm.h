// The smbus tool's memory-module verbs: spd (a DDR4 SPD read through its
// page select and decoded, or dumped whole) and temp (a JC-42.4 DIMM
// thermal sensor).
#pragma once

#include "Tools/Smbus/SmbusToolVerbs.h"

SMBUS_TOOL_VERB(SmbusToolSpdVerb);
SMBUS_TOOL_VERB(SmbusToolTempVerb);
