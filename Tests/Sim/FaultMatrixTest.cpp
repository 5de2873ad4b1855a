// The fault matrix: every kind of protocol operation against every fault the
// simulator can inject, each cell on a board of its own. The expected result
// of each cell is written down from the engine's rules (the status, what
// becomes of Length and of the buffer), not taken from a run. Every cell also
// checks that the controller's claim is free afterwards and that the call
// stayed within its worst-case time.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Sim/Smbus/ScriptedDevice.h"
#include "Sim/Smbus/SmbusController.h"
#include "Support/BoardFixture.h"
#include "Support/WorstCaseTime.h"
#include "Tools/Smbus/SmbusToolSupport.h"

namespace {

// The faults, in the table's column order.
enum Fault : uint8_t {
  kNone,
  kNak,           // the device refuses one byte: one cell per byte it acknowledges
  kCollision1,    // the command loses arbitration on attempt 1
  kCollision12,   // on attempts 1 and 2
  kCollision123,  // on all three
  kPecCorrupt,    // PEC requested; the PEC byte the device drives is wrong
  kNeverCompletes,
  kBusyLeftSet,     // HostBusy stuck from earlier firmware
  kInUseElsewhere,  // another agent holds InUse
  kTimerStopped,
  kPoolExhausted,
  kTooManyBytes,  // the device announces more bytes than the caller asked for or the buffer holds
  kFaults
};
const char *const kFaultNames[kFaults] = {"none",
                                          "nak",
                                          "collision1",
                                          "collision12",
                                          "collision123",
                                          "pec-corrupt",
                                          "never-completes",
                                          "busy-left-set",
                                          "in-use-elsewhere",
                                          "timer-stopped",
                                          "pool-exhausted",
                                          "too-many-bytes"};

// Cell codes for Execute: the status, and which Length and buffer go with it.
//   OK   EFI_SUCCESS; Length and buffer as the read-back leaves them
//   DE   EFI_DEVICE_ERROR; Length as after set-up; buffer untouched
//   CRC  EFI_CRC_ERROR; Length as after set-up; buffer untouched
//   TO   EFI_TIMEOUT (no completion); Length as after set-up; buffer untouched
//   TO0  EFI_TIMEOUT (AcquireHost refused); Length as passed in; buffer untouched
//   UNS  EFI_UNSUPPORTED; Length as passed in; buffer untouched
//   BTS  EFI_BUFFER_TOO_SMALL; Length the count the device announced; buffer untouched
//   DE0  EFI_DEVICE_ERROR (reply too long for the block buffer); Length as passed in; buffer untouched
//   -    the fault cannot meet this operation: no cell
// For ArpDevice, GetArpMap and Notify a cell is STATUS:N, N being DeviceCount
// afterwards (GetArpMap, ArpDevice) or the callbacks made (Notify).
// The nak column holds one code per byte the device acknowledges, in order.
struct Row {
  const char *name;
  int32_t operation;              // an EFI_SMBUS_OPERATION, or one of the kinds below
  UINTN length;                   // passed in
  UINTN setUpLength;              // Length as the set-up leaves it
  UINTN readLength;               // Length after a successful read-back
  std::vector<uint8_t> readBack;  // the buffer's first bytes after it
  const char *cells[kFaults];
};
constexpr int32_t kFullArp = -1, kDirectedArp = -2, kGetArpMap = -3, kNotify = -4;

// Operations run against a scripted device at 0x2C; each operation its own
// command byte and reply (see MakeScript).
const std::vector<Row> kMatrix = {
    // clang-format off
    //                                   L   set-up read  read-back               none  nak                        c1    c12   c123  pec   never hung  inuse  timer pool  many
    {"QuickRead",   EfiSmbusQuickRead,   7,  7,     7,    {},                     {"OK", "DE",                     "OK", "OK", "DE", "UNS", "TO", "TO0", "TO0", "OK", "OK", "-"}},
    {"QuickWrite",  EfiSmbusQuickWrite,  7,  7,     7,    {},                     {"OK", "DE",                     "OK", "OK", "DE", "UNS", "TO", "TO0", "TO0", "OK", "OK", "-"}},
    {"ReceiveByte", EfiSmbusReceiveByte, 3,  1,     1,    {0x5A},                 {"OK", "DE",                     "OK", "OK", "DE", "CRC", "TO", "TO0", "TO0", "OK", "OK", "-"}},
    {"SendByte",    EfiSmbusSendByte,    1,  1,     1,    {0x0A},                 {"OK", "DE DE",                  "OK", "OK", "DE", "OK",  "TO", "TO0", "TO0", "OK", "OK", "-"}},
    {"ReadByte",    EfiSmbusReadByte,    1,  1,     1,    {0x61},                 {"OK", "DE DE DE",               "OK", "OK", "DE", "CRC", "TO", "TO0", "TO0", "OK", "OK", "-"}},
    {"I2cRead",     EfiSmbusReadByte,    4,  4,     4,    {0x71, 0x72, 0x73, 0x74}, {"OK", "DE DE DE",             "OK", "OK", "DE", "UNS", "TO", "TO0", "TO0", "OK", "OK", "-"}},
    {"WriteByte",   EfiSmbusWriteByte,   0,  1,     1,    {0x0A},                 {"OK", "DE DE DE",               "OK", "OK", "DE", "OK",  "TO", "TO0", "TO0", "OK", "OK", "-"}},
    {"ReadWord",    EfiSmbusReadWord,    5,  2,     2,    {0x34, 0x12},           {"OK", "DE DE DE",               "OK", "OK", "DE", "CRC", "TO", "TO0", "TO0", "OK", "OK", "-"}},
    {"WriteWord",   EfiSmbusWriteWord,   2,  2,     2,    {0x0A, 0x0B},           {"OK", "DE DE DE DE",            "OK", "OK", "DE", "OK",  "TO", "TO0", "TO0", "OK", "OK", "-"}},
    {"ReadBlock",   EfiSmbusReadBlock,   32, 32,    4,    {0x41, 0x42, 0x43, 0x44}, {"OK", "DE DE DE",             "OK", "OK", "DE", "CRC", "TO", "TO0", "TO0", "OK", "OK", "BTS"}},
    {"WriteBlock",  EfiSmbusWriteBlock,  4,  4,     4,    {0x0A, 0x0B, 0x0C, 0x0D}, {"OK", "DE DE DE DE DE DE DE", "OK", "OK", "DE", "OK",  "TO", "TO0", "TO0", "OK", "OK", "-"}},
    {"ProcessCall", EfiSmbusProcessCall, 2,  2,     2,    {0x78, 0x56},           {"OK", "DE DE DE DE DE",         "OK", "OK", "DE", "CRC", "TO", "TO0", "TO0", "OK", "OK", "-"}},
    {"BWBRCall",    EfiSmbusBWBRProcessCall, 4, 4,  3,    {0x91, 0x92, 0x93},     {"OK", "DE DE DE DE DE DE DE DE", "OK", "OK", "DE", "CRC", "TO", "TO0", "TO0", "OK", "OK", "DE0"}},
    // Full ARP with one ARP device; the nak cells against a scripted
    // responder at 0x61 instead (Prepare to ARP is bytes 0-2, Assign Address
    // bytes 3-20 are refused three times over, which is the bound).
    {"FullArp",     kFullArp,            0,  0,     0,    {},                     {"OK:1", "OK:0 OK:0 OK:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0",
                                                                                   "OK:1", "OK:1", "OK:0", "OK:0", "TO:0", "TO:0", "TO:0", "OK:1", "OK:1", "OK:0"}},
    {"DirectedArp", kDirectedArp,        0,  0,     0,    {},                     {"OK:1", "DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0 DE:0",
                                                                                   "OK:1", "OK:1", "DE:0", "OK:1", "TO:0", "TO:0", "TO:0", "OK:1", "OK:1", "-"}},
    {"GetArpMap",   kGetArpMap,          0,  0,     0,    {},                     {"OK:0", "-",                    "OK:0", "OK:0", "OK:0", "-",  "OK:0", "OK:0", "OK:0", "OK:0", "OK:0", "-"}},
    // A registration, then a message and the poll that delivers it.
    {"Notify",      kNotify,             0,  0,     0,    {},                     {"OK:1", "-",                    "OK:1", "OK:1", "OK:1", "-",  "OK:1", "OK:1", "OK:1", "OK:1", "OOR:0", "-"}},
    // clang-format on
};

constexpr uint8_t kDevice = 0x2C;
constexpr uint8_t kUntouched = 0xEE;
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 8;
constexpr std::array<uint8_t, 16> kUdid = {0xC1, 0x01, 0x80, 0x86, 0x20, 0x01, 0x00, 0x04,
                                           0x1A, 0xB4, 0x00, 0x01, 0xA5, 0x00, 0x00, 0x01};

// The command byte each operation uses, so that one script serves them all.
uint8_t CommandOf(int32_t operation) {
  return static_cast<uint8_t>(0x10 + operation);
}
constexpr uint8_t kI2cReadCommand = 0x90;

sim::ScriptedDevice::Script MakeScript(bool tooMany) {
  sim::ScriptedDevice::Script script;
  script.receiveReply = {0x5A};
  script.replies[CommandOf(EfiSmbusReadByte)] = {0x61, 0x62};
  script.replies[kI2cReadCommand] = {0x71, 0x72, 0x73, 0x74};
  script.replies[CommandOf(EfiSmbusReadWord)] = {0x34, 0x12};
  script.replies[CommandOf(EfiSmbusProcessCall)] = {0x78, 0x56};
  if (!tooMany) {
    script.replies[CommandOf(EfiSmbusReadBlock)] = {4, 0x41, 0x42, 0x43, 0x44};
    script.replies[CommandOf(EfiSmbusBWBRProcessCall)] = {3, 0x91, 0x92, 0x93};
  } else {
    std::vector<uint8_t> block(34, 0x33);
    block[0] = 33;  // more than the Length of 32
    script.replies[CommandOf(EfiSmbusReadBlock)] = block;
    block.resize(30);
    block[0] = 29;  // with the 4 bytes sent, more than the block buffer holds
    script.replies[CommandOf(EfiSmbusBWBRProcessCall)] = block;
  }
  return script;
}

uint8_t CommandOfRow(const Row &row) {
  return row.length > 1 && row.operation == EfiSmbusReadByte ? kI2cReadCommand : CommandOf(row.operation);
}

// The room a caller gives each row's operation.
size_t BufferSizeOf(const Row &row) {
  switch (row.operation) {
    case EfiSmbusReadByte:
    case EfiSmbusReadBlock:
    case EfiSmbusWriteBlock:
      return row.length;
    case EfiSmbusReadWord:
    case EfiSmbusWriteWord:
    case EfiSmbusProcessCall:
      return 2;
    case EfiSmbusBWBRProcessCall:
      return 32 - row.length;  // the count sent and the longest reply, both from [0]
    default:
      return 1;
  }
}

struct Expected {
  EFI_STATUS status;
  UINTN length;
  bool readBack;  // the buffer holds the read-back (else untouched)
  unsigned count;
};

EFI_STATUS StatusOf(const std::string &code) {
  if (code.rfind("OK", 0) == 0) return EFI_SUCCESS;
  if (code.rfind("DE", 0) == 0) return EFI_DEVICE_ERROR;
  if (code == "CRC") return EFI_CRC_ERROR;
  if (code.rfind("TO", 0) == 0) return EFI_TIMEOUT;
  if (code == "UNS") return EFI_UNSUPPORTED;
  if (code == "BTS") return EFI_BUFFER_TOO_SMALL;
  if (code.rfind("OOR", 0) == 0) return EFI_OUT_OF_RESOURCES;
  ADD_FAILURE() << "unknown cell code " << code;
  return EFI_SUCCESS;
}

Expected ExpectationOf(const Row &row, const std::string &code) {
  Expected expected = {StatusOf(code), row.setUpLength, false, 0};
  const size_t colon = code.find(':');
  if (colon != std::string::npos) {
    expected.count = static_cast<unsigned>(std::stoul(code.substr(colon + 1)));
  }
  if (code == "OK") {
    expected.length = row.readLength;
    expected.readBack = true;
  } else if (code == "TO0" || code == "UNS" || code == "DE0") {
    expected.length = row.length;
  } else if (code == "BTS") {
    expected.length = 33;
  }
  return expected;
}

std::vector<std::string> Words(const char *text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

unsigned gCallbacks = 0;
EFI_STATUS EFIAPI CountCallback(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  ++gCallbacks;
  return EFI_SUCCESS;
}

// One cell: a board of its own, the fault, the call, the checks.
class Cell {
 public:
  Cell(const Row &row, Fault fault, size_t nakByte, const std::string &code)
      : row_(row), fault_(fault), expected_(ExpectationOf(row, code)) {
    description_.reserved = std::vector<uint8_t>{};
    const bool arp = row.operation == kFullArp || row.operation == kDirectedArp;
    if (arp && fault != kNak) {
      sim::DeviceDescription device;
      device.kind = sim::DeviceKind::Arp;
      device.udid = kUdid;
      device.wrongPec = fault == kPecCorrupt;
      device.udidReplyLength = fault == kTooManyBytes ? 18 : 17;
      description_.devices.push_back(device);
    }
    board_ = std::make_unique<test::BootedBoard>(description_);
    script_ = arp ? ArpResponderScript() : MakeScript(fault == kTooManyBytes);
    if (fault == kNak) script_.nakAtByte = nakByte;
    if (fault == kPecCorrupt) script_.wrongPec = true;
    if (!arp || fault == kNak) {
      device_ = std::make_unique<sim::ScriptedDevice>(arp ? 0x61 : kDevice, script_);
      Board().Controller().Bus().Attach(device_.get());
    }
  }

  void Run() {
    ASSERT_EQ(board_->Status(), EFI_SUCCESS);
    EFI_SMBUS_HC_PROTOCOL *protocol = board_->Protocol();
    ASSERT_NE(protocol, nullptr);
    ApplyFault();
    conditions_.costs = Board().GetMachine().Costs();
    const uint64_t start = Board().GetMachine().Clock().Now();
    uint64_t bound = 0;
    switch (row_.operation) {
      case kFullArp:
      case kDirectedArp:
        bound = RunArp(protocol);
        break;
      case kGetArpMap:
        bound = RunGetArpMap(protocol);
        break;
      case kNotify:
        bound = RunNotify(protocol);
        break;
      default:
        bound = RunExecute(protocol);
        break;
    }
    const uint64_t elapsed = Board().GetMachine().Clock().Now() - start;
    EXPECT_LE(elapsed, bound) << "the call took longer than its worst case";
    EXPECT_FALSE(Board().Controller().Claimed()) << "the controller is left claimed";
  }

  // What the Execute cells took, for the figures.
  static uint64_t longestExecuteNs;

 private:
  sim::Board &Board() { return board_->Board(); }

  // A scripted stand-in for an ARP device, for the nak cells: it takes
  // Prepare to ARP and Assign Address and answers Get UDID with kUdid.
  static sim::ScriptedDevice::Script ArpResponderScript() {
    sim::ScriptedDevice::Script script;
    std::vector<uint8_t> reply = {17};
    reply.insert(reply.end(), kUdid.begin(), kUdid.end());
    reply.push_back(0xFF);  // no address yet
    script.replies[0x03] = reply;
    return script;
  }

  void ApplyFault() {
    sim::SmbusController &controller = Board().Controller();
    const unsigned next = controller.Starts() + 1;
    switch (fault_) {
      case kCollision1:
        controller.Faults().collisionStarts = {next};
        break;
      case kCollision12:
        controller.Faults().collisionStarts = {next, next + 1};
        break;
      case kCollision123:
        controller.Faults().collisionStarts = {next, next + 1, next + 2};
        break;
      case kNeverCompletes:
        controller.Faults().neverComplete = true;
        break;
      case kBusyLeftSet:
        controller.Faults().hostBusyStuck = true;
        break;
      case kInUseElsewhere:
        controller.Faults().inUseHeld = true;
        break;
      case kTimerStopped:
        Board().GetMachine().StopPmTimer(true);
        break;
      case kPoolExhausted:
        Board().GetFirmware().Faults().failAllAllocations = true;
        break;
      default:
        break;
    }
  }

  uint64_t RunExecute(EFI_SMBUS_HC_PROTOCOL *protocol) {
    const bool writes = row_.operation == EfiSmbusSendByte || row_.operation == EfiSmbusWriteByte ||
                        row_.operation == EfiSmbusWriteWord || row_.operation == EfiSmbusWriteBlock;
    // Room as the caller must give it; a write's data is its read-back.
    std::vector<uint8_t> bytes(2 * kGuardBytes + 32, kGuard);
    const size_t size = BufferSizeOf(row_);
    uint8_t *buffer = bytes.data() + kGuardBytes;
    std::memset(buffer, kUntouched, size);
    std::vector<uint8_t> before(buffer, buffer + size);
    if (writes) {
      std::memcpy(buffer, row_.readBack.data(), row_.readBack.size());
      before.assign(buffer, buffer + size);
    } else if (row_.operation == EfiSmbusBWBRProcessCall) {
      std::memset(buffer, 0x0A, row_.length);  // the bytes sent
      before.assign(buffer, buffer + size);
    }
    UINTN length = row_.length;
    EFI_SMBUS_DEVICE_ADDRESS address = {};
    address.SmbusDeviceAddress = kDevice;
    const BOOLEAN pec = fault_ == kPecCorrupt ? TRUE : FALSE;

    const uint64_t start = Board().GetMachine().Clock().Now();
    const EFI_STATUS status = protocol->Execute(protocol, address, CommandOfRow(row_),
                                                static_cast<EFI_SMBUS_OPERATION>(row_.operation), pec, &length, buffer);
    longestExecuteNs = std::max(longestExecuteNs, Board().GetMachine().Clock().Now() - start);

    EXPECT_EQ(status, expected_.status);
    EXPECT_EQ(length, expected_.length);
    std::vector<uint8_t> after(buffer, buffer + size);
    std::vector<uint8_t> wanted = before;
    if (expected_.readBack && !writes) {
      std::copy(row_.readBack.begin(), row_.readBack.end(), wanted.begin());
    }
    EXPECT_EQ(after, wanted) << "the buffer";
    for (size_t i = 0; i < kGuardBytes; ++i) {
      EXPECT_EQ(bytes[i], kGuard) << "written before the buffer";
      EXPECT_EQ(bytes[kGuardBytes + size + i], kGuard) << "written after the buffer";
    }
    return test::ExecuteBoundNs(conditions_, static_cast<uint32_t>(row_.operation), row_.length);
  }

  uint64_t RunArp(EFI_SMBUS_HC_PROTOCOL *protocol) {
    const bool full = row_.operation == kFullArp;
    EFI_SMBUS_UDID udid = {};
    SmbusToolUdidFromWire(kUdid.data(), &udid);  // the caller's record of the device's UDID
    EFI_SMBUS_DEVICE_ADDRESS slave = {};
    slave.SmbusDeviceAddress = 0x7F;
    slave.Reserved = 0x55;
    const EFI_STATUS status =
        protocol->ArpDevice(protocol, full ? TRUE : FALSE, full ? nullptr : &udid, full ? nullptr : &slave);
    EXPECT_EQ(status, expected_.status);
    EXPECT_EQ(DeviceCount(protocol), expected_.count);
    if (!full) {
      EXPECT_EQ(slave.Reserved, 0x55u);
      EXPECT_EQ(slave.SmbusDeviceAddress, expected_.count == 1 ? 0x10u : 0x7Fu);
    }
    return test::ArpDeviceBoundNs(conditions_, full, 0);
  }

  uint64_t RunGetArpMap(EFI_SMBUS_HC_PROTOCOL *protocol) {
    EXPECT_EQ(DeviceCount(protocol), expected_.count);
    return test::GetArpMapBoundNs(conditions_);
  }

  uint64_t RunNotify(EFI_SMBUS_HC_PROTOCOL *protocol) {
    gCallbacks = 0;
    EFI_SMBUS_DEVICE_ADDRESS address = {};
    address.SmbusDeviceAddress = kDevice;
    EXPECT_EQ(protocol->Notify(protocol, address, 0x1234, CountCallback), expected_.status);
    Board().Controller().LatchHostNotify(kDevice, 0x1234);
    Board().GetFirmware().AdvanceTime(1100000000ull);
    EXPECT_EQ(gCallbacks, expected_.count);
    // The registration and one poll over its entry.
    return test::NotifyBoundNs(conditions_) + 1100000000ull + test::PollBoundNs(conditions_, 1, 0);
  }

  unsigned DeviceCount(EFI_SMBUS_HC_PROTOCOL *protocol) {
    UINTN length = 0;
    EFI_SMBUS_DEVICE_MAP *map = nullptr;
    EXPECT_EQ(protocol->GetArpMap(protocol, &length, &map), EFI_SUCCESS);
    return static_cast<unsigned>(length / sizeof(EFI_SMBUS_DEVICE_MAP));
  }

  const Row &row_;
  Fault fault_;
  Expected expected_;
  sim::BoardDescription description_;
  std::unique_ptr<test::BootedBoard> board_;
  sim::ScriptedDevice::Script script_;
  std::unique_ptr<sim::ScriptedDevice> device_;
  test::BoundConditions conditions_;
};
uint64_t Cell::longestExecuteNs = 0;

TEST(FaultMatrix, EveryOperationAgainstEveryFault) {
  unsigned cells = 0;
  for (const Row &row : kMatrix) {
    for (int fault = kNone; fault < kFaults; ++fault) {
      const std::vector<std::string> codes = Words(row.cells[fault]);
      for (size_t index = 0; index < codes.size(); ++index) {
        if (codes[index] == "-") continue;
        SCOPED_TRACE(std::string(row.name) + " / " + kFaultNames[fault] +
                     (fault == kNak ? " at byte " + std::to_string(index) : "") + ": " + codes[index]);
        Cell cell(row, static_cast<Fault>(fault), index, codes[index]);
        cell.Run();
        ++cells;
      }
    }
  }
  std::printf("fault matrix: %u cells; longest Execute %llu ns\n", cells,
              static_cast<unsigned long long>(Cell::longestExecuteNs));
}

}  // namespace
