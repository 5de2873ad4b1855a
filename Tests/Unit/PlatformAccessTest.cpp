// PCI Express address arithmetic, the memory-mapped compound operations, the
// host backend's behaviour without a machine, and the memory helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Host/HostBackend.h"
#include "Platform/Platform.h"
#include "Support/FakeBackend.h"

namespace {

using A = test::FakeAccess;

TEST(PlatformPciExpress, AddressArithmetic) {
  test::PlatformSettingsGuard restorer;
  struct Case {
    UINT64 base;
    UINTN bus, device, function, reg;
    UINTN expected;
  };
  const std::vector<Case> cases = {
      {0x80000000, 0, 31, 3, 0x20, 0x800FB020},  // the SMBus function's I/O base
      {0x80000000, 0, 31, 0, 0x40, 0x800F8040},    {0xB0000000, 1, 0, 0, 0, 0xB0100000},
      {0xB0000000, 255, 31, 7, 0xFFF, 0xBFFFFFFF}, {0xE0000000, 0, 1, 2, 0x104, 0xE000A104},
  };
  for (const Case &c : cases) {
    // The base is taken from the settings at each call, so changing it between rows takes effect
    // at once.
    gPlatformSettings.PciExpressBase = c.base;
    EXPECT_EQ(PciExpressAddress(c.bus, c.device, c.function, c.reg), c.expected)
        << c.bus << ":" << c.device << "." << c.function << " reg " << c.reg;
  }
}

// Each compound accessor does one read and one write at its own width and returns the value
// written. The whole access log is compared, so an extra read, which can have side effects on a
// device register, would fail here.
TEST(PlatformPciExpress, AccessorsAreOneMmioAccessAtTheirWidth) {
  test::FakeBackend backend;
  const UINTN address = 0x800FB040;
  backend.memory[address] = 0x5A;
  // (0x5A & 0xF0) | 0x03 = 0x50 | 0x03 = 0x53: the AND comes before the OR.
  EXPECT_EQ(PciExpressAndThenOr8(address, 0xF0, 0x03), 0x53);
  backend.memory[address] = 0x1234;
  EXPECT_EQ(PciExpressOr16(address, 0x0001), 0x1235);
  EXPECT_EQ(PciExpressAnd16(address, 0xFF00), 0x1200);
  // The cell holds 0x1200, so the 8-bit read sees 0x00. The fake keeps one value per address, and
  // the byte write replaces all of it: the 32-bit read that follows gives 0x80, not 0x1280.
  EXPECT_EQ(PciExpressOr8(address, 0x80), 0x80);
  EXPECT_EQ(PciExpressRead32(address), 0x80u);
  PciExpressWrite16(address + 2, 0xBEEF);
  EXPECT_EQ(backend.accesses, (std::vector<A>{
                                  {A::MmioRead, address, 1, 0x5A},
                                  {A::MmioWrite, address, 1, 0x53},
                                  {A::MmioRead, address, 2, 0x1234},
                                  {A::MmioWrite, address, 2, 0x1235},
                                  {A::MmioRead, address, 2, 0x1235},
                                  {A::MmioWrite, address, 2, 0x1200},
                                  {A::MmioRead, address, 1, 0x00},
                                  {A::MmioWrite, address, 1, 0x80},
                                  {A::MmioRead, address, 4, 0x80},
                                  {A::MmioWrite, address + 2, 2, 0xBEEF},
                              }));
}

TEST(PlatformHostIo, WithoutAMachineReadsFloatHighAndWritesVanish) {
  // The pointer is put back by hand at the end. Only EXPECT checks may stand in between, since a
  // failing ASSERT would return early and leave later tests without a backend.
  HostBackend *saved = gHostBackend;
  gHostBackend = nullptr;
  EXPECT_EQ(IoRead8(0x3FD), 0xFF);
  EXPECT_EQ(IoRead32(0xCFC), 0xFFFFFFFFu);
  EXPECT_EQ(MmioRead8(0x80000000), 0xFF);
  EXPECT_EQ(MmioRead16(0x80000000), 0xFFFF);
  EXPECT_EQ(MmioRead32(0x80000000), 0xFFFFFFFFu);
  // A write returns the value it was given, even when nothing receives it.
  EXPECT_EQ(IoWrite8(0x80, 0x12), 0x12);
  EXPECT_EQ(MmioWrite32(0x80000000, 7), 7u);
  CpuBreakpoint();
  // Without a backend this has to return, or the test run would hang.
  CpuDeadLoop();
  gHostBackend = saved;
}

TEST(PlatformHostIo, PortAccessesReachTheMachineAtTheirWidth) {
  // Constructing the fake is enough to make it receive the accesses that follow.
  test::FakeBackend backend;
  backend.ports[0x408] = 0x00ABCDEF;
  EXPECT_EQ(IoRead32(0x408), 0x00ABCDEFu);
  IoWrite32(0xCF8, 0x8000FB20);
  IoWrite8(0x70, 0x6F);
  // These two are counted apart and leave no entry in the access log.
  CpuBreakpoint();
  CpuDeadLoop();
  EXPECT_EQ(backend.accesses,
            (std::vector<A>{
                {A::IoRead, 0x408, 4, 0x00ABCDEF}, {A::IoWrite, 0xCF8, 4, 0x8000FB20}, {A::IoWrite, 0x70, 1, 0x6F}}));
  EXPECT_EQ(backend.breakpoints, 1u);
  EXPECT_EQ(backend.deadLoops, 1u);
}

TEST(PlatformMemory, CopyMemHandlesOverlapBothWays) {
  std::string up = "abcdefgh";
  // The copy has to run from the end: going forwards would reread bytes already overwritten and
  // give "abababah".
  CopyMem(&up[2], &up[0], 5);  // destination above the source
  EXPECT_EQ(up, "ababcdeh");
  std::string down = "abcdefgh";
  // Here it has to run from the start: going backwards would give "gfgfgfgh".
  CopyMem(&down[0], &down[2], 5);  // destination below the source
  EXPECT_EQ(down, "cdefgfgh");
}

TEST(PlatformMemory, FillCompareAndLength) {
  UINT8 bytes[6] = {1, 2, 3, 4, 5, 6};
  // The length comes before the value, the reverse of memset.
  SetMem(bytes + 1, 3, 0x7E);
  EXPECT_EQ(std::vector<UINT8>(bytes, bytes + 6), (std::vector<UINT8>{1, 0x7E, 0x7E, 0x7E, 5, 6}));
  ZeroMem(bytes, 2);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 0x7E);

  const UINT8 low[] = {1, 2, 3};
  const UINT8 high[] = {1, 2, 0x80};
  EXPECT_EQ(CompareMem(low, low, 3), 0);
  EXPECT_LT(CompareMem(low, high, 3), 0);  // bytes compare unsigned
  EXPECT_GT(CompareMem(high, low, 3), 0);
  // The buffers differ only in the third byte, which a length of 2 leaves out.
  EXPECT_EQ(CompareMem(low, high, 2), 0);

  EFI_GUID a = gEfiHobListGuid;
  EFI_GUID b = gEfiHobListGuid;
  EXPECT_TRUE(CompareGuid(&a, &b));
  // One bit in the last of the 16 bytes is enough to make the GUIDs differ.
  b.Data4[7] ^= 1;
  EXPECT_FALSE(CompareGuid(&a, &b));

  EXPECT_EQ(AsciiStrLen("Success"), 7u);
  EXPECT_EQ(AsciiStrLen(""), 0u);
  EXPECT_EQ(AsciiStrLen(nullptr), 0u);
}

}  // namespace
