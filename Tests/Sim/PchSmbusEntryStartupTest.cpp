// Driver start-up: the context it builds from the platform inputs, the
// hand-off device map, and what start-up does when a firmware call fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Guid/ArpMapHob.h"
#include "Platform/Debug/Debug.h"
#include "Smbus/Common/PchSmbusExec.h"
#include "Smbus/Dxe/PchSmbusArp.h"
#include "Smbus/Dxe/PchSmbusEntry.h"
#include "Support/BoardFixture.h"
#include "Tools/Smbus/Host/BoardImages.h"

namespace {

// Boots the driver on simulated boards and checks what start-up leaves behind: the context at
// mSmbusContext, the installed protocol, the device map and the console reports. A test edits the
// description first, because the board is built from it. Where a fault or a second hand-off block
// is wanted, Build comes next, the change is made through Firmware(), and only then does Boot or
// BootOrFail run the driver. Boot hands back the status for tests that check it themselves.
constexpr char kUnit[] = "Smbus/Dxe/PchSmbusEntry";

// Gives the exact console text of an assertion, newline included, such as "ASSERT
// Smbus/Dxe/PchSmbusEntry(96): !EFI_ERROR (Status)". The number has to agree with the one the
// driver prints.
std::string AssertReport(unsigned line, const char *text) {
  return "ASSERT " + std::string(kUnit) + "(" + std::to_string(line) + "): " + text + "\n";
}

// Lays entries out as the map holds them, 24 bytes each: 8 of address, then 16 of UDID. Entry 2
// thus starts at byte 48 and its UDID at 56, which lets tests compare whole maps as bytes.
std::vector<uint8_t> Serialize(const std::vector<sim::HandoffEntry> &entries) {
  std::vector<uint8_t> bytes(entries.size() * sizeof(EFI_SMBUS_DEVICE_MAP));
  for (size_t i = 0; i < entries.size(); ++i) {
    std::memcpy(&bytes[i * 24], &entries[i].address, 8);
    std::memcpy(&bytes[i * 24 + 8], &entries[i].udid, 16);
  }
  return bytes;
}

// A different first keeps two lists distinguishable: count 4 and first 50 give entries 50 to 53.
std::vector<sim::HandoffEntry> NumberedEntries(unsigned count, unsigned first = 0) {
  std::vector<sim::HandoffEntry> entries;
  for (unsigned i = 0; i < count; ++i) entries.push_back(test::NumberedHandoffEntry(first + i));
  return entries;
}

class StartupTest : public test::BoardFixture {
 protected:
  // Three reserved addresses make the policy present; one test resets the list to make the lookup
  // fail.
  StartupTest() { description.reserved = std::vector<uint8_t>{0xA0, 0xA2, 0xD2}; }

