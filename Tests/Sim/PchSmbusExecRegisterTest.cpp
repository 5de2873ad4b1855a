// Controller location, register access, preparation, claim, completion wait
// and the PM-timer delay, against a machine whose SMBus function is a plain
// register file: the tests choose exactly what HostStatus shows.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Smbus/Common/PchSmbusExec.h"
#include "Smbus/Common/PchSmbusTimer.h"
#include "Support/ControllerFixture.h"

namespace {

using test::R;
using test::RegisterAccess;
using test::W;

constexpr uint16_t kIoBase = 0xF000;

using test::RegisterFile;

class RegisterLayerTest : public test::MachineFixture {
 protected:
  // The SMBus function with its base register reading `bar`, and a register
  // file at the window that bar selects.
  void AddSmbusFunction(uint32_t bar) { registers_ = test::AddRegisterFileController(machine_, bar, &function_); }
  void SetUp() override {
    gPlatformSettings.DebugPropertyMask = 0x1F;
    AddSmbusFunction(kIoBase | 0x01);
    machine_.ClearTrace();
  }
  std::vector<RegisterAccess> Accesses() const { return test::ControllerAccesses(machine_.Trace(), kIoBase); }
  std::vector<RegisterAccess> Writes() const { return test::ControllerWrites(machine_.Trace(), kIoBase); }
  size_t PortAccesses() const {
    size_t count = 0;
    for (const sim::AccessRecord &record : machine_.Trace()) {
      if (record.kind == sim::AccessKind::IoRead || record.kind == sim::AccessKind::IoWrite) ++count;
    }
    return count;
  }

