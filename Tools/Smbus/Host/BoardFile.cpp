// Board files: nlohmann-json checks the syntax and gives the values; an index
// taken while the library reads the text gives the line of every key and
// value, so that a wrong value is reported where it stands in the file.
#include "Tools/Smbus/Host/BoardFile.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "Tools/Smbus/Host/SpdImage.h"
#include "Tools/Smbus/SmbusTool.h"

namespace smbustool {
namespace {

using nlohmann::json;

// Where a value sits in the document: a JSON pointer (for the index) and the
// form people read (devices[0].address).
struct Path {
  json::json_pointer pointer;
  std::string display;

  Path Key(const std::string &key) const {
    return {pointer / key, display.empty() ? Shown(key) : display + "." + Shown(key)};
  }

  // A key as an error message shows it: a control character (a JSON escape
  // such as \n in the key) as \xNN, so that the message stays on its line.
  static std::string Shown(const std::string &key) {
    std::string shown;
    for (unsigned char c : key) {
      if (c < 0x20 || c == 0x7F) {
        static constexpr char kDigits[] = "0123456789abcdef";
        shown += "\\x";
        shown += kDigits[c >> 4];
        shown += kDigits[c & 0xF];
      } else {
        shown += static_cast<char>(c);
      }
    }
    return shown;
  }
  Path Index(size_t index) const { return {pointer / index, display + "[" + std::to_string(index) + "]"}; }
};

// Byte offsets of every key and value of a document, by JSON pointer, taken
// while the library reads the text through its event interface. The library
// says what it read (keys already decoded, nesting, array order) but not where;
// the offsets come from counting the characters it has taken when each event
// arrives. Its scanner reads exactly the token before an event, except a
// number, after which it has taken one character more to see its end.
class PositionIndex {
 public:
  explicit PositionIndex(const std::string &text) : text_(text) {}

  // Reads the text; false on a syntax error or a number too large for a
  // double, with the library's message and the offset of the character where
  // reading stopped.
  bool Read(std::string *message, size_t *offset) {
    consumed_ = 0;
    if (json::sax_parse(CountingIterator{text_.data(), &consumed_},
                        CountingIterator{text_.data() + text_.size(), nullptr}, this)) {
      return true;
    }
    *message = errorMessage_;
    *offset = errorPosition_ > 0 ? errorPosition_ - 1 : 0;  // the position is 1-based
    return false;
  }

  size_t ValueOffset(const json::json_pointer &pointer) const { return Find(values_, pointer); }
  size_t KeyOffset(const json::json_pointer &pointer) const {
    auto found = keys_.find(pointer.to_string());
    return found != keys_.end() ? found->second : ValueOffset(pointer);
  }

  // The library's events.
  bool null() { return Scalar(); }
  bool boolean(bool) { return Scalar(); }
  bool number_integer(json::number_integer_t) { return Number(); }
  bool number_unsigned(json::number_unsigned_t) { return Number(); }
  bool number_float(json::number_float_t, const json::string_t &) { return Number(); }
  bool string(json::string_t &) { return Scalar(); }
  bool binary(json::binary_t &) { return Scalar(); }
  bool start_object(size_t) { return Open(false); }
  bool key(json::string_t &key) {
    open_.back().key = open_.back().pointer / key;
    keys_[open_.back().key.to_string()] = consumed_ - 1;  // the closing quote, on the key's line
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t) { return Open(true); }
  bool end_array() { return Close(); }
  bool parse_error(size_t position, const std::string &, const json::exception &error) {
    errorPosition_ = position;
    errorMessage_ = error.what();
    return false;
  }

 private:
  // Hands the library one character at a time and counts what it took.
  struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;

    const char *at;
    size_t *taken;
    reference operator*() const { return *at; }
    CountingIterator &operator++() {
      ++at;
      ++*taken;
      return *this;
    }
    bool operator==(const CountingIterator &other) const { return at == other.at; }
  };

  struct Container {
    json::json_pointer pointer;
    bool array;
    size_t next = 0;         // the next element's index (arrays)
    json::json_pointer key;  // the member being read (objects)
  };

