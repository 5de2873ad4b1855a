// Board files: nlohmann-json reads the text once, through its event (SAX)
// interface, which checks the syntax and hands over the values in document
// order. The events build a tree of our own in which every value and every
// key keeps the byte offset where it stands, so that a wrong value is
// reported on its line. The library does not say where an event's token lies,
// so a small scan of our own steps over the text token by token in step with
// the events.
#include "Tools/Smbus/Host/BoardFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "Sim/Smbus/Eeprom16.h"
#include "Sim/Smbus/I2cMux8.h"
#include "Sim/Smbus/Spd5Hub.h"
#include "Sim/Smbus/Spd5Images.h"
#include "Sim/Smbus/SpdEe1004.h"
#include "Tools/Smbus/Host/InputFiles.h"
#include "Tools/Smbus/Host/SpdImage.h"
#include "Tools/Smbus/SmbusTool.h"

namespace smbustool {
namespace {

using nlohmann::json;

// The deepest nesting of arrays and objects a board file may have
// (docs/boards.md); the format itself needs four levels.
constexpr size_t kMostNesting = 32;

// The keys of the format, each spelled once here.
namespace key {
constexpr char kDescription[] = "description";
constexpr char kSettings[] = "settings";
constexpr char kController[] = "controller";
constexpr char kPolicy[] = "policy";
constexpr char kHandoff[] = "handoff";
constexpr char kDevices[] = "devices";
constexpr char kFaults[] = "faults";
constexpr char kPrintLevel[] = "print_level";
constexpr char kPropertyMask[] = "property_mask";
constexpr char kPcieBase[] = "pcie_base";
constexpr char kBusKhz[] = "bus_khz";
constexpr char kCmos6f[] = "cmos_6f";
constexpr char kIoBase[] = "io_base";
constexpr char kReserved[] = "reserved";
constexpr char kAddress[] = "address";
constexpr char kUdid[] = "udid";
constexpr char kKind[] = "kind";
constexpr char kSize[] = "size";
constexpr char kContents[] = "contents";
constexpr char kPec[] = "pec";
constexpr char kReportedAddress[] = "reported_address";
constexpr char kFunction[] = "function";
constexpr char kFailAssign[] = "fail_assign";
constexpr char kReplyLength[] = "reply_length";
constexpr char kWrongPec[] = "wrong_pec";
constexpr char kReplies[] = "replies";
constexpr char kReceive[] = "receive";
constexpr char kRegisterFile[] = "register_file";
constexpr char kNakAtByte[] = "nak_at_byte";
constexpr char kStallAtByte[] = "stall_at_byte";
constexpr char kCollisions[] = "collisions";
constexpr char kNeverComplete[] = "never_complete";
constexpr char kHostBusyStuck[] = "host_busy_stuck";
constexpr char kInUseHeld[] = "in_use_held";
constexpr char kImages[] = "images";
constexpr char kFile[] = "file";
constexpr char kArgs[] = "args";
constexpr char kProtectedBlocks[] = "protected_blocks";
constexpr char kPageSize[] = "page_size";
constexpr char kTemperature[] = "temperature";
constexpr char kHighLimit[] = "high_limit";
constexpr char kLowLimit[] = "low_limit";
constexpr char kCriticalLimit[] = "critical_limit";
constexpr char kResolution[] = "resolution";
constexpr char kCapabilities[] = "capabilities";
constexpr char kManufacturerId[] = "manufacturer_id";
constexpr char kDeviceId[] = "device_id";
constexpr char kVoutExponent[] = "vout_exponent";
constexpr char kCapability[] = "capability";
constexpr char kPmbusRevision[] = "pmbus_revision";
constexpr char kMfrId[] = "mfr_id";
constexpr char kMfrModel[] = "mfr_model";
constexpr char kMfrRevision[] = "mfr_revision";
constexpr char kRails[] = "rails";
constexpr char kVin[] = "vin";
constexpr char kIin[] = "iin";
constexpr char kVout[] = "vout";
constexpr char kIout[] = "iout";
constexpr char kPout[] = "pout";
constexpr char kStatus[] = "status";
constexpr char kDeviceRevision[] = "device_revision";
constexpr char kFirmwareMajor[] = "firmware_major";
constexpr char kFirmwareMinor[] = "firmware_minor";
constexpr char kIpmiVersion[] = "ipmi_version";
constexpr char kAdditionalSupport[] = "additional_support";
constexpr char kProductId[] = "product_id";
constexpr char kAuxFirmwareRevision[] = "aux_firmware_revision";
constexpr char kGuid[] = "guid";
constexpr char kSelfTest[] = "self_test";
constexpr char kNetFn[] = "netfn";
constexpr char kCommand[] = "command";
constexpr char kReply[] = "reply";
constexpr char kVendorId[] = "vendor_id";
constexpr char kSerial[] = "serial";
constexpr char kWarnings[] = "warnings";
constexpr char kNotReady[] = "not_ready";
constexpr char kPercentageUsed[] = "percentage_used";
constexpr char kChannels[] = "channels";
}  // namespace key

// The names of the device kinds and of an ARP device's functions in the file.
struct DeviceKindName {
  sim::DeviceKind kind;
  const char *name;
};
constexpr DeviceKindName kDeviceKinds[] = {
    {sim::DeviceKind::Eeprom, "eeprom"},
    {sim::DeviceKind::Arp, "arp"},
    {sim::DeviceKind::NotifySource, "notify-source"},
    {sim::DeviceKind::Scripted, "scripted"},
    {sim::DeviceKind::SpdEe1004, "spd-ee1004"},
    {sim::DeviceKind::Jc42, "jc42"},
    {sim::DeviceKind::Eeprom16, "eeprom16"},
    {sim::DeviceKind::Pmbus, "pmbus"},
    {sim::DeviceKind::SsifBmc, "ssif-bmc"},
    {sim::DeviceKind::Spd5Hub, "spd5-hub"},
    {sim::DeviceKind::NvmeMiBasic, "nvme-mi-basic"},
    {sim::DeviceKind::Mux8, "mux8"},
};
struct ArpFunctionName {
  sim::ArpDevice::Function function;
  const char *name;
};
constexpr ArpFunctionName kArpFunctions[] = {
    {sim::ArpDevice::Function::Eeprom, "eeprom"},
    {sim::ArpDevice::Function::Registers, "registers"},
};

// One value of the document and where it stands.
struct Node {
  enum class Type : uint8_t { Null, Boolean, Unsigned, Integer, Float, String, Array, Object };
  Type type = Type::Null;
  size_t offset = 0;  // the value's first character
  // As a member of an object: its key, and the offset of the key's quote.
  std::string key;
  size_t keyOffset = 0;
  bool boolean = false;
  uint64_t number = 0;  // Unsigned
  double real = 0;      // Unsigned, Integer and Float
  std::string text;     // String
  // An array's elements in order; an object's members sorted by key (a key
  // given twice is an error when the object is read).
  std::vector<Node> children;
};

// Steps over the text token by token. Each event of the library stands for
// one token (a bracket, a key, a scalar), the events come in the order of the
// tokens, and the library has checked a token before its event arrives, so
// the scan needs to know only where each token ends.
class TokenScan {
 public:
  explicit TokenScan(std::string_view text) : text_(text) {
    // The library skips a UTF-8 byte order mark at the start.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
      at_ = 3;
    }
  }

