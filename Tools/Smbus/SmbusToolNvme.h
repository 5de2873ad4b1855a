// The smbus tool's drive verb: nvme, an NVMe drive's basic management
// command (status, composite temperature, SMART warnings, wear, vendor and
// serial number).
#pragma once

#include "Tools/Smbus/SmbusToolVerbs.h"

SMBUS_TOOL_VERB(SmbusToolNvmeVerb);
