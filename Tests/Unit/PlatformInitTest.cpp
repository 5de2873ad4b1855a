// Image-start set-up of the platform globals, the configuration-table lookup
// and pool, against a small hand-built system table.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "ImageStart/PlatformImage.h"
#include "Platform/Platform.h"
#include "Support/FakeBackend.h"

namespace {

// The boot-services slots pool uses, with what they were last asked.
struct PoolStub {
  // Starts as a value no real request uses, so a test sees the expected type only after an
  // allocation has been made.
  EFI_MEMORY_TYPE type = EfiMaxMemoryType;
  UINTN size = 0;
  bool failAllocation = false;
  EFI_STATUS freeStatus = EFI_SUCCESS;
  std::vector<void *> freed;
  // The one buffer behind every allocation: each success returns the same address, and a second
  // one overwrites the first.
  alignas(16) UINT8 memory[64];
};
// Boot services are plain function pointers without a context argument, so the stubs reach the
// fixture's record through this global. It is set only while a fixture exists.
PoolStub *gPoolStub = nullptr;

// The request is recorded before the outcome is decided, so failed ones show up too. On failure
// the caller's pointer is left unwritten. On success the buffer is filled with 0xAA, so zeros
// found in it later must come from the code under test.
EFI_STATUS EFIAPI StubAllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  gPoolStub->type = type;
  gPoolStub->size = size;
  if (gPoolStub->failAllocation || size > sizeof(gPoolStub->memory)) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(gPoolStub->memory, 0xAA, sizeof(gPoolStub->memory));  // stale contents
  *buffer = gPoolStub->memory;
  return EFI_SUCCESS;
}

// Nothing is released. The memory belongs to the stub, so a test may free the same pointer twice.
EFI_STATUS EFIAPI StubFreePool(VOID *buffer) {
  gPoolStub->freed.push_back(buffer);
  return gPoolStub->freeStatus;
}

EFI_GUID kOtherGuid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// Builds a system table out of its own members, with only the two pool services filled in. The
// constructor does not start the image: each test adjusts the tables first and then calls
// PlatformInitialize itself. The destructor clears the globals, which would otherwise point into a
// destroyed fixture.
class PlatformInit : public ::testing::Test {
 protected:
  PlatformInit() {
    gPoolStub = &pool_;
    gPlatformSettings.DebugPrintLevel = 0;
    gPlatformSettings.DebugPropertyMask = 0x1F;
    gPlatformSettings.ConsoleBase = test::FakeBackend::kConsolePort;
    bootServices_.AllocatePool = StubAllocatePool;
    bootServices_.FreePool = StubFreePool;
    systemTable_.BootServices = &bootServices_;
    systemTable_.RuntimeServices = &runtimeServices_;
    // The HOB list entry comes second, so the lookup has to step over an unrelated one.
    SetConfigurationTable({{kOtherGuid, &otherTable_}, {gEfiHobListGuid, &hobList_}});
  }
  ~PlatformInit() override {
    gPoolStub = nullptr;
    // Later tests must not reach this fixture's tables.
    gImageHandle = nullptr;
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
    mHobList = nullptr;
  }

  // The system table holds a bare pointer into entries_. Replacing the vector may move its
  // storage, so pointer and count are refreshed together here.
  void SetConfigurationTable(std::vector<EFI_CONFIGURATION_TABLE> entries) {
    entries_ = std::move(entries);
    systemTable_.NumberOfTableEntries = entries_.size();
    systemTable_.ConfigurationTable = entries_.data();
  }

  // Any line number is accepted, so edits to the source that move the assertion do not break the
  // tests.
  static unsigned AssertionReports(const std::string &console) {
    static const std::regex report("ASSERT ImageStart/PlatformInit\\([0-9]+\\): !EFI_ERROR \\(Status\\)\n");
    return static_cast<unsigned>(
        std::distance(std::sregex_iterator(console.begin(), console.end(), report), std::sregex_iterator()));
  }

  test::PlatformSettingsGuard restorer_;
  test::FakeBackend backend_;
  PoolStub pool_;
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  EFI_SYSTEM_TABLE systemTable_{};
  std::vector<EFI_CONFIGURATION_TABLE> entries_;
  // Only the addresses of these two matter; they stand for the tables the entries point to.
  int hobList_ = 0;
  int otherTable_ = 0;
};

