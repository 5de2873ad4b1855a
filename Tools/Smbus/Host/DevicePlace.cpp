// Device places of smbus-sim's board commands.
#include "Tools/Smbus/Host/DevicePlace.h"

#include <cstdio>

#include "Tools/Smbus/SmbusTool.h"

namespace smbustool {

// "0x70:1:0x6a" splits into three parts: one hop and the address. An even count means that a
// channel or the address is lacking. `place` is assigned only once the whole text has parsed, so a
// failure leaves it as it was.
bool ParseDevicePlace(const std::string &text, DevicePlace *place) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // A mux and its channel per hop, then the address.
  if (parts.size() % 2 == 0) return false;
  DevicePlace parsed;
  parsed.qualified = parts.size() > 1;
  // The bound stops short of the last part, which is the address.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    UINT64 mux = 0, channel = 0;
    if (!SmbusToolParseHex(parts[i].c_str(), 0x7F, &mux) || !SmbusToolParseHex(parts[i + 1].c_str(), 7, &channel)) {
      return false;
    }
    parsed.route.push_back({static_cast<uint8_t>(mux), static_cast<uint8_t>(channel)});
  }
  UINT64 address = 0;
  if (!SmbusToolParseHex(parts.back().c_str(), 0x7F, &address)) return false;
  parsed.address = static_cast<uint8_t>(address);
  *place = std::move(parsed);
  return true;
}

// Two hops give "0x70:1:0x71:3". The state file stores this text and compares it on loading, so a
// change of format would orphan its saved routes.
std::string RouteText(const std::vector<sim::MuxHop> &route) {
  std::string text;
  char hop[16];
  for (const sim::MuxHop &step : route) {
    std::snprintf(hop, sizeof hop, "%s0x%02x:%u", text.empty() ? "" : ":", step.mux, step.channel);
    text += hop;
  }
  return text;
}

}  // namespace smbustool