  // The map as a caller sees it.
  std::vector<uint8_t> MapBytes() {
    UINTN length = 0;
    EFI_SMBUS_DEVICE_MAP *map = nullptr;
    EXPECT_EQ(Protocol()->GetArpMap(Protocol(), &length, &map), EFI_SUCCESS);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(map);
    return std::vector<uint8_t>(bytes, bytes + length);
  }
};

TEST_F(StartupTest, ContextHoldsStartUpValuesAndProtocolIsFoundByGuid) {
  BootOrFail();
  ASSERT_NE(mSmbusContext, nullptr);
  const SmbusContext &context = *mSmbusContext;

  EXPECT_EQ(context.Signature, UINTN{0x626D7370});
  // On a little-endian machine 0x626D7370 is stored as 70 73 6D 62, the characters psmb.
  EXPECT_EQ(std::memcmp(&context.Signature, "psmb", 4), 0);
  // The interface callers receive is the context's own field, on the handle
  // the installation created.
  EXPECT_EQ(Protocol(), &mSmbusContext->Protocol);
  EXPECT_NE(context.Handle, nullptr);
  EXPECT_EQ(Protocol()->Execute, &SmbusExecute);
  EXPECT_EQ(Protocol()->ArpDevice, &SmbusArpDevice);
  EXPECT_EQ(Protocol()->GetArpMap, &SmbusGetArpMap);
  EXPECT_EQ(Protocol()->Notify, &SmbusNotify);
  EXPECT_EQ(context.RegisterRead, &SmbusRegisterRead);
  EXPECT_EQ(context.RegisterWrite, &SmbusRegisterWrite);
  EXPECT_EQ(context.WaitDone, &WaitForCompletion);

  // The reserved list is read in place, not copied.
  EXPECT_EQ(context.PlatformReservedCount, 3);
  ASSERT_NE(context.PlatformReservedAddresses, nullptr);
  EXPECT_EQ(context.PlatformReservedAddresses[0], 0xA0);
  EXPECT_EQ(context.PlatformReservedAddresses[2], 0xD2);

  EXPECT_EQ(context.DeviceCount, 0);
  EXPECT_EQ(context.NotifyList.ForwardLink, &mSmbusContext->NotifyList);
  EXPECT_EQ(context.NotifyList.BackLink, &mSmbusContext->NotifyList);
  EXPECT_EQ(context.NotifyEvent, nullptr);
}

TEST_F(StartupTest, StartAndEndLinesPrintAtInformationLevel) {
  description.printLevel = DEBUG_INFO;
  BootOrFail();
  EXPECT_NE(ConsoleText().find("InitializePchSmbus() Start\nInitializePchSmbus() End\n"), std::string::npos)
      << ConsoleText();
}

TEST_F(StartupTest, WithoutHandoffBlockTheMapIsEmpty) {
  BootOrFail();
  UINTN length = 99;
  EFI_SMBUS_DEVICE_MAP *map = nullptr;
  EXPECT_EQ(Protocol()->GetArpMap(Protocol(), &length, &map), EFI_SUCCESS);
  // The stale 99 must be replaced by 0, while the map pointer is still set to the array, not to
  // null.
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(map, &mSmbusContext->DeviceMap[0]);
}

// A hand-off block: its data bytes and its length field (0: the true length).
struct HandoffCase {
  const char *name;
  size_t dataBytes;
  uint16_t hobLength;
  UINTN expectedCount;
  // Differs from expectedCount * 24 when the data ends inside an entry: of 40 bytes all are
  // copied, but only 24 are counted.
  size_t expectedCopiedBytes;
};

class HandoffTest : public StartupTest, public ::testing::WithParamInterface<HandoffCase> {};

TEST_P(HandoffTest, CopiesWholeDataAndCountsWholeEntriesWithinTheMap) {
  const HandoffCase &param = GetParam();
  // Data made of numbered entries, cut to the wanted size.
  std::vector<uint8_t> data = Serialize(NumberedEntries(static_cast<unsigned>(param.dataBytes / 24 + 1)));
  data.resize(param.dataBytes);
  description.handoffRaw = data;
  description.handoffHobLength = param.hobLength;
  BootOrFail();

  ASSERT_NE(mSmbusContext, nullptr);
  EXPECT_EQ(mSmbusContext->DeviceCount, param.expectedCount);
  EXPECT_EQ(MapBytes().size(), param.expectedCount * 24);
  const uint8_t *map = reinterpret_cast<const uint8_t *>(mSmbusContext->DeviceMap);
  EXPECT_EQ(std::memcmp(map, data.data(), param.expectedCopiedBytes), 0);
  // What lies behind the copied bytes in the map is untouched (zero-filled).
  std::vector<uint8_t> rest(map + param.expectedCopiedBytes, map + sizeof(mSmbusContext->DeviceMap));
  EXPECT_EQ(rest, std::vector<uint8_t>(rest.size(), 0));
  // The fields behind the map keep their start-up values.
  EXPECT_EQ(mSmbusContext->PlatformReservedCount, 3);
  EXPECT_EQ(mSmbusContext->NotifyList.ForwardLink, &mSmbusContext->NotifyList);
  EXPECT_EQ(mSmbusContext->NotifyEvent, nullptr);
}

// The block's header takes 24 bytes, so a length of 52 names 28 data bytes (one whole entry) and a
// length of 16 names none. The oversized case offers 2885 bytes, of which 107 * 24 = 2568 are
// copied.
INSTANTIATE_TEST_SUITE_P(Lengths, HandoffTest,
                         ::testing::Values(HandoffCase{"HeaderOnly", 0, 0, 0, 0},
                                           // 40 data bytes: copied whole, one whole entry counted.
                                           HandoffCase{"PartialEntry", 40, 0, 1, 40},
                                           HandoffCase{"ThreeEntries", 72, 0, 3, 72},
                                           HandoffCase{"FullMap", 107 * 24, 0, 107, 107 * 24},
                                           // More than the map holds: only the first 107 entries.
                                           HandoffCase{"Oversized", 120 * 24 + 5, 0, 107, 107 * 24},
                                           // A length off the 8-byte grid still names the block's data.
                                           HandoffCase{"LengthOffTheEightByteGrid", 28, 52, 1, 28},
                                           // A length below the block's own header has no data.
                                           HandoffCase{"LengthBelowHeader", 48, 16, 0, 0}),
                         [](const ::testing::TestParamInfo<HandoffCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(StartupTest, OnlyTheFirstOfTwoHandoffBlocksIsRead) {
  description.handoff = NumberedEntries(2, 0);
  Build();
  // Added after Build, so that it joins the block made from the description; its entries 50 to 53
  // must not reach the map.
  Firmware().Hobs().AddGuidHob(gArpMapHobGuid, Serialize(NumberedEntries(4, 50)));
  BootOrFail();
  EXPECT_EQ(MapBytes(), Serialize(NumberedEntries(2, 0)));
}

TEST_F(StartupTest, EntriesKeepAddressBitsAboveTheLowSeven) {
  sim::HandoffEntry entry = test::NumberedHandoffEntry(7);
  // The value is 0xABCD37: the bit-field reads 0x37, and the byte comparison shows that the bits
  // above it are kept too.
  entry.address = 0xABCD00 | 0x37;
  description.handoff = std::vector<sim::HandoffEntry>{entry};
  BootOrFail();
  ASSERT_EQ(mSmbusContext->DeviceCount, 1);
  EXPECT_EQ(mSmbusContext->DeviceMap[0].SmbusDeviceAddress.SmbusDeviceAddress, 0x37u);
  EXPECT_EQ(MapBytes(), Serialize({entry}));
}

TEST_F(StartupTest, FailedPolicyLookupReturnsItsStatusAndInstallsNothing) {
  description.reserved.reset();
  description.handoff = NumberedEntries(1);
  Build();
  size_t handlesBefore = Firmware().HandleCount();
  EXPECT_EQ(Boot(), EFI_NOT_FOUND);
  EXPECT_EQ(mSmbusContext, nullptr);
  EXPECT_EQ(Protocol(), nullptr);
  EXPECT_EQ(Firmware().Find(gEfiSmbusHcProtocolGuid), nullptr);
  EXPECT_EQ(Firmware().HandleCount(), handlesBefore);
  EXPECT_NE(ConsoleText().find(AssertReport(96, "!EFI_ERROR (Status)")), std::string::npos) << ConsoleText();
}

TEST_F(StartupTest, EachEntryCallLoadsAFreshImage) {
  BootOrFail();
  ASSERT_NE(mSmbusContext, nullptr);
  // A second image on a board without the policy: nothing of the first one
  // may show through.
  sim::BoardDescription second;
  second.printLevel = 0;
  sim::Board board(second);
  ScopedHostBackend backend(board.GetMachine());
  EXPECT_EQ(board.Boot({smbustool::DriverImage()}).status, EFI_NOT_FOUND);
  // The pointer set by the first image must read null here, since the second start-up failed
  // without creating a context.
  EXPECT_EQ(mSmbusContext, nullptr);
}

TEST_F(StartupTest, FailedHobListLookupGivesAnEmptyMapAndStartUpGoesOn) {
  description.printLevel = DEBUG_ERROR;
  description.handoff = NumberedEntries(3);
  Build();
  // With the configuration table hidden the HOB list cannot be found, so the three described
  // entries must stay out of the map.
  Firmware().Faults().hideConfigurationTable = true;
  BootOrFail();
  EXPECT_EQ(mSmbusContext->DeviceCount, 0);
  EXPECT_TRUE(MapBytes().empty());
  EXPECT_NE(ConsoleText().find("\nASSERT_EFI_ERROR (Status = Not Found)\n" + AssertReport(121, "!EFI_ERROR (Status)")),
            std::string::npos)
      << ConsoleText();
}

TEST_F(StartupTest, AllocationFailureReturnsOutOfResourcesWithNoProtocol) {
  Build();
  Firmware().Faults().failAllAllocations = true;
  EXPECT_EQ(Boot(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(mSmbusContext, nullptr);
  EXPECT_EQ(Protocol(), nullptr);
  // The text is that of a constant FALSE with its macro expanded, as the assertion prints it.
  EXPECT_NE(ConsoleText().find(AssertReport(100, "((BOOLEAN)(0==1))")), std::string::npos) << ConsoleText();
}

TEST_F(StartupTest, InstallationFailureStillSucceedsAfterItsAssertion) {
  description.printLevel = DEBUG_INFO | DEBUG_ERROR;
  Build();
  Firmware().Faults().installProtocol = EFI_OUT_OF_RESOURCES;
  // The failed installation is reported but does not become the return value; the context stays,
  // with its Handle still null.
  EXPECT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_EQ(Protocol(), nullptr);
  ASSERT_NE(mSmbusContext, nullptr);
  EXPECT_EQ(mSmbusContext->Handle, nullptr);
  std::string console = ConsoleText();
  size_t report =
      console.find("\nASSERT_EFI_ERROR (Status = Out of Resources)\n" + AssertReport(147, "!EFI_ERROR (Status)"));
  ASSERT_NE(report, std::string::npos) << console;
  // Searching from the report onwards proves that start-up ran on to its end after the assertion.
  EXPECT_NE(console.find("InitializePchSmbus() End\n", report), std::string::npos) << console;
}

TEST_F(StartupTest, AtPrintLevelZeroOnlyAssertionReportsReachTheConsole) {
  description.printLevel = 0;
  description.devices.push_back({sim::DeviceKind::Eeprom, 0x50, 256, {}, false});
  BootOrFail();
  UINTN length = 1;
  uint8_t byte = 0;
  // A real transaction is run as well, because Execute prints its Start line at information level,
  // which must be masked here.
  EXPECT_EQ(Execute(0x50, 0x00, EfiSmbusReadByte, false, &length, &byte), EFI_SUCCESS);
  EXPECT_EQ(ConsoleText(), "");
}

}  // namespace
