// Host notify: registrations through the installed protocol, the timer event
// they start, and what the one-second poll reads, calls and clears.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/Debug/Debug.h"
#include "Platform/Platform.h"
#include "Sim/Smbus/NotifySource.h"
#include "Sim/Smbus/SmbusController.h"
#include "Smbus/Common/PchSmbusExec.h"
#include "Smbus/Dxe/PchSmbusArp.h"
#include "Smbus/Dxe/PchSmbusEntry.h"
#include "Support/BoardFixture.h"
#include "Support/ToolCapture.h"

namespace {

using test::R;
using test::RegisterAccess;
using test::W;

constexpr uint64_t kSecondNs = 1000000000;

// What the callbacks saw, in order. The callback type carries no context, so
// the log is the test program's.
struct Call {
  int callback;
  UINTN address;
  UINTN reserved;
  UINTN data;
  bool operator==(const Call &other) const = default;
};
std::vector<Call> gCalls;

void PrintTo(const Call &call, std::ostream *out) {
  *out << "callback " << call.callback << " (0x" << std::hex << call.address << ", 0x" << call.data << ")";
}

template <int Number>
EFI_STATUS EFIAPI Callback(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  gCalls.push_back({Number, address.SmbusDeviceAddress, address.Reserved, data});
  return EFI_DEVICE_ERROR;  // ignored by the poll
}

// Notify as a caller makes it, with the bits above the 7-bit field given.
EFI_STATUS RegisterOn(EFI_SMBUS_HC_PROTOCOL *protocol, UINTN address, UINTN data, EFI_SMBUS_NOTIFY_FUNCTION function) {
  EFI_SMBUS_DEVICE_ADDRESS slave = {};
  slave.SmbusDeviceAddress = address & 0x7F;
  slave.Reserved = address >> 7;
  return protocol->Notify(protocol, slave, data, function);
}

Call Called(int callback, UINTN address, UINTN data) {
  return {callback, address, 0, data};
}

class NotifyTest : public test::BoardFixture {
 protected:
  NotifyTest() {
    description.reserved = std::vector<uint8_t>{};
    gCalls.clear();
  }

  EFI_STATUS Register(UINTN address, UINTN data, EFI_SMBUS_NOTIFY_FUNCTION function) {
    return RegisterOn(Protocol(), address, data, function);
  }

  // One poll period of virtual time, timers firing.
  void Tick() { Firmware().AdvanceTime(kSecondNs); }

  sim::SmbusController &Controller() { return Board().Controller(); }

  std::vector<NotifyEntry *> Entries() {
    std::vector<NotifyEntry *> entries;
    LIST_ENTRY *list = &mSmbusContext->NotifyList;
    for (LIST_ENTRY *link = list->ForwardLink; link != list; link = link->ForwardLink) {
      entries.push_back(BASE_CR(link, NotifyEntry, Link));
    }
    return entries;
  }

