// Notify callbacks that outlive smbus.efi (see SmbusNotifyStub.h).
#include "Tools/Smbus/Uefi/SmbusNotifyStub.h"

CONST UINT8 gSmbusNotifyStubCode[kSmbusNotifyStubSlotOffset] = {
    0x48, 0x8B, 0x05, 0x11, 0x00, 0x00, 0x00,  // mov rax, [rip + 0x11]
    0x48, 0x85, 0xC0,                          // test rax, rax
    0x74, 0x02,                                // jz +2
    0xFF, 0xE0,                                // jmp rax
    0x31, 0xC0,                                // xor eax, eax
    0xC3,                                      // ret
    0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,  // int3 up to the slot
};

namespace {

// One pool block per registration. Only Code and Slot matter once the
// application is gone; Next links the stubs this image has armed.
struct NotifyStub {
  UINT8 Code[kSmbusNotifyStubSlotOffset];
  EFI_SMBUS_NOTIFY_FUNCTION volatile Slot;
  NotifyStub *Next;
};
static_assert(__builtin_offsetof(NotifyStub, Slot) == kSmbusNotifyStubSlotOffset, "the code loads the slot from here");
static_assert(kSmbusNotifyStubSlotOffset % 8 == 0, "an aligned slot is armed and cleared by one store");
static_assert(sizeof(EFI_SMBUS_NOTIFY_FUNCTION) == 8, "the code loads 8 bytes");
static_assert(sizeof(NotifyStub) == 40, "a pool block of 40 bytes");

NotifyStub *mArmedStubs = NULL;

#if defined(PCH_SMBUS_HOST_BUILD)
// A stand-in per stub, each bound to one block for good, as the driver keeps
// the function it was given. A test process boots few boards; when every
// stand-in is bound, arming fails as an exhausted pool would.
constexpr UINTN kStandInCount = 64;
NotifyStub *mStandInStub[kStandInCount];
UINTN mStandInsBound = 0;
SmbusNotifyStubHostCounts mStandInCounts;

template <UINTN Index>
EFI_STATUS EFIAPI StandIn(IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, IN UINTN Data) {
  mStandInCounts.Calls++;
  EFI_SMBUS_NOTIFY_FUNCTION Target = mStandInStub[Index]->Slot;
  if (Target == NULL) {
    return EFI_SUCCESS;
  }
  mStandInCounts.Forwarded++;
  return Target(SlaveAddress, Data);
}

// StandIns<0, 1, ... kStandInCount - 1>::Functions, their addresses.
template <typename Type, Type... Index>
struct StandIns {
  static constexpr EFI_SMBUS_NOTIFY_FUNCTION Functions[sizeof...(Index)] = {&StandIn<Index>...};
};
using AllStandIns = __make_integer_seq<StandIns, UINTN, kStandInCount>;

EFI_SMBUS_NOTIFY_FUNCTION EntryOf(NotifyStub *Stub) {
  if (mStandInsBound == kStandInCount) {
    return NULL;
  }
  mStandInStub[mStandInsBound] = Stub;
  return AllStandIns::Functions[mStandInsBound++];
}
#else
// The block's first byte is the stub's entry.
EFI_SMBUS_NOTIFY_FUNCTION EntryOf(NotifyStub *Stub) {
  return (EFI_SMBUS_NOTIFY_FUNCTION)(VOID *)Stub;
}
#endif

}  // namespace

EFI_SMBUS_NOTIFY_FUNCTION SmbusNotifyStubArm(IN EFI_BOOT_SERVICES *BootServices,
                                             IN EFI_SMBUS_NOTIFY_FUNCTION Callback) {
  VOID *Block = NULL;
  if (BootServices->AllocatePool(EfiBootServicesCode, sizeof(NotifyStub), &Block) != EFI_SUCCESS || Block == NULL) {
    return NULL;
  }
  NotifyStub *Stub = (NotifyStub *)Block;
  for (UINTN Index = 0; Index < kSmbusNotifyStubSlotOffset; Index++) {
    Stub->Code[Index] = gSmbusNotifyStubCode[Index];
  }
  EFI_SMBUS_NOTIFY_FUNCTION Entry = EntryOf(Stub);
  if (Entry == NULL) {
    BootServices->FreePool(Block);
    return NULL;
  }
  Stub->Slot = Callback;
  Stub->Next = mArmedStubs;
  mArmedStubs = Stub;
  return Entry;
}

VOID SmbusNotifyStubDisarmAll(VOID) {
  for (NotifyStub *Stub = mArmedStubs; Stub != NULL; Stub = Stub->Next) {
    Stub->Slot = NULL;
  }
  mArmedStubs = NULL;
}

#if defined(PCH_SMBUS_HOST_BUILD)
SmbusNotifyStubHostCounts SmbusNotifyStubHostCounters(VOID) {
  return mStandInCounts;
}
#endif
