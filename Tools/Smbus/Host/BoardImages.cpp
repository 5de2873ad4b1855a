/*
 * Pairs an entry point and its name with an optional settings hook; the q35 policy image passes a
 * null hook, as nothing is copied for it here.
 */
#include "Tools/Smbus/Host/BoardImages.h"

#include "Board/Q35/Q35PolicyDxe.h"
#include "Platform/PlatformSettings.h"
#include "Smbus/Dxe/PchSmbusEntry.h"

namespace smbustool {

sim::BootImage DriverImage() {
  return {"PchSmbusDxe", PchSmbusDxeEntryPoint, [](sim::Board &board) {
            const sim::BoardDescription &description = board.Description();
            // The target is a single global, so the hook that ran last decides the values.
            gPlatformSettings.PciExpressBase = description.pcieBase;
            gPlatformSettings.DebugPrintLevel = description.printLevel;
            gPlatformSettings.DebugPropertyMask = description.propertyMask;
          }};
}

sim::BootImage Q35PolicyImage() {
  return {"Q35PolicyDxe", Q35PolicyDxeEntryPoint, nullptr};
}

}  // namespace smbustool
