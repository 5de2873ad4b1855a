// The board's memories to and from a state file.
#include "Tools/Smbus/Host/BoardState.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "Sim/Smbus/Eeprom.h"
#include "Sim/Smbus/Eeprom16.h"
#include "Sim/Smbus/NvmeMiBasic.h"
#include "Sim/Smbus/Spd5Hub.h"
#include "Sim/Smbus/SpdEe1004.h"
#include "Tools/Smbus/Host/InputFiles.h"

namespace smbustool {
namespace {

using nlohmann::json;

struct Memory {
  const char *kind;
  uint8_t address;
  std::vector<uint8_t> *contents;
};

std::vector<Memory> Memories(sim::Board &board) {
  std::vector<Memory> memories;
  for (const auto &device : board.Devices()) {
    if (auto *eeprom = dynamic_cast<sim::Eeprom *>(device.get())) {
      memories.push_back({"eeprom", eeprom->Address(), &eeprom->Contents()});
    } else if (auto *wide = dynamic_cast<sim::Eeprom16 *>(device.get())) {
      memories.push_back({"eeprom16", wide->Address(), &wide->Contents()});
    } else if (auto *spd = dynamic_cast<sim::SpdEe1004 *>(device.get())) {
      memories.push_back({"spd-ee1004", spd->Address(), &spd->Contents()});
    } else if (auto *hub = dynamic_cast<sim::Spd5Hub *>(device.get())) {
      memories.push_back({"spd5-hub", hub->Address(), &hub->Nvm()});
    }
  }
  return memories;
}

// What a script set on the sensors and drives (temp-set, nvme-set), one
// object per device: kind, address and its state.
json SensorStates(sim::Board &board) {
  json states = json::array();
  for (const auto &device : board.Devices()) {
    if (auto *hub = dynamic_cast<sim::Spd5Hub *>(device.get())) {
      states.push_back({{"kind", "spd5-hub"}, {"address", hub->Address()}, {"sixteenths", hub->MeasuredSixteenths()}});
    } else if (auto *drive = dynamic_cast<sim::NvmeMiBasic *>(device.get())) {
      states.push_back({{"kind", "nvme-mi-basic"},
                        {"address", drive->Address()},
                        {"temperature_code", drive->TemperatureCode()},
                        {"warnings", drive->Warnings()},
                        {"not_ready", drive->DriveNotReady()},
                        {"functional", drive->DriveFunctional()},
                        {"percentage_used", drive->PercentageUsed()}});
    }
  }
  return states;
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
  for (const json &entry : states) {
    if (!entry.is_object() || !entry.contains("kind") || !entry["kind"].is_string() ||
        !Unsigned(entry, "address", 0x7F)) {
      *error = path + ": a device state needs \"kind\" and \"address\"";
      return false;
    }
    const uint64_t address = entry["address"].get<uint64_t>();
    if (entry["kind"] == "spd5-hub") {
      if (!entry.contains("sixteenths") || !entry["sixteenths"].is_number_integer() ||
          entry["sixteenths"].get<int64_t>() < -4096 || entry["sixteenths"].get<int64_t>() > 4095) {
        *error = path + ": an spd5-hub state needs \"sixteenths\" (-4096..4095)";
        return false;
      }
      for (const auto &device : board.Devices()) {
        auto *hub = dynamic_cast<sim::Spd5Hub *>(device.get());
        if (hub != nullptr && hub->Address() == address) {
          hub->SetTemperatureSixteenths(static_cast<int32_t>(entry["sixteenths"].get<int64_t>()));
        }
      }
    } else if (entry["kind"] == "nvme-mi-basic") {
      if (!Unsigned(entry, "temperature_code", 0xFF) || !Unsigned(entry, "warnings", sim::NvmeMiBasic::Warning::All) ||
          !Flag(entry, "not_ready") || !Flag(entry, "functional") || !Unsigned(entry, "percentage_used", 255)) {
        *error = path +
                 ": an nvme-mi-basic state needs \"temperature_code\", \"warnings\", \"not_ready\", "
                 "\"functional\" and \"percentage_used\"";
        return false;
      }
      for (const auto &device : board.Devices()) {
        auto *drive = dynamic_cast<sim::NvmeMiBasic *>(device.get());
        if (drive != nullptr && drive->Address() == address) {
          drive->SetTemperatureCode(entry["temperature_code"].get<uint8_t>());
          drive->SetWarnings(entry["warnings"].get<uint8_t>());
          drive->SetDriveNotReady(entry["not_ready"].get<bool>());
          drive->SetDriveFunctional(entry["functional"].get<bool>());
          drive->SetPercentageUsed(entry["percentage_used"].get<unsigned>());
        }
      }
    }
  }
  return true;
}

std::string HexBytes(const std::vector<uint8_t> &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

bool ParseHexBytes(const std::string &text, std::vector<uint8_t> *bytes) {
  if (text.size() % 2 != 0) {
    return false;
  }
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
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
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    return true;
  }
  std::string text;
  if (!ReadInputFile(path, "the state file", &text, error)) {
    return false;
  }
  json state = json::parse(text, nullptr, false);
  if (state.is_discarded() || !state.is_object() || !state.contains("memories") || !state["memories"].is_array()) {
    *error = path + ": not a state file (expected {\"memories\": [...]})";
    return false;
  }
  std::vector<Memory> memories = Memories(board);
  for (const json &entry : state["memories"]) {
    if (!entry.is_object() || !entry.contains("kind") || !entry["kind"].is_string() || !entry.contains("address") ||
        !entry["address"].is_number_unsigned() || !entry.contains("contents") || !entry["contents"].is_string()) {
      *error = path + ": a memory needs \"kind\", \"address\" and \"contents\"";
      return false;
    }
    std::vector<uint8_t> bytes;
    if (!ParseHexBytes(entry["contents"].get<std::string>(), &bytes)) {
      *error = path + ": \"contents\": expected hex digits, two a byte";
      return false;
    }
    for (Memory &memory : memories) {
      if (entry["kind"] == memory.kind && entry["address"] == memory.address &&
          bytes.size() == memory.contents->size()) {
        *memory.contents = bytes;
      }
    }
  }
  return !state.contains("devices") || LoadSensorStates(board, state["devices"], path, error);
}

bool SaveBoardState(sim::Board &board, const std::string &path, std::string *error) {
  json memories = json::array();
  for (const Memory &memory : Memories(board)) {
    memories.push_back({{"kind", memory.kind}, {"address", memory.address}, {"contents", HexBytes(*memory.contents)}});
  }
  std::string text = json{{"memories", memories}, {"devices", SensorStates(board)}}.dump(1) + "\n";
  std::string temporary = path + ".tmp." + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = temporary + ": cannot create: " + std::strerror(errno);
    return false;
  }
  bool written = true;
  for (size_t at = 0; written && at < text.size();) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    written = n > 0;
    at += written ? static_cast<size_t>(n) : 0;
  }
  written = written && fsync(fd) == 0;
  int saved = errno;
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    *error = path + ": cannot write the state: " + std::strerror(written ? errno : saved);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace smbustool
