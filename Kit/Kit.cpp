/*
 * Runs one simulated board at a time and lets a test boot the driver or other images on it, then
 * look at the outcome. The TestBoard constructor builds the board, makes its machine the host
 * backend and routes the image's console into strings; the destructor undoes this and restores the
 * platform settings. The boot methods hand images to the board and reduce the result to one
 * status. Afterwards the bus's event list is the common source for the wire text and the
 * per-device transaction logs, until ClearWire empties it.
 */
#include "Kit/Kit.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Platform/Base/Base.h"
#include "Platform/PlatformSettings.h"
#include "Tools/Smbus/Host/BoardFile.h"
#include "Tools/Smbus/Host/BoardImages.h"

namespace smbuskit {

namespace {

// The board alive in this process, if any (the driver's globals allow one).
TestBoard *gLiveBoard = nullptr;

// Writes two digits, so small addresses keep their leading zero: 0x08 gives "0x08".
std::string HexAddress(uint8_t address7) {
  static const char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[(address7 >> 4) & 0xF] + kDigits[address7 & 0xF];
}

// Turns a failed lookup into an exception that names what was asked for, such as "the board has no
// jc42 sensor at 0x18", so that the accessors can return references.
template <typename T>
T &Required(T *device, const char *model, uint8_t address7) {
  if (device == nullptr) {
    throw std::invalid_argument(std::string("the board has no ") + model + " at " + HexAddress(address7));
  }
  return *device;
}

}  // namespace

const char *Version() {
  return PCH_SMBUS_KIT_VERSION;
}

std::string StatusText(EFI_STATUS status) {
  if (const CHAR8 *name = StatusCodeName(status)) return name;
  // Large enough for the longest result: "0x", 16 hex digits and the terminating zero take 19
  // bytes.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(status));
  return text;
}

sim::BoardDescription BuiltInBoard() {
  sim::BoardDescription board;
  std::string error;
  if (!smbustool::ParseBoardText(smbustool::DefaultBoardText(), "built-in board", &board, &error)) {
    throw std::logic_error(error);  // the built-in text is the kit's own: it always parses
  }
  return board;
}

bool ReadBoardFile(const std::string &path, sim::BoardDescription *board, std::string *error) {
  return smbustool::LoadBoardFile(path, board, error);
}

bool ParseBoardText(const std::string &text, const std::string &name, sim::BoardDescription *board,
                    std::string *error) {
  return smbustool::ParseBoardText(text, name, board, error);
}

// Joins the bytes of the write segments in bus order and leaves out what the device sent. A
// register read that writes 0x05 and then reads two bytes gives just {0x05}.
std::vector<uint8_t> WrittenBytes(const Transaction &transaction) {
  std::vector<uint8_t> bytes;
  for (const Segment &segment : transaction.segments) {
    if (!segment.read) bytes.insert(bytes.end(), segment.bytes.begin(), segment.bytes.end());
  }
  return bytes;
}

struct TestBoard::Impl {
  // Copied when Impl is created, which the constructor does before it builds the board, so it
  // holds the settings from before this board.
  PLATFORM_SETTINGS savedSettings = gPlatformSettings;
  std::string refusal;
  std::string output;
  std::string errors;
  std::string input;
  size_t inputAt = 0;
};

TestBoard::TestBoard(const sim::BoardDescription &description) {
  // Checked before anything is built, so a refused second board leaves the first one's settings
  // and backend alone.
  if (gLiveBoard != nullptr) {
    throw std::logic_error("a TestBoard is alive already: one board at a time in a process");
  }
  impl_ = std::make_unique<Impl>();
  board_ = std::make_unique<sim::Board>(description);
  backend_ = std::make_unique<ScopedHostBackend>(board_->GetMachine());
  sim::Firmware &firmware = board_->GetFirmware();
  // The three callbacks capture this, so they depend on the TestBoard staying at its address while
  // the firmware can call them.
  firmware.SetConsoleOutput([this](const std::string &text) { impl_->output += text; });
  firmware.SetConsoleError([this](const std::string &text) { impl_->errors += text; });
  firmware.SetConsoleInput([this]() -> int {
    if (impl_->inputAt >= impl_->input.size()) return -1;
    // The cast keeps byte 0xFF at 255; as a negative char it would look like the -1 that marks the
    // end of the input.
    return static_cast<unsigned char>(impl_->input[impl_->inputAt++]);
  });
  // Set last: if a step above throws, the destructor does not run, and the pointer must still be
  // null for the next board.
  gLiveBoard = this;
}

TestBoard::~TestBoard() {
  // The backend was built on the board's machine, so it goes first; the settings are put back once
  // the board is gone.
  backend_.reset();
  board_.reset();
  gPlatformSettings = impl_->savedSettings;
  gLiveBoard = nullptr;
}

EFI_STATUS TestBoard::BootDriver() {
  return board_->Boot({smbustool::DriverImage()}).status;
}

// A file that cannot be opened is reported without a boot: the reason goes to LastRefusal and the
// board stays as it was.
EFI_STATUS TestBoard::LoadImage(const std::string &path, const std::vector<std::string> &arguments) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    impl_->refusal = path + ": cannot be read";
    return EFI_NOT_FOUND;
  }
  // With parentheses in place of the braces this line would declare a function.
  std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return LoadImageBytes(path, file, arguments);
}

