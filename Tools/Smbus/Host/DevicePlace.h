// How smbus-sim's board commands name a device: by its address, or by the
// muxes in front of it and its address ("0x70:1:0x6a": behind channel 1 of
// the mux at 0x70). A bare address names the first device of the kind the
// command acts on at that address: on the main segment, or else behind the
// muxes in the board file's order (PlacedDevices' order). docs/boards.md
// describes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Sim/Board.h"

namespace smbustool {

struct DevicePlace {
  std::vector<sim::MuxHop> route;  // the muxes named, outermost first
  bool qualified = false;          // the route was given (it may name no mux: never)
  uint8_t address = 0;
};

// "ADDR" or "MUX:CH:...:ADDR": hexadecimal 7-bit addresses (0x00..0x7f) and
// channels 0..7. False when the text is neither.
bool ParseDevicePlace(const std::string &text, DevicePlace *place);

// "0x70:1", the route's hops as a qualifier writes them; empty for none.
std::string RouteText(const std::vector<sim::MuxHop> &route);

// The device of model T at `place`: the first of PlacedDevices at that
// address (and on that route, when it was given); null when there is none.
template <typename T>
T *FindPlacedDevice(const sim::Board &board, const DevicePlace &place) {
  for (const sim::PlacedDevice &placed : board.PlacedDevices()) {
    auto *candidate = dynamic_cast<T *>(placed.device);
    if (candidate != nullptr && candidate->Address() == place.address &&
        (!place.qualified || placed.route == place.route)) {
      return candidate;
    }
  }
  return nullptr;
}

}  // namespace smbustool
