// Umbrella header of the firmware types.
#pragma once

#include "Pi/PiHob.h"
#include "Pi/PiSmbus.h"
#include "Protocol/SmbusHc.h"
#include "Uefi/UefiBaseType.h"
#include "Uefi/UefiSystemTable.h"
