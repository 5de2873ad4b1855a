// Driver start-up, which fills the private context and installs the protocol
// with the ARP unit's ArpDevice and Notify, and the Execute and GetArpMap
// operations of EFI_SMBUS_HC_PROTOCOL.
#include "Smbus/Dxe/PchSmbusEntry.h"

#include "Guid/ArpMapHob.h"
#include "ImageStart/PlatformImage.h"
#include "Platform/Debug/Debug.h"
#include "Protocol/PlatformPolicy.h"
#include "Smbus/Common/PchSmbusExec.h"
#include "Smbus/Dxe/PchSmbusArp.h"

// Assertion reports name the unit and the line by value, so they read the same
// in every build of this file. The lines are fixed numbers, not where the
// assertions stand: they must not follow the file when it is edited.
constexpr const CHAR8 *kSourceUnit = "Smbus/Dxe/PchSmbusEntry";
constexpr UINTN kPolicyLookupAssertLine = 96;
constexpr UINTN kAllocationAssertLine = 100;
constexpr UINTN kHobListAssertLine = 121;
constexpr UINTN kInstallAssertLine = 147;

constexpr UINTN kDeviceMapBytes = SMBUS_DEVICE_MAP_CAPACITY * sizeof(EFI_SMBUS_DEVICE_MAP);

namespace {

// Copies the earlier phase's device map from the first hand-off block named
// gArpMapHobGuid. The block's length field comes from outside this driver: a
// length below the block's own header means no data, and data beyond what
// DeviceMap holds is left behind, so nothing is written past the array.
VOID TakeHandoffDeviceMap(IN OUT SmbusContext *Context, IN CONST VOID *HobList) {
  CONST EFI_HOB_GUID_TYPE *Hob = (CONST EFI_HOB_GUID_TYPE *)GetNextGuidHob(&gArpMapHobGuid, HobList);
  if (Hob == NULL) {
    return;
  }

  UINTN HobLength = Hob->Header.HobLength;
  if (HobLength < sizeof(EFI_HOB_GUID_TYPE)) {
    return;
  }

  UINTN DataSize = HobLength - sizeof(EFI_HOB_GUID_TYPE);
  if (DataSize > kDeviceMapBytes) {
    DataSize = kDeviceMapBytes;
  }
  CopyMem(Context->DeviceMap, (CONST UINT8 *)Hob + sizeof(EFI_HOB_GUID_TYPE), DataSize);
  Context->DeviceCount = (UINT8)(DataSize / sizeof(EFI_SMBUS_DEVICE_MAP));
}

}  // namespace

EFI_STATUS
InitializePchSmbus(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  DEBUG((DEBUG_INFO, "InitializePchSmbus() Start\n"));

  // The policy is looked up before anything is allocated: without it there is
  // no reserved-address list to read, and a context that could not be filled
  // is not worth keeping, so a failed lookup leaves nothing behind.
  PLATFORM_POLICY_PROTOCOL *Policy = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gPlatformPolicyProtocolGuid, NULL, (VOID **)&Policy);
  ASSERT_EFI_ERROR_AT(kSourceUnit, kPolicyLookupAssertLine, Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  mSmbusContext = (SmbusContext *)AllocateZeroPool(sizeof(SmbusContext));
  if (mSmbusContext == NULL) {
    ASSERT_AT(kSourceUnit, kAllocationAssertLine, FALSE, "((BOOLEAN)(0==1))");
    return EFI_OUT_OF_RESOURCES;
  }
  SmbusContext *Context = mSmbusContext;

  Context->Signature = SMBUS_CONTEXT_SIGNATURE;
  Context->RegisterRead = SmbusRegisterRead;
  Context->RegisterWrite = SmbusRegisterWrite;
  Context->WaitDone = WaitForCompletion;
  Context->Protocol.Execute = SmbusExecute;
  Context->Protocol.ArpDevice = SmbusArpDevice;
  Context->Protocol.GetArpMap = SmbusGetArpMap;
  Context->Protocol.Notify = SmbusNotify;

  Context->PlatformReservedCount = Policy->SmbusConfig->ReservedCount;
  Context->PlatformReservedAddresses = Policy->SmbusConfig->ReservedAddresses;

  // Without a HOB list the earlier phase left no device map: start with an
  // empty one.
  VOID *HobList = NULL;
  Status = EfiGetSystemConfigurationTable(&gEfiHobListGuid, &HobList);
  ASSERT_EFI_ERROR_AT(kSourceUnit, kHobListAssertLine, Status);
  if (!EFI_ERROR(Status) && HobList != NULL) {
    TakeHandoffDeviceMap(Context, HobList);
  }

  InitializeListHead(&Context->NotifyList);
  Context->NotifyEvent = NULL;

  // Last, so that no caller can reach an operation before every field it reads
  // holds its start-up value.
  Status = gBS->InstallMultipleProtocolInterfaces(&Context->Handle, &gEfiSmbusHcProtocolGuid, &Context->Protocol,
                                                  (VOID *)NULL);
  ASSERT_EFI_ERROR_AT(kSourceUnit, kInstallAssertLine, Status);

  DEBUG((DEBUG_INFO, "InitializePchSmbus() End\n"));
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
SmbusExecute(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
             IN EFI_SMBUS_DEVICE_COMMAND Command, IN EFI_SMBUS_OPERATION Operation, IN BOOLEAN PecCheck,
             IN OUT UINTN *Length, IN OUT VOID *Buffer) {
  SmbusOperationScope Busy;

  // %x takes 32-bit arguments; the address is shown in its 8-bit wire form.
  DEBUG((DEBUG_INFO, "SmbusExecute() Start, SmbusDeviceAddress=%x, Command=%x, Operation=%x\n",
         (UINT32)(SlaveAddress.SmbusDeviceAddress << 1), (UINT32)Command, (UINT32)Operation));

  PrepareController();
  return RunTransaction(SlaveAddress, Command, Operation, PecCheck, Length, Buffer);
}

EFI_STATUS
EFIAPI
SmbusGetArpMap(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN OUT UINTN *Length,
               IN OUT EFI_SMBUS_DEVICE_MAP **SmbusDeviceMap) {
  // Both are outputs; with either missing, nothing is written at all.
  if (Length == NULL || SmbusDeviceMap == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  *Length = (UINTN)mSmbusContext->DeviceCount * sizeof(EFI_SMBUS_DEVICE_MAP);
  *SmbusDeviceMap = mSmbusContext->DeviceMap;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI PchSmbusDxeEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  // A host test loads a fresh image by calling the entry again.
  mSmbusContext = NULL;
  mSmbusOperationsInProgress = 0;
  mSmbusPollSkipped = FALSE;

  PlatformInitialize(ImageHandle, SystemTable);

  return InitializePchSmbus(ImageHandle, SystemTable);
}