  // The offset of the next token; the scan moves past it.
  size_t Next() {
    while (at_ < text_.size() && IsSeparator(text_[at_])) {
      at_++;
    }
    const size_t start = at_;
    if (at_ >= text_.size()) {
      return start;
    }
    const char first = text_[at_++];
    if (first == '"') {
      while (at_ < text_.size() && text_[at_] != '"') {
        at_ += text_[at_] == '\\' ? 2 : 1;  // an escape's second character may be a quote
      }
      at_++;  // the closing quote
    } else if (!IsBracket(first)) {
      // A number or a literal runs to the next separator, bracket or quote.
      while (at_ < text_.size() && !IsSeparator(text_[at_]) && !IsBracket(text_[at_]) && text_[at_] != '"') {
        at_++;
      }
    }
    return start;
  }

 private:
  static bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':'; }
  static bool IsBracket(char c) { return c == '{' || c == '}' || c == '[' || c == ']'; }

  std::string_view text_;
  size_t at_ = 0;
};

// The library's events made into the tree. Reading stops at a syntax error
// (the library's message and the offset of the character where it stopped)
// and at nesting deeper than kMostNesting.
class TreeReader {
 public:
  explicit TreeReader(std::string_view text) : scan_(text) {}

  // False on an error, with its message and offset.
  bool Read(std::string_view text, std::string *message, size_t *offset) {
    if (json::sax_parse(text.begin(), text.end(), this)) {
      return true;
    }
    *message = errorMessage_;
    *offset = errorOffset_;
    return false;
  }
  const Node &Root() const { return root_; }

  bool null() { return Scalar(Node::Type::Null); }
  bool boolean(bool value) {
    Add(Node::Type::Boolean).boolean = value;
    return true;
  }
  bool number_integer(json::number_integer_t value) {
    Add(Node::Type::Integer).real = static_cast<double>(value);
    return true;
  }
  bool number_unsigned(json::number_unsigned_t value) {
    Node &node = Add(Node::Type::Unsigned);
    node.number = value;
    node.real = static_cast<double>(value);
    return true;
  }
  bool number_float(json::number_float_t value, const json::string_t &) {
    Add(Node::Type::Float).real = value;
    return true;
  }
  bool string(json::string_t &value) {
    Add(Node::Type::String).text = std::move(value);
    return true;
  }
  bool binary(json::binary_t &) { return Scalar(Node::Type::Null); }  // not in JSON text
  bool start_object(size_t) { return Open(Node::Type::Object); }
  bool key(json::string_t &name) {
    key_ = std::move(name);
    keyOffset_ = scan_.Next();
    return true;
  }
  bool end_object() {
    SortMembers(*open_.back());
    return Close();
  }
  bool start_array(size_t) { return Open(Node::Type::Array); }
  bool end_array() { return Close(); }
  bool parse_error(size_t position, const std::string &, const json::exception &error) {
    errorMessage_ = error.what();
    errorOffset_ = position > 0 ? position - 1 : 0;  // the library counts from 1
    return false;
  }

 private:
  Node &Add(Node::Type type) {
    Node *node = &root_;
    if (!open_.empty()) {
      Node &parent = *open_.back();
      parent.children.emplace_back();
      node = &parent.children.back();
      if (parent.type == Node::Type::Object) {
        node->key = std::move(key_);
        node->keyOffset = keyOffset_;
      }
    }
    node->type = type;
    node->offset = scan_.Next();
    return *node;
  }
  bool Scalar(Node::Type type) {
    Add(type);
    return true;
  }
  // The open containers are each the last child of the one before, and only
  // the innermost one grows, so the pointers stay valid.
  bool Open(Node::Type type) {
    if (open_.size() == kMostNesting) {
      errorMessage_ = "more than " + std::to_string(kMostNesting) + " levels of nested arrays and objects";
      errorOffset_ = scan_.Next();
      return false;
    }
    open_.push_back(&Add(type));
    return true;
  }
  bool Close() {
    scan_.Next();
    open_.pop_back();
    return true;
  }
  // Members sorted by key for the look-ups; a key given twice stays twice,
  // in document order, for the reading to report.
  static void SortMembers(Node &object) {
    std::stable_sort(object.children.begin(), object.children.end(),
                     [](const Node &a, const Node &b) { return a.key < b.key; });
  }

  TokenScan scan_;
  Node root_;
  std::vector<Node *> open_;
  std::string key_;
  size_t keyOffset_ = 0;
  std::string errorMessage_;
  size_t errorOffset_ = 0;
};

// A semantic error: where (a byte offset) and what.
struct BoardError {
  size_t offset;
  std::string path;
  std::string message;
};

std::string Hex(uint64_t value, int digits) {
  std::ostringstream out;
  out << "0x" << std::hex;
  out.width(digits);
  out.fill('0');
  out << value;
  return out.str();
}

