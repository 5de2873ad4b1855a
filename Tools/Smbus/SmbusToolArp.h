// The smbus tool's address resolution: map (the device map the driver keeps)
// and arp (a full or a directed ARP run).
#pragma once

#include "Tools/Smbus/SmbusToolVerbs.h"

SMBUS_TOOL_VERB(SmbusToolMapVerb);
SMBUS_TOOL_VERB(SmbusToolArpVerb);
