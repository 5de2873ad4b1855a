// Board files of smbus-sim: a JSON description of a virtual board (settings,
// controller, platform policy, hand-off block, devices) read into a
// sim::BoardDescription. docs/boards.md describes the format.
#pragma once

#include <string>

#include "Sim/Board.h"

namespace smbustool {

// Reads board text. `name` is what error messages call the file. On error
// returns false and sets `error` to one line "NAME:LINE: PATH: MESSAGE"
// (PATH such as devices[0].address; absent for syntax errors).
bool ParseBoardText(const std::string &text, const std::string &name, sim::BoardDescription *board, std::string *error);

// Reads the file at `path` (errors name the path as given).
bool LoadBoardFile(const std::string &path, sim::BoardDescription *board, std::string *error);

// The built-in board (docs/boards.md shows it): four DDR4 DIMMs (SPD with
// page select at 0x50-0x53, thermal sensors at 0x18-0x1B), a PMBus
// regulator at 0x40, a BMC on SSIF at 0x10, three ARP devices, a host-notify
// source at 0x2C and a policy that keeps the fixed addresses out of ARP.
const std::string &DefaultBoardText();

// The 1-based line of byte `offset` in `text`.
size_t LineOfOffset(const std::string &text, size_t offset);

}  // namespace smbustool