EFI_STATUS TestBoard::LoadImageBytes(const std::string &name, const std::vector<uint8_t> &file,
                                     const std::vector<std::string> &arguments) {
  sim::BootImage image;
  image.name = name;
  image.file = file;
  image.arguments = arguments;
  sim::BootResult result = board_->Boot({image});
  // Overwritten by each load, so LastRefusal speaks of the latest one.
  impl_->refusal = result.reason;
  // A warning the image returned is its status too.
  return result.statuses.empty() ? result.status : result.statuses.back();
}

const std::string &TestBoard::LastRefusal() const {
  return impl_->refusal;
}

// Boots a function linked into this process instead of a file. It leaves the refusal text alone,
// so LastRefusal still tells of the last load.
EFI_STATUS TestBoard::StartEntry(const std::string &name, EFI_IMAGE_ENTRY_POINT entry) {
  sim::BootResult result = board_->Boot({{name, entry, nullptr}});
  return result.statuses.empty() ? result.status : result.statuses.back();
}

EFI_SMBUS_HC_PROTOCOL *TestBoard::Protocol() {
  return board_->Protocol();
}

void *TestBoard::LocateProtocol(const EFI_GUID &guid) {
  void *interface = nullptr;
  // The service takes a non-const GUID pointer, so it gets a copy.
  EFI_GUID copy = guid;
  EFI_STATUS status = BootServices()->LocateProtocol(&copy, nullptr, &interface);
  return EFI_ERROR(status) ? nullptr : interface;
}

EFI_SYSTEM_TABLE *TestBoard::SystemTable() {
  return board_->GetFirmware().SystemTable();
}

EFI_BOOT_SERVICES *TestBoard::BootServices() {
  return board_->GetFirmware().BootServices();
}

uint64_t TestBoard::NowNs() {
  return board_->GetMachine().Clock().Now();
}

void TestBoard::AdvanceTime(uint64_t ns) {
  board_->GetFirmware().AdvanceTime(ns);
}

sim::Jc42Sensor &TestBoard::Sensor(uint8_t address7) {
  return Required(Find<sim::Jc42Sensor>(address7), "jc42 sensor", address7);
}

sim::PmbusRegulator &TestBoard::Regulator(uint8_t address7) {
  return Required(Find<sim::PmbusRegulator>(address7), "PMBus regulator", address7);
}

