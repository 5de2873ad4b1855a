// The board's memories to and from a state file.
#include "Tools/Smbus/Host/BoardState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "Sim/Smbus/Eeprom.h"
#include "Sim/Smbus/Eeprom16.h"
#include "Sim/Smbus/NvmeMiBasic.h"
#include "Sim/Smbus/Spd5Hub.h"
#include "Sim/Smbus/SpdEe1004.h"
#include "Tools/Smbus/Host/DevicePlace.h"
#include "Tools/Smbus/Host/InputFiles.h"

namespace smbustool {
namespace {

using nlohmann::json;

// A memory behind a mux is told from one at the same address elsewhere by
// its route ("behind": "0x70:1"); one on the main segment has none.
struct Memory {
  const char *kind;
  uint8_t address;
  std::string behind;
  // Points into the device's own storage, not at a copy, so assigning through it rewrites the
  // simulated memory. It must not outlive the board or its device.
  std::vector<uint8_t> *contents;
};

// Tries the memory models in turn on each placed device; the first cast that fits gives the kind
// text, and a device of no listed model is skipped. Loading and saving both go through this list,
// so a new memory model needs its branch here alone. Changing a kind text leaves the entries of
// older state files without a match.
std::vector<Memory> Memories(sim::Board &board) {
  std::vector<Memory> memories;
  for (const sim::PlacedDevice &placed : board.PlacedDevices()) {
    const std::string behind = RouteText(placed.route);
    if (auto *eeprom = dynamic_cast<sim::Eeprom *>(placed.device)) {
      memories.push_back({"eeprom", eeprom->Address(), behind, &eeprom->Contents()});
    } else if (auto *wide = dynamic_cast<sim::Eeprom16 *>(placed.device)) {
      memories.push_back({"eeprom16", wide->Address(), behind, &wide->Contents()});
    } else if (auto *spd = dynamic_cast<sim::SpdEe1004 *>(placed.device)) {
      memories.push_back({"spd-ee1004", spd->Address(), behind, &spd->Contents()});
    } else if (auto *hub = dynamic_cast<sim::Spd5Hub *>(placed.device)) {
      // A hub is saved in two places: its NVM here and its temperature through SensorStates, under
      // the same kind text.
      memories.push_back({"spd5-hub", hub->Address(), behind, &hub->Nvm()});
    }
  }
  return memories;
}

// What a script set on the sensors and drives (temp-set, nvme-set), one
// object per device: kind, address, where it sits behind muxes (as for a
// memory) and its state.
json SensorStates(sim::Board &board) {
  // An explicit array, because a default json is null: a board without sensors must save [] or
  // LoadSensorStates would refuse the file.
  json states = json::array();
  for (const sim::PlacedDevice &placed : board.PlacedDevices()) {
    json state;
    if (auto *hub = dynamic_cast<sim::Spd5Hub *>(placed.device)) {
      state = {{"kind", "spd5-hub"}, {"address", hub->Address()}, {"sixteenths", hub->MeasuredSixteenths()}};
    } else if (auto *drive = dynamic_cast<sim::NvmeMiBasic *>(placed.device)) {
      state = {{"kind", "nvme-mi-basic"},
               {"address", drive->Address()},
               {"temperature_code", drive->TemperatureCode()},
               {"warnings", drive->Warnings()},
               {"not_ready", drive->DriveNotReady()},
               {"functional", drive->DriveFunctional()},
               {"percentage_used", drive->PercentageUsed()}};
    } else {
      // Without this a null state would be pushed for each device that has nothing to save here.
      continue;
    }
    // The key is left out on the main segment; BehindOf reads a missing key back as the empty
    // route.
    if (!placed.route.empty()) {
      state["behind"] = RouteText(placed.route);
    }
    states.push_back(state);
  }
  return states;
}

// The "behind" of a saved entry: empty for the main segment. False when it
// is there but no text.
bool BehindOf(const json &entry, std::string *behind, const std::string &path, std::string *error) {
  // The contains test has to come first: operator[] on a const json must not be given a missing
  // key. The same order is kept in the checks below.
  if (entry.contains("behind") && !entry["behind"].is_string()) {
    *error = path + ": \"behind\": expected the muxes in front of the device as text (\"0x70:1\")";
    return false;
  }
  *behind = entry.contains("behind") ? entry["behind"].get<std::string>() : "";
  return true;
}

// The device of model T at `address` and `behind`, or null.
template <typename T>
T *PlacedAt(sim::Board &board, uint64_t address, const std::string &behind) {
  // Routes are compared as text, so a saved route has to be spelled as RouteText spells it:
  // "0x70:1" matches, "70:1" does not. The first device that fits is returned.
  for (const sim::PlacedDevice &placed : board.PlacedDevices()) {
    auto *device = dynamic_cast<T *>(placed.device);
    if (device != nullptr && device->Address() == address && RouteText(placed.route) == behind) {
      return device;
    }
  }
  return nullptr;
}

bool Unsigned(const json &entry, const char *key, uint64_t maximum) {
  return entry.contains(key) && entry[key].is_number_unsigned() && entry[key].get<uint64_t>() <= maximum;
}
bool Flag(const json &entry, const char *key) {
  return entry.contains(key) && entry[key].is_boolean();
}

// Puts each saved state into the device of its kind at its address; an
// entry the board has no device for is left out.
bool LoadSensorStates(sim::Board &board, const json &states, const std::string &path, std::string *error) {
  if (!states.is_array()) {
    *error = path + ": \"devices\": expected an array";
    return false;
  }
  // States are applied entry by entry, so when a later entry is malformed and this returns false,
  // the earlier ones are already in their devices.
  for (const json &entry : states) {
    if (!entry.is_object() || !entry.contains("kind") || !entry["kind"].is_string() ||
        !Unsigned(entry, "address", 0x7F)) {
      *error = path + ": a device state needs \"kind\" and \"address\"";
      return false;
    }
    const uint64_t address = entry["address"].get<uint64_t>();
    std::string behind;
    if (!BehindOf(entry, &behind, path, error)) {
      return false;
    }
    // The fields are checked before the device is looked up, so a malformed entry fails the load
    // even if the board has no such device. A kind that is neither of the two is passed over
    // without an error.
    if (entry["kind"] == "spd5-hub") {
      // The value may be negative, so Unsigned does not serve here. In sixteenths the range runs
      // from -256 to 255.9375.
      if (!entry.contains("sixteenths") || !entry["sixteenths"].is_number_integer() ||
          entry["sixteenths"].get<int64_t>() < -4096 || entry["sixteenths"].get<int64_t>() > 4095) {
        *error = path + ": an spd5-hub state needs \"sixteenths\" (-4096..4095)";
        return false;
      }
      if (auto *hub = PlacedAt<sim::Spd5Hub>(board, address, behind)) {
        hub->SetTemperatureSixteenths(static_cast<int32_t>(entry["sixteenths"].get<int64_t>()));
      }
    } else if (entry["kind"] == "nvme-mi-basic") {
      // These checks are what make the reads below legal: each key is present with the right type,
      // and the temperature code fits the uint8_t it is read into.
      if (!Unsigned(entry, "temperature_code", 0xFF) || !Unsigned(entry, "warnings", sim::NvmeMiBasic::Warning::All) ||
          !Flag(entry, "not_ready") || !Flag(entry, "functional") || !Unsigned(entry, "percentage_used", 255)) {
        *error = path +
                 ": an nvme-mi-basic state needs \"temperature_code\", \"warnings\", \"not_ready\", "
                 "\"functional\" and \"percentage_used\"";
        return false;
      }
      if (auto *drive = PlacedAt<sim::NvmeMiBasic>(board, address, behind)) {
        drive->SetTemperatureCode(entry["temperature_code"].get<uint8_t>());
        drive->SetWarnings(entry["warnings"].get<uint8_t>());
        drive->SetDriveNotReady(entry["not_ready"].get<bool>());
        drive->SetDriveFunctional(entry["functional"].get<bool>());
        drive->SetPercentageUsed(entry["percentage_used"].get<unsigned>());
      }
    }
  }
  return true;
}

// Writes the high half of the byte first, so 0x3c becomes "3c"; ParseHexBytes relies on that
// order.
std::string HexBytes(const std::vector<uint8_t> &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

// Reverses HexBytes and takes capital digits too: "3C" gives 3 << 4 | 12, which is 60. Empty text
// is valid and gives no bytes. After a bad digit, `bytes` holds the pairs before it, so use it
// only on true.
bool ParseHexBytes(const std::string &text, std::vector<uint8_t> *bytes) {
  // An even length guarantees that text[i + 1] exists for each i in the loop.
  if (text.size() % 2 != 0) {
    return false;
  }
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    // The cast is needed because isxdigit is undefined for a negative char, and the test itself
    // keeps stoi from throwing on a character that is no digit.
    int high = std::isxdigit(static_cast<unsigned char>(text[i])) ? std::stoi(text.substr(i, 1), nullptr, 16) : -1;
    int low =
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) ? std::stoi(text.substr(i + 1, 1), nullptr, 16) : -1;
    if (high < 0 || low < 0) {
      return false;
    }
    bytes->push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

}  // namespace

bool LoadBoardState(sim::Board &board, const std::string &path, std::string *error) {
  // Only ENOENT counts as a first run. Another failure, such as a folder that may not be searched,
  // goes on to ReadInputFile, which reports it.
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    return true;
  }
  std::string text;
  if (!ReadInputFile(path, "the state file", &text, error)) {
    return false;
  }
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next test
  // turns into an error message.
  json state = json::parse(text, nullptr, false);
  if (state.is_discarded() || !state.is_object() || !state.contains("memories") || !state["memories"].is_array()) {
    *error = path + ": not a state file (expected {\"memories\": [...]})";
    return false;
  }
  // Collected once for the whole file; the pointers in the list reach into the devices, so the
  // assignment in the loop below changes the board directly.
  std::vector<Memory> memories = Memories(board);
  for (const json &entry : state["memories"]) {
    if (!entry.is_object() || !entry.contains("kind") || !entry["kind"].is_string() || !entry.contains("address") ||
        !entry["address"].is_number_unsigned() || !entry.contains("contents") || !entry["contents"].is_string()) {
      *error = path + ": a memory needs \"kind\", \"address\" and \"contents\"";
      return false;
    }
    std::string behind;
    if (!BehindOf(entry, &behind, path, error)) {
      return false;
    }
    std::vector<uint8_t> bytes;
    if (!ParseHexBytes(entry["contents"].get<std::string>(), &bytes)) {
      *error = path + ": \"contents\": expected hex digits, two a byte";
      return false;
    }
    // An entry that matches no memory in kind, address, route and size changes nothing: 256 saved
    // bytes are not put into a 512-byte memory. If two entries name the same memory, the later one
    // wins.
    for (Memory &memory : memories) {
      if (entry["kind"] == memory.kind && entry["address"] == memory.address && behind == memory.behind &&
          bytes.size() == memory.contents->size()) {
        *memory.contents = bytes;
      }
    }
  }
  // "devices" is optional, so a file with memories alone still loads. The memories have been
  // written by now and stay so if a device state is refused.
  return !state.contains("devices") || LoadSensorStates(board, state["devices"], path, error);
}

bool SaveBoardState(sim::Board &board, const std::string &path, std::string *error) {
  json memories = json::array();
  for (const Memory &memory : Memories(board)) {
    json entry = {{"kind", memory.kind}, {"address", memory.address}};
    if (!memory.behind.empty()) {
      entry["behind"] = memory.behind;
    }
    entry["contents"] = HexBytes(*memory.contents);
    memories.push_back(entry);
  }
  // The whole text is built before the file system is touched; dump(1) indents by one space a
  // level.
  std::string text = json{{"memories", memories}, {"devices", SensorStates(board)}}.dump(1) + "\n";
  // A link is followed, also one to a file not written yet, so that the file
  // it names gets the new contents and the link stays; as many links as the
  // system follows in a path.
  std::filesystem::path target = path;
  std::error_code code;
  // With an error code, is_symlink gives false for a name that does not exist, which ends the walk
  // at a file still to be created. The count ends a cycle of links.
  for (int links = 0; links < 40 && std::filesystem::is_symlink(target, code); links++) {
    std::filesystem::path next = std::filesystem::read_symlink(target, code);
    if (code) {
      break;
    }
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  struct stat existing;
  const bool exists = stat(target.c_str(), &existing) == 0;
  // Placed beside the target because rename cannot cross file systems; the process id keeps runs
  // going at the same time from sharing a name.
  std::string temporary = target.string() + ".tmp." + std::to_string(getpid());
  // O_EXCL makes the open fail if the name is already there, even as a link. Mode 0600 keeps the
  // contents to the owner until the old permissions are copied; a file that is new keeps 0600.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = temporary + ": cannot create: " + std::strerror(errno);
    return false;
  }
  if (exists) {
    fchmod(fd, existing.st_mode & 07777);
  }
  bool written = true;
  // write may take fewer bytes than offered, so `at` advances by what was taken and the rest is
  // offered again. An interrupted call is retried from the same place; a count of zero ends the
  // loop as a failure.
  for (size_t at = 0; written && at < text.size();) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    written = n > 0;
    at += written ? static_cast<size_t>(n) : 0;
  }
  // The data is forced to disk before the rename, so the final name does not come to stand for
  // contents still unwritten. After a failed write fsync is skipped, which leaves that write's
  // errno in place.
  written = written && fsync(fd) == 0;
  // Kept now because close may change errno.
  int saved = errno;
  // close stands first in the expression so that the descriptor is released after a failed write
  // too.
  written = close(fd) == 0 && written;
  // The rename is tried only after a complete write. If `written` still holds inside this branch,
  // the rename is what failed and errno is its own.
  if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
    *error = path + ": cannot write the state: " + std::strerror(written ? errno : saved);
    // Done after the message is built, since unlink may change errno.
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace smbustool
