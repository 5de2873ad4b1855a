// The driver's single private record, the module-wide pointer to it and the
// mark that keeps the host-notify poll off the controller while an operation
// runs. Start-up (PchSmbusEntry) fills the record; the operations of both
// Dxe units work on it.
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

// One notify registration, allocated per successful Notify and never freed.
typedef struct {
  UINT32 Signature;                       // SMBUS_CONTEXT_SIGNATURE, 32 bits wide here
  LIST_ENTRY Link;                        // in SmbusContext::NotifyList, registration order
  EFI_SMBUS_DEVICE_ADDRESS SlaveAddress;  // only the 7-bit field is written
  UINTN Data;                             // whole; its low 16 bits are matched
  EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction;
} NotifyEntry;

static_assert(offsetof(NotifyEntry, Signature) == 0);
static_assert(sizeof(NotifyEntry::Signature) == 4);
static_assert(offsetof(NotifyEntry, Link) == 8);
static_assert(offsetof(NotifyEntry, SlaveAddress) == 24);
static_assert(offsetof(NotifyEntry, Data) == 32);
static_assert(offsetof(NotifyEntry, NotifyFunction) == 40);
static_assert(sizeof(NotifyEntry) == 48);

// Protocol operations in progress that drive the controller (Execute,
// ArpDevice), counted so that an operation called from inside another one's
// interrupting code (a notify callback calling Execute) leaves the outer mark
// standing. The host-notify poll, which runs as a timer notification and can
// land between any two register accesses of an operation below its priority,
// touches no register while this is non-zero.
extern volatile UINTN mSmbusOperationsInProgress;
// Set by a poll that found an operation in progress and left the controller
// alone; the end of the last operation then signals the poll's event, so the
// skipped poll runs as soon as the priority allows instead of a tick later.
extern volatile BOOLEAN mSmbusPollSkipped;

// Marks the driver busy for the scope it lives in; one per operation, made
// before its first register access. Its end runs a poll that was skipped
// meanwhile (see mSmbusPollSkipped).
class SmbusOperationScope {
 public:
  SmbusOperationScope() { mSmbusOperationsInProgress = mSmbusOperationsInProgress + 1; }
  ~SmbusOperationScope();
  SmbusOperationScope(CONST SmbusOperationScope &) = delete;
  SmbusOperationScope &operator=(CONST SmbusOperationScope &) = delete;
};
