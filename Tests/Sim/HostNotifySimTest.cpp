// Host notify in the simulator: the controller's slave port and latch, the
// notify-source device on demand and on a schedule, and the machine's
// scheduled device work as the firmware lets time pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sim/Firmware.h"
#include "Sim/Machine.h"
#include "Sim/Smbus/Eeprom.h"
#include "Sim/Smbus/NotifySource.h"
#include "Sim/Smbus/SmbusController.h"
#include "Support/ControllerFixture.h"

namespace {

namespace Reg = sim::SmbusReg;
using sim::DeviceWriteResult;

constexpr uint64_t kMsNs = 1000000;

class HostNotifySimTest : public test::ControllerModelFixture {
 protected:
  HostNotifySimTest() : firmware_(machine_), source_(0x2C, controller_.Bus(), machine_), eeprom_(0x50) {
    controller_.Bus().Attach(&source_);
    controller_.Bus().Attach(&eeprom_);
  }

  std::vector<uint8_t> Latch() {
    return {Read(Reg::SlaveStatus), Read(Reg::NotifyDeviceAddress), Read(Reg::NotifyDataLow),
            Read(Reg::NotifyDataHigh)};
  }

  sim::Firmware firmware_;
  sim::NotifySource source_;
  sim::Eeprom eeprom_;
};

TEST_F(HostNotifySimTest, MessageOnTheWireFillsTheLatchUntilSoftwareClearsIt) {
  EXPECT_EQ(Latch(), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(source_.Send(0x0180), DeviceWriteResult::Acknowledged);
  EXPECT_EQ(Wire(), "S 10 W A 58 A 80 A 01 A P");
  EXPECT_EQ(Latch(), (std::vector<uint8_t>{0x01, 0x58, 0x80, 0x01}));

  // A second message is refused at the host's address while the first waits;
  // writing 0 leaves the status, writing 1 clears it.
  controller_.Bus().ClearEvents();
  EXPECT_EQ(source_.Send(0x0200), DeviceWriteResult::Refused);
  EXPECT_EQ(Wire(), "S 10 W N P");
  Write(Reg::SlaveStatus, 0x00);
  EXPECT_EQ(Latch(), (std::vector<uint8_t>{0x01, 0x58, 0x80, 0x01}));
  Write(Reg::SlaveStatus, 0x01);
  EXPECT_EQ(Read(Reg::SlaveStatus), 0x00);
  EXPECT_EQ(source_.Send(0x0200), DeviceWriteResult::Acknowledged);
  EXPECT_EQ(Latch(), (std::vector<uint8_t>{0x01, 0x58, 0x00, 0x02}));
  EXPECT_EQ(source_.Delivered(), 2u);
  EXPECT_EQ(source_.Refused(), 1u);
  EXPECT_EQ(controller_.HostNotifiesRefused(), 1u);

  // As a slave the source answers with the last word it sent.
  sim::SmbusBus &bus = controller_.Bus();
  ASSERT_TRUE(bus.Start(0x59));
  EXPECT_EQ(bus.Read(true), 0x00);
  EXPECT_EQ(bus.Read(false), 0x02);
  bus.Stop();
}

TEST_F(HostNotifySimTest, HostPortTakesOnlyWholeMessagesFromOtherMasters) {
  sim::SmbusBus &bus = controller_.Bus();
  // The controller's own traffic never reaches its slave port.
  ASSERT_FALSE(bus.Start(0x10));
  bus.Stop();
  // A read of the host address, and a message cut short, latch nothing.
  EXPECT_EQ(bus.DeviceWrite(&source_, 0x11, {}), DeviceWriteResult::Refused);
  EXPECT_EQ(bus.DeviceWrite(&source_, 0x10, {0x58, 0x80}), DeviceWriteResult::Acknowledged);
  EXPECT_EQ(Read(Reg::SlaveStatus), 0x00);
  // A fourth byte is refused; the three before it stand.
  EXPECT_EQ(bus.DeviceWrite(&source_, 0x10, {0xAB, 0x34, 0x12, 0x00}), DeviceWriteResult::Refused);
  EXPECT_EQ(Latch(), (std::vector<uint8_t>{0x01, 0xAB, 0x34, 0x12}));
}

TEST_F(HostNotifySimTest, ScheduledMessageWaitsForAFreeBusAndArrivesAtItsTime) {
  source_.SendAt(5 * kMsNs, 0x0180);
  firmware_.AdvanceTime(5 * kMsNs - 1);
  EXPECT_EQ(source_.Delivered(), 0u);
  firmware_.AdvanceTime(1);
  ASSERT_EQ(source_.Delivered(), 1u);
  ASSERT_FALSE(controller_.Bus().Events().empty());
  EXPECT_EQ(controller_.Bus().Events().front().timeNs, 5 * kMsNs);
  Write(Reg::SlaveStatus, 0x01);

  // A transaction left open (a read waiting for its acknowledge) holds the
  // message back until the stop.
  sim::SmbusBus &bus = controller_.Bus();
  bus.ClearEvents();
  ASSERT_TRUE(bus.Start(0xA1));
  bus.ReadData();
  uint64_t due = machine_.Clock().Now() + kMsNs;
  source_.SendAt(due, 0x0201);
  firmware_.AdvanceTime(3 * kMsNs);
  EXPECT_EQ(source_.Delivered(), 1u);
  EXPECT_EQ(Read(Reg::SlaveStatus), 0x00);
  bus.ReadAck(false);
  bus.Stop();
  firmware_.AdvanceTime(sim::NotifySource::kBusyRetryNs);
  EXPECT_EQ(source_.Delivered(), 2u);
  EXPECT_EQ(Latch(), (std::vector<uint8_t>{0x01, 0x58, 0x01, 0x02}));
  EXPECT_EQ(Wire(), "S A1 R A FF N P\nS 10 W A 58 A 01 A 02 A P");
}

TEST_F(HostNotifySimTest, PeriodicMessagesWhileNobodyTakesThemAreRefused) {
  source_.SendEvery(kMsNs, 10 * kMsNs, 0x0042, 3);
  firmware_.AdvanceTime(100 * kMsNs);
  EXPECT_EQ(source_.Delivered(), 1u);
  EXPECT_EQ(source_.Refused(), 2u);
  EXPECT_EQ(Latch(), (std::vector<uint8_t>{0x01, 0x58, 0x42, 0x00}));
}

TEST_F(HostNotifySimTest, ScheduledWorkRunsAfterTheAccessItCameDueInAndInOrder) {
  std::vector<std::string> log;
  uint64_t now = machine_.Clock().Now();
  machine_.ScheduleAt(now + 1500, [&] { log.push_back("b@" + std::to_string(machine_.Clock().Now() - now)); });
  machine_.ScheduleAt(now + 500, [&] { log.push_back("a@" + std::to_string(machine_.Clock().Now() - now)); });
  machine_.ScheduleAt(now + 1500, [&] { log.push_back("c"); });
  EXPECT_EQ(machine_.NextScheduledNs(), now + 500);
  machine_.IoRead(0x80, 1);  // 1 us: a is due
  EXPECT_EQ(log, (std::vector<std::string>{"a@1000"}));
  machine_.IoRead(0x80, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"a@1000", "b@2000", "c"}));
  EXPECT_EQ(machine_.NextScheduledNs(), UINT64_MAX);
}

}  // namespace