  sim::PciFunction *function_ = nullptr;
  RegisterFile *registers_ = nullptr;
};

TEST_F(RegisterLayerTest, BaseComesFromBits15To5AndRegistersLieAtBasePlusOffset) {
  function_->Poke(0x20, 4, 0xFFFFEFB1);  // bit 0 (I/O indicator) and bits 4..1 are not part of the base
  EXPECT_EQ(ReadSmbusIoBase(), 0xEFA0u);
  function_->Poke(0x20, 4, kIoBase | 0x01);
  EXPECT_EQ(ReadSmbusIoBase(), kIoBase);

  registers_->hostStatus = 0x42;
  registers_->registers[AuxControl::Offset] = 0x03;
  machine_.ClearTrace();
  EXPECT_EQ(SmbusRegisterRead(HostStatus::Offset), 0x42);
  EXPECT_EQ(SmbusRegisterRead(AuxControl::Offset), 0x03);
  SmbusRegisterWrite(NotifyDataHigh::Offset, 0x5A);

  std::vector<uint64_t> ports;
  for (const sim::AccessRecord &record : machine_.Trace()) {
    if (record.kind == sim::AccessKind::IoRead || record.kind == sim::AccessKind::IoWrite) {
      EXPECT_EQ(record.width, 1);
      ports.push_back(record.address);
    }
  }
  EXPECT_EQ(ports, (std::vector<uint64_t>{kIoBase, kIoBase + 0x0D, kIoBase + 0x17}));
  EXPECT_EQ(registers_->registers[NotifyDataHigh::Offset], 0x5A);
  EXPECT_EQ(machine_.Breakpoints(), 0u);
}

TEST_F(RegisterLayerTest, BaseIsLocatedAfreshOnEveryAccess) {
  SmbusRegisterRead(HostStatus::Offset);
  SmbusRegisterWrite(HostCommand::Offset, 0x10);
  size_t baseReads = 0;
  for (const sim::AccessRecord &record : machine_.Trace()) {
    if (record.kind == sim::AccessKind::MmioRead && record.width == 4 &&
        record.address == gPlatformSettings.PciExpressBase + 0xFB020) {
      ++baseReads;
    }
  }
  EXPECT_EQ(baseReads, 2u);
}

// An invalid base would land the registers on legacy ports 0x00-0x17: the
// access is skipped, a read gives 0xFF, and the assertion is reported while
// assertions are enabled (and breaks to the debugger, which the host counts).
TEST(RegisterLayerInvalidBaseTest, SkipsTheAccess) {
  struct Case {
    const char *name;
    bool present;
    uint32_t bar;
    uint8_t propertyMask;
    bool assertionsOn;
  };
  const Case cases[] = {
      {"absent function, assertions on", false, 0, 0x1F, true},
      {"no window assigned, assertions on", true, 0x00000001, 0x1F, true},
      {"absent function, assertions off", false, 0, 0x1E, false},
      {"no window assigned, assertions off", true, 0x00000001, 0x00, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::PlatformSettingsGuard guard;
    sim::Machine machine;
    machine.EnableTrace(true);
    ScopedHostBackend backend(machine);
    gPlatformSettings.PciExpressBase = machine.PciExpressBase();
    gPlatformSettings.DebugPropertyMask = c.propertyMask;
    if (c.present) {
      test::AddSmbusFunctionStub(machine, c.bar);
    }
    // Stands for the legacy devices that base + offset would hit.
    auto *legacy = static_cast<RegisterFile *>(machine.AddIoDevice(std::make_unique<RegisterFile>(0x0000)));
    legacy->hostStatus = 0x12;

    EXPECT_EQ(ReadSmbusIoBase(), c.present ? 0u : 0xFFE0u);
    EXPECT_EQ(machine.Breakpoints(), c.assertionsOn ? 1u : 0u);
    machine.ClearTrace();

    EXPECT_EQ(SmbusRegisterRead(HostStatus::Offset), 0xFF);
    EXPECT_EQ(SmbusRegisterWrite(HostStatus::Offset, 0xFF), 0xFF);
    EXPECT_EQ(legacy->hostStatusReads, 0u);
    EXPECT_EQ(legacy->registers, (std::array<uint8_t, test::kControllerWindowSize>{}));
    EXPECT_EQ(machine.Breakpoints(), c.assertionsOn ? 3u : 0u);
    for (const sim::AccessRecord &record : machine.Trace()) {
      bool port = record.kind == sim::AccessKind::IoRead || record.kind == sim::AccessKind::IoWrite;
      EXPECT_FALSE(port && record.address < 0x20) << "port " << record.address;
    }
  }
}

TEST_F(RegisterLayerTest, PrepareControllerEnablesDecodeAndHostAndClearsStatus) {
  struct Case {
    uint8_t command, configuration;
    uint8_t commandAfter, configurationAfter;
  };
  const Case cases[] = {
      {0x00, 0xFF, 0x01, 0xF9},
      {0x07, 0x06, 0x07, 0x01},
      {0x06, 0x00, 0x07, 0x01},
  };
  const uint64_t config = gPlatformSettings.PciExpressBase + 0xFB000;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << int{c.command} << " configuration " << int{c.configuration});
    function_->Poke(0x04, 1, c.command);
    function_->Poke(0x40, 1, c.configuration);
    machine_.ClearTrace();

    PrepareController();

    EXPECT_EQ(function_->Peek(0x04, 1), c.commandAfter);
    EXPECT_EQ(function_->Peek(0x40, 1), c.configurationAfter);
    // Configuration first (byte-wide read-modify-write, command then host
    // configuration), then the status clear.
    std::vector<std::pair<sim::AccessKind, uint64_t>> configAccesses;
    for (const sim::AccessRecord &record : machine_.Trace()) {
      if (record.width == 1 && record.address >= config && record.address < config + 0x1000) {
        configAccesses.push_back({record.kind, record.address - config});
      }
    }
    EXPECT_EQ(configAccesses, (std::vector<std::pair<sim::AccessKind, uint64_t>>{{sim::AccessKind::MmioRead, 0x04},
                                                                                 {sim::AccessKind::MmioWrite, 0x04},
                                                                                 {sim::AccessKind::MmioRead, 0x40},
                                                                                 {sim::AccessKind::MmioWrite, 0x40}}));
    EXPECT_EQ(Accesses(), (std::vector<RegisterAccess>{W(HostStatus::Offset, 0xFF)}));
    EXPECT_EQ(machine_.Trace().back().kind, sim::AccessKind::IoWrite);
  }
}