  // The pointer of the value whose event just arrived.
  std::string Here() {
    if (open_.empty()) {
      return "";
    }
    Container &parent = open_.back();
    return (parent.array ? parent.pointer / parent.next++ : parent.key).to_string();
  }
  // A string, literal or bracket: its last character was the last one taken.
  bool Scalar() {
    values_[Here()] = consumed_ - 1;
    return true;
  }
  // A number: the last character taken ended it, unless the text ended there.
  bool Number() {
    size_t last = consumed_ - 1;
    if (last > 0 && std::string_view("0123456789+-.eE").find(text_[last]) == std::string_view::npos) {
      last--;
    }
    values_[Here()] = last;
    return true;
  }
  bool Open(bool array) {
    json::json_pointer pointer(Here());
    values_[pointer.to_string()] = consumed_ - 1;
    open_.push_back(Container{pointer, array, 0, json::json_pointer()});
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  // The offset of the pointer, or of its nearest ancestor that is known.
  size_t Find(const std::map<std::string, size_t> &offsets, json::json_pointer pointer) const {
    for (;;) {
      auto found = offsets.find(pointer.to_string());
      if (found != offsets.end()) {
        return found->second;
      }
      if (pointer.empty()) {
        return 0;
      }
      pointer = pointer.parent_pointer();
    }
  }

  const std::string &text_;
  size_t consumed_ = 0;
  std::vector<Container> open_;
  std::map<std::string, size_t> values_;
  std::map<std::string, size_t> keys_;
  size_t errorPosition_ = 0;
  std::string errorMessage_;
};

// A semantic error: where and what.
struct BoardError {
  Path path;
  std::string message;
  bool atKey = false;  // report the line of the key (unknown keys)
};

[[noreturn]] void Fail(const Path &path, const std::string &message) {
  throw BoardError{path, message};
}

std::string Hex(uint64_t value, int digits) {
  std::ostringstream out;
  out << "0x" << std::hex;
  out.width(digits);
  out.fill('0');
  out << value;
  return out.str();
}

// A number as a JSON number or a "0x.." string, within [minimum, maximum].
uint64_t Number(const json &value, const Path &path, uint64_t minimum, uint64_t maximum, int digits = 2) {
  std::string expected = "expected a number " + Hex(minimum, digits) + ".." + Hex(maximum, digits);
  uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<uint64_t>();
  } else if (value.is_string()) {
    const std::string &text = value.get_ref<const std::string &>();
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X') ||
        !SmbusToolParseHex(text.c_str(), UINT64_MAX, &number)) {
      Fail(path, expected + " (a string must be hexadecimal with 0x)");
    }
  } else {
    Fail(path, expected);
  }
  if (number < minimum || number > maximum) {
    Fail(path, expected);
  }
  return number;
}

const json &Array(const json &value, const Path &path, size_t maximum) {
  if (!value.is_array()) {
    Fail(path, "expected an array");
  }
  if (value.size() > maximum) {
    Fail(path, "at most " + std::to_string(maximum) + " entries");
  }
  return value;
}

// An object whose keys are all known (an unknown key is a typo).
const json &Object(const json &value, const Path &path, std::initializer_list<const char *> known) {
  if (!value.is_object()) {
    Fail(path, "expected an object");
  }
  for (const auto &item : value.items()) {
    bool isKnown = false;
    for (const char *name : known) {
      isKnown = isKnown || item.key() == name;
    }
    if (!isKnown) {
      std::string list;
      for (const char *name : known) {
        list += list.empty() ? name : std::string(", ") + name;
      }
      throw BoardError{path.Key(item.key()), "unknown key (known: " + list + ")", true};
    }
  }
  return value;
}

const json &Required(const json &object, const char *key, const Path &path) {
  if (!object.contains(key)) {
    Fail(path, std::string("missing key \"") + key + "\"");
  }
  return object.at(key);
}

