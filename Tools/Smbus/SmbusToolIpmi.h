// The smbus tool's BMC verb: ipmi, one IPMI request over the SMBus system
// interface (SSIF) and its response, and Get Device ID decoded.
#pragma once

#include "Tools/Smbus/SmbusToolVerbs.h"

SMBUS_TOOL_VERB(SmbusToolIpmiVerb);
