// Keeps gPlatformSettings as it was before a test and puts it back after.
#pragma once

#include "Platform/PlatformSettings.h"

namespace test {

class PlatformSettingsGuard {
 public:
  PlatformSettingsGuard() : saved_(gPlatformSettings) {}
  ~PlatformSettingsGuard() { gPlatformSettings = saved_; }
  PlatformSettingsGuard(const PlatformSettingsGuard &) = delete;
  PlatformSettingsGuard &operator=(const PlatformSettingsGuard &) = delete;

 private:
  PLATFORM_SETTINGS saved_;
};

}  // namespace test
