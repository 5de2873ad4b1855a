// smbus-sim --state FILE: the board's EEPROM and SPD contents (an SPD hub's
// NVM among them) and what scripts set on SPD hubs' sensors and NVMe drives,
// kept across runs, in a JSON file written atomically (a temporary file
// renamed over it).
#pragma once

#include <string>

#include "Sim/Board.h"

namespace smbustool {

// Puts the saved contents into the board's memories. A missing file is a
// first run (nothing to load); an entry whose device, kind or size the board
// no longer has is left out.
bool LoadBoardState(sim::Board &board, const std::string &path, std::string *error);

// Writes every memory's contents: to a temporary file beside `path`, then
// renamed over it, so an interrupted run leaves the old file or the new one.
// A symbolic link is followed (the link stays) and an existing file keeps its
// permissions.
bool SaveBoardState(sim::Board &board, const std::string &path, std::string *error);

}  // namespace smbustool