TEST_F(PlatformInit, TakesTablesAndHobList) {
  int image = 0;
  PlatformInitialize(&image, &systemTable_);
  EXPECT_EQ(gImageHandle, &image);
  EXPECT_EQ(gST, &systemTable_);
  EXPECT_EQ(gBS, &bootServices_);
  EXPECT_EQ(gRT, &runtimeServices_);
  EXPECT_EQ(mHobList, &hobList_);
  EXPECT_EQ(GetHobList(), &hobList_);
  // An empty console shows that none of the start-up assertions fired.
  EXPECT_EQ(backend_.console, "");
}

TEST_F(PlatformInit, FreshLoadForgetsTheEarlierOne) {
  PlatformInitialize(nullptr, &systemTable_);
  ASSERT_EQ(mHobList, &hobList_);

  // The next platform has no HOB list: the old one must not survive.
  SetConfigurationTable({{kOtherGuid, &otherTable_}});
  // The second start must clear the pointer itself: the lookup finds nothing to put in its place,
  // and the miss is reported once.
  PlatformInitialize(nullptr, &systemTable_);
  EXPECT_EQ(mHobList, nullptr);
  EXPECT_EQ(AssertionReports(backend_.console), 1u);
  EXPECT_EQ(backend_.breakpoints, 1u);
}

TEST_F(PlatformInit, MissingSystemTableIsReportedAndStartGoesOn) {
  // Stale values are planted first, so the null checks below prove that they were overwritten.
  gST = &systemTable_;
  gBS = &bootServices_;
  PlatformInitialize(nullptr, nullptr);
  EXPECT_EQ(gST, nullptr);
  EXPECT_EQ(gBS, nullptr);
  EXPECT_EQ(gRT, nullptr);
  EXPECT_EQ(mHobList, nullptr);
  // System table, boot services, runtime services, HOB list.
  EXPECT_EQ(AssertionReports(backend_.console), 4u);
  // Without boot services pool gives nothing rather than crashing.
  EXPECT_EQ(AllocatePool(8), nullptr);
}

TEST_F(PlatformInit, ConfigurationTableLookup) {
  int first = 0, second = 0;
  SetConfigurationTable({{kOtherGuid, &first}, {kOtherGuid, &second}});
  PlatformInitialize(nullptr, &systemTable_);

  VOID *table = &first;
  EXPECT_EQ(EfiGetSystemConfigurationTable(&kOtherGuid, &table), EFI_SUCCESS);
  EXPECT_EQ(table, &first);  // the first entry with the GUID
  EXPECT_EQ(EfiGetSystemConfigurationTable(&gEfiHobListGuid, &table), EFI_NOT_FOUND);
  // A miss nulls the output; it does not keep the address from the lookup before.
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(EfiGetSystemConfigurationTable(&kOtherGuid, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PlatformInit, PoolComesFromBootServicesData) {
  PlatformInitialize(nullptr, &systemTable_);

  UINT8 *zeroed = static_cast<UINT8 *>(AllocateZeroPool(48));
  ASSERT_EQ(zeroed, pool_.memory);
  EXPECT_EQ(pool_.type, EfiBootServicesData);
  EXPECT_EQ(pool_.size, 48u);
  EXPECT_EQ(std::vector<UINT8>(zeroed, zeroed + 48), std::vector<UINT8>(48, 0));
  EXPECT_EQ(zeroed[48], 0xAA);  // only what was asked for

  pool_.failAllocation = true;
  EXPECT_EQ(AllocatePool(8), nullptr);
  // The failure must be noticed before clearing, or zeros would be written through a null pointer.
  EXPECT_EQ(AllocateZeroPool(8), nullptr);

  FreePool(zeroed);
  EXPECT_EQ(pool_.freed, std::vector<void *>{zeroed});
  // Covers the failed allocations as well: running out of memory gives null without an assertion.
  EXPECT_EQ(backend_.console, "");

  pool_.freeStatus = EFI_INVALID_PARAMETER;
  // Unlike a failed allocation, a failed free is asserted. The text is checked only up to the line
  // number.
  FreePool(zeroed);
  EXPECT_NE(backend_.console.find("ASSERT Platform/Common/Pool("), std::string::npos) << backend_.console;
}

}  // namespace
