// The images the host front and the tests boot on a virtual board, each with
// the settings hook its build needs. The board itself knows none of them.
#pragma once

#include "Sim/Board.h"

namespace smbustool {

// The SMBus driver: its hook copies the board's settings (PCI Express base,
// debug print level and property mask) into the driver's platform settings.
sim::BootImage DriverImage();

}  // namespace smbustool
