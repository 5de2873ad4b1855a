// Bounded time: each protocol operation run under the worst faults at once
// (a command that never completes, a stopped PM timer, a UART that never
// empties while every debug line is printed) returns within the worst case
// that the engine's limits give, and that worst case is not so loose that it
// would hide a hang: the slowest run comes within a factor of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "Sim/Smbus/ScriptedDevice.h"
#include "Sim/Smbus/SmbusController.h"
#include "Sim/Uart16550.h"
#include "Support/BoardFixture.h"
#include "Support/WorstCaseTime.h"

namespace {

struct WorstCase {
  const char *name;
  int32_t operation;  // EFI_SMBUS_OPERATION, or kFullArp / kDirectedArp / kNotify
  UINTN length;
};
constexpr int32_t kFullArp = -1, kDirectedArp = -2, kNotify = -3;
void PrintTo(const WorstCase &c, std::ostream *out) {
  *out << c.name;
}

const std::vector<WorstCase> kOperations = {
    {"QuickRead", EfiSmbusQuickRead, 0},
    {"QuickWrite", EfiSmbusQuickWrite, 0},
    {"ReceiveByte", EfiSmbusReceiveByte, 1},
    {"SendByte", EfiSmbusSendByte, 1},
    {"ReadByte", EfiSmbusReadByte, 1},
    {"ReadByte (I2C, 256 bytes)", EfiSmbusReadByte, 256},
    {"WriteByte", EfiSmbusWriteByte, 1},
    {"ReadWord", EfiSmbusReadWord, 2},
    {"WriteWord", EfiSmbusWriteWord, 2},
    {"ReadBlock", EfiSmbusReadBlock, 32},
    {"WriteBlock", EfiSmbusWriteBlock, 32},
    {"ProcessCall", EfiSmbusProcessCall, 2},
    {"BWBRProcessCall", EfiSmbusBWBRProcessCall, 16},
    {"ArpDevice (full, empty map)", kFullArp, 0},
    {"ArpDevice (directed)", kDirectedArp, 0},
    {"Notify (and one poll)", kNotify, 0},
};

EFI_STATUS EFIAPI IgnoreNotification(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  return EFI_SUCCESS;
}

// Every fault that lengthens a call, on one board: the first command never
// completes, the PM timer stands still, the UART never empties and every
// debug line is written.
class WorstCaseBoard {
 public:
  WorstCaseBoard() {
    description_.reserved = std::vector<uint8_t>{};
    description_.printLevel = 0x80000040;
    board_ = std::make_unique<test::BootedBoard>(description_);
    Board().Controller().Bus().Attach(&device_);
    Board().Controller().Faults().neverComplete = true;
    Board().GetMachine().StopPmTimer(true);
    Board().GetMachine().Uart().SetNeverEmpties(true);
    conditions_.costs = Board().GetMachine().Costs();
  }
  sim::Board &Board() { return board_->Board(); }
  EFI_SMBUS_HC_PROTOCOL *Protocol() { return board_->Protocol(); }
  const test::BoundConditions &Conditions() const { return conditions_; }