sim::ScriptedDevice &TestBoard::Scripted(uint8_t address7) {
  return Required(Find<sim::ScriptedDevice>(address7), "scripted device", address7);
}

sim::DeviceWriteResult TestBoard::SendNotify(uint8_t address7, uint16_t word) {
  return Required(Find<sim::NotifySource>(address7), "notify source", address7).Send(word);
}

std::string TestBoard::WireText() const {
  return board_->WireText();
}

std::string TestBoard::WireText(uint8_t address7) const {
  return sim::WireTextFor(WireEvents(), address7);
}

// Gives the bus's own list and not a snapshot: copy the events that must outlast ClearWire.
const std::vector<sim::WireEvent> &TestBoard::WireEvents() const {
  return board_->Controller().Bus().Events();
}

// Rebuilds one device's transactions from the wire: the events are first filtered by address, then
// grouped from Start to Stop. Start, address 0x30, byte 0x05, repeated start, address 0x31, two
// bytes read and Stop make one transaction with a write segment and a read segment.
std::vector<Transaction> TestBoard::DeviceLog(uint8_t address7) const {
  std::vector<Transaction> log;
  std::vector<sim::WireEvent> kept;
  sim::WireAddressFilter filter(address7, [&kept](const sim::WireEvent &event) { kept.push_back(event); });
  for (const sim::WireEvent &event : WireEvents()) filter.Add(event);
  filter.Flush();
  Transaction *open = nullptr;
  for (const sim::WireEvent &event : kept) {
    switch (event.kind) {
      case sim::WireEventKind::Start:
        log.push_back({event.timeNs, {}});
        // Growing the log can move its elements, so the pointer is taken again after each
        // push_back.
        open = &log.back();
        break;
      // Does not close the transaction; the address event that follows opens the next segment.
      case sim::WireEventKind::RepeatedStart:
        break;
      case sim::WireEventKind::Address:
        // The low bit of the address byte is the direction: for device 0x18, 0x30 writes and 0x31
        // reads. A refused address is kept too, as a segment whose ack is false.
        if (open != nullptr) open->segments.push_back({(event.value & 1) != 0, event.ack, {}});
        break;
      case sim::WireEventKind::WriteByte:
      case sim::WireEventKind::ReadByte:
        if (open != nullptr && !open->segments.empty()) open->segments.back().bytes.push_back(event.value);
        break;
      case sim::WireEventKind::Stop:
      // A transfer cut short by lost arbitration stays in the log with the bytes seen so far.
      case sim::WireEventKind::ArbitrationLost:
        open = nullptr;
        break;
    }
  }
  return log;
}

// Tries the device models in turn and returns the log of the first one found at the address, or
// null when none of the four is there.
const sim::TransactionLog *TestBoard::ModelLog(uint8_t address7) {
  if (auto *scripted = Find<sim::ScriptedDevice>(address7)) return scripted->GetTransactionLog();
  if (auto *sensor = Find<sim::Jc42Sensor>(address7)) return sensor->GetTransactionLog();
  if (auto *regulator = Find<sim::PmbusRegulator>(address7)) return regulator->GetTransactionLog();
  if (auto *bmc = Find<sim::SsifBmc>(address7)) return bmc->GetTransactionLog();
  return nullptr;
}

void TestBoard::ClearWire() {
  board_->Controller().Bus().ClearEvents();
}

const std::string &TestBoard::ImageOutput() const {
  return impl_->output;
}

const std::string &TestBoard::ImageErrors() const {
  return impl_->errors;
}

// Replaces the earlier text, including what was not read yet, and starts again at its first
// character.
void TestBoard::SetImageInput(const std::string &text) {
  impl_->input = text;
  impl_->inputAt = 0;
}

std::string TestBoard::ConsoleText() const {
  return board_->ConsoleText();
}

std::string TestBoard::UnsupportedSummary() const {
  return board_->GetFirmware().UnsupportedSummary();
}

}  // namespace smbuskit