TEST_F(RegisterLayerTest, AcquireHostClaimsOrRefusesAtOnce) {
  struct Case {
    uint8_t status;
    EFI_STATUS result;
    std::vector<RegisterAccess> writes;
  };
  const Case cases[] = {
      {0x00, EFI_SUCCESS, {W(HostStatus::Offset, 0x00)}},
      {0x86, EFI_SUCCESS, {W(HostStatus::Offset, 0x86)}},  // stale flags cleared, claim kept
      {0x01, EFI_TIMEOUT, {W(HostStatus::Offset, 0xFF)}},  // busy: cleared and refused
      {0x41, EFI_TIMEOUT, {}},                             // InUse is tested before HostBusy
      {0x42, EFI_TIMEOUT, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "HostStatus " << int{c.status});
    registers_->hostStatus = c.status;
    registers_->hostStatusReads = 0;
    machine_.ClearTrace();
    EXPECT_EQ(AcquireHost(), c.result);
    EXPECT_EQ(registers_->hostStatusReads, 1u);
    EXPECT_EQ(Writes(), c.writes);
  }
}

// Counts HostStatus reads and delays without keeping a trace of a million
// accesses: the access hook counts the records made so far and drops them.
class AccessCounter {
 public:
  AccessCounter(sim::Machine &machine, uint16_t timerPort) : machine_(machine), timerPort_(timerPort) {
    machine_.ClearTrace();
    machine_.SetAccessHook([this] { Flush(); });
  }
  ~AccessCounter() { machine_.SetAccessHook(nullptr); }

  // Counts what the hook has not seen yet; call before reading the counts.
  void Flush() {
    for (const sim::AccessRecord &record : machine_.Trace()) Count(record);
    machine_.ClearTrace();
  }

  uint64_t hostStatusReads = 0;
  uint64_t delays = 0;  // each delay starts with one read of the ACPI base register
  uint64_t timerReads = 0;
  uint64_t writes = 0;

 private:
  void Count(const sim::AccessRecord &record) {
    if (record.kind == sim::AccessKind::IoRead && record.width == 1 && record.address == kIoBase) ++hostStatusReads;
    if (record.kind == sim::AccessKind::MmioRead && record.width == 2 &&
        record.address == gPlatformSettings.PciExpressBase + 0xF8040) {
      ++delays;
    }
    if (record.kind == sim::AccessKind::IoRead && record.address == timerPort_) ++timerReads;
    if (record.kind == sim::AccessKind::IoWrite || record.kind == sim::AccessKind::MmioWrite) ++writes;
  }
  sim::Machine &machine_;
  uint16_t timerPort_;
};

