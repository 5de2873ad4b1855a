// The build settings as the image uses them. The host build keeps them
// writable so that a test can choose a board's values before it loads the
// image; the UEFI image carries them as constants.
#include "Platform/PlatformSettings.h"

#if defined(PCH_SMBUS_HOST_BUILD)
PLATFORM_SETTINGS gPlatformSettings = kAsBuiltPlatformSettings;
#else
const PLATFORM_SETTINGS gPlatformSettings = kAsBuiltPlatformSettings;
#endif
