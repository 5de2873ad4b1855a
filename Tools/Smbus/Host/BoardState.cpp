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
    }
  }
  return memories;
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
  return true;
}

bool SaveBoardState(sim::Board &board, const std::string &path, std::string *error) {
  json memories = json::array();
  for (const Memory &memory : Memories(board)) {
    memories.push_back({{"kind", memory.kind}, {"address", memory.address}, {"contents", HexBytes(*memory.contents)}});
  }
  std::string text = json{{"memories", memories}}.dump(1) + "\n";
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