  // The poll's accesses to the controller after PrepareController's
  // HostStatus write, which must come first.
  std::vector<RegisterAccess> PollAccesses() {
    std::vector<RegisterAccess> accesses = ControllerTrace();
    EXPECT_FALSE(accesses.empty());
    if (accesses.empty()) return accesses;
    EXPECT_EQ(accesses.front(), W(HostStatus::Offset, HostStatus::AllStatusFlags));
    return std::vector<RegisterAccess>(accesses.begin() + 1, accesses.end());
  }
};

TEST_F(NotifyTest, NullCallbackIsRefusedAndStartsNothing) {
  BootOrFail();
  size_t allocations = Firmware().PoolAllocationCount();
  EXPECT_EQ(Register(0x2C, 0x180, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Firmware().PoolAllocationCount(), allocations);
  EXPECT_TRUE(Firmware().Events().empty());
  EXPECT_EQ(mSmbusContext->NotifyEvent, nullptr);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(NotifyTest, FirstRegistrationCreatesAndArmsTheOnlyTimer) {
  BootOrFail();
  uint64_t armedAt = Machine().Clock().Now();
  ASSERT_EQ(Register(0x2C, 0x180, Callback<1>), EFI_SUCCESS);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Register(0x10 + i, i, Callback<2>), EFI_SUCCESS);

  ASSERT_EQ(Firmware().Events().size(), 1u);
  const sim::SimEvent &event = *Firmware().Events()[0];
  EXPECT_EQ(mSmbusContext->NotifyEvent, static_cast<EFI_EVENT>(Firmware().Events()[0].get()));
  EXPECT_EQ(event.type, 0x80000200u);
  EXPECT_EQ(event.notifyTpl, TPL_CALLBACK);
  EXPECT_EQ(event.notify, &PollSmbusNotify);
  EXPECT_EQ(event.context, nullptr);
  EXPECT_TRUE(event.armed);
  EXPECT_TRUE(event.periodic);
  EXPECT_EQ(event.periodNs, kSecondNs);
  EXPECT_EQ(event.dueNs, armedAt + kSecondNs);
  EXPECT_EQ(Entries().size(), 5u);

  // Once a second from then on.
  Firmware().AdvanceTime(kSecondNs - (Machine().Clock().Now() - armedAt) - 1);
  EXPECT_EQ(event.fired, 0u);
  Firmware().AdvanceTime(3 * kSecondNs);
  EXPECT_EQ(event.fired, 3u);
}

TEST_F(NotifyTest, EntryKeepsTheSevenBitAddressAndTheWholeData) {
  BootOrFail();
  ASSERT_EQ(Register(0xD5, 0x12340180, Callback<1>), EFI_SUCCESS);
  std::vector<NotifyEntry *> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->Signature, 0x626D7370u);
  EXPECT_EQ(entries[0]->SlaveAddress.SmbusDeviceAddress, 0x55u);
  EXPECT_EQ(entries[0]->Data, 0x12340180u);
  EXPECT_EQ(entries[0]->NotifyFunction, &Callback<1>);
}

TEST_F(NotifyTest, MatchingUsesTheSevenBitAddressAndTheLowSixteenBitsOfData) {
  struct Case {
    const char *name;
    UINTN address, data;
    uint8_t addressByte;
    uint16_t word;
    bool called;
  } cases[] = {
      {"0xD5 matches 0xAA", 0xD5, 0x180, 0xAA, 0x180, true},
      {"0xD5 matches 0xAB", 0xD5, 0x180, 0xAB, 0x180, true},
      {"0xD5 does not match 0xA8", 0xD5, 0x180, 0xA8, 0x180, false},
      {"data above bit 15 ignored", 0x2C, 0xFFFF0180, 0x58, 0x180, true},
      {"other word", 0x2C, 0x180, 0x58, 0x181, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gCalls.clear();
    test::BootedBoard booted(description);
    ASSERT_EQ(booted.Status(), EFI_SUCCESS);
    sim::Board &board = booted.Board();
    ASSERT_EQ(RegisterOn(booted.Protocol(), c.address, c.data, Callback<1>), EFI_SUCCESS);
    ASSERT_TRUE(board.Controller().LatchHostNotifyByte(c.addressByte, c.word));
    board.GetFirmware().AdvanceTime(kSecondNs);
    std::vector<Call> expected;
    if (c.called) expected.push_back(Called(1, c.addressByte >> 1, c.word));
    EXPECT_EQ(gCalls, expected);
    EXPECT_FALSE(board.Controller().HostNotifyLatched());
  }
}

TEST_F(NotifyTest, PollReadsTheMessageCallsTheMatchAndClearsTheStatus) {
  description.printLevel = DEBUG_INFO;
  BootOrFail();
  // Latched before the registration: taken at the first tick after it.
  ASSERT_TRUE(Controller().LatchHostNotifyByte(0x58, 0x0180));
  ASSERT_EQ(Register(0x2C, 0x180, Callback<1>), EFI_SUCCESS);
  ClearTraces();
  size_t consoleBefore = ConsoleText().size();
  Tick();

  EXPECT_EQ(gCalls, std::vector<Call>{Called(1, 0x2C, 0x180)});
  EXPECT_EQ(PollAccesses(),
            (std::vector<RegisterAccess>{R(SlaveStatus::Offset, 0x01), R(NotifyDeviceAddress::Offset, 0x58),
                                         R(NotifyDataHigh::Offset, 0x01), R(NotifyDataLow::Offset, 0x80),
                                         W(SlaveStatus::Offset, 0x01)}));
  EXPECT_EQ(ConsoleText().substr(consoleBefore), "PollSmbusNotify() Start\nPollSmbusNotify() End\n");
  EXPECT_FALSE(Controller().HostNotifyLatched());
}

TEST_F(NotifyTest, EveryMatchingEntryIsCalledInOrderWithDataReadForEachAddressMatch) {
  BootOrFail();
  ASSERT_EQ(Register(0x2C, 0x180, Callback<1>), EFI_SUCCESS);
  ASSERT_EQ(Register(0x10, 0x180, Callback<2>), EFI_SUCCESS);  // other address: no data read
  ASSERT_EQ(Register(0x2C, 0x200, Callback<3>), EFI_SUCCESS);  // read, not called
  ASSERT_EQ(Register(0x2C, 0x180, Callback<4>), EFI_SUCCESS);  // the same twice: both called
  ASSERT_TRUE(Controller().LatchHostNotify(0x2C, 0x180));
  ClearTraces();
  Tick();

  EXPECT_EQ(gCalls, (std::vector<Call>{Called(1, 0x2C, 0x180), Called(4, 0x2C, 0x180)}));
  EXPECT_EQ(PollAccesses(),
            (std::vector<RegisterAccess>{
                R(SlaveStatus::Offset, 0x01), R(NotifyDeviceAddress::Offset, 0x58), R(NotifyDataHigh::Offset, 0x01),
                R(NotifyDataLow::Offset, 0x80), R(NotifyDataHigh::Offset, 0x01), R(NotifyDataLow::Offset, 0x80),
                R(NotifyDataHigh::Offset, 0x01), R(NotifyDataLow::Offset, 0x80), W(SlaveStatus::Offset, 0x01)}));
}

TEST_F(NotifyTest, MessageFromAnUnknownAddressReadsNoDataAndIsCleared) {
  BootOrFail();
  ASSERT_EQ(Register(0x2C, 0x180, Callback<1>), EFI_SUCCESS);
  ASSERT_TRUE(Controller().LatchHostNotify(0x2D, 0x180));
  ClearTraces();
  Tick();
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(PollAccesses(),
            (std::vector<RegisterAccess>{R(SlaveStatus::Offset, 0x01), R(NotifyDeviceAddress::Offset, 0x5A),
                                         W(SlaveStatus::Offset, 0x01)}));
  EXPECT_FALSE(Controller().HostNotifyLatched());
}

TEST_F(NotifyTest, PollWithNothingLatchedPreparesReadsTheStatusAndStops) {
  description.printLevel = DEBUG_INFO;
  BootOrFail();
  ASSERT_EQ(Register(0x2C, 0x180, Callback<1>), EFI_SUCCESS);
  ClearTraces();
  size_t consoleBefore = ConsoleText().size();
  Tick();
  EXPECT_EQ(PollAccesses(), std::vector<RegisterAccess>{R(SlaveStatus::Offset, 0x00)});
  EXPECT_EQ(ConsoleText().substr(consoleBefore), "PollSmbusNotify() Start\n");
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(NotifyTest, RegistrationDebugLines) {
  description.printLevel = DEBUG_INFO | DEBUG_ERROR;
  BootOrFail();
  struct Case {
    const char *name;
    EFI_SMBUS_NOTIFY_FUNCTION function;
    bool failAllocation;
    EFI_STATUS createEvent;
    EFI_STATUS status;
    const char *console;
  } cases[] = {
      // Before the first success, so that the registration starts the poll.
      {"poll not started", Callback<1>, false, EFI_OUT_OF_RESOURCES, EFI_UNSUPPORTED, "SmbusNotify() Start\n"},
      {"success", Callback<1>, false, EFI_SUCCESS, EFI_SUCCESS, "SmbusNotify() Start\nSmbusNotify() End\n"},
      {"NULL callback", nullptr, false, EFI_SUCCESS, EFI_INVALID_PARAMETER, "SmbusNotify() Start\n"},
      {"pool exhausted", Callback<1>, true, EFI_SUCCESS, EFI_OUT_OF_RESOURCES,
       "SmbusNotify() Start\nFailed to allocate memory for NewNode! \n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Firmware().Faults().failAllAllocations = c.failAllocation;
    Firmware().Faults().createEvent = c.createEvent;
    size_t before = ConsoleText().size();
    EXPECT_EQ(Register(0x2C, 0x180, c.function), c.status);
    EXPECT_EQ(ConsoleText().substr(before), c.console);
    Firmware().Faults().failAllAllocations = false;
    Firmware().Faults().createEvent = EFI_SUCCESS;
  }
}

TEST_F(NotifyTest, PoolExhaustionLeavesTheListAndThePollAsTheyWere) {
  BootOrFail();
  Firmware().Faults().failAllAllocations = true;
  EXPECT_EQ(Register(0x2C, 0x180, Callback<1>), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Entries().empty());
  EXPECT_TRUE(Firmware().Events().empty());

  Firmware().Faults().failAllAllocations = false;
  ASSERT_EQ(Register(0x2C, 0x180, Callback<1>), EFI_SUCCESS);
  Firmware().Faults().failAllAllocations = true;
  EXPECT_EQ(Register(0x10, 0x1, Callback<2>), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Firmware().Events().size(), 1u);
}

TEST_F(NotifyTest, FailedTimerStartIsUnsupportedFreesTheEntryAndIsRetried) {
  struct Case {
    const char *name;
    EFI_STATUS createEvent, setTimer;
    size_t eventsAfterFailure;
  } cases[] = {
      {"CreateEvent fails", EFI_OUT_OF_RESOURCES, EFI_SUCCESS, 0},
      // The unarmed event is closed, so that the next registration starts the
      // poll again.
      {"SetTimer fails", EFI_SUCCESS, EFI_DEVICE_ERROR, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gCalls.clear();
    test::BootedBoard booted(description);
    ASSERT_EQ(booted.Status(), EFI_SUCCESS);
    sim::Board &board = booted.Board();
    sim::Firmware &firmware = board.GetFirmware();
    EFI_SMBUS_HC_PROTOCOL *protocol = booted.Protocol();

    size_t liveBlocks = firmware.LivePoolBlocks();
    firmware.Faults().createEvent = c.createEvent;
    firmware.Faults().setTimer = c.setTimer;
    EXPECT_EQ(RegisterOn(protocol, 0x2C, 0x180, Callback<1>), EFI_UNSUPPORTED);
    EXPECT_EQ(firmware.LivePoolBlocks(), liveBlocks);
    EXPECT_EQ(mSmbusContext->NotifyEvent, nullptr);
    EXPECT_EQ(mSmbusContext->NotifyList.ForwardLink, &mSmbusContext->NotifyList);
    ASSERT_EQ(firmware.Events().size(), c.eventsAfterFailure);
    for (const auto &event : firmware.Events()) EXPECT_TRUE(event->closed);

    firmware.Faults().createEvent = EFI_SUCCESS;
    firmware.Faults().setTimer = EFI_SUCCESS;
    ASSERT_EQ(RegisterOn(protocol, 0x2C, 0x180, Callback<1>), EFI_SUCCESS);
    ASSERT_EQ(firmware.Events().size(), c.eventsAfterFailure + 1);
    EXPECT_EQ(mSmbusContext->NotifyEvent, static_cast<EFI_EVENT>(firmware.Events().back().get()));
    ASSERT_TRUE(board.Controller().LatchHostNotify(0x2C, 0x180));
    firmware.AdvanceTime(kSecondNs);
    EXPECT_EQ(gCalls, std::vector<Call>{Called(1, 0x2C, 0x180)});
  }
}

TEST_F(NotifyTest, WalkStopsAtABadSignatureAndStillClearsTheStatus) {
  struct Case {
    const char *name;
    uint8_t propertyMask;
    const char *report;
  } cases[] = {
      {"assertions on", 0x1F, "ASSERT Smbus/Dxe/PchSmbusArp(275): CR has Bad Signature\n"},
      {"assertions off", 0x1E, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gCalls.clear();
    sim::BoardDescription withMask = description;
    withMask.propertyMask = c.propertyMask;
    test::BootedBoard booted(withMask);
    ASSERT_EQ(booted.Status(), EFI_SUCCESS);
    sim::Board &board = booted.Board();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(RegisterOn(booted.Protocol(), 0x2C, 0x180, Callback<1>), EFI_SUCCESS);
    // The second entry is corrupt, its links with it: following them would
    // leave the list.
    NotifyEntry *second = BASE_CR(mSmbusContext->NotifyList.ForwardLink->ForwardLink, NotifyEntry, Link);
    second->Signature = 0x21524F43;
    LIST_ENTRY *third = second->Link.ForwardLink;
    second->Link.ForwardLink = reinterpret_cast<LIST_ENTRY *>(uintptr_t{0x10});
    unsigned breakpoints = board.GetMachine().Breakpoints();
    ASSERT_TRUE(board.Controller().LatchHostNotify(0x2C, 0x180));
    size_t before = board.ConsoleText().size();
    board.GetFirmware().AdvanceTime(kSecondNs);

    EXPECT_EQ(gCalls, std::vector<Call>{Called(1, 0x2C, 0x180)});
    EXPECT_EQ(board.ConsoleText().substr(before), c.report);
    EXPECT_EQ(board.GetMachine().Breakpoints(), breakpoints + (c.report[0] != '\0' ? 1 : 0));
    EXPECT_FALSE(board.Controller().HostNotifyLatched());
    second->Link.ForwardLink = third;
  }
}

// A tick during an operation leaves the controller alone; the poll it
// skipped runs when the last operation in progress ends, not a tick later.
TEST_F(NotifyTest, PollDuringAnOperationTouchesNothingAndRunsWhenTheLastOperationEnds) {
  description.printLevel = DEBUG_INFO;
  BootOrFail();
  ASSERT_EQ(Register(0x2C, 0x180, Callback<1>), EFI_SUCCESS);
  ASSERT_TRUE(Controller().LatchHostNotify(0x2C, 0x180));
  const sim::SimEvent &event = *Firmware().Events()[0];
  uint64_t nextTick = 0;
  {
    SmbusOperationScope outer;
    {
      SmbusOperationScope inner;  // an operation called from within another
      ClearTraces();
      size_t before = ConsoleText().size();
      Tick();
      EXPECT_EQ(event.fired, 1u);
      // The poll's Start line goes out on the console, and nothing else: no
      // access but the UART's, no End line.
      for (const sim::AccessRecord &access : Trace()) {
        bool uart = (access.kind == sim::AccessKind::IoRead || access.kind == sim::AccessKind::IoWrite) &&
                    access.address >= 0x3F8 && access.address < 0x400;
        EXPECT_TRUE(uart) << "access at 0x" << std::hex << access.address;
      }
      EXPECT_EQ(ConsoleText().substr(before), "PollSmbusNotify() Start\n");
    }
    EXPECT_EQ(event.fired, 1u);  // the outer operation still runs
    EXPECT_TRUE(gCalls.empty());
    nextTick = event.dueNs;
  }
  EXPECT_EQ(event.fired, 2u);
  EXPECT_EQ(gCalls, std::vector<Call>{Called(1, 0x2C, 0x180)});
  EXPECT_FALSE(Controller().HostNotifyLatched());
  EXPECT_LT(Machine().Clock().Now(), nextTick);
  EXPECT_EQ(event.dueNs, nextTick);  // the period goes on as before
}

// A message latched while full ARP runs, and a tick between two of its
// register accesses: ARP keeps the controller, and the message is taken as
// soon as ArpDevice ends, before it returns to its caller.
TEST_F(NotifyTest, PollFallingInsideFullArpRunsWhenItEnds) {
  sim::DeviceDescription arp;
  arp.kind = sim::DeviceKind::Arp;
  arp.udid = {0xC1, 0x02, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  description.devices.push_back(arp);
  BootOrFail();
  ASSERT_EQ(Register(0x2C, 0x180, Callback<1>), EFI_SUCCESS);
  const sim::SimEvent &event = *Firmware().Events()[0];
  uint64_t tick = event.dueNs;
  Firmware().AdvanceTime(tick - Machine().Clock().Now() - 2000000);  // 2 ms before the tick
  Machine().ScheduleAt(tick - 1000000, [this] { EXPECT_TRUE(Controller().LatchHostNotify(0x2C, 0x180)); });
  ClearTraces();

  EXPECT_EQ(Protocol()->ArpDevice(Protocol(), TRUE, nullptr, nullptr), EFI_SUCCESS);

  EXPECT_GT(Machine().Clock().Now(), tick);  // the tick fell inside
  EXPECT_EQ(event.fired, 2u);
  EXPECT_EQ(gCalls, std::vector<Call>{Called(1, 0x2C, 0x180)});
  EXPECT_FALSE(Controller().HostNotifyLatched());
  EXPECT_EQ(mSmbusContext->DeviceCount, 1);
  EXPECT_EQ(mSmbusContext->DeviceMap[0].SmbusDeviceAddress.SmbusDeviceAddress, 0x10u);
  EXPECT_EQ(mSmbusOperationsInProgress, 0u);
  // The poll's accesses all follow ARP's last command: from the first
  // SlaveStatus access on, nothing starts a command.
  std::vector<RegisterAccess> accesses = ControllerTrace();
  auto first = std::find_if(accesses.begin(), accesses.end(),
                            [](const RegisterAccess &access) { return access.offset == SlaveStatus::Offset; });
  ASSERT_NE(first, accesses.end());
  for (auto at = first; at != accesses.end(); ++at) {
    EXPECT_NE(at->offset, HostControl::Offset) << test::ToString(*at);
  }
  EXPECT_EQ(WireText().substr(WireText().rfind('\n') + 1), "S C2 W A 03 N P");
}

// Back-to-back commands keep an operation running at nearly every tick. A
// device that sends a message every 1.5 s (longer than the poll's period,
// so each message can be taken before the next): every message arrives, in
// order, and the controller refuses none.
EFI_STATUS EFIAPI CallbackAnyWord(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  return Callback<1>(address, data);
}

TEST_F(NotifyTest, SustainedTrafficLosesNoMessage) {
  description.devices.push_back({sim::DeviceKind::Eeprom, 0x50, 256, {}, false});
  sim::DeviceDescription source;
  source.kind = sim::DeviceKind::NotifySource;
  source.address = 0x2C;
  description.devices.push_back(source);
  BootOrFail();
  auto &sender = dynamic_cast<sim::NotifySource &>(*Board().Devices()[1]);
  std::vector<Call> expected;
  uint64_t start = Machine().Clock().Now();
  for (uint16_t word = 1; word <= 6; ++word) {
    ASSERT_EQ(Register(0x2C, word, CallbackAnyWord), EFI_SUCCESS);
    sender.SendAt(start + word * 1500000000ull, word);
    expected.push_back(Called(1, 0x2C, word));
  }

  test::ToolCapture capture;
  for (int dump = 0; dump < 100; ++dump) {
    ASSERT_EQ(test::RunToolLine(Protocol(), "dump 50", &capture), SmbusToolResult::Success) << dump;
  }

  ASSERT_GT(Machine().Clock().Now(), start + 6 * 1500000000ull + kSecondNs);
  EXPECT_EQ(gCalls, expected);
  EXPECT_EQ(sender.Delivered(), 6u);
  EXPECT_EQ(sender.Refused(), 0u);
  EXPECT_EQ(Controller().HostNotifiesRefused(), 0u);
}

// A callback may use the protocol: its operation marks the driver busy and
// unmarks it again, and the poll that called it goes on.
EFI_SMBUS_HC_PROTOCOL *gProtocolForCallback = nullptr;
UINT8 gByteReadInCallback = 0;
EFI_STATUS gStatusInCallback = EFI_NOT_STARTED;

EFI_STATUS EFIAPI CallbackThatReads(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  EFI_SMBUS_DEVICE_ADDRESS eeprom = {};
  eeprom.SmbusDeviceAddress = 0x50;
  UINTN length = 1;
  gStatusInCallback = gProtocolForCallback->Execute(gProtocolForCallback, eeprom, 0x02, EfiSmbusReadByte, FALSE,
                                                    &length, &gByteReadInCallback);
  return Callback<1>(address, data);
}

TEST_F(NotifyTest, CallbackMayRunAnOperation) {
  description.devices.push_back({sim::DeviceKind::Eeprom, 0x50, 256, {0x00, 0x11, 0x22}, false});
  BootOrFail();
  gProtocolForCallback = Protocol();
  ASSERT_EQ(Register(0x2C, 0x180, CallbackThatReads), EFI_SUCCESS);
  ASSERT_TRUE(Controller().LatchHostNotify(0x2C, 0x180));
  Tick();
  EXPECT_EQ(gStatusInCallback, EFI_SUCCESS);
  EXPECT_EQ(gByteReadInCallback, 0x22);
  EXPECT_FALSE(Controller().HostNotifyLatched());
  EXPECT_EQ(mSmbusOperationsInProgress, 0u);
  ASSERT_TRUE(Controller().LatchHostNotify(0x2C, 0x180));
  Tick();
  EXPECT_EQ(gCalls.size(), 2u);
}

// A callback that registers again, to be told of the next message too: the
// poll that calls it does not call the new entry (which would register
// again, and so on for ever); the next message reaches both.
// (It stops after ten, so that a poll that does call new entries fails the
// test instead of hanging it.)
EFI_STATUS EFIAPI CallbackThatRegistersAgain(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  if (gCalls.size() < 10) {
    EXPECT_EQ(gProtocolForCallback->Notify(gProtocolForCallback, address, data, CallbackThatRegistersAgain),
              EFI_SUCCESS);
  }
  return Callback<1>(address, data);
}

TEST_F(NotifyTest, RegistrationFromACallbackJoinsFromTheNextMessage) {
  BootOrFail();
  gProtocolForCallback = Protocol();
  ASSERT_EQ(Register(0x2C, 0x180, CallbackThatRegistersAgain), EFI_SUCCESS);
  ASSERT_TRUE(Controller().LatchHostNotify(0x2C, 0x180));
  Tick();
  EXPECT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(Entries().size(), 2u);
  EXPECT_FALSE(Controller().HostNotifyLatched());

  ASSERT_TRUE(Controller().LatchHostNotify(0x2C, 0x180));
  Tick();
  EXPECT_EQ(gCalls.size(), 3u);
  EXPECT_EQ(Entries().size(), 4u);
}

}  // namespace
