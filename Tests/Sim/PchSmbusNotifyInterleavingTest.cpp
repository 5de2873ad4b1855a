// The host-notify poll against the protocol operations it can interrupt: with
// a message latched, the poll's timer fires after every hardware access of a
// call (a periodic timer with period 0 fires at every access boundary). Every
// call must return exactly what it returns without the poll and put the same
// traffic on the wire. The polls that fell inside the call touched nothing,
// and the one they skipped runs as the call ends: the message reaches its
// callback before the call returns. Without a poll inside the call it waits
// for the next tick.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "Platform/Debug/Debug.h"
#include "Sim/Smbus/ScriptedDevice.h"
#include "Sim/Smbus/SmbusController.h"
#include "Sim/Uart16550.h"
#include "Smbus/Dxe/PchSmbusEntry.h"
#include "Support/BoardFixture.h"
#include "Tools/Smbus/SmbusTool.h"

namespace {

constexpr uint64_t kSecondNs = 1000000000;
constexpr uint8_t kScripted = 0x30;

const std::array<uint8_t, 16> kArpUdid = {0xC1, 0x02, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                                          0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

std::vector<std::pair<UINTN, UINTN>> gNotified;

EFI_STATUS EFIAPI Record(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  gNotified.push_back({UINTN{address.SmbusDeviceAddress}, data});
  return EFI_SUCCESS;
}

enum class Call : uint8_t { Execute, FullArp, DirectedArp };

struct Case {
  const char *name;
  Call call;
  uint8_t address = kScripted;
  uint8_t command = 0;
  UINT32 operation = 0;
  bool pec = false;
  UINTN length = 0;
};

// What a call did, as its caller and the bus see it.
struct Outcome {
  EFI_STATUS status = EFI_NOT_STARTED;
  UINTN length = 0;
  std::vector<uint8_t> buffer;
  UINTN slaveAddress = 0;
  std::vector<uint8_t> map;  // the committed device map, bytes
  std::string wire;
  size_t accesses = 0;
  unsigned polls = 0;  // poll notifications during the call
  bool notifiedInCall = false;
  size_t pollAccesses = 0;  // those of the poll that took the message
};

// The scripted device is declared first so that it outlives the board's bus.
struct Rig {
  explicit Rig(const sim::BoardDescription &description) : device(kScripted), booted(description) {
    device.GetScript().replies[0x20] = {0x11, 0x22};
    device.GetScript().replies[0x21] = {0x02, 0x55, 0x66};
    device.GetScript().receiveReply = {0x5A};
    booted.Board().Controller().Bus().Attach(&device);
  }
  sim::ScriptedDevice device;
  test::BootedBoard booted;
};

class NotifyInterleavingTest : public ::testing::Test {
 protected:
  NotifyInterleavingTest() {
    description_.reserved = std::vector<uint8_t>{};
    sim::DeviceDescription arp;
    arp.kind = sim::DeviceKind::Arp;
    arp.udid = kArpUdid;
    description_.devices.push_back(arp);
  }

  // Runs the case on a fresh board with a message latched and the poll
  // registered; with `pollAtEveryAccess` the poll fires after each access of
  // the call, else not at all during it. A message the call did not hand
  // over must go at the next tick.
  Outcome Run(const Case &c, bool pollAtEveryAccess) {
    Outcome outcome;
    gNotified.clear();
    Rig rig(description_);
    EXPECT_EQ(rig.booted.Status(), EFI_SUCCESS);
    EFI_SMBUS_HC_PROTOCOL *protocol = rig.booted.Protocol();
    sim::Board &board = rig.booted.Board();
    sim::Machine &machine = board.GetMachine();
    EFI_SMBUS_DEVICE_ADDRESS source = {};
    source.SmbusDeviceAddress = 0x2C;
    EXPECT_EQ(protocol->Notify(protocol, source, 0x180, Record), EFI_SUCCESS);
    EXPECT_TRUE(board.Controller().LatchHostNotify(0x2C, 0x180));
    if (board.GetFirmware().Events().size() != 1) {
      ADD_FAILURE() << "no poll event";
      return outcome;
    }
    sim::SimEvent &poll = *board.GetFirmware().Events()[0];
    uint64_t now = machine.Clock().Now();
    poll.periodNs = pollAtEveryAccess ? 0 : kSecondNs;
    poll.dueNs = pollAtEveryAccess ? now : now + 1000 * kSecondNs;
    unsigned firedBefore = poll.fired;
    machine.EnableTrace(true);
    machine.ClearTrace();
    board.Controller().Bus().ClearEvents();

    UINT8 buffer[32];
    std::iota(buffer, buffer + sizeof(buffer), 0xA0);
    UINTN length = c.length;
    EFI_SMBUS_DEVICE_ADDRESS slave = {};
    switch (c.call) {
      case Call::Execute:
        slave.SmbusDeviceAddress = c.address;
        outcome.status = protocol->Execute(protocol, slave, c.command, static_cast<EFI_SMBUS_OPERATION>(c.operation),
                                           c.pec ? TRUE : FALSE, &length, buffer);
        break;
      case Call::FullArp:
        outcome.status = protocol->ArpDevice(protocol, TRUE, nullptr, nullptr);
        break;
      case Call::DirectedArp: {
        EFI_SMBUS_UDID udid = {};
        SmbusToolUdidFromWire(kArpUdid.data(), &udid);
        outcome.status = protocol->ArpDevice(protocol, FALSE, &udid, &slave);
        break;
      }
    }

    outcome.polls = poll.fired - firedBefore;
    outcome.accesses = machine.Trace().size();
    outcome.length = length;
    outcome.buffer.assign(buffer, buffer + sizeof(buffer));
    outcome.slaveAddress = slave.SmbusDeviceAddress;
    const uint8_t *map = reinterpret_cast<const uint8_t *>(mSmbusContext->DeviceMap);
    outcome.map.assign(map, map + mSmbusContext->DeviceCount * sizeof(EFI_SMBUS_DEVICE_MAP));
    outcome.wire = board.WireText();

    const std::vector<std::pair<UINTN, UINTN>> message = {{0x2C, 0x180}};
    EXPECT_EQ(mSmbusOperationsInProgress, 0u);
    outcome.notifiedInCall = gNotified == message;
    if (!outcome.notifiedInCall) {
      EXPECT_TRUE(gNotified.empty());
      EXPECT_TRUE(board.Controller().HostNotifyLatched());
    }
    poll.periodNs = kSecondNs;
    poll.dueNs = machine.Clock().Now() + kSecondNs;
    size_t before = machine.Trace().size();
    board.GetFirmware().AdvanceTime(kSecondNs);
    if (!outcome.notifiedInCall) outcome.pollAccesses = machine.Trace().size() - before;
    EXPECT_EQ(gNotified, message);
    EXPECT_FALSE(board.Controller().HostNotifyLatched());
    return outcome;
  }

  sim::BoardDescription description_;
};

TEST_F(NotifyInterleavingTest, EveryCallReturnsWhatItReturnsWithoutThePoll) {
  // clang-format off
  const Case cases[] = {
      {"quick read", Call::Execute, kScripted, 0x20, EfiSmbusQuickRead, false, 0},
      {"quick write", Call::Execute, kScripted, 0x20, EfiSmbusQuickWrite, false, 0},
      {"receive byte", Call::Execute, kScripted, 0x00, EfiSmbusReceiveByte, false, 1},
      {"send byte", Call::Execute, kScripted, 0x20, EfiSmbusSendByte, false, 1},
      {"read byte with PEC", Call::Execute, kScripted, 0x20, EfiSmbusReadByte, true, 1},
      {"I2C-style read of 4 bytes", Call::Execute, kScripted, 0x20, EfiSmbusReadByte, false, 4},
      {"write byte", Call::Execute, kScripted, 0x20, EfiSmbusWriteByte, false, 1},
      {"read word", Call::Execute, kScripted, 0x20, EfiSmbusReadWord, false, 2},
      {"write word with PEC", Call::Execute, kScripted, 0x20, EfiSmbusWriteWord, true, 2},
      {"read block", Call::Execute, kScripted, 0x21, EfiSmbusReadBlock, false, 32},
      {"write block", Call::Execute, kScripted, 0x21, EfiSmbusWriteBlock, false, 3},
      {"process call", Call::Execute, kScripted, 0x20, EfiSmbusProcessCall, false, 2},
      {"block process call with PEC", Call::Execute, kScripted, 0x21, EfiSmbusBWBRProcessCall, true, 2},
      {"read byte from nobody", Call::Execute, 0x31, 0x20, EfiSmbusReadByte, false, 1},
      {"full ARP", Call::FullArp},
      {"directed ARP", Call::DirectedArp},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome alone = Run(c, false);
    Outcome polled = Run(c, true);
    EXPECT_EQ(alone.status, std::string(c.name) == "read byte from nobody" ? EFI_DEVICE_ERROR : EFI_SUCCESS);
    EXPECT_EQ(alone.polls, 0u);
    EXPECT_FALSE(alone.notifiedInCall);
    EXPECT_GT(alone.accesses, 10u);
    // One skipped poll after every access of the call, then the one that
    // runs as it ends and makes the accesses of a poll that takes a message.
    EXPECT_TRUE(polled.notifiedInCall);
    EXPECT_EQ(polled.polls, alone.accesses + 1);
    EXPECT_EQ(polled.accesses, alone.accesses + alone.pollAccesses);
    EXPECT_EQ(polled.status, alone.status);
    EXPECT_EQ(polled.length, alone.length);
    EXPECT_EQ(polled.buffer, alone.buffer);
    EXPECT_EQ(polled.slaveAddress, alone.slaveAddress);
    EXPECT_EQ(polled.map, alone.map);
    EXPECT_EQ(polled.wire, alone.wire);
  }
}

}  // namespace

// The poll's own debug text lands in the middle of an operation's line, after
// each of its bytes in turn (print level with the information lines, the
// UART's 16-byte FIFO and line time). Every byte of both lines arrives, each
// line in its order; the poll's line stands where it interrupted the other.
TEST(NotifyInterleavingConsole, PollTextLandingAtEveryByteOfALineCostsNoByte) {
  sim::BoardDescription description;
  description.reserved = std::vector<uint8_t>{};
  description.printLevel = DEBUG_INFO;
  description.devices.push_back({sim::DeviceKind::Eeprom, 0x50, 256, {}, false});
  test::BootedBoard booted(description);
  ASSERT_EQ(booted.Status(), EFI_SUCCESS);
  EFI_SMBUS_HC_PROTOCOL *protocol = booted.Protocol();
  sim::Board &board = booted.Board();
  sim::Machine &machine = board.GetMachine();
  sim::Uart16550 &uart = machine.Uart();
  EFI_SMBUS_DEVICE_ADDRESS source = {};
  source.SmbusDeviceAddress = 0x2C;
  ASSERT_EQ(protocol->Notify(protocol, source, 0x180, Record), EFI_SUCCESS);
  sim::SimEvent &poll = *board.GetFirmware().Events()[0];
  auto readByte = [&] {
    EFI_SMBUS_DEVICE_ADDRESS eeprom = {};
    eeprom.SmbusDeviceAddress = 0x50;
    UINTN length = 1;
    UINT8 value = 0;
    poll.dueNs = machine.Clock().Now() + 1000 * kSecondNs;
    size_t before = uart.Transmitted().size();
    EXPECT_EQ(protocol->Execute(protocol, eeprom, 0, EfiSmbusReadByte, FALSE, &length, &value), EFI_SUCCESS);
    return uart.Transmitted().substr(before);
  };

  const std::string alone = readByte();
  const std::string pollLine = "PollSmbusNotify() Start\n";
  ASSERT_EQ(alone.rfind("SmbusExecute() Start, SmbusDeviceAddress=A0, ", 0), 0u) << alone;
  const size_t lineLength = alone.find('\n') + 1;
  for (size_t at = 1; at < lineLength; ++at) {
    SCOPED_TRACE("poll after byte " + std::to_string(at));
    size_t written = uart.Transmitted().size() + uart.LostBytes();
    bool fired = false;
    machine.SetAccessHook([&] {
      if (!fired && uart.Transmitted().size() + uart.LostBytes() == written + at) {
        fired = true;
        poll.dueNs = machine.Clock().Now();
        board.GetFirmware().DispatchTimers();
      }
    });
    std::string text = readByte();
    machine.SetAccessHook(nullptr);
    EXPECT_TRUE(fired);
    // The skipped poll runs again as the operation ends: its line comes last.
    EXPECT_EQ(text, alone.substr(0, at) + pollLine + alone.substr(at) + pollLine);
    EXPECT_EQ(uart.LostBytes(), 0u);
  }
}
