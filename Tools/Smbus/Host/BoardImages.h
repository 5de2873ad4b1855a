// The images the host front and the tests boot on a virtual board, each with
// the settings hook its build needs. The board itself knows none of them.
#pragma once

#include "Sim/Board.h"

namespace smbustool {

// The SMBus driver: its hook copies the board's settings (PCI Express base,
// debug print level and property mask) into the driver's platform settings.
sim::BootImage DriverImage();

// The QEMU q35 board's policy image (Board/Q35): it installs the platform
// policy itself, so it goes on a board whose description has no `reserved`
// list, ahead of the driver.
sim::BootImage Q35PolicyImage();

}  // namespace smbustool