// A key as an error message shows it: a control character (a JSON escape
// such as \n in the key) as \xNN, so that the message stays on its line.
std::string Shown(const std::string &key) {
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

class Object;

// A limit of a real-valued key as its error message shows it.
std::string RealText(double value) {
  std::ostringstream out;
  out.precision(10);
  out << value;
  return out.str();
}

// A value of the document with the path people read (devices[0].address).
class Value {
 public:
  Value(const Node &node, std::string path) : node_(&node), path_(std::move(path)) {}

  const std::string &Path() const { return path_; }
  bool Is(Node::Type type) const { return node_->type == type; }
  bool IsString(std::string_view text) const { return Is(Node::Type::String) && node_->text == text; }

  [[noreturn]] void Fail(const std::string &message) const { throw BoardError{node_->offset, path_, message}; }

  // A number as a JSON number or a "0x.." string, within [minimum, maximum].
  uint64_t Number(uint64_t minimum, uint64_t maximum, int digits = 2) const {
    std::string expected = "expected a number " + Hex(minimum, digits) + ".." + Hex(maximum, digits);
    uint64_t number = 0;
    if (Is(Node::Type::Unsigned)) {
      number = node_->number;
    } else if (Is(Node::Type::String)) {
      const std::string &text = node_->text;
      if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X') ||
          !SmbusToolParseHex(text.c_str(), UINT64_MAX, &number)) {
        Fail(expected + " (a string must be hexadecimal with 0x)");
      }
    } else {
      Fail(expected);
    }
    if (number < minimum || number > maximum) {
      Fail(expected);
    }
    return number;
  }

  // A JSON number (integer or with a fraction) within [minimum, maximum].
  double Real(double minimum, double maximum) const {
    if (!Is(Node::Type::Unsigned) && !Is(Node::Type::Integer) && !Is(Node::Type::Float)) {
      Fail("expected a number " + RealText(minimum) + ".." + RealText(maximum));
    }
    if (!(node_->real >= minimum && node_->real <= maximum)) {
      Fail("expected a number " + RealText(minimum) + ".." + RealText(maximum));
    }
    return node_->real;
  }

  // A whole JSON number, negative ones too, within [minimum, maximum].
  int64_t Integer(int64_t minimum, int64_t maximum) const {
    std::string expected = "expected a whole number " + std::to_string(minimum) + ".." + std::to_string(maximum);
    if (!Is(Node::Type::Unsigned) && !Is(Node::Type::Integer)) {
      Fail(expected);
    }
    if (!(node_->real >= static_cast<double>(minimum) && node_->real <= static_cast<double>(maximum))) {
      Fail(expected);
    }
    return static_cast<int64_t>(node_->real);
  }

  // A string of printable ASCII of at most `maximum` characters.
  const std::string &Ascii(size_t maximum) const {
    const std::string &text = String();
    for (unsigned char c : text) {
      if (c < 0x20 || c > 0x7E) {
        Fail("expected printable ASCII characters");
      }
    }
    if (text.size() > maximum) {
      Fail("longer than " + std::to_string(maximum) + " characters");
    }
    return text;
  }

  bool Boolean() const {
    if (!Is(Node::Type::Boolean)) {
      Fail("expected true or false");
    }
    return node_->boolean;
  }

  const std::string &String() const {
    if (!Is(Node::Type::String)) {
      Fail("expected a string");
    }
    return node_->text;
  }

  std::vector<uint8_t> HexBytes(size_t maximum) const {
    if (!Is(Node::Type::String)) {
      Fail("expected a string of hex digits");
    }
    std::string digits;
    for (char c : node_->text) {
      if (c == ' ') {
        continue;  // spaces may group the bytes
      }
      if (!std::isxdigit(static_cast<unsigned char>(c))) {
        Fail("expected a string of hex digits");
      }
      digits += c;
    }
    if (digits.size() % 2 != 0) {
      Fail("expected whole bytes (an even number of hex digits)");
    }
    if (digits.size() / 2 > maximum) {
      Fail("longer than " + std::to_string(maximum) + " bytes");
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
  }

  // The elements of an array of at most `maximum` of them.
  std::vector<Value> Array(size_t maximum) const {
    if (!Is(Node::Type::Array)) {
      Fail("expected an array");
    }
    if (node_->children.size() > maximum) {
      Fail("at most " + std::to_string(maximum) + " entries");
    }
    std::vector<Value> elements;
    for (size_t i = 0; i < node_->children.size(); i++) {
      elements.emplace_back(node_->children[i], path_ + "[" + std::to_string(i) + "]");
    }
    return elements;
  }

  // An object whose keys are all among `known` (an unknown key is a typo).
  Object AsObject(std::initializer_list<const char *> known) const;

 protected:
  const Node *node_;
  std::string path_;
};

// An object of the document, its keys checked.
class Object : public Value {
 public:
  // A key given twice is an error at its second place: which of the two
  // was meant cannot be told.
  explicit Object(const Value &value) : Value(value) {
    const std::vector<Node> &members = node_->children;
    for (size_t i = 1; i < members.size(); i++) {
      if (members[i].key == members[i - 1].key) {
        FailAtKey(members[i], "key given twice");
      }
    }
  }

  std::optional<Value> Get(const char *name) const {
    auto found = std::lower_bound(node_->children.begin(), node_->children.end(), std::string_view(name),
                                  [](const Node &member, std::string_view wanted) { return member.key < wanted; });
    if (found == node_->children.end() || found->key != name) {
      return std::nullopt;
    }
    return Value(*found, MemberPath(found->key));
  }
  Value Required(const char *name) const {
    std::optional<Value> found = Get(name);
    if (!found) {
      Fail(std::string("missing key \"") + name + "\"");
    }
    return *found;
  }

  // Every member in the order of its key, and an error at a member's key.
  const std::vector<Node> &Members() const { return node_->children; }
  Value Member(const Node &member) const { return Value(member, MemberPath(member.key)); }
  [[noreturn]] void FailAtKey(const Node &member, const std::string &message) const {
    throw BoardError{member.keyOffset, MemberPath(member.key), message};
  }

 private:
  std::string MemberPath(const std::string &name) const {
    return path_.empty() ? Shown(name) : path_ + "." + Shown(name);
  }
};

Object Value::AsObject(std::initializer_list<const char *> known) const {
  if (!Is(Node::Type::Object)) {
    Fail("expected an object");
  }
  Object object(*this);
  for (const Node &member : object.Members()) {
    bool isKnown = false;
    for (const char *name : known) {
      isKnown = isKnown || member.key == name;
    }
    if (!isKnown) {
      std::string list;
      for (const char *name : known) {
        list += list.empty() ? name : std::string(", ") + name;
      }
      object.FailAtKey(member, "unknown key (known: " + list + ")");
    }
  }
  return object;
}

std::vector<uint8_t> Udid(const Value &value) {
  std::vector<uint8_t> wire = value.HexBytes(16);
  if (wire.size() != 16) {
    value.Fail("expected 32 hex digits (16 bytes, wire order)");
  }
  return wire;
}

// Most hand-off entries one HOB can carry: its 16-bit length covers the
// 24-byte header and 24 bytes per entry.
constexpr size_t kMaxHandoffEntries = (0xFFFF - 24) / 24;

void ReadSettings(const Value &value, sim::BoardDescription *board) {
  Object settings = value.AsObject({key::kPrintLevel, key::kPropertyMask, key::kPcieBase, key::kBusKhz, key::kCmos6f});
  if (auto level = settings.Get(key::kPrintLevel)) {
    board->printLevel = static_cast<uint32_t>(level->Number(0, 0xFFFFFFFF, 8));
  }
  if (auto mask = settings.Get(key::kPropertyMask)) {
    board->propertyMask = static_cast<uint8_t>(mask->Number(0, 0xFF));
  }
  if (auto base = settings.Get(key::kPcieBase)) {
    board->pcieBase = base->Number(0, UINT64_MAX, 8);
  }
  if (auto khz = settings.Get(key::kBusKhz)) {
    board->busKhz = static_cast<unsigned>(khz->Number(1, 1000, 1));
  }
  if (auto cmos = settings.Get(key::kCmos6f)) {
    board->cmos6f = static_cast<uint8_t>(cmos->Number(0, 0xFF));
  }
}

void ReadController(const Value &value, sim::BoardDescription *board) {
  Object controller = value.AsObject({key::kIoBase});
  if (auto ioBase = controller.Get(key::kIoBase)) {
    uint64_t base = ioBase->Number(0, 0xFFE0, 4);
    // The base register holds bits 15..5 only.
    if (base % 32 != 0) {
      ioBase->Fail("expected a multiple of 0x20 (the window is 32 bytes)");
    }
    board->ioBase = static_cast<uint16_t>(base);
  }
}

void ReadPolicy(const Value &value, sim::BoardDescription *board) {
  Object policy = value.AsObject({key::kReserved});
  std::vector<uint8_t> reserved;
  if (auto list = policy.Get(key::kReserved)) {
    // The policy carries its count in one byte.
    for (const Value &address : list->Array(255)) {
      reserved.push_back(static_cast<uint8_t>(address.Number(0, 0xFF)));
    }
  }
  board->reserved = reserved;
}

void ReadHandoff(const Value &value, sim::BoardDescription *board) {
  std::vector<sim::HandoffEntry> entries;
  for (const Value &element : value.Array(kMaxHandoffEntries)) {
    Object entry = element.AsObject({key::kAddress, key::kUdid});
    sim::HandoffEntry handoff;
    handoff.address = entry.Required(key::kAddress).Number(0, 0x7F);
    std::vector<uint8_t> wire = Udid(entry.Required(key::kUdid));
    SmbusToolUdidFromWire(wire.data(), &handoff.udid);
    entries.push_back(handoff);
  }
  board->handoff = entries;
}

// The memory of an EEPROM, on its own or behind an ARP device.
void ReadEepromMemory(const Object &device, sim::DeviceDescription *description) {
  if (auto size = device.Get(key::kSize)) {
    description->size = static_cast<size_t>(size->Number(1, 0x10000, 1));
  }
  if (auto contents = device.Get(key::kContents)) {
    if (contents->IsString("spd-ddr4")) {
      description->contents = SpdDdr4Image();
      if (description->contents.size() > description->size) {
        contents->Fail("\"spd-ddr4\" needs a size of at least " + std::to_string(description->contents.size()));
      }
    } else {
      description->contents = contents->HexBytes(description->size);
    }
  }
  if (auto pec = device.Get(key::kPec)) {
    description->pec = pec->Boolean();
  }
}

uint8_t DeviceAddress(const Object &device) {
  return static_cast<uint8_t>(device.Required(key::kAddress).Number(0x03, 0x77));
}

sim::DeviceDescription ReadEeprom(const Value &value) {
  Object device = value.AsObject({key::kKind, key::kAddress, key::kSize, key::kContents, key::kPec});
  sim::DeviceDescription description;
  description.kind = sim::DeviceKind::Eeprom;
  description.address = DeviceAddress(device);
  ReadEepromMemory(device, &description);
  return description;
}

void ReadArpFaults(const Value &value, sim::DeviceDescription *description) {
  Object faults = value.AsObject({key::kFailAssign, key::kReplyLength, key::kWrongPec});
  if (auto fail = faults.Get(key::kFailAssign)) {
    // true: it never takes an address; a number: it refuses that many first.
    description->assignFailures = fail->Is(Node::Type::Boolean) ? (fail->Boolean() ? UINT32_MAX : 0)
                                                                : static_cast<uint32_t>(fail->Number(0, 0xFFFFFFFE, 1));
  }
  if (auto length = faults.Get(key::kReplyLength)) {
    description->udidReplyLength = static_cast<uint8_t>(length->Number(1, 32, 1));
  }
  if (auto wrongPec = faults.Get(key::kWrongPec)) {
    description->wrongPec = wrongPec->Boolean();
  }
}

sim::DeviceDescription ReadArpDevice(const Value &value) {
  Object device = value.AsObject({key::kKind, key::kUdid, key::kReportedAddress, key::kFunction, key::kSize,
                                  key::kContents, key::kPec, key::kFaults});
  sim::DeviceDescription description;
  description.kind = sim::DeviceKind::Arp;
  std::vector<uint8_t> wire = Udid(device.Required(key::kUdid));
  std::copy(wire.begin(), wire.end(), description.udid.begin());
  if (auto reported = device.Get(key::kReportedAddress)) {
    description.reportedAddress = static_cast<uint8_t>(reported->Number(0x00, 0x7F));
  }
  if (auto function = device.Get(key::kFunction)) {
    const ArpFunctionName *named = nullptr;
    for (const ArpFunctionName &candidate : kArpFunctions) {
      named = function->IsString(candidate.name) ? &candidate : named;
    }
    if (named == nullptr) {
      function->Fail("expected \"eeprom\" or \"registers\"");
    }
    description.function = named->function;
  }
  const bool registers = description.function == sim::ArpDevice::Function::Registers;
  // The register file has its fixed size and always speaks PEC.
  if (registers) {
    for (const char *name : {key::kSize, key::kPec}) {
      if (auto member = device.Get(name)) {
        member->Fail("only for \"function\": \"eeprom\"");
      }
    }
  }
  ReadEepromMemory(device, &description);
  if (registers && description.contents.size() > 256) {
    device.Required(key::kContents).Fail("longer than 256 bytes");
  }
  if (auto faults = device.Get(key::kFaults)) {
    ReadArpFaults(*faults, &description);
  }
  return description;
}

// A device that sends host-notify messages (smbus-sim's notify-send).
sim::DeviceDescription ReadNotifySource(const Value &value) {
  Object device = value.AsObject({key::kKind, key::kAddress});
  sim::DeviceDescription description;
  description.kind = sim::DeviceKind::NotifySource;
  description.address = DeviceAddress(device);
  return description;
}

// A byte index of a scripted device's fault, as ScriptedDevice counts them.
size_t ByteIndex(const Value &value) {
  return static_cast<size_t>(value.Number(0, 0xFFFF, 1));
}

// A device with fixed replies and faults, for the odd cases real parts show.
sim::DeviceDescription ReadScripted(const Value &value) {
  Object device = value.AsObject(
      {key::kKind, key::kAddress, key::kReplies, key::kReceive, key::kPec, key::kRegisterFile, key::kFaults});
  sim::DeviceDescription description;
  description.kind = sim::DeviceKind::Scripted;
  description.address = DeviceAddress(device);
  if (auto replies = device.Get(key::kReplies)) {
    if (!replies->Is(Node::Type::Object)) {
      replies->Fail("expected an object of command codes (\"0x10\") and replies (hex strings)");
    }
    Object table(*replies);
    for (const Node &member : table.Members()) {
      uint64_t command = 0;
      const std::string &code = member.key;
      if (code.size() < 3 || code[0] != '0' || (code[1] != 'x' && code[1] != 'X') ||
          !SmbusToolParseHex(code.c_str(), 0xFF, &command)) {
        table.FailAtKey(member, "expected a command code 0x00..0xff as the key");
      }
      description.replies[static_cast<uint8_t>(command)] = table.Member(member).HexBytes(256);
    }
  }
  if (auto receive = device.Get(key::kReceive)) {
    description.receiveReply = receive->HexBytes(256);
  }
  if (auto pec = device.Get(key::kPec)) {
    description.scriptPec = pec->Boolean();
  }
  if (auto registerFile = device.Get(key::kRegisterFile)) {
    description.registerFile = registerFile->Boolean();
  }
  if (auto value = device.Get(key::kFaults)) {
    Object faults = value->AsObject({key::kNakAtByte, key::kStallAtByte, key::kWrongPec});
    if (auto nak = faults.Get(key::kNakAtByte)) {
      description.nakAtByte = ByteIndex(*nak);
    }
    if (auto stall = faults.Get(key::kStallAtByte)) {
      description.stallAtByte = ByteIndex(*stall);
    }
    if (auto wrongPec = faults.Get(key::kWrongPec)) {
      description.wrongPec = wrongPec->Boolean();
    }
  }
  return description;
}

// The built-in SPD images a DDR4 SPD EEPROM's "contents" may name.
std::optional<std::vector<uint8_t>> BuiltinSpdImage(const std::string &name) {
  if (name == "spd-ddr4") {
    return SpdDdr4FullImage();
  }
  const std::vector<Ddr4Udimm> modules = BuiltinDdr4Udimms();
  for (size_t i = 0; i < modules.size(); i++) {
    if (name == "ddr4-udimm-" + std::to_string(i + 1)) {
      return SpdDdr4UdimmImage(modules[i]);
    }
  }
  return std::nullopt;
}

// A DDR4 SPD EEPROM with page select (EE1004) at 0x50-0x57.
sim::DeviceDescription ReadSpdEe1004(const Value &value) {
  Object device = value.AsObject({key::kKind, key::kAddress, key::kContents, key::kProtectedBlocks});
  sim::DeviceDescription description;
  description.kind = sim::DeviceKind::SpdEe1004;
  description.address = static_cast<uint8_t>(device.Required(key::kAddress).Number(0x50, 0x57));
  description.size = sim::SpdEe1004::kSize;
  if (auto contents = device.Get(key::kContents)) {
    std::optional<std::vector<uint8_t>> image =
        contents->Is(Node::Type::String) ? BuiltinSpdImage(contents->String()) : std::nullopt;
    if (image) {
      description.contents = *image;
    } else if (contents->Is(Node::Type::String) &&
               contents->String().find_first_not_of("0123456789abcdefABCDEF ") != std::string::npos) {
      contents->Fail("expected hex bytes or a built-in image: \"spd-ddr4\", \"ddr4-udimm-1\" .. \"ddr4-udimm-" +
                     std::to_string(BuiltinDdr4Udimms().size()) + "\"");
    } else {
      description.contents = contents->HexBytes(sim::SpdEe1004::kSize);
    }
  }
  if (auto blocks = device.Get(key::kProtectedBlocks)) {
    description.protectedBlocks = static_cast<uint8_t>(blocks->Number(0x0, 0xF, 1));
  }
  return description;
}

// A JC-42.4 limit or temperature: 13 bits of two's complement.
constexpr double kJc42Lowest = -256.0;
constexpr double kJc42Highest = 255.9375;

// A DIMM thermal sensor (JC-42.4) at 0x18-0x1F.
sim::DeviceDescription ReadJc42(const Value &value) {
  Object device =
      value.AsObject({key::kKind, key::kAddress, key::kTemperature, key::kHighLimit, key::kLowLimit,
                      key::kCriticalLimit, key::kResolution, key::kCapabilities, key::kManufacturerId, key::kDeviceId});
  sim::DeviceDescription description;
  description.kind = sim::DeviceKind::Jc42;
  description.address = static_cast<uint8_t>(device.Required(key::kAddress).Number(0x18, 0x1F));
  sim::Jc42Sensor::Config &config = description.jc42;
  if (auto celsius = device.Get(key::kTemperature)) {
    config.celsius = celsius->Real(kJc42Lowest, kJc42Highest);
  }
  // The limits hold quarter degrees.
  const std::pair<const char *, double *> limits[] = {{key::kHighLimit, &config.highLimit},
                                                      {key::kLowLimit, &config.lowLimit},
                                                      {key::kCriticalLimit, &config.criticalLimit}};
  for (const auto &[name, limit] : limits) {
    if (auto member = device.Get(name)) {
      *limit = member->Real(kJc42Lowest, 255.75);
      if (*limit * 4 != static_cast<double>(static_cast<int>(*limit * 4))) {
        member->Fail("expected a multiple of 0.25 degC");
      }
    }
  }
  if (auto resolution = device.Get(key::kResolution)) {
    const double steps[] = {0.5, 0.25, 0.125, 0.0625};
    double wanted = resolution->Real(0.0625, 0.5);
    bool found = false;
    for (uint8_t code = 0; code < 4; code++) {
      if (steps[code] == wanted) {
        config.resolution = code;
        found = true;
      }
    }
    if (!found) {
      resolution->Fail("expected 0.5, 0.25, 0.125 or 0.0625");
    }
  }
  if (auto capabilities = device.Get(key::kCapabilities)) {
    config.capabilities = static_cast<uint16_t>(capabilities->Number(0, 0xFFFF, 4));
  }
  if (auto maker = device.Get(key::kManufacturerId)) {
    config.manufacturerId = static_cast<uint16_t>(maker->Number(0, 0xFFFF, 4));
  }
  if (auto id = device.Get(key::kDeviceId)) {
    config.deviceIdRevision = static_cast<uint16_t>(id->Number(0, 0xFFFF, 4));
  }
  return description;
}

// An EEPROM with two-byte offsets, 4 KiB to 64 KiB.
sim::DeviceDescription ReadEeprom16(const Value &value) {
  Object device = value.AsObject({key::kKind, key::kAddress, key::kSize, key::kPageSize, key::kContents});
  sim::DeviceDescription description;
  description.kind = sim::DeviceKind::Eeprom16;
  description.address = DeviceAddress(device);
  description.size = sim::Eeprom16::kMinSize;
  if (auto size = device.Get(key::kSize)) {
    description.size = static_cast<size_t>(size->Number(sim::Eeprom16::kMinSize, sim::Eeprom16::kMaxSize, 1));
    if ((description.size & (description.size - 1)) != 0) {
      size->Fail("expected 4096, 8192, 16384, 32768 or 65536");
    }
  }
  if (auto page = device.Get(key::kPageSize)) {
    description.pageSize = static_cast<size_t>(page->Number(1, 256, 1));
    if ((description.pageSize & (description.pageSize - 1)) != 0) {
      page->Fail("expected a power of two 1..256");
    }
  }
  if (auto contents = device.Get(key::kContents)) {
    description.contents = contents->HexBytes(description.size);
  }
  return description;
}

// One rail (page) of a regulator: its telemetry and latched faults.
void ReadRail(const Value &value, int voutExponent, sim::PmbusRegulator::Telemetry *telemetry, uint16_t *faults) {
  Object rail =
      value.AsObject({key::kVin, key::kIin, key::kVout, key::kIout, key::kTemperature, key::kPout, key::kStatus});
  if (auto vin = rail.Get(key::kVin)) {
    telemetry->vin = vin->Real(0, 1000);
  }
  if (auto vout = rail.Get(key::kVout)) {
    // READ_VOUT is an unsigned mantissa scaled by VOUT_MODE's exponent.
    const double most = 65535.0 * std::ldexp(1.0, voutExponent);
    telemetry->vout = vout->Real(0, most < 1000 ? most : 1000);
  }
  const std::pair<const char *, double *> others[] = {
      {key::kIin, &telemetry->iin}, {key::kIout, &telemetry->iout}, {key::kPout, &telemetry->pout}};
  for (const auto &[name, field] : others) {
    if (auto member = rail.Get(name)) {
      *field = member->Real(-10000, 10000);
    }
  }
  if (auto temperature = rail.Get(key::kTemperature)) {
    telemetry->temperature = temperature->Real(-273, 1000);
  }
  if (auto status = rail.Get(key::kStatus)) {
    *faults = static_cast<uint16_t>(status->Number(0, 0xFFFF, 4));
  }
}

// A PMBus regulator with one output per page.
sim::DeviceDescription ReadPmbus(const Value &value) {
  Object device = value.AsObject({key::kKind, key::kAddress, key::kVoutExponent, key::kCapability, key::kPmbusRevision,
                                  key::kMfrId, key::kMfrModel, key::kMfrRevision, key::kRails});
  sim::DeviceDescription description;
  description.kind = sim::DeviceKind::Pmbus;
  description.address = DeviceAddress(device);
  sim::PmbusRegulator::Config &config = description.pmbus;
  if (auto exponent = device.Get(key::kVoutExponent)) {
    config.voutExponent = static_cast<int>(exponent->Integer(-16, 15));
  }
  if (auto capability = device.Get(key::kCapability)) {
    config.capability = static_cast<uint8_t>(capability->Number(0, 0xFF));
  }
  if (auto revision = device.Get(key::kPmbusRevision)) {
    config.pmbusRevision = static_cast<uint8_t>(revision->Number(0, 0xFF));
  }
  // A block read carries at most 32 bytes.
  const std::pair<const char *, std::string *> strings[] = {
      {key::kMfrId, &config.mfrId}, {key::kMfrModel, &config.mfrModel}, {key::kMfrRevision, &config.mfrRevision}};
  for (const auto &[name, field] : strings) {
    if (auto member = device.Get(name)) {
      *field = member->Ascii(32);
    }
  }
  if (auto rails = device.Get(key::kRails)) {
    std::vector<Value> list = rails->Array(32);
    if (list.empty()) {
      rails->Fail("expected 1 to 32 rails");
    }
    config.pages = static_cast<uint8_t>(list.size());
    config.telemetry.resize(list.size());
    description.pmbusFaults.assign(list.size(), 0);
    for (size_t page = 0; page < list.size(); page++) {
      ReadRail(list[page], config.voutExponent, &config.telemetry[page], &description.pmbusFaults[page]);
    }
  }
  return description;
}

// Exactly `count` hex bytes.
std::vector<uint8_t> FixedHexBytes(const Value &value, size_t count) {
  std::vector<uint8_t> bytes = value.HexBytes(count);
  if (bytes.size() != count) {
    value.Fail("expected " + std::to_string(2 * count) + " hex digits (" + std::to_string(count) + " bytes)");
  }
  return bytes;
}

// A BMC on the SMBus system interface, with its identity and fixed replies.
sim::DeviceDescription ReadSsifBmc(const Value &value) {
  Object device =
      value.AsObject({key::kKind, key::kAddress, key::kDeviceId, key::kDeviceRevision, key::kFirmwareMajor,
                      key::kFirmwareMinor, key::kIpmiVersion, key::kAdditionalSupport, key::kManufacturerId,
                      key::kProductId, key::kAuxFirmwareRevision, key::kGuid, key::kSelfTest, key::kReplies});
  sim::DeviceDescription description;
  description.kind = sim::DeviceKind::SsifBmc;
  description.address = DeviceAddress(device);
  sim::SsifBmc::Identity &identity = description.bmc.identity;
  const std::pair<const char *, uint8_t *> bytes[] = {
      {key::kDeviceId, &identity.deviceId},           {key::kDeviceRevision, &identity.deviceRevision},
      {key::kFirmwareMajor, &identity.firmwareMajor}, {key::kFirmwareMinor, &identity.firmwareMinor},
      {key::kIpmiVersion, &identity.ipmiVersion},     {key::kAdditionalSupport, &identity.additionalSupport}};
  for (const auto &[name, field] : bytes) {
    if (auto member = device.Get(name)) {
      *field = static_cast<uint8_t>(member->Number(0, 0xFF));
    }
  }
  if (auto maker = device.Get(key::kManufacturerId)) {
    identity.manufacturerId = static_cast<uint32_t>(maker->Number(0, 0xFFFFF, 5));
  }
  if (auto product = device.Get(key::kProductId)) {
    identity.productId = static_cast<uint16_t>(product->Number(0, 0xFFFF, 4));
  }
  if (auto aux = device.Get(key::kAuxFirmwareRevision)) {
    std::vector<uint8_t> revision = FixedHexBytes(*aux, 4);
    identity.auxFirmwareRevision = std::array<uint8_t, 4>{revision[0], revision[1], revision[2], revision[3]};
  }
  if (auto guid = device.Get(key::kGuid)) {
    std::vector<uint8_t> wire = FixedHexBytes(*guid, 16);
    std::copy(wire.begin(), wire.end(), identity.guid.begin());
  }
  if (auto selfTest = device.Get(key::kSelfTest)) {
    std::vector<uint8_t> result = FixedHexBytes(*selfTest, 2);
    identity.selfTest = {result[0], result[1]};
  }
  if (auto replies = device.Get(key::kReplies)) {
    for (const Value &element : replies->Array(64)) {
      Object entry = element.AsObject({key::kNetFn, key::kCommand, key::kReply});
      sim::SsifBmc::FixedReply reply;
      reply.netFn = static_cast<uint8_t>(entry.Required(key::kNetFn).Number(0, 0x3F));
      reply.command = static_cast<uint8_t>(entry.Required(key::kCommand).Number(0, 0xFF));
      // The response carries NetFn, command and this: 255 bytes in all.
      Value bytesValue = entry.Required(key::kReply);
      reply.reply = bytesValue.HexBytes(sim::SsifBmc::kMaxRequest - 2);
      if (reply.reply.empty()) {
        bytesValue.Fail("expected at least the completion code");
      }
      description.bmc.replies.push_back(reply);
    }
  }
  return description;
}

// A DDR5 SPD hub with its thermal sensor at 0x50-0x57.
sim::DeviceDescription ReadSpd5Hub(const Value &value) {
  Object device = value.AsObject({key::kKind, key::kAddress, key::kContents, key::kProtectedBlocks, key::kTemperature});
  sim::DeviceDescription description;
  description.kind = sim::DeviceKind::Spd5Hub;
  description.address = static_cast<uint8_t>(device.Required(key::kAddress).Number(0x50, 0x57));
  description.size = sim::Spd5Hub::kNvmSize;
  if (auto contents = device.Get(key::kContents)) {
    if (contents->IsString("ddr5-rdimm")) {
      description.contents = sim::Ddr5RdimmImage();
    } else if (contents->IsString("ddr5-udimm")) {
      description.contents = sim::Ddr5UdimmImage();
    } else if (contents->Is(Node::Type::String) &&
               contents->String().find_first_not_of("0123456789abcdefABCDEF ") != std::string::npos) {
      contents->Fail("expected hex bytes or a built-in image: \"ddr5-rdimm\" or \"ddr5-udimm\"");
    } else {
      description.contents = contents->HexBytes(sim::Spd5Hub::kNvmSize);
    }
  }
  if (auto blocks = device.Get(key::kProtectedBlocks)) {
    description.spd5ProtectedBlocks = static_cast<uint16_t>(blocks->Number(0, 0xFFFF, 4));
  }
  if (auto celsius = device.Get(key::kTemperature)) {
    // The register form holds -256..255.75 degC.
    description.spd5Celsius = celsius->Real(-256, 255.75);
  }
  return description;
}

// An NVMe drive's basic management command, 0x6A unless said otherwise.
sim::DeviceDescription ReadNvmeMiBasic(const Value &value) {
  Object device = value.AsObject({key::kKind, key::kAddress, key::kVendorId, key::kSerial, key::kTemperature,
                                  key::kWarnings, key::kNotReady, key::kPercentageUsed});
  sim::DeviceDescription description;
  description.kind = sim::DeviceKind::NvmeMiBasic;
  description.address = 0x6A;
  if (device.Get(key::kAddress)) {
    description.address = DeviceAddress(device);
  }
  if (auto vendor = device.Get(key::kVendorId)) {
    description.nvme.vendorId = static_cast<uint16_t>(vendor->Number(0, 0xFFFF, 4));
  }
  if (auto serial = device.Get(key::kSerial)) {
    description.nvme.serialNumber = serial->Ascii(20);
  }
  if (auto temperature = device.Get(key::kTemperature)) {
    if (temperature->IsString("no-data")) {
      description.nvmeTemperatureCode = sim::NvmeMiBasic::TemperatureCode::NoData;
    } else if (temperature->IsString("sensor-failure")) {
      description.nvmeTemperatureCode = sim::NvmeMiBasic::TemperatureCode::SensorFailure;
    } else if (temperature->Is(Node::Type::String)) {
      temperature->Fail("expected a whole number of degC, \"no-data\" or \"sensor-failure\"");
    } else {
      // The code holds 127 and more as 127, -60 and less as -60.
      description.nvmeCelsius = static_cast<int>(temperature->Integer(-273, 1000));
    }
  }
  if (auto warnings = device.Get(key::kWarnings)) {
    description.nvmeWarnings = static_cast<uint8_t>(warnings->Number(0, sim::NvmeMiBasic::Warning::All));
  }
  if (auto notReady = device.Get(key::kNotReady)) {
    description.nvmeNotReady = notReady->Boolean();
  }
  if (auto used = device.Get(key::kPercentageUsed)) {
    description.nvmePercentageUsed = static_cast<unsigned>(used->Number(0, 255, 1));
  }
  return description;
}

std::vector<sim::DeviceDescription> ReadDeviceList(const Value &value, bool behindMux);

// An 8-channel mux at 0x70-0x77 and, per channel ("0".."7"), its devices.
sim::DeviceDescription ReadMux8(const Value &value) {
  Object device = value.AsObject({key::kKind, key::kAddress, key::kChannels});
  sim::DeviceDescription description;
  description.kind = sim::DeviceKind::Mux8;
  description.address = static_cast<uint8_t>(device.Required(key::kAddress).Number(0x70, 0x77));
  if (auto channels = device.Get(key::kChannels)) {
    if (!channels->Is(Node::Type::Object)) {
      channels->Fail("expected an object of channels (\"0\"..\"7\") and their devices");
    }
    Object table(*channels);
    for (const Node &member : table.Members()) {
      if (member.key.size() != 1 || member.key[0] < '0' ||
          member.key[0] >= '0' + static_cast<int>(sim::I2cMux8::kChannels)) {
        table.FailAtKey(member, "expected a channel \"0\"..\"7\" as the key");
      }
      for (sim::DeviceDescription &behind : ReadDeviceList(table.Member(member), true)) {
        behind.channel = static_cast<uint8_t>(member.key[0] - '0');
        description.downstream.push_back(std::move(behind));
      }
    }
  }
  return description;
}

// What the controller shows from power-on.
void ReadControllerFaults(const Value &value, sim::BoardDescription *board) {
  Object faults = value.AsObject({key::kCollisions, key::kNeverComplete, key::kHostBusyStuck, key::kInUseHeld});
  sim::ControllerFaults &shown = board->controllerFaults;
  if (auto list = faults.Get(key::kCollisions)) {
    for (const Value &start : list->Array(1024)) {
      shown.collisionStarts.insert(static_cast<unsigned>(start.Number(1, 0xFFFFFFFF, 1)));
    }
  }
  if (auto never = faults.Get(key::kNeverComplete)) {
    shown.neverComplete = never->Boolean();
  }
  if (auto busy = faults.Get(key::kHostBusyStuck)) {
    shown.hostBusyStuck = busy->Boolean();
  }
  if (auto held = faults.Get(key::kInUseHeld)) {
    shown.inUseHeld = held->Boolean();
  }
}

sim::DeviceDescription ReadDevice(const Value &value) {
  if (!value.Is(Node::Type::Object)) {
    value.Fail("expected an object");
  }
  Value kind = Object(value).Required(key::kKind);
  const DeviceKindName *named = nullptr;
  for (const DeviceKindName &candidate : kDeviceKinds) {
    named = kind.IsString(candidate.name) ? &candidate : named;
  }
  if (named == nullptr) {
    std::string names;
    for (size_t i = 0; i < std::size(kDeviceKinds); i++) {
      names += i == 0 ? "" : i + 1 == std::size(kDeviceKinds) ? " or " : ", ";
      names += std::string("\"") + kDeviceKinds[i].name + "\"";
    }
    kind.Fail("expected " + names);
  }
  // Every kind is read here: a kind added to sim::DeviceKind is a compile
  // error until it is.
  switch (named->kind) {
    case sim::DeviceKind::Eeprom:
      return ReadEeprom(value);
    case sim::DeviceKind::Arp:
      return ReadArpDevice(value);
    case sim::DeviceKind::NotifySource:
      return ReadNotifySource(value);
    case sim::DeviceKind::Scripted:
      return ReadScripted(value);
    case sim::DeviceKind::SpdEe1004:
      return ReadSpdEe1004(value);
    case sim::DeviceKind::Jc42:
      return ReadJc42(value);
    case sim::DeviceKind::Eeprom16:
      return ReadEeprom16(value);
    case sim::DeviceKind::Pmbus:
      return ReadPmbus(value);
    case sim::DeviceKind::SsifBmc:
      return ReadSsifBmc(value);
    case sim::DeviceKind::Spd5Hub:
      return ReadSpd5Hub(value);
    case sim::DeviceKind::NvmeMiBasic:
      return ReadNvmeMiBasic(value);
    case sim::DeviceKind::Mux8:
      return ReadMux8(value);
  }
  kind.Fail("unknown device kind");
}

// Two devices at one address of one segment would both answer there: the
// board is wrong. (Addresses a device answers besides its own, such as the
// SPD page selects every DDR4 EEPROM shares, are not its configured address.)
// A device behind a mux cannot make a transaction of its own as master.
std::vector<sim::DeviceDescription> ReadDeviceList(const Value &value, bool behindMux) {
  std::vector<sim::DeviceDescription> devices;
  std::optional<size_t> holder[0x80];
  for (const Value &device : value.Array(128)) {
    devices.push_back(ReadDevice(device));
    if (behindMux && devices.back().kind == sim::DeviceKind::NotifySource) {
      Object(device).Required(key::kKind).Fail("a device behind a mux cannot send host-notify messages");
    }
    // A drive without "address" is at its default one; an ARP device has none.
    std::optional<Value> address = Object(device).Get(key::kAddress);
    if (!address && devices.back().kind != sim::DeviceKind::NvmeMiBasic) {
      continue;
    }
    const size_t index = devices.size() - 1;
    std::optional<size_t> &held = holder[devices.back().address & 0x7F];
    if (held) {
      (address ? *address : device)
          .Fail(Hex(devices.back().address, 2) + " is also the address of " + value.Path() + "[" +
                std::to_string(*held) + "]");
    }
    held = index;
  }
  return devices;
}

void ReadDevices(const Value &value, sim::BoardDescription *board) {
  for (sim::DeviceDescription &device : ReadDeviceList(value, false)) {
    board->devices.push_back(std::move(device));
  }
}

// PE32+ images to load after the driver: a file name, or an object with
// the file and its arguments.
void ReadImages(const Value &value, sim::BoardDescription *board) {
  for (const Value &element : value.Array(64)) {
    sim::ImageDescription image;
    if (element.Is(Node::Type::String)) {
      image.file = element.String();
    } else {
      Object entry = element.AsObject({key::kFile, key::kArgs});
      image.file = entry.Required(key::kFile).String();
      if (auto args = entry.Get(key::kArgs)) {
        for (const Value &word : args->Array(256)) image.arguments.push_back(word.String());
      }
    }
    if (image.file.empty()) element.Fail("expected a file name");
    board->images.push_back(image);
  }
}

void ReadBoard(const Node &document, sim::BoardDescription *board) {
  Object root = Value(document, "")
                    .AsObject({key::kDescription, key::kSettings, key::kController, key::kPolicy, key::kHandoff,
                               key::kDevices, key::kFaults, key::kImages});
  if (auto description = root.Get(key::kDescription)) {
    description->String();
  }
  if (auto settings = root.Get(key::kSettings)) {
    ReadSettings(*settings, board);
  }
  if (auto controller = root.Get(key::kController)) {
    ReadController(*controller, board);
  }
  std::optional<Value> policy = root.Get(key::kPolicy);
  if (policy && !policy->Is(Node::Type::Null)) {
    ReadPolicy(*policy, board);
  }
  if (auto handoff = root.Get(key::kHandoff)) {
    ReadHandoff(*handoff, board);
  }
  if (auto devices = root.Get(key::kDevices)) {
    ReadDevices(*devices, board);
  }
  if (auto faults = root.Get(key::kFaults)) {
    ReadControllerFaults(*faults, board);
  }
  if (auto images = root.Get(key::kImages)) {
    ReadImages(*images, board);
  }
  // The driver cannot start without a platform policy, so a board names its
  // own: {"reserved": []} keeps no address, null installs none (to see the
  // driver's start-up fail as on such a board). Checked last, so that an
  // error in a key that is there comes first.
  if (!policy) {
    root.Fail(std::string("missing key \"") + key::kPolicy +
              "\": the driver needs a platform policy (\"policy\": {\"reserved\": []} keeps no address)");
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
  // The library would end the text at a NUL and take the rest unread.
  if (size_t nul = text.find('\0'); nul != std::string::npos) {
    *error = at(nul) + "a NUL byte (a board file is text)";
    return false;
  }
  TreeReader reader(text);
  std::string message;
  size_t offset = 0;
  if (!reader.Read(text, &message, &offset)) {
    *error = at(offset) + ShortLibraryMessage(message);
    return false;
  }
  sim::BoardDescription result;
  try {
    ReadBoard(reader.Root(), &result);
  } catch (const BoardError &e) {
    *error = at(e.offset) + (e.path.empty() ? "" : e.path + ": ") + e.message;
    return false;
  }
  *board = result;
  return true;
}

bool LoadBoardFile(const std::string &path, sim::BoardDescription *board, std::string *error) {
  std::string text;
  if (!ReadInputFile(path, "the board file", &text, error)) {
    return false;
  }
  return ParseBoardText(text, path, board, error);
}

const std::string &DefaultBoardText() {
  // Four DDR4 DIMMs of different sizes, speeds and makers with their SPD at
  // 0x50-0x53 and their thermal sensors at 0x18-0x1B; a regulator with two
  // rails; a BMC on SSIF at 0x10; three ARP devices (a hardware monitor at
  // its fixed address, a dynamic device without an address and one that
  // reports a free address); a device that sends host-notify messages. The
  // policy keeps what answers at a fixed address out of ARP's choice: the
  // BMC, the sensors, the SPD parts' page and protection commands
  // (0x30-0x37) and the SPD addresses 0x50-0x57.
  static const std::string text = R"({
  "description": "The built-in board of smbus-sim",
  "settings": {"print_level": "0x00000000", "pcie_base": "0x80000000", "bus_khz": 100, "cmos_6f": "0x00"},
  "controller": {"io_base": "0xF000"},
  "policy": {"reserved": ["0x20", "0x30", "0x32", "0x34", "0x36",
                          "0x60", "0x62", "0x64", "0x66", "0x68", "0x6A", "0x6C", "0x6E",
                          "0xA0", "0xA2", "0xA4", "0xA6", "0xA8", "0xAA", "0xAC", "0xAE"]},
  "devices": [
    {"kind": "spd-ee1004", "address": "0x50", "contents": "ddr4-udimm-1"},
    {"kind": "spd-ee1004", "address": "0x51", "contents": "ddr4-udimm-2"},
    {"kind": "spd-ee1004", "address": "0x52", "contents": "ddr4-udimm-3"},
    {"kind": "spd-ee1004", "address": "0x53", "contents": "ddr4-udimm-4"},
    {"kind": "jc42", "address": "0x18", "temperature": 41.25,
     "high_limit": 80, "low_limit": 0, "critical_limit": 95},
    {"kind": "jc42", "address": "0x19", "temperature": 38.5,
     "high_limit": 80, "low_limit": 0, "critical_limit": 95},
    {"kind": "jc42", "address": "0x1A", "temperature": 83.75,
     "high_limit": 80, "low_limit": 0, "critical_limit": 95},
    {"kind": "jc42", "address": "0x1B", "temperature": 44,
     "high_limit": 80, "low_limit": 0, "critical_limit": 95},
    {"kind": "pmbus", "address": "0x40", "vout_exponent": -9,
     "mfr_id": "SIMPWR", "mfr_model": "VR2R-1V2-0V8", "mfr_revision": "A1",
     "rails": [
       {"vin": 12.0, "iin": 1.75, "vout": 1.2, "iout": 14.5, "temperature": 52.5, "pout": 17.4},
       {"vin": 12.0, "iin": 0.5, "vout": 0.8, "iout": 6.25, "temperature": 48, "pout": 5.0}
     ]},
    {"kind": "ssif-bmc", "address": "0x10", "device_id": "0x20", "device_revision": "0x01",
     "firmware_major": "0x02", "firmware_minor": "0x15", "manufacturer_id": "0x00C0DE",
     "product_id": "0x0501", "guid": "5a1b0c2d3e4f40718293a4b5c6d7e8f9"},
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