TEST_F(RegisterLayerTest, WaitForCompletionEndsOnACompletionFlagOnly) {
  for (uint8_t status : {0x80, 0x02, 0x04, 0x08, 0x8E}) {
    SCOPED_TRACE(testing::Message() << "HostStatus " << int{status});
    registers_->hostStatus = status;
    AccessCounter counter(machine_, PmTimerPort());
    UINT8 seen = 0;
    EXPECT_TRUE(WaitForCompletion(&seen));
    counter.Flush();
    EXPECT_EQ(seen, status);
    EXPECT_EQ(counter.hostStatusReads, 1u);
    EXPECT_EQ(counter.delays, 0u);
  }
  for (uint8_t status : {0x01, 0x10, 0x20, 0x40, 0x71}) {
    SCOPED_TRACE(testing::Message() << "HostStatus " << int{status});
    registers_->hostStatus = status;
    AccessCounter counter(machine_, PmTimerPort());
    uint64_t before = machine_.Clock().Now();
    UINT8 seen = 0;
    EXPECT_FALSE(WaitForCompletion(&seen));
    counter.Flush();
    EXPECT_EQ(seen, status);
    EXPECT_EQ(counter.hostStatusReads, SMBUS_COMPLETION_POLLS);
    EXPECT_EQ(counter.delays, SMBUS_COMPLETION_POLLS);
    EXPECT_EQ(counter.writes, 0u);
    // 100000 pauses of at least 10 us each: about a second of virtual time.
    EXPECT_GE(machine_.Clock().Now() - before, 1'000'000'000u);
  }
}

class DelayTest : public test::MachineFixture {
 protected:
  void SetUp() override {
    // Cheap accesses, so the timer moves by a fraction of a tick per read and
    // the reads show exactly where the delay stops.
    machine_.Costs().ioNs = 100;
    machine_.Costs().mmioNs = 0;
    machine_.ClearTrace();
  }
  std::vector<uint32_t> TimerReads() { return test::PortReads32(machine_.Trace(), PmTimerPort()); }
};

TEST_F(DelayTest, ZeroTouchesNothing) {
  DelayMicroseconds(0);
  EXPECT_TRUE(machine_.Trace().empty());
}

// Each delay waits until the first timer read at or past start + ticks + 1,
// where ticks = us * 358 / 100; a roll-over of the 24-bit count is followed.
TEST_F(DelayTest, WaitsForTheTickCountAcrossRollOver) {
  struct Case {
    uint32_t start;
    UINTN microseconds;
    uint32_t end;  // the first count that ends the wait
    bool rollsOver;
  };
  const Case cases[] = {
      {1000, 1, 1004, false},          // 1 * 358 / 100 = 3, plus 1
      {256, 10, 292, false},           // 36 ticks
      {0xFFFFF0, 10, 20, true},        // target 2^24 + 20
      {0xFFFFF0, 4, 0xFFFFFF, false},  // target 2^24 - 1: no roll-over needed
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.microseconds << " us from " << c.start);
    machine_.SetPmTimerCount(c.start);
    machine_.ClearTrace();

    DelayMicroseconds(c.microseconds);

    std::vector<uint32_t> reads = TimerReads();
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads.front(), c.start);
    EXPECT_GE(reads.back() & 0xFFFFFF, c.end);
    bool wrapped = false;
    for (size_t i = 1; i + 1 < reads.size(); i++) {
      wrapped = wrapped || reads[i] < reads[i - 1];
      bool pastEnd = (wrapped || !c.rollsOver) && reads[i] >= c.end;
      EXPECT_FALSE(pastEnd) << "read " << i << " = " << reads[i] << " should have ended the wait";
    }
    if (c.rollsOver) {
      EXPECT_LT(reads.back(), c.start);
    }
  }
}

TEST_F(DelayTest, RollOverWithNoneOutstandingEndsTheWait) {
  // The target lies just below the roll-over; with coarse reads the count
  // jumps over it and wraps, and the wrap ends the wait (otherwise it would
  // wait for a whole timer period).
  machine_.Costs().ioNs = 5000;  // about 18 ticks per read
  machine_.SetPmTimerCount(0xFFFFE0);
  machine_.ClearTrace();
  DelayMicroseconds(8);  // target 0xFFFFE0 + 28 + 1 = 0xFFFFFD
  std::vector<uint32_t> reads = TimerReads();
  ASSERT_GE(reads.size(), 2u);
  EXPECT_LE(reads.size(), 4u);
  EXPECT_LT(reads.back(), 0x100u);
}

TEST_F(DelayTest, StoppedTimerGivesUpAfterBoundedReads) {
  machine_.StopPmTimer(true);
  DelayMicroseconds(10);
  // The first read sets the start; then PM_TIMER_STALL_READS reads without
  // progress end the wait.
  EXPECT_EQ(TimerReads().size(), 1 + PM_TIMER_STALL_READS);
}

}  // namespace
