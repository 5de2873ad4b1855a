// smbus.efi's notify stub: its bytes are what the assembler makes of the
// instructions its comment names, and those bytes, run from memory as Arm
// lays them out, pass the call on while armed and return EFI_SUCCESS once
// disarmed.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "Tools/Smbus/Uefi/SmbusNotifyStub.h"

// The stub as the assembler encodes it, the slot placed by alignment.
extern "C" const UINT8 gReferenceNotifyStub[];
extern "C" const UINT8 gReferenceNotifyStubSlot[];
asm(R"(
  .pushsection .rodata
  .p2align 3
gReferenceNotifyStub:
  movq gReferenceNotifyStubSlot(%rip), %rax
  testq %rax, %rax
  jz 1f
  jmpq *%rax
1:
  xorl %eax, %eax
  retq
  .p2align 3, 0xcc
gReferenceNotifyStubSlot:
  .quad 0
  .popsection
)");

namespace {

TEST(SmbusNotifyStub, CodeIsTheAssembledInstructions) {
  ASSERT_EQ(static_cast<size_t>(gReferenceNotifyStubSlot - gReferenceNotifyStub), kSmbusNotifyStubSlotOffset);
  EXPECT_EQ(std::memcmp(gSmbusNotifyStubCode, gReferenceNotifyStub, kSmbusNotifyStubSlotOffset), 0);
}

// Executable memory standing in for EfiBootServicesCode pool.
UINT8 *gExecutable = nullptr;
EFI_MEMORY_TYPE gAllocatedType = EfiMaxMemoryType;

EFI_STATUS EFIAPI AllocateExecutable(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
  gAllocatedType = type;
  if (gExecutable == nullptr || size > 4096) return EFI_OUT_OF_RESOURCES;
  *buffer = gExecutable;
  return EFI_SUCCESS;
}

EFI_SMBUS_DEVICE_ADDRESS gSeenAddress;
UINTN gSeenData = 0;
int gCalls = 0;

EFI_STATUS EFIAPI Target(EFI_SMBUS_DEVICE_ADDRESS address, UINTN data) {
  gSeenAddress = address;
  gSeenData = data;
  ++gCalls;
  return EFI_DEVICE_ERROR;  // the stub returns what the callback returns
}

TEST(SmbusNotifyStub, RunsTheCallbackWhileArmedAndNothingOnceDisarmed) {
  void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) GTEST_SKIP() << "no executable memory on this host";
  gExecutable = static_cast<UINT8 *>(page);
  EFI_BOOT_SERVICES services = {};
  services.AllocatePool = &AllocateExecutable;

  EFI_SMBUS_NOTIFY_FUNCTION registered = SmbusNotifyStubArm(&services, &Target);
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(gAllocatedType, EfiBootServicesCode);
  // On the firmware the block itself is what the driver calls.
  auto stub = reinterpret_cast<EFI_SMBUS_NOTIFY_FUNCTION>(gExecutable);

  EFI_SMBUS_DEVICE_ADDRESS address = {};
  address.SmbusDeviceAddress = 0x2C;
  SmbusNotifyStubHostCounts before = SmbusNotifyStubHostCounters();
  EXPECT_EQ(stub(address, 0x1234), EFI_DEVICE_ERROR);
  EXPECT_EQ(gCalls, 1);
  EXPECT_EQ(gSeenAddress.SmbusDeviceAddress, 0x2Cu);
  EXPECT_EQ(gSeenData, 0x1234u);
  // The host's stand-in does the same from the same slot.
  EXPECT_EQ(registered(address, 0x5678), EFI_DEVICE_ERROR);
  EXPECT_EQ(gCalls, 2);
  EXPECT_EQ(gSeenData, 0x5678u);

  SmbusNotifyStubDisarmAll();
  EXPECT_EQ(stub(address, 0x1234), EFI_SUCCESS);
  EXPECT_EQ(registered(address, 0x1234), EFI_SUCCESS);
  EXPECT_EQ(gCalls, 2);
  SmbusNotifyStubHostCounts after = SmbusNotifyStubHostCounters();
  EXPECT_EQ(after.Calls - before.Calls, 2u);
  EXPECT_EQ(after.Forwarded - before.Forwarded, 1u);

  gExecutable = nullptr;
  munmap(page, 4096);
}

}  // namespace