 private:
  sim::BoardDescription description_;
  std::unique_ptr<test::BootedBoard> board_;
  sim::ScriptedDevice device_{0x2C};
  test::BoundConditions conditions_;
};

// Runs `c` on `board`; returns the virtual time it took and its bound.
std::pair<uint64_t, uint64_t> Measure(WorstCaseBoard &board, const WorstCase &c) {
  EFI_SMBUS_HC_PROTOCOL *protocol = board.Protocol();
  sim::Machine &machine = board.Board().GetMachine();
  const uint64_t start = machine.Clock().Now();
  uint64_t bound = 0;
  if (c.operation == kFullArp || c.operation == kDirectedArp) {
    EFI_SMBUS_UDID udid = {};
    EFI_SMBUS_DEVICE_ADDRESS slave = {};
    const bool full = c.operation == kFullArp;
    protocol->ArpDevice(protocol, full ? TRUE : FALSE, &udid, &slave);
    bound = test::ArpDeviceBoundNs(board.Conditions(), full, 0);
  } else if (c.operation == kNotify) {
    EFI_SMBUS_DEVICE_ADDRESS address = {};
    address.SmbusDeviceAddress = 0x2C;
    EXPECT_EQ(protocol->Notify(protocol, address, 1, IgnoreNotification), EFI_SUCCESS);
    board.Board().Controller().LatchHostNotify(0x2C, 1);
    const uint64_t period = 1000000000ull;
    board.Board().GetFirmware().AdvanceTime(period);
    bound = test::NotifyBoundNs(board.Conditions()) + period + test::PollBoundNs(board.Conditions(), 1, 0);
  } else {
    std::vector<uint8_t> buffer(256, 0x01);
    UINTN length = c.length;
    EFI_SMBUS_DEVICE_ADDRESS address = {};
    address.SmbusDeviceAddress = 0x2C;
    EXPECT_EQ(protocol->Execute(protocol, address, 0, static_cast<EFI_SMBUS_OPERATION>(c.operation), FALSE, &length,
                                buffer.data()),
              EFI_TIMEOUT);
    bound = test::ExecuteBoundNs(board.Conditions(), static_cast<uint32_t>(c.operation), c.length);
  }
  EXPECT_FALSE(board.Board().Controller().Claimed());
  return {machine.Clock().Now() - start, bound};
}

// One case per operation, so that each runs as a test of its own (the
// slowest take a second or two of host time).
class WorstCaseTime : public ::testing::TestWithParam<WorstCase> {};

TEST_P(WorstCaseTime, ReturnsWithinItsBoundUnderTheWorstFaults) {
  const WorstCase &c = GetParam();
  WorstCaseBoard board;
  const auto [elapsed, bound] = Measure(board, c);
  std::printf("%-30s slowest run %16llu ns, bound %16llu ns\n", c.name, static_cast<unsigned long long>(elapsed),
              static_cast<unsigned long long>(bound));
  EXPECT_LE(elapsed, bound);
  if (c.operation >= 0) {
    // One full completion wait is the most a single fault costs, and the
    // bound allows one per attempt: the run comes to about a third of it.
    EXPECT_GE(elapsed * 4, bound) << "the bound is far looser than the slowest run";
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, WorstCaseTime, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<WorstCase> &info) {
                           std::string name;
                           for (const char *c = info.param.name; *c != '\0' && *c != ' '; ++c) name += *c;
                           return name + std::to_string(info.index);
                         });

// The parts the bounds are made of: a 10 us delay against a stopped timer
// (the ACPI base read, then 129 timer reads), a register access, the
// completion wait (100000 polls of a register read and a delay), and a debug
// message on a console whose every wait runs to its end.
TEST(WorstCaseBounds, BuildOnTheEnginesLimits) {
  test::BoundConditions conditions;  // the simulator's access costs
  const uint64_t io = conditions.costs.ioNs, config = conditions.costs.mmioNs;
  EXPECT_EQ(test::DelayBoundNs(conditions), config + 129 * io);
  EXPECT_EQ(test::RegisterAccessBoundNs(conditions), config + io);
  EXPECT_EQ(test::CompletionWaitBoundNs(conditions), 100000 * (2 * config + 130 * io));
  // As built: 16-byte bursts, each after an IIR read and a wait of 500000
  // reads, the drain of a writer that interrupted another, and no flow
  // control.
  EXPECT_EQ(test::ConsoleMessageBoundNs(conditions), (17 * 500001 + 256) * io);
  conditions.invalidIoBase = true;  // every access is then an assertion report
  EXPECT_EQ(test::RegisterAccessBoundNs(conditions), config + io + test::ConsoleMessageBoundNs(conditions));
}

}  // namespace
