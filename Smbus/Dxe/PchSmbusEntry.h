// The driver's single private record, the module-wide pointer to it, and the
// four operations of EFI_SMBUS_HC_PROTOCOL that work on it.
#pragma once

#include "Platform/Platform.h"
#include "Protocol/SmbusHc.h"

// "psmb", 'p' in the lowest byte; shared by the context and each notify entry.
constexpr UINTN SMBUS_CONTEXT_SIGNATURE = 0x626D7370;

// Entries the device map holds: one per address an ARP run could hand out.
constexpr UINTN SMBUS_DEVICE_MAP_CAPACITY = 107;

// Register access and completion wait, as the engine provides them. The
// operations call the engine directly; the pointers are kept for debuggers and
// for anything that inspects the context.
typedef UINT8 (*SMBUS_REGISTER_READ)(IN UINT8 Offset);
typedef UINT8 (*SMBUS_REGISTER_WRITE)(IN UINT8 Offset, IN UINT8 Value);
typedef BOOLEAN (*SMBUS_WAIT_DONE)(OUT UINT8 *StatusByte);

typedef struct {
  UINTN Signature;
  EFI_HANDLE Handle;
  SMBUS_REGISTER_READ RegisterRead;
  SMBUS_REGISTER_WRITE RegisterWrite;
  SMBUS_WAIT_DONE WaitDone;
  EFI_SMBUS_HC_PROTOCOL Protocol;
  UINT8 DeviceCount;
  EFI_SMBUS_DEVICE_MAP DeviceMap[SMBUS_DEVICE_MAP_CAPACITY];
  UINT8 PlatformReservedCount;
  CONST UINT8 *PlatformReservedAddresses;
  LIST_ENTRY NotifyList;
  EFI_EVENT NotifyEvent;
} SmbusContext;

static_assert(offsetof(SmbusContext, Signature) == 0);
static_assert(offsetof(SmbusContext, Handle) == 8);
static_assert(offsetof(SmbusContext, RegisterRead) == 16);
static_assert(offsetof(SmbusContext, RegisterWrite) == 24);
static_assert(offsetof(SmbusContext, WaitDone) == 32);
static_assert(offsetof(SmbusContext, Protocol) == 40);
static_assert(offsetof(SmbusContext, DeviceCount) == 72);
static_assert(offsetof(SmbusContext, DeviceMap) == 80);
static_assert(sizeof(SmbusContext::DeviceMap) == 2568);
static_assert(offsetof(SmbusContext, PlatformReservedCount) == 2648);
static_assert(offsetof(SmbusContext, PlatformReservedAddresses) == 2656);
static_assert(offsetof(SmbusContext, NotifyList) == 2664);
static_assert(offsetof(SmbusContext, NotifyEvent) == 2680);
static_assert(sizeof(SmbusContext) == 2688);

// NULL until start-up has allocated the context.
extern SmbusContext *mSmbusContext;

// Start-up: creates the context from the platform inputs and installs the
// protocol. Its only error result is EFI_OUT_OF_RESOURCES (or the status of a
// failed policy lookup).
EFI_STATUS InitializePchSmbus(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

EFI_STATUS EFIAPI SmbusExecute(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                               IN EFI_SMBUS_DEVICE_COMMAND Command, IN EFI_SMBUS_OPERATION Operation,
                               IN BOOLEAN PecCheck, IN OUT UINTN *Length, IN OUT VOID *Buffer);

EFI_STATUS EFIAPI SmbusArpDevice(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN BOOLEAN ArpAll,
                                 IN EFI_SMBUS_UDID *SmbusUdid OPTIONAL,
                                 IN OUT EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress OPTIONAL);

EFI_STATUS EFIAPI SmbusGetArpMap(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN OUT UINTN *Length,
                                 IN OUT EFI_SMBUS_DEVICE_MAP **SmbusDeviceMap);

EFI_STATUS EFIAPI SmbusNotify(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                              IN UINTN Data, IN EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction);

// The image entry.
extern "C" EFI_STATUS EFIAPI PchSmbusDxeEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
