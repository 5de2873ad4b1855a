// The smbus tool's regulator verb: pmbus, the standard telemetry, status and
// identity of a PMBus device's page.
#pragma once

#include "Tools/Smbus/SmbusToolVerbs.h"

SMBUS_TOOL_VERB(SmbusToolPmbusVerb);
