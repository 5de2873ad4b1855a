// Address resolution: the three ARP commands and the UDID block on the wire,
// full and directed ARP filling the device map, the free-address search, and
// the simulated ARP devices they talk to (arbitration, flags, faults).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Debug/Debug.h"
#include "Sim/Smbus/ArpDevice.h"
#include "Sim/Smbus/ScriptedDevice.h"
#include "Smbus/Common/PchSmbusExec.h"
#include "Smbus/Dxe/PchSmbusArp.h"
#include "Support/BoardFixture.h"
#include "Support/ControllerFixture.h"
#include "Support/ReferenceCrc8.h"

namespace {

// The worked example's block: UDID bytes in wire order, then the address byte.
constexpr std::array<uint8_t, 16> kExampleUdid = {0x41, 0x02, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                                                  0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

std::string Hex(uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

// " XX A" for each byte, as the wire trace shows acknowledged bytes.
std::string Acked(const std::vector<uint8_t> &bytes) {
  std::string text;
  for (uint8_t byte : bytes) text += " " + Hex(byte) + " A";
  return text;
}

// From the bit-serial reference, not the simulator's CRC the devices use, so
// an expected PEC does not come from the code it checks.
uint8_t Pec(const std::vector<uint8_t> &bytes) {
  return test::ReferenceCrc8(bytes);
}

std::vector<uint8_t> Concat(std::vector<uint8_t> head, const std::vector<uint8_t> &tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::vector<uint8_t> Bytes(const std::array<uint8_t, 16> &udid) {
  return std::vector<uint8_t>(udid.begin(), udid.end());
}

// The wire form of the three commands, PEC included.
std::string PrepareToArpWire() {
  return "S C2 W A 01 A " + Hex(Pec({0xC2, 0x01})) + " A P";
}
std::string GetUdidWire(const std::vector<uint8_t> &reply) {
  std::vector<uint8_t> framed = Concat({0xC2, 0x03, 0xC3}, reply);
  return "S C2 W A 03 A Sr C3 R A" + Acked(reply) + " " + Hex(Pec(framed)) + " N P";
}
std::string AssignWire(const std::array<uint8_t, 16> &udid, uint8_t address7, bool taken) {
  std::vector<uint8_t> body = Concat({0x11}, Bytes(udid));
  body.push_back(static_cast<uint8_t>(address7 << 1));
  return "S C2 W A 04 A" + Acked(body) + " " + Hex(Pec(Concat({0xC2, 0x04}, body))) + (taken ? " A P" : " N P");
}
// A Get UDID that no device takes part in any more.
const std::string kGetUdidRefused = "S C2 W A 03 N P";

std::string Lines(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

EFI_SMBUS_UDID UdidOf(const std::array<uint8_t, 16> &wire) {
  EFI_SMBUS_UDID udid = {};
  udid.DeviceCapabilities = wire[0];
  udid.VendorRevision = wire[1];
  udid.VendorId = static_cast<UINT16>(wire[2] << 8 | wire[3]);
  udid.DeviceId = static_cast<UINT16>(wire[4] << 8 | wire[5]);
  udid.Interface = static_cast<UINT16>(wire[6] << 8 | wire[7]);
  udid.SubsystemVendorId = static_cast<UINT16>(wire[8] << 8 | wire[9]);
  udid.SubsystemDeviceId = static_cast<UINT16>(wire[10] << 8 | wire[11]);
  udid.VendorSpecificId = static_cast<UINT32>(wire[12]) << 24 | static_cast<UINT32>(wire[13]) << 16 |
                          static_cast<UINT32>(wire[14]) << 8 | wire[15];
  return udid;
}

// ---------------------------------------------------------------------------
// The ARP commands, on the controller with the devices a test adds.

class ArpCommandTest : public test::ControllerFixture {
 protected:
  ArpCommandTest() { PrepareController(); }
  SmbusContext context_ = {};
};

TEST_F(ArpCommandTest, GetUdidDecodesTheWorkedExampleAndKeepsTheBitsAboveTheAddress) {
  // Bit 0 of the address byte never matters; 0xFE and 0xFF both mean no address.
  struct Case {
    uint8_t addressByte;
    UINTN address;
  } cases[] = {{0xC3, 0x61}, {0xC2, 0x61}, {0xFF, 0x7F}, {0xFE, 0x7F}, {0x21, 0x10}};
  for (const Case &c : cases) {
    SCOPED_TRACE(Hex(c.addressByte));
    sim::ScriptedDevice::Script script;
    script.replies[0x03] = Concat(Concat({0x11}, Bytes(kExampleUdid)), {c.addressByte});
    auto &device = AddDevice<sim::ScriptedDevice>(0x61, script);
    ClearTraces();

    EFI_SMBUS_DEVICE_MAP entry = {};
    entry.SmbusDeviceAddress.SmbusDeviceAddress = 0x05;
    entry.SmbusDeviceAddress.Reserved = 0x1ABCD;
    ASSERT_EQ(SmbusGetUdidGeneral(&context_, &entry), EFI_SUCCESS);

    EXPECT_EQ(entry.SmbusDeviceUdid.DeviceCapabilities, 0x41);
    EXPECT_EQ(entry.SmbusDeviceUdid.VendorRevision, 0x02);
    EXPECT_EQ(entry.SmbusDeviceUdid.VendorId, 0x1234);
    EXPECT_EQ(entry.SmbusDeviceUdid.DeviceId, 0x5678);
    EXPECT_EQ(entry.SmbusDeviceUdid.Interface, 0x9ABC);
    EXPECT_EQ(entry.SmbusDeviceUdid.SubsystemVendorId, 0xDEF0);
    EXPECT_EQ(entry.SmbusDeviceUdid.SubsystemDeviceId, 0x1122);
    EXPECT_EQ(entry.SmbusDeviceUdid.VendorSpecificId, 0x33445566u);
    EXPECT_EQ(entry.SmbusDeviceAddress.SmbusDeviceAddress, c.address);
    EXPECT_EQ(entry.SmbusDeviceAddress.Reserved, 0x1ABCDu);
    EXPECT_EQ(WireText(), GetUdidWire(script.replies[0x03]));

    // Encoding the entry again gives the same 16 bytes, and the address byte
    // of the address now in the entry with bit 0 clear.
    entry.SmbusDeviceAddress.SmbusDeviceAddress = 0x10;
    ClearTraces();
    EXPECT_EQ(SmbusAssignAddress(&context_, &entry), EFI_SUCCESS);
    ASSERT_FALSE(device.Transactions().empty());
    std::vector<uint8_t> body = Concat({0x04, 0x11}, Bytes(kExampleUdid));
    body.push_back(0x20);
    body.push_back(Pec(Concat({0xC2}, body)));
    EXPECT_EQ(device.Transactions().back(), body);
    controller_->Bus().Detach(&device);
  }
}

TEST_F(ArpCommandTest, PrepareToArpSendsTheOneByteCommandWithPec) {
  AddDevice<sim::ArpDevice>(sim::ArpDevice::Config{});
  ClearTraces();
  EXPECT_EQ(SmbusPrepareToArp(&context_), EFI_SUCCESS);
  EXPECT_EQ(WireText(), PrepareToArpWire());
  // A send byte with PEC: Length 1 leaves HostCommand to carry the code.
  std::vector<test::RegisterAccess> writes = Writes();
  EXPECT_NE(std::find(writes.begin(), writes.end(), test::W(HostCommand::Offset, 0x01)), writes.end());
  EXPECT_NE(std::find(writes.begin(), writes.end(), test::W(AuxControl::Offset, AuxControl::AppendCrc)), writes.end());

  // Nobody on the bus: the engine's device error comes back unchanged.
  controller_->Bus().Detach(devices_.back().get());
  EXPECT_EQ(SmbusPrepareToArp(&context_), EFI_DEVICE_ERROR);
}

TEST_F(ArpCommandTest, GetUdidRefusesRepliesOfTheWrongLengthOrPecAndLeavesTheEntry) {
  struct Case {
    const char *name;
    uint8_t replyLength;
    bool wrongPec;
    EFI_STATUS status;
  } cases[] = {
      {"16 bytes", 16, false, EFI_DEVICE_ERROR},
      {"18 bytes", 18, false, EFI_BUFFER_TOO_SMALL},
      {"wrong PEC", 17, true, EFI_CRC_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::ArpDevice::Config config;
    config.udid = kExampleUdid;
    config.faults.replyLength = c.replyLength;
    config.faults.wrongPec = c.wrongPec;
    auto &device = AddDevice<sim::ArpDevice>(config);

    EFI_SMBUS_DEVICE_MAP entry;
    std::memset(&entry, 0xA5, sizeof entry);
    EFI_SMBUS_DEVICE_MAP before = entry;
    EXPECT_EQ(SmbusGetUdidGeneral(&context_, &entry), c.status);
    EXPECT_EQ(std::memcmp(&entry, &before, sizeof entry), 0);
    controller_->Bus().Detach(&device);
  }
}

TEST(ArpAddressSearch, IgnoresBitsAboveTheAddressAndEndsAt7FWhenNothingIsFree) {
  SmbusContext context = {};
  for (UINTN address : {UINTN{0x30}, UINTN{0x61}, UINTN{0x28}}) {
    EXPECT_EQ(SlaveAddressIsFree(&context, address), SlaveAddressIsFree(&context, address | 0x80)) << address;
    EXPECT_EQ(SlaveAddressIsFree(&context, address), SlaveAddressIsFree(&context, address | ~UINTN{0x7F}));
  }
  EXPECT_TRUE(SlaveAddressIsFree(&context, 0x30));
  EXPECT_FALSE(SlaveAddressIsFree(&context, 0x61));

  // The platform list holds 8-bit addresses; a byte with bit 0 set matches none.
  std::vector<uint8_t> everything;
  for (unsigned address = 0; address < 0x80; ++address) everything.push_back(static_cast<uint8_t>(address << 1));
  context.PlatformReservedAddresses = everything.data();
  context.PlatformReservedCount = static_cast<UINT8>(everything.size());
  EFI_SMBUS_DEVICE_MAP entry = {};
  entry.SmbusDeviceAddress.Reserved = 0x3;
  EXPECT_EQ(FindFreeSlaveAddress(&context, &entry), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(entry.SmbusDeviceAddress.SmbusDeviceAddress, 0x7Fu);
  EXPECT_EQ(entry.SmbusDeviceAddress.Reserved, 0x3u);

  const uint8_t oddBytes[] = {0x21, 0x23};
  context.PlatformReservedAddresses = oddBytes;
  context.PlatformReservedCount = 2;
  EXPECT_EQ(FindFreeSlaveAddress(&context, &entry), EFI_SUCCESS);
  EXPECT_EQ(entry.SmbusDeviceAddress.SmbusDeviceAddress, 0x10u);
}

TEST(ArpAddressSearch, WithAnEmptyMapAndListExactlyTheBuiltInAddressesAreTaken) {
  // In 7-bit form; the search range alone hides 0x00..0x02 and 0x7F.
  std::vector<unsigned> reserved;
  for (auto [first, last] : {std::pair{0x00, 0x0F},
                             {0x28, 0x28},
                             {0x2C, 0x2D},
                             {0x37, 0x37},
                             {0x40, 0x44},
                             {0x48, 0x4B},
                             {0x61, 0x61},
                             {0x78, 0x7F}}) {
    for (int address = first; address <= last; ++address) reserved.push_back(static_cast<unsigned>(address));
  }
  ASSERT_EQ(reserved.size(), SMBUS_RESERVED_ADDRESS_COUNT);
  SmbusContext context = {};
  std::vector<unsigned> taken;
  for (unsigned address = 0; address < 0x80; ++address) {
    if (!SlaveAddressIsFree(&context, address)) taken.push_back(address);
  }
  EXPECT_EQ(taken, reserved);
}

// ---------------------------------------------------------------------------
// ArpDevice through the installed protocol, on a board with ARP devices.

// A UDID of the given address type whose last four bytes are `serial`: with
// equal capabilities the lower serial wins the arbitration.
std::array<uint8_t, 16> Udid(uint8_t capabilities, uint32_t serial) {
  std::array<uint8_t, 16> udid = kExampleUdid;
  udid[0] = capabilities;
  for (int i = 0; i < 4; ++i) udid[15 - i] = static_cast<uint8_t>(serial >> (8 * i));
  return udid;
}

constexpr uint8_t kDynamic = 0xC1;  // address type 11: random number
constexpr uint8_t kFixed = 0x01;    // address type 00

sim::DeviceDescription Arp(const std::array<uint8_t, 16> &udid, uint8_t reported = 0x7F) {
  sim::DeviceDescription device;
  device.kind = sim::DeviceKind::Arp;
  device.udid = udid;
  device.reportedAddress = reported;
  return device;
}

class ArpDeviceTest : public test::BoardFixture {
 protected:
  ArpDeviceTest() { description.reserved = std::vector<uint8_t>{}; }

  EFI_STATUS FullArp() { return Protocol()->ArpDevice(Protocol(), TRUE, nullptr, nullptr); }

  std::vector<unsigned> MapAddresses() const {
    std::vector<unsigned> addresses;
    for (UINTN i = 0; i < mSmbusContext->DeviceCount; ++i) {
      addresses.push_back(static_cast<unsigned>(mSmbusContext->DeviceMap[i].SmbusDeviceAddress.SmbusDeviceAddress));
    }
    return addresses;
  }
  sim::ArpDevice &Device(size_t index) { return static_cast<sim::ArpDevice &>(*Board().Devices()[index]); }
};

TEST_F(ArpDeviceTest, FullArpGivesOneDeviceAnAddressItThenAnswersAt) {
  description.printLevel = DEBUG_INFO;
  sim::DeviceDescription device = Arp(kExampleUdid);
  device.function = sim::ArpDevice::Function::Registers;
  description.devices.push_back(device);
  BootOrFail();
  ClearTraces();
  size_t consoleBefore = ConsoleText().size();

  EXPECT_EQ(FullArp(), EFI_SUCCESS);

  EXPECT_EQ(WireText(), Lines({PrepareToArpWire(), GetUdidWire(Concat(Concat({0x11}, Bytes(kExampleUdid)), {0xFF})),
                               AssignWire(kExampleUdid, 0x10, true), kGetUdidRefused}));
  ASSERT_EQ(MapAddresses(), std::vector<unsigned>{0x10});
  EFI_SMBUS_UDID expected = UdidOf(kExampleUdid);
  EXPECT_EQ(std::memcmp(&mSmbusContext->DeviceMap[0].SmbusDeviceUdid, &expected, sizeof expected), 0);
  EXPECT_TRUE(Device(0).AddressResolved());

  EXPECT_EQ(ConsoleText().substr(consoleBefore),
            "SmbusArpDevice() Start\n"
            "SmbusFullArp() Start\n"
            "SmbusPrepareToArp() Start\nSmbusPrepareToArp() End\n"
            "SmbusGetUdidGeneral() Start\nSmbusGetUdidGeneral() End\n"
            "SmbusAssignAddress() Start\nSmbusAssignAddress() End\n"
            "SmbusGetUdidGeneral() Start\nSmbusGetUdidGeneral() End\n"
            "SmbusFullArp() End\n"
            "SmbusArpDevice() End\n");

  // The register file now answers at 0x10, with PEC.
  UINTN length = 1;
  uint8_t value = 0x5A;
  EXPECT_EQ(Execute(0x10, 0x07, EfiSmbusWriteByte, true, &length, &value), EFI_SUCCESS);
  value = 0;
  EXPECT_EQ(Execute(0x10, 0x07, EfiSmbusReadByte, true, &length, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x5A);
}

TEST_F(ArpDeviceTest, NoArpDeviceOnTheBusLeavesTheMapAsItWas) {
  description.handoff = std::vector<sim::HandoffEntry>{test::NumberedHandoffEntry(1)};
  description.devices.push_back({sim::DeviceKind::Eeprom, 0x50, 256, {}, false});
  BootOrFail();
  ClearTraces();
  EXPECT_EQ(FullArp(), EFI_SUCCESS);
  EXPECT_EQ(WireText(), "S C2 W N P");
  EXPECT_EQ(mSmbusContext->DeviceCount, 1);
}

TEST_F(ArpDeviceTest, DevicesAnswerInAscendingUdidOrderAndTheNinetyFirstFindsNoAddress) {
  // Attached in descending order, so only the arbitration can sort them.
  for (uint32_t serial = 91; serial >= 1; --serial) description.devices.push_back(Arp(Udid(kDynamic, serial)));
  BootOrFail();

  EXPECT_EQ(FullArp(), EFI_OUT_OF_RESOURCES);

  // The free addresses of an empty map and platform list, lowest first.
  std::vector<unsigned> free;
  for (auto [first, last] :
       {std::pair{0x10, 0x27}, {0x29, 0x2B}, {0x2E, 0x36}, {0x38, 0x3F}, {0x45, 0x47}, {0x4C, 0x60}, {0x62, 0x77}}) {
    for (int address = first; address <= last; ++address) free.push_back(static_cast<unsigned>(address));
  }
  ASSERT_EQ(free.size(), 90u);
  EXPECT_EQ(MapAddresses(), free);
  for (UINTN i = 0; i < mSmbusContext->DeviceCount; ++i) {
    EXPECT_EQ(mSmbusContext->DeviceMap[i].SmbusDeviceUdid.VendorSpecificId, i + 1) << i;
  }
  // The 91st device took no address.
  EXPECT_FALSE(Device(0).AddressResolved());
  EXPECT_TRUE(Device(1).AddressResolved());
}

struct ReportedAddressCase {
  const char *name;
  uint8_t capabilities;
  uint8_t reported;
  unsigned assigned;
};

class ReportedAddressTest : public ArpDeviceTest, public ::testing::WithParamInterface<ReportedAddressCase> {};

// The map holds 0x31 from the earlier phase and the platform keeps 0x32.
TEST_P(ReportedAddressTest, IsKeptWhenFreeOrFixed) {
  const ReportedAddressCase &c = GetParam();
  sim::HandoffEntry handoff = test::NumberedHandoffEntry(1);
  handoff.address = 0x31;
  description.handoff = std::vector<sim::HandoffEntry>{handoff};
  description.reserved = std::vector<uint8_t>{0x32 << 1};
  description.devices.push_back(Arp(Udid(c.capabilities, 7), c.reported));
  BootOrFail();

  EXPECT_EQ(FullArp(), EFI_SUCCESS);
  EXPECT_EQ(MapAddresses(), (std::vector<unsigned>{0x31, c.assigned}));
  EXPECT_EQ(Device(0).Address(), c.assigned);
}

INSTANTIATE_TEST_SUITE_P(ArpDevice, ReportedAddressTest,
                         ::testing::Values(ReportedAddressCase{"DynamicFree", kDynamic, 0x30, 0x30},
                                           ReportedAddressCase{"DynamicInTheMap", kDynamic, 0x31, 0x10},
                                           ReportedAddressCase{"DynamicPlatformList", kDynamic, 0x32, 0x10},
                                           ReportedAddressCase{"DynamicReserved61", kDynamic, 0x61, 0x10},
                                           ReportedAddressCase{"DynamicReserved0C", kDynamic, 0x0C, 0x10},
                                           ReportedAddressCase{"DynamicReserved28", kDynamic, 0x28, 0x10},
                                           ReportedAddressCase{"PersistentType01Reserved", 0x41, 0x28, 0x10},
                                           ReportedAddressCase{"VolatileType10Free", 0x81, 0x30, 0x30},
                                           ReportedAddressCase{"FixedReserved61", kFixed, 0x61, 0x61},
                                           ReportedAddressCase{"FixedInTheMap", kFixed, 0x31, 0x31},
                                           ReportedAddressCase{"FixedNone", kFixed, 0x7F, 0x10}),
                         [](const ::testing::TestParamInfo<ReportedAddressCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(ArpDeviceTest, APlatformAddressIsSkipped) {
  description.reserved = std::vector<uint8_t>{0x20};
  description.devices.push_back(Arp(Udid(kDynamic, 1)));
  BootOrFail();
  EXPECT_EQ(FullArp(), EFI_SUCCESS);
  EXPECT_EQ(MapAddresses(), std::vector<unsigned>{0x11});
}

TEST_F(ArpDeviceTest, AFailedAssignIsRetriedIntoTheSameSlot) {
  sim::DeviceDescription device = Arp(kExampleUdid);
  device.assignFailures = 1;
  description.devices.push_back(device);
  BootOrFail();
  ClearTraces();

  EXPECT_EQ(FullArp(), EFI_SUCCESS);

  std::string getUdid = GetUdidWire(Concat(Concat({0x11}, Bytes(kExampleUdid)), {0xFF}));
  EXPECT_EQ(WireText(), Lines({PrepareToArpWire(), getUdid, AssignWire(kExampleUdid, 0x10, false), getUdid,
                               AssignWire(kExampleUdid, 0x10, true), kGetUdidRefused}));
  EXPECT_EQ(MapAddresses(), std::vector<unsigned>{0x10});
}

TEST_F(ArpDeviceTest, ADeviceThatNeverTakesItsAddressEndsFullArpAfterThreeTries) {
  // The good device wins the arbitration first and stays committed.
  description.devices.push_back(Arp(Udid(kDynamic, 1)));
  sim::DeviceDescription stubborn = Arp(Udid(kDynamic, 2));
  stubborn.assignFailures = sim::ArpDevice::kAlways;
  description.devices.push_back(stubborn);
  description.printLevel = DEBUG_INFO;
  BootOrFail();
  ClearTraces();

  EXPECT_EQ(FullArp(), EFI_DEVICE_ERROR);

  EXPECT_EQ(MapAddresses(), std::vector<unsigned>{0x10});
  std::string wire = WireText();
  std::string refused = AssignWire(Udid(kDynamic, 2), 0x11, false);
  size_t tries = 0;
  for (size_t at = wire.find(refused); at != std::string::npos; at = wire.find(refused, at + 1)) ++tries;
  EXPECT_EQ(tries, SMBUS_ARP_ASSIGN_FAILURES_MAX);
  // The last line is the third refused Assign: nothing is tried after it.
  EXPECT_EQ(wire.substr(wire.size() - refused.size()), refused);
  std::string console = ConsoleText();
  EXPECT_EQ(console.find("SmbusFullArp() End"), std::string::npos);
  EXPECT_NE(console.find("SmbusArpDevice() End\n"), std::string::npos);
}

// Two devices with one UDID, the one that wins the arbitration refusing
// every address while the other acknowledges for both: after the first
// assignment the refusing one answers Get UDID again and again, and each
// time its UDID is mapped and the assignment succeeds. Full ARP ends at the
// second answer with one entry, instead of assigning for ever.
TEST_F(ArpDeviceTest, ADeviceThatAnswersAgainAfterItsAssignmentEndsFullArp) {
  sim::DeviceDescription refusing = Arp(Udid(kDynamic, 1));
  refusing.assignFailures = sim::ArpDevice::kAlways;
  description.devices.push_back(refusing);
  sim::DeviceDescription taking = Arp(Udid(kDynamic, 1));
  taking.udidReplyLength = 18;  // loses the arbitration at the count byte
  description.devices.push_back(taking);
  BootOrFail();

  EXPECT_EQ(FullArp(), EFI_DEVICE_ERROR);
  EXPECT_EQ(MapAddresses(), std::vector<unsigned>{0x10});
  EXPECT_TRUE(Device(1).AddressValid());
  EXPECT_FALSE(Device(0).AddressValid());
  // A run again ends the same way, with the entry kept.
  EXPECT_EQ(FullArp(), EFI_DEVICE_ERROR);
  EXPECT_EQ(MapAddresses(), std::vector<unsigned>{0x10});
}

TEST_F(ArpDeviceTest, TheBoundCountsFailuresInARowSoEachDeviceMayFailTwice) {
  // Four refused Assigns in all, never three in a row.
  for (uint32_t serial = 1; serial <= 2; ++serial) {
    sim::DeviceDescription device = Arp(Udid(kDynamic, serial));
    device.assignFailures = SMBUS_ARP_ASSIGN_FAILURES_MAX - 1;
    description.devices.push_back(device);
  }
  BootOrFail();
  EXPECT_EQ(FullArp(), EFI_SUCCESS);
  EXPECT_EQ(MapAddresses(), (std::vector<unsigned>{0x10, 0x11}));
}

TEST_F(ArpDeviceTest, AFullMapTakesNoMoreDevices) {
  std::vector<sim::HandoffEntry> entries;
  for (unsigned i = 0; i < SMBUS_DEVICE_MAP_CAPACITY; ++i) entries.push_back(test::NumberedHandoffEntry(i));
  description.handoff = entries;
  description.devices.push_back(Arp(kExampleUdid));
  BootOrFail();
  ClearTraces();

  // Full ARP sends Prepare to ARP and reads no UDID.
  EXPECT_EQ(FullArp(), EFI_SUCCESS);
  EXPECT_EQ(WireText(), PrepareToArpWire());

  // Directed ARP sends nothing at all.
  ClearTraces();
  EFI_SMBUS_UDID udid = UdidOf(kExampleUdid);
  EFI_SMBUS_DEVICE_ADDRESS address = {};
  address.SmbusDeviceAddress = 0x22;
  EXPECT_EQ(Protocol()->ArpDevice(Protocol(), FALSE, &udid, &address), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(WireText(), "");
  EXPECT_EQ(address.SmbusDeviceAddress, 0x22u);
  EXPECT_EQ(mSmbusContext->DeviceCount, SMBUS_DEVICE_MAP_CAPACITY);
}

TEST_F(ArpDeviceTest, FullArpStopsWhenItCommitsTheLastEntry) {
  std::vector<sim::HandoffEntry> entries;
  for (unsigned i = 0; i < SMBUS_DEVICE_MAP_CAPACITY - 2; ++i) entries.push_back(test::NumberedHandoffEntry(i));
  description.handoff = entries;
  for (uint32_t serial = 1; serial <= 3; ++serial) description.devices.push_back(Arp(Udid(kDynamic, serial)));
  BootOrFail();

  EXPECT_EQ(FullArp(), EFI_SUCCESS);
  EXPECT_EQ(mSmbusContext->DeviceCount, SMBUS_DEVICE_MAP_CAPACITY);
  EXPECT_TRUE(Device(1).AddressResolved());
  EXPECT_FALSE(Device(2).AddressResolved());
}

// A device already in the map is given the address its entry records, and
// the entry stays the only one: a second run neither moves a device nor adds
// a stale entry, whether it is full ARP again or directed ARP for the UDID.
TEST_F(ArpDeviceTest, ARunAgainGivesEachMappedDeviceItsRecordedAddressAndKeepsOneEntry) {
  const std::array<uint8_t, 16> fixed = Udid(kFixed, 1), none = Udid(kDynamic, 2), free = Udid(kDynamic, 3);
  description.devices.push_back(Arp(fixed, 0x30));
  description.devices.push_back(Arp(none));
  description.devices.push_back(Arp(free, 0x3A));
  BootOrFail();
  ASSERT_EQ(FullArp(), EFI_SUCCESS);
  const std::vector<unsigned> once = {0x30, 0x10, 0x3A};
  ASSERT_EQ(MapAddresses(), once);
  std::vector<uint8_t> mapOnce(reinterpret_cast<const uint8_t *>(mSmbusContext->DeviceMap),
                               reinterpret_cast<const uint8_t *>(mSmbusContext->DeviceMap + 3));

  // Full ARP again: each device reports the address it holds, which its own
  // entry has taken, and is assigned that address once more.
  ClearTraces();
  EXPECT_EQ(FullArp(), EFI_SUCCESS);
  auto reply = [](const std::array<uint8_t, 16> &udid, uint8_t address7) {
    return GetUdidWire(Concat(Concat({0x11}, Bytes(udid)), {static_cast<uint8_t>(address7 << 1 | 1)}));
  };
  EXPECT_EQ(WireText(),
            Lines({PrepareToArpWire(), reply(fixed, 0x30), AssignWire(fixed, 0x30, true), reply(none, 0x10),
                   AssignWire(none, 0x10, true), reply(free, 0x3A), AssignWire(free, 0x3A, true), kGetUdidRefused}));
  EXPECT_EQ(MapAddresses(), once);
  EXPECT_EQ(std::memcmp(mSmbusContext->DeviceMap, mapOnce.data(), mapOnce.size()), 0);

  // Directed ARP for a mapped UDID: its recorded address, whatever the
  // caller passes in, and still one entry.
  for (size_t index : {size_t{1}, size_t{2}}) {
    ClearTraces();
    const std::array<uint8_t, 16> &udid = index == 1 ? none : free;
    EFI_SMBUS_UDID wanted = UdidOf(udid);
    EFI_SMBUS_DEVICE_ADDRESS address = {};
    address.SmbusDeviceAddress = 0x55;
    EXPECT_EQ(Protocol()->ArpDevice(Protocol(), FALSE, &wanted, &address), EFI_SUCCESS);
    EXPECT_EQ(address.SmbusDeviceAddress, once[index]);
    EXPECT_EQ(WireText(), AssignWire(udid, static_cast<uint8_t>(once[index]), true));
    EXPECT_EQ(MapAddresses(), once);
    EXPECT_EQ(Device(index).Address(), once[index]);
  }
}

TEST_F(ArpDeviceTest, AHandedOverEntryIsReusedByFullAndDirectedArp) {
  // The earlier phase gave these two devices 0x45 and 0x46; they have lost
  // their addresses since (a power cycle) and report none.
  const std::array<uint8_t, 16> first = Udid(kDynamic, 1), second = Udid(kDynamic, 2);
  std::vector<sim::HandoffEntry> handoff;
  for (auto [udid, address] : {std::pair{first, 0x45}, std::pair{second, 0x46}}) {
    sim::HandoffEntry entry;
    entry.udid = UdidOf(udid);
    entry.address = static_cast<uint8_t>(address);
    handoff.push_back(entry);
  }
  description.handoff = handoff;
  description.devices.push_back(Arp(first));
  description.devices.push_back(Arp(second));
  BootOrFail();

  EXPECT_EQ(FullArp(), EFI_SUCCESS);
  EXPECT_EQ(MapAddresses(), (std::vector<unsigned>{0x45, 0x46}));
  EXPECT_EQ(Device(0).Address(), 0x45);
  EXPECT_EQ(Device(1).Address(), 0x46);

  ClearTraces();
  EFI_SMBUS_UDID wanted = UdidOf(second);
  EFI_SMBUS_DEVICE_ADDRESS address = {};
  EXPECT_EQ(Protocol()->ArpDevice(Protocol(), FALSE, &wanted, &address), EFI_SUCCESS);
  EXPECT_EQ(address.SmbusDeviceAddress, 0x46u);
  EXPECT_EQ(WireText(), AssignWire(second, 0x46, true));
  EXPECT_EQ(MapAddresses(), (std::vector<unsigned>{0x45, 0x46}));
}

TEST_F(ArpDeviceTest, ADeviceAddedBetweenTwoRunsGetsTheNextFreeAddress) {
  description.devices.push_back(Arp(Udid(kDynamic, 2)));
  description.devices.push_back(Arp(Udid(kDynamic, 4), 0x3A));
  BootOrFail();
  ASSERT_EQ(FullArp(), EFI_SUCCESS);
  ASSERT_EQ(MapAddresses(), (std::vector<unsigned>{0x10, 0x3A}));

  // Hot-added, and first in the arbitration: the known devices keep their
  // addresses, the new one takes the lowest free address after theirs.
  sim::ArpDevice::Config config;
  config.udid = Udid(kDynamic, 1);
  sim::ArpDevice added(config);
  sim::SmbusBus &bus = Board().Controller().Bus();
  bus.Attach(&added);
  EXPECT_EQ(FullArp(), EFI_SUCCESS);
  EXPECT_EQ(MapAddresses(), (std::vector<unsigned>{0x10, 0x3A, 0x11}));
  EXPECT_EQ(added.Address(), 0x11);
  EXPECT_EQ(Device(0).Address(), 0x10);
  EXPECT_EQ(Device(1).Address(), 0x3A);

  // Directed ARP for a UDID the map does not hold still adds an entry.
  sim::ArpDevice::Config later;
  later.udid = Udid(kDynamic, 5);
  sim::ArpDevice directed(later);
  bus.Attach(&directed);
  EFI_SMBUS_UDID wanted = UdidOf(later.udid);
  EFI_SMBUS_DEVICE_ADDRESS address = {};
  EXPECT_EQ(Protocol()->ArpDevice(Protocol(), FALSE, &wanted, &address), EFI_SUCCESS);
  EXPECT_EQ(address.SmbusDeviceAddress, 0x12u);
  EXPECT_EQ(MapAddresses(), (std::vector<unsigned>{0x10, 0x3A, 0x11, 0x12}));
  bus.Detach(&directed);
  bus.Detach(&added);
}

TEST_F(ArpDeviceTest, DirectedArpAssignsTheLowestFreeAddressAndKeepsTheCallersUpperBits) {
  description.devices.push_back(Arp(kExampleUdid));
  description.devices.push_back(Arp(Udid(kDynamic, 9)));
  BootOrFail();
  ClearTraces();

  EFI_SMBUS_UDID udid = UdidOf(kExampleUdid);
  EFI_SMBUS_DEVICE_ADDRESS address = {};
  address.SmbusDeviceAddress = 0x55;  // no influence on the choice
  address.Reserved = 0x2468;
  EXPECT_EQ(Protocol()->ArpDevice(Protocol(), FALSE, &udid, &address), EFI_SUCCESS);

  EXPECT_EQ(address.SmbusDeviceAddress, 0x10u);
  EXPECT_EQ(address.Reserved, 0x2468u);
  EXPECT_EQ(WireText(), AssignWire(kExampleUdid, 0x10, true));  // neither Prepare to ARP nor Get UDID
  EXPECT_EQ(MapAddresses(), std::vector<unsigned>{0x10});
  EXPECT_EQ(Device(0).Address(), 0x10);
  EXPECT_FALSE(Device(1).AddressValid());

  // A UDID nobody has: the PEC byte is refused, nothing is committed.
  EFI_SMBUS_UDID absent = UdidOf(Udid(kDynamic, 5));
  EFI_SMBUS_DEVICE_ADDRESS untouched = address;
  EXPECT_EQ(Protocol()->ArpDevice(Protocol(), FALSE, &absent, &untouched), EFI_DEVICE_ERROR);
  EXPECT_EQ(std::memcmp(&untouched, &address, sizeof address), 0);
  EXPECT_EQ(MapAddresses(), std::vector<unsigned>{0x10});
}

// Which status each way out of ArpDevice returns, and its debug lines: the
// ARP commands write their End line on every path, ArpDevice on every path
// after the work, full and directed ARP only on their final success.
TEST(ArpDeviceEndings, StatusAndDebugLinesOfEveryWayOut) {
  const std::string kArpStart = "SmbusArpDevice() Start\n";
  const std::string kArpEnd = "SmbusArpDevice() End\n";
  const std::string kFullStart = "SmbusFullArp() Start\n";
  const std::string kDirectedStart = "SmbusDirectedArp() Start\n";
  const std::string kPrepare = "SmbusPrepareToArp() Start\nSmbusPrepareToArp() End\n";
  const std::string kGetUdid = "SmbusGetUdidGeneral() Start\nSmbusGetUdidGeneral() End\n";
  const std::string kAssign = "SmbusAssignAddress() Start\nSmbusAssignAddress() End\n";
  std::vector<uint8_t> everyAddress;
  for (unsigned address = 0; address < 0x80; ++address) everyAddress.push_back(static_cast<uint8_t>(address << 1));

  enum class Call { Full, Directed, DirectedAbsent, Neither };
  struct Case {
    const char *name;
    Call call;
    bool arpDevice;
    std::vector<uint8_t> reserved;
    unsigned handoffEntries;
    // The controller is held by another agent from this command on (1-based,
    // 0: never), so that the engine times out.
    unsigned heldFromCommand;
    EFI_STATUS status;
    std::string console;
  };
  // clang-format off
  const Case cases[] = {
      {"full: nobody answers Prepare to ARP", Call::Full, false, {}, 0, 0, EFI_SUCCESS,
       kArpStart + kFullStart + kPrepare + kArpEnd},
      {"full: Prepare to ARP times out", Call::Full, true, {}, 0, 1, EFI_TIMEOUT,
       kArpStart + kFullStart + kPrepare + kArpEnd},
      {"full: no free address", Call::Full, true, everyAddress, 0, 0, EFI_OUT_OF_RESOURCES,
       kArpStart + kFullStart + kPrepare + kGetUdid + kArpEnd},
      {"full: Assign Address times out", Call::Full, true, {}, 0, 3, EFI_TIMEOUT,
       kArpStart + kFullStart + kPrepare + kGetUdid + kAssign + kArpEnd},
      {"full: success", Call::Full, true, {}, 0, 0, EFI_SUCCESS,
       kArpStart + kFullStart + kPrepare + kGetUdid + kAssign + kGetUdid + "SmbusFullArp() End\n" + kArpEnd},
      {"directed: full map", Call::Directed, true, {}, SMBUS_DEVICE_MAP_CAPACITY, 0, EFI_OUT_OF_RESOURCES,
       kArpStart + kDirectedStart + kArpEnd},
      {"directed: no free address", Call::Directed, true, everyAddress, 0, 0, EFI_OUT_OF_RESOURCES,
       kArpStart + kDirectedStart + kArpEnd},
      {"directed: nobody takes the address", Call::DirectedAbsent, true, {}, 0, 0, EFI_DEVICE_ERROR,
       kArpStart + kDirectedStart + kAssign + kArpEnd},
      {"directed: Assign Address times out", Call::Directed, true, {}, 0, 1, EFI_TIMEOUT,
       kArpStart + kDirectedStart + kAssign + kArpEnd},
      {"directed: success", Call::Directed, true, {}, 0, 0, EFI_SUCCESS,
       kArpStart + kDirectedStart + kAssign + "SmbusDirectedArp() End\n" + kArpEnd},
      {"neither", Call::Neither, true, {}, 0, 0, EFI_INVALID_PARAMETER, kArpStart + kArpEnd},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardDescription description;
    description.printLevel = DEBUG_INFO;
    description.reserved = c.reserved;
    std::vector<sim::HandoffEntry> handoff;
    for (unsigned i = 0; i < c.handoffEntries; ++i) handoff.push_back(test::NumberedHandoffEntry(i));
    description.handoff = handoff;
    if (c.arpDevice) description.devices.push_back(Arp(kExampleUdid));
    test::BootedBoard booted(description);
    ASSERT_EQ(booted.Status(), EFI_SUCCESS);
    sim::Board &board = booted.Board();
    EFI_SMBUS_HC_PROTOCOL *protocol = booted.Protocol();
    UINT8 countBefore = mSmbusContext->DeviceCount;
    sim::SmbusController &controller = board.Controller();
    unsigned startsBefore = controller.Starts();
    if (c.heldFromCommand != 0) {
      board.GetMachine().SetAccessHook([&controller, &c, startsBefore] {
        if (controller.Starts() - startsBefore + 1 >= c.heldFromCommand) controller.Faults().inUseHeld = true;
      });
    }
    size_t before = board.ConsoleText().size();

    EFI_SMBUS_UDID udid = UdidOf(c.call == Call::DirectedAbsent ? Udid(kDynamic, 5) : kExampleUdid);
    EFI_SMBUS_DEVICE_ADDRESS address = {};
    address.SmbusDeviceAddress = 0x22;
    EFI_STATUS status = EFI_NOT_STARTED;
    switch (c.call) {
      case Call::Full:
        status = protocol->ArpDevice(protocol, TRUE, nullptr, nullptr);
        break;
      case Call::Directed:
      case Call::DirectedAbsent:
        status = protocol->ArpDevice(protocol, FALSE, &udid, &address);
        break;
      case Call::Neither:
        status = protocol->ArpDevice(protocol, FALSE, nullptr, nullptr);
        break;
    }
    board.GetMachine().SetAccessHook(nullptr);

    EXPECT_EQ(status, c.status);
    EXPECT_EQ(board.ConsoleText().substr(before), c.console);
    // Only a success commits, and only then does the caller's address change.
    EXPECT_EQ(mSmbusContext->DeviceCount, countBefore + (c.status == EFI_SUCCESS && c.arpDevice ? 1 : 0));
    EXPECT_EQ(address.SmbusDeviceAddress, c.call == Call::Directed && c.status == EFI_SUCCESS ? 0x10u : 0x22u);
  }
}

TEST_F(ArpDeviceTest, ArgumentsDecideBetweenFullDirectedAndRefusal) {
  description.devices.push_back(Arp(kExampleUdid));
  BootOrFail();
  EFI_SMBUS_UDID udid = UdidOf(kExampleUdid);
  EFI_SMBUS_DEVICE_ADDRESS address = {};

  struct Case {
    const char *name;
    BOOLEAN arpAll;
    EFI_SMBUS_UDID *udid;
    EFI_SMBUS_DEVICE_ADDRESS *address;
    EFI_STATUS status;
  } refused[] = {
      {"no UDID", FALSE, nullptr, &address, EFI_INVALID_PARAMETER},
      {"no address", FALSE, &udid, nullptr, EFI_INVALID_PARAMETER},
      {"neither", FALSE, nullptr, nullptr, EFI_INVALID_PARAMETER},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.name);
    ClearTraces();
    EXPECT_EQ(Protocol()->ArpDevice(Protocol(), c.arpAll, c.udid, c.address), c.status);
    EXPECT_EQ(WireText(), "");
    // The controller was prepared all the same.
    std::vector<test::RegisterAccess> writes = ControllerTrace();
    EXPECT_NE(std::find(writes.begin(), writes.end(), test::W(HostStatus::Offset, HostStatus::AllStatusFlags)),
              writes.end());
  }

  // Any non-zero ArpAll is full ARP, whatever the pointers.
  ClearTraces();
  EXPECT_EQ(Protocol()->ArpDevice(Protocol(), 2, &udid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(WireText().substr(0, PrepareToArpWire().size()), PrepareToArpWire());
  EXPECT_EQ(MapAddresses(), std::vector<unsigned>{0x10});
}

}  // namespace