std::vector<uint8_t> HexBytes(const json &value, const Path &path, size_t maximum) {
  if (!value.is_string()) {
    Fail(path, "expected a string of hex digits");
  }
  const std::string &text = value.get_ref<const std::string &>();
  std::string digits;
  for (char c : text) {
    if (c == ' ') {
      continue;  // spaces may group the bytes
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      Fail(path, "expected a string of hex digits");
    }
    digits += c;
  }
  if (digits.size() % 2 != 0) {
    Fail(path, "expected whole bytes (an even number of hex digits)");
  }
  if (digits.size() / 2 > maximum) {
    Fail(path, "longer than " + std::to_string(maximum) + " bytes");
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Most hand-off entries one HOB can carry: its 16-bit length covers the
// 24-byte header and 24 bytes per entry.
constexpr size_t kMaxHandoffEntries = (0xFFFF - 24) / 24;

void ReadSettings(const json &value, const Path &path, sim::BoardDescription *board) {
  Object(value, path, {"print_level", "property_mask", "pcie_base", "bus_khz", "cmos_6f"});
  if (value.contains("print_level")) {
    board->printLevel = static_cast<uint32_t>(Number(value["print_level"], path.Key("print_level"), 0, 0xFFFFFFFF, 8));
  }
  if (value.contains("property_mask")) {
    board->propertyMask = static_cast<uint8_t>(Number(value["property_mask"], path.Key("property_mask"), 0, 0xFF));
  }
  if (value.contains("pcie_base")) {
    board->pcieBase = Number(value["pcie_base"], path.Key("pcie_base"), 0, UINT64_MAX, 8);
  }
  if (value.contains("bus_khz")) {
    board->busKhz = static_cast<unsigned>(Number(value["bus_khz"], path.Key("bus_khz"), 1, 1000, 1));
  }
  if (value.contains("cmos_6f")) {
    board->cmos6f = static_cast<uint8_t>(Number(value["cmos_6f"], path.Key("cmos_6f"), 0, 0xFF));
  }
}

void ReadController(const json &value, const Path &path, sim::BoardDescription *board) {
  Object(value, path, {"io_base"});
  if (value.contains("io_base")) {
    uint64_t base = Number(value["io_base"], path.Key("io_base"), 0, 0xFFE0, 4);
    // The base register holds bits 15..5 only.
    if (base % 32 != 0) {
      Fail(path.Key("io_base"), "expected a multiple of 0x20 (the window is 32 bytes)");
    }
    board->ioBase = static_cast<uint16_t>(base);
  }
}

void ReadPolicy(const json &value, const Path &path, sim::BoardDescription *board) {
  Object(value, path, {"reserved"});
  std::vector<uint8_t> reserved;
  if (value.contains("reserved")) {
    // The policy carries its count in one byte.
    const json &list = Array(value["reserved"], path.Key("reserved"), 255);
    for (size_t i = 0; i < list.size(); i++) {
      reserved.push_back(static_cast<uint8_t>(Number(list[i], path.Key("reserved").Index(i), 0, 0xFF)));
    }
  }
  board->reserved = reserved;
}

void ReadHandoff(const json &value, const Path &path, sim::BoardDescription *board) {
  const json &list = Array(value, path, kMaxHandoffEntries);
  std::vector<sim::HandoffEntry> entries;
  for (size_t i = 0; i < list.size(); i++) {
    Path at = path.Index(i);
    const json &entry = Object(list[i], at, {"address", "udid"});
    sim::HandoffEntry handoff;
    handoff.address = Number(Required(entry, "address", at), at.Key("address"), 0, 0x7F);
    std::vector<uint8_t> wire = HexBytes(Required(entry, "udid", at), at.Key("udid"), 16);
    if (wire.size() != 16) {
      Fail(at.Key("udid"), "expected 32 hex digits (16 bytes, wire order)");
    }
    SmbusToolUdidFromWire(wire.data(), &handoff.udid);
    entries.push_back(handoff);
  }
  board->handoff = entries;
}

bool Boolean(const json &value, const Path &path) {
  if (!value.is_boolean()) {
    Fail(path, "expected true or false");
  }
  return value.get<bool>();
}

// The memory of an EEPROM, on its own or behind an ARP device.
void ReadEepromMemory(const json &device, const Path &at, sim::DeviceDescription *description) {
  if (device.contains("size")) {
    description->size = static_cast<size_t>(Number(device["size"], at.Key("size"), 1, 0x10000, 1));
  }
  if (device.contains("contents")) {
    const json &contents = device["contents"];
    if (contents == "spd-ddr4") {
      description->contents = SpdDdr4Image();
      if (description->contents.size() > description->size) {
        Fail(at.Key("contents"),
             "\"spd-ddr4\" needs a size of at least " + std::to_string(description->contents.size()));
      }
    } else {
      description->contents = HexBytes(contents, at.Key("contents"), description->size);
    }
  }
  if (device.contains("pec")) {
    description->pec = Boolean(device["pec"], at.Key("pec"));
  }
}

sim::DeviceDescription ReadEeprom(const json &value, const Path &at) {
  const json &device = Object(value, at, {"kind", "address", "size", "contents", "pec"});
  sim::DeviceDescription description;
  description.kind = "eeprom";
  description.address = static_cast<uint8_t>(Number(Required(device, "address", at), at.Key("address"), 0x03, 0x77));
  ReadEepromMemory(device, at, &description);
  return description;
}

void ReadArpFaults(const json &value, const Path &path, sim::DeviceDescription *description) {
  Object(value, path, {"fail_assign", "reply_length", "wrong_pec"});
  if (value.contains("fail_assign")) {
    // true: it never takes an address; a number: it refuses that many first.
    const json &fail = value["fail_assign"];
    description->assignFailures = fail.is_boolean()
                                      ? (fail.get<bool>() ? UINT32_MAX : 0)
                                      : static_cast<uint32_t>(Number(fail, path.Key("fail_assign"), 0, 0xFFFFFFFE, 1));
  }
  if (value.contains("reply_length")) {
    description->udidReplyLength =
        static_cast<uint8_t>(Number(value["reply_length"], path.Key("reply_length"), 1, 32, 1));
  }
  if (value.contains("wrong_pec")) {
    description->wrongPec = Boolean(value["wrong_pec"], path.Key("wrong_pec"));
  }
}

sim::DeviceDescription ReadArpDevice(const json &value, const Path &at) {
  const json &device =
      Object(value, at, {"kind", "udid", "reported_address", "function", "size", "contents", "pec", "faults"});
  sim::DeviceDescription description;
  description.kind = "arp";
  std::vector<uint8_t> wire = HexBytes(Required(device, "udid", at), at.Key("udid"), 16);
  if (wire.size() != 16) {
    Fail(at.Key("udid"), "expected 32 hex digits (16 bytes, wire order)");
  }
  std::copy(wire.begin(), wire.end(), description.udid.begin());
  if (device.contains("reported_address")) {
    description.reportedAddress =
        static_cast<uint8_t>(Number(device["reported_address"], at.Key("reported_address"), 0x00, 0x7F));
  }
  if (device.contains("function")) {
    const json &function = device["function"];
    if (!function.is_string() || (function != "eeprom" && function != "registers")) {
      Fail(at.Key("function"), "expected \"eeprom\" or \"registers\"");
    }
    description.function = function.get<std::string>();
  }
  // The register file has its fixed size and always speaks PEC.
  if (description.function == "registers") {
    for (const char *key : {"size", "pec"}) {
      if (device.contains(key)) {
        Fail(at.Key(key), "only for \"function\": \"eeprom\"");
      }
    }
  }
  ReadEepromMemory(device, at, &description);
  if (description.function == "registers" && description.contents.size() > 256) {
    Fail(at.Key("contents"), "longer than 256 bytes");
  }
  if (device.contains("faults")) {
    ReadArpFaults(device["faults"], at.Key("faults"), &description);
  }
  return description;
}

// A device that sends host-notify messages (smbus-sim's notify-send).
sim::DeviceDescription ReadNotifySource(const json &value, const Path &at) {
  const json &device = Object(value, at, {"kind", "address"});
  sim::DeviceDescription description;
  description.kind = "notify-source";
  description.address = static_cast<uint8_t>(Number(Required(device, "address", at), at.Key("address"), 0x03, 0x77));
  return description;
}

// A byte index of a scripted device's fault, as ScriptedDevice counts them.
size_t ByteIndex(const json &value, const Path &path) {
  return static_cast<size_t>(Number(value, path, 0, 0xFFFF, 1));
}

// A device with fixed replies and faults, for the odd cases real parts show.
sim::DeviceDescription ReadScripted(const json &value, const Path &at) {
  const json &device = Object(value, at, {"kind", "address", "replies", "receive", "pec", "faults"});
  sim::DeviceDescription description;
  description.kind = "scripted";
  description.address = static_cast<uint8_t>(Number(Required(device, "address", at), at.Key("address"), 0x03, 0x77));
  if (device.contains("replies")) {
    Path replies = at.Key("replies");
    if (!device["replies"].is_object()) {
      Fail(replies, "expected an object of command codes (\"0x10\") and replies (hex strings)");
    }
    for (const auto &item : device["replies"].items()) {
      uint64_t command = 0;
      const std::string &key = item.key();
      if (key.size() < 3 || key[0] != '0' || (key[1] != 'x' && key[1] != 'X') ||
          !SmbusToolParseHex(key.c_str(), 0xFF, &command)) {
        throw BoardError{replies.Key(key), "expected a command code 0x00..0xff as the key", true};
      }
      description.replies[static_cast<uint8_t>(command)] = HexBytes(item.value(), replies.Key(key), 256);
    }
  }
  if (device.contains("receive")) {
    description.receiveReply = HexBytes(device["receive"], at.Key("receive"), 256);
  }
  if (device.contains("pec")) {
    description.scriptPec = Boolean(device["pec"], at.Key("pec"));
  }
  if (device.contains("faults")) {
    Path faults = at.Key("faults");
    const json &list = Object(device["faults"], faults, {"nak_at_byte", "stall_at_byte", "wrong_pec"});
    if (list.contains("nak_at_byte")) {
      description.nakAtByte = ByteIndex(list["nak_at_byte"], faults.Key("nak_at_byte"));
    }
    if (list.contains("stall_at_byte")) {
      description.stallAtByte = ByteIndex(list["stall_at_byte"], faults.Key("stall_at_byte"));
    }
    if (list.contains("wrong_pec")) {
      description.wrongPec = Boolean(list["wrong_pec"], faults.Key("wrong_pec"));
    }
  }
  return description;
}

// What the controller shows from power-on.
void ReadControllerFaults(const json &value, const Path &path, sim::BoardDescription *board) {
  Object(value, path, {"collisions", "never_complete", "host_busy_stuck", "in_use_held"});
  sim::ControllerFaults &faults = board->controllerFaults;
  if (value.contains("collisions")) {
    const json &list = Array(value["collisions"], path.Key("collisions"), 1024);
    for (size_t i = 0; i < list.size(); i++) {
      faults.collisionStarts.insert(
          static_cast<unsigned>(Number(list[i], path.Key("collisions").Index(i), 1, 0xFFFFFFFF, 1)));
    }
  }
  if (value.contains("never_complete")) {
    faults.neverComplete = Boolean(value["never_complete"], path.Key("never_complete"));
  }
  if (value.contains("host_busy_stuck")) {
    faults.hostBusyStuck = Boolean(value["host_busy_stuck"], path.Key("host_busy_stuck"));
  }
  if (value.contains("in_use_held")) {
    faults.inUseHeld = Boolean(value["in_use_held"], path.Key("in_use_held"));
  }
}

void ReadDevices(const json &value, const Path &path, sim::BoardDescription *board) {
  const json &list = Array(value, path, 128);
  for (size_t i = 0; i < list.size(); i++) {
    Path at = path.Index(i);
    if (!list[i].is_object()) {
      Fail(at, "expected an object");
    }
    const json &kind = Required(list[i], "kind", at);
    if (kind == "eeprom") {
      board->devices.push_back(ReadEeprom(list[i], at));
    } else if (kind == "arp") {
      board->devices.push_back(ReadArpDevice(list[i], at));
    } else if (kind == "notify-source") {
      board->devices.push_back(ReadNotifySource(list[i], at));
    } else if (kind == "scripted") {
      board->devices.push_back(ReadScripted(list[i], at));
    } else {
      Fail(at.Key("kind"), "expected \"eeprom\", \"arp\", \"notify-source\" or \"scripted\"");
    }
  }
}

void ReadBoard(const json &document, sim::BoardDescription *board) {
  Path root;
  Object(document, root, {"description", "settings", "controller", "policy", "handoff", "devices", "faults"});
  if (document.contains("description") && !document["description"].is_string()) {
    Fail(root.Key("description"), "expected a string");
  }
  if (document.contains("settings")) {
    ReadSettings(document["settings"], root.Key("settings"), board);
  }
  if (document.contains("controller")) {
    ReadController(document["controller"], root.Key("controller"), board);
  }
  if (document.contains("policy")) {
    ReadPolicy(document["policy"], root.Key("policy"), board);
  }
  if (document.contains("handoff")) {
    ReadHandoff(document["handoff"], root.Key("handoff"), board);
  }
  if (document.contains("devices")) {
    ReadDevices(document["devices"], root.Key("devices"), board);
  }
  if (document.contains("faults")) {
    ReadControllerFaults(document["faults"], root.Key("faults"), board);
  }
}

// The library's message without its exception name and, for a syntax error,
// its own position (the line is given in front).
std::string ShortLibraryMessage(const std::string &what) {
  size_t start = what.find("parse error");
  if (start != std::string::npos) {
    size_t colon = what.find(": ", start);
    return colon == std::string::npos ? what : what.substr(colon + 2);
  }
  if (what.compare(0, 16, "[json.exception.") == 0) {
    size_t close = what.find("] ");
    if (close != std::string::npos) {
      return what.substr(close + 2);
    }
  }
  return what;
}

}  // namespace

size_t LineOfOffset(const std::string &text, size_t offset) {
  size_t end = offset < text.size() ? offset : text.size();
  size_t line = 1;
  for (size_t i = 0; i < end; i++) {
    line += text[i] == '\n' ? 1 : 0;
  }
  return line;
}

bool ParseBoardText(const std::string &text, const std::string &name, sim::BoardDescription *board,
                    std::string *error) {
  auto at = [&](size_t offset) { return name + ":" + std::to_string(LineOfOffset(text, offset)) + ": "; };
  PositionIndex index(text);
  std::string message;
  size_t offset = 0;
  if (!index.Read(&message, &offset)) {
    *error = at(offset) + ShortLibraryMessage(message);
    return false;
  }
  sim::BoardDescription result;
  try {
    ReadBoard(json::parse(text), &result);
  } catch (const BoardError &e) {
    offset = e.atKey ? index.KeyOffset(e.path.pointer) : index.ValueOffset(e.path.pointer);
    *error = at(offset) + (e.path.display.empty() ? "" : e.path.display + ": ") + e.message;
    return false;
  } catch (const json::exception &e) {
    // The text was read once already, so this is not expected; should the
    // library still refuse something, it is reported like any other error.
    *error = at(0) + ShortLibraryMessage(e.what());
    return false;
  }
  *board = result;
  return true;
}

bool LoadBoardFile(const std::string &path, sim::BoardDescription *board, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot open the board file";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseBoardText(text.str(), path, board, error);
}

const std::string &DefaultBoardText() {
  // Four DDR4 DIMMs at their SPD addresses, which the policy keeps for the
  // platform; three ARP devices (a hardware monitor at its fixed address, a
  // dynamic device without an address and one that reports a free address);
  // a device that sends host-notify messages.
  static const std::string text = R"({
  "description": "The built-in board of smbus-sim",
  "settings": {"print_level": "0x00000000", "pcie_base": "0x80000000", "bus_khz": 100, "cmos_6f": "0x00"},
  "controller": {"io_base": "0xF000"},
  "policy": {"reserved": ["0xA0", "0xA2", "0xA4", "0xA6", "0xA8", "0xAA", "0xAC", "0xAE"]},
  "devices": [
    {"kind": "eeprom", "address": "0x50", "contents": "spd-ddr4"},
    {"kind": "eeprom", "address": "0x51", "contents": "spd-ddr4"},
    {"kind": "eeprom", "address": "0x52", "contents": "spd-ddr4"},
    {"kind": "eeprom", "address": "0x53", "contents": "spd-ddr4"},
    {"kind": "arp", "udid": "0108c0de0101000400000000000000a1", "reported_address": "0x2E",
     "function": "registers", "contents": "00 00 2a 2b 1e"},
    {"kind": "arp", "udid": "8108c0de0202000400000000000000b2", "function": "eeprom", "size": 64,
     "contents": "50 43 48 20 53 4d 42 55 53 20 56 49 52 54 55 41 4c 20 42 4f 41 52 44 00"},
    {"kind": "arp", "udid": "4108c0de0303000400000000000000c3", "reported_address": "0x3A",
     "function": "registers"},
    {"kind": "notify-source", "address": "0x2C"}
  ]
}
)";
  return text;
}

}  // namespace smbustool
