// System table, boot services, runtime services and configuration table, with
// every slot in the order the UEFI standard gives, so that the table built by
// the simulator and the one handed over by real firmware look alike.
#pragma once

#include "Uefi/UefiBaseType.h"

// Task priority levels.
constexpr EFI_TPL TPL_APPLICATION = 4;
// A higher number preempts a lower one: a notification at 16 can interrupt one running at 8, but
// not the reverse.
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
// Nothing preempts this level, as interrupts are held off, so code must stay at it only briefly.
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// Event types.
constexpr UINT32 EVT_TIMER = 0x80000000;
constexpr UINT32 EVT_RUNTIME = 0x40000000;
// The notification function runs when somebody waits on or checks the event while it is not
// signalled, in contrast to EVT_NOTIFY_SIGNAL, which runs it when the event is signalled.
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
// A complete type value and not a flag to combine with others; it already contains the
// EVT_NOTIFY_SIGNAL bit 0x200, so a mask test for that bit also matches it.
constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;
// Contains both EVT_RUNTIME (0x40000000) and EVT_NOTIFY_SIGNAL (0x200), because the event is
// signalled after boot services have ended.
constexpr UINT32 EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202;

typedef enum { TimerCancel, TimerPeriodic, TimerRelative } EFI_TIMER_DELAY;

// The numbers appear in the memory map, so the order is fixed: counting from 0,
// EfiConventionalMemory is 7. EfiMaxMemoryType is the bound of the list, 15, and not a type to
// allocate.
typedef enum {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiMaxMemoryType
} EFI_MEMORY_TYPE;

// The type decides how AllocatePages reads its Memory argument: ignored on input, taken as the
// highest address allowed, or taken as the exact address wanted.
typedef enum { AllocateAnyPages, AllocateMaxAddress, AllocateAddress, MaxAllocateType } EFI_ALLOCATE_TYPE;
typedef enum { EFI_NATIVE_INTERFACE } EFI_INTERFACE_TYPE;
typedef enum { AllHandles, ByRegisterNotify, ByProtocol } EFI_LOCATE_SEARCH_TYPE;
typedef enum { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific } EFI_RESET_TYPE;

// HeaderSize covers the whole table and not just this header. CRC32 is computed over that many
// bytes with the CRC32 field itself set to 0, so changing a service pointer calls for a new
// checksum.
typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// The text is stored with its first character in the lowest byte: 0x49, the last byte of the
// number, is the leading 'I'.
constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ULL;      // "IBI SYST"
constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ULL;     // "BOOTSERV"
constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ULL;  // "RUNTSERV"
// The major version sits in the upper 16 bits and the minor in the lower: 2 and 70 give
// 0x00020046, so later revisions compare greater.
constexpr UINT32 EFI_2_70_SYSTEM_TABLE_REVISION = (2 << 16) | 70;

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(IN EFI_EVENT Event, IN VOID *Context);

// The firmware may use longer descriptors than this one, so a walk through the map must step by
// the DescriptorSize that GetMemoryMap returns, not by sizeof. A page is 4 KiB: NumberOfPages 3
// covers 12288 bytes.
typedef struct {
  UINT32 Type;
  UINT32 Pad;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
} EFI_MEMORY_DESCRIPTOR;

typedef struct {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
} EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;

// Length is a byte pair, low byte first, so that a node can stand at an odd address. It includes
// these four header bytes: {0x0C, 0x00} is a node of 12 bytes with 8 bytes of data.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};

typedef struct {
  UINT16 Year;
  UINT8 Month, Day, Hour, Minute, Second, Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight, Pad2;
} EFI_TIME;

// These services end with a successful ExitBootServices; code that runs later must not call
// through this table.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  // Returns the level that was in force. The caller hands it to RestoreTPL, in reverse order when
  // raises are nested; NewTpl must not be below the current level.
  EFI_TPL(EFIAPI *RaiseTPL)(IN EFI_TPL NewTpl);
  VOID(EFIAPI *RestoreTPL)(IN EFI_TPL OldTpl);
  EFI_STATUS(EFIAPI *AllocatePages)
  (IN EFI_ALLOCATE_TYPE Type, IN EFI_MEMORY_TYPE MemoryType, IN UINTN Pages, IN OUT EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS(EFIAPI *FreePages)(IN EFI_PHYSICAL_ADDRESS Memory, IN UINTN Pages);
  // The map is fetched in two calls: a buffer that is too small yields EFI_BUFFER_TOO_SMALL and
  // the size needed. Allocating that buffer can itself lengthen the map, so leave room for extra
  // descriptors.
  EFI_STATUS(EFIAPI *GetMemoryMap)
  (IN OUT UINTN *MemoryMapSize, OUT EFI_MEMORY_DESCRIPTOR *MemoryMap, OUT UINTN *MapKey, OUT UINTN *DescriptorSize,
   OUT UINT32 *DescriptorVersion);
  // Size is in bytes; the buffer goes back through FreePool, not FreePages.
  EFI_STATUS(EFIAPI *AllocatePool)(IN EFI_MEMORY_TYPE PoolType, IN UINTN Size, OUT VOID **Buffer);
  EFI_STATUS(EFIAPI *FreePool)(IN VOID *Buffer);
  EFI_STATUS(EFIAPI *CreateEvent)
  (IN UINT32 Type, IN EFI_TPL NotifyTpl, IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL, IN VOID *NotifyContext OPTIONAL,
   OUT EFI_EVENT *Event);
  // TriggerTime counts units of 100 ns: 10000 is 1 ms. Stall below takes microseconds instead, so
  // the same delay is 1000 there.
  EFI_STATUS(EFIAPI *SetTimer)(IN EFI_EVENT Event, IN EFI_TIMER_DELAY Type, IN UINT64 TriggerTime);
  // Works only at TPL_APPLICATION, so a notification function has to poll with CheckEvent.
  EFI_STATUS(EFIAPI *WaitForEvent)(IN UINTN NumberOfEvents, IN EFI_EVENT *Event, OUT UINTN *Index);
  EFI_STATUS(EFIAPI *SignalEvent)(IN EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CloseEvent)(IN EFI_EVENT Event);
  EFI_STATUS(EFIAPI *CheckEvent)(IN EFI_EVENT Event);
  // A Handle that points to NULL asks for a new handle, which is written back; otherwise the
  // protocol is added to the existing one.
  EFI_STATUS(EFIAPI *InstallProtocolInterface)
  (IN OUT EFI_HANDLE *Handle, IN EFI_GUID *Protocol, IN EFI_INTERFACE_TYPE InterfaceType, IN VOID *Interface);
  EFI_STATUS(EFIAPI *ReinstallProtocolInterface)
  (IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, IN VOID *OldInterface, IN VOID *NewInterface);
  EFI_STATUS(EFIAPI *UninstallProtocolInterface)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, IN VOID *Interface);
  EFI_STATUS(EFIAPI *HandleProtocol)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, OUT VOID **Interface);
  // Holds a slot in the table, so it must stay: without it RegisterProtocolNotify and the services
  // behind it would move down 8 bytes.
  VOID *Reserved;
  EFI_STATUS(EFIAPI *RegisterProtocolNotify)(IN EFI_GUID *Protocol, IN EFI_EVENT Event, OUT VOID **Registration);
  // BufferSize counts bytes, not handles: three handles need 24.
  EFI_STATUS(EFIAPI *LocateHandle)
  (IN EFI_LOCATE_SEARCH_TYPE SearchType, IN EFI_GUID *Protocol OPTIONAL, IN VOID *SearchKey OPTIONAL,
   IN OUT UINTN *BufferSize, OUT EFI_HANDLE *Buffer);
  EFI_STATUS(EFIAPI *LocateDevicePath)
  (IN EFI_GUID *Protocol, IN OUT EFI_DEVICE_PATH_PROTOCOL **DevicePath, OUT EFI_HANDLE *Device);
  // A NULL Table removes the entry for Guid; an entry that exists is replaced.
  EFI_STATUS(EFIAPI *InstallConfigurationTable)(IN EFI_GUID *Guid, IN VOID *Table);
  EFI_STATUS(EFIAPI *LoadImage)
  (IN BOOLEAN BootPolicy, IN EFI_HANDLE ParentImageHandle, IN EFI_DEVICE_PATH_PROTOCOL *DevicePath,
   IN VOID *SourceBuffer OPTIONAL, IN UINTN SourceSize, OUT EFI_HANDLE *ImageHandle);
  EFI_STATUS(EFIAPI *StartImage)(IN EFI_HANDLE ImageHandle, OUT UINTN *ExitDataSize, OUT CHAR16 **ExitData OPTIONAL);
  EFI_STATUS(EFIAPI *Exit)
  (IN EFI_HANDLE ImageHandle, IN EFI_STATUS ExitStatus, IN UINTN ExitDataSize, IN CHAR16 *ExitData OPTIONAL);
  EFI_STATUS(EFIAPI *UnloadImage)(IN EFI_HANDLE ImageHandle);
  // MapKey must come from the latest GetMemoryMap. If the map has changed since, the call fails
  // and the caller has to fetch the map again and retry.
  EFI_STATUS(EFIAPI *ExitBootServices)(IN EFI_HANDLE ImageHandle, IN UINTN MapKey);
  EFI_STATUS(EFIAPI *GetNextMonotonicCount)(OUT UINT64 *Count);
  EFI_STATUS(EFIAPI *Stall)(IN UINTN Microseconds);
  EFI_STATUS(EFIAPI *SetWatchdogTimer)
  (IN UINTN Timeout, IN UINT64 WatchdogCode, IN UINTN DataSize, IN CHAR16 *WatchdogData OPTIONAL);
  EFI_STATUS(EFIAPI *ConnectController)
  (IN EFI_HANDLE ControllerHandle, IN EFI_HANDLE *DriverImageHandle OPTIONAL,
   IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL, IN BOOLEAN Recursive);
  EFI_STATUS(EFIAPI *DisconnectController)
  (IN EFI_HANDLE ControllerHandle, IN EFI_HANDLE DriverImageHandle OPTIONAL, IN EFI_HANDLE ChildHandle OPTIONAL);
  EFI_STATUS(EFIAPI *OpenProtocol)
  (IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, OUT VOID **Interface OPTIONAL, IN EFI_HANDLE AgentHandle,
   IN EFI_HANDLE ControllerHandle, IN UINT32 Attributes);
  EFI_STATUS(EFIAPI *CloseProtocol)
  (IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, IN EFI_HANDLE AgentHandle, IN EFI_HANDLE ControllerHandle);
  EFI_STATUS(EFIAPI *OpenProtocolInformation)
  (IN EFI_HANDLE Handle, IN EFI_GUID *Protocol, OUT EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
   OUT UINTN *EntryCount);
  EFI_STATUS(EFIAPI *ProtocolsPerHandle)
  (IN EFI_HANDLE Handle, OUT EFI_GUID ***ProtocolBuffer, OUT UINTN *ProtocolBufferCount);
  // The firmware allocates Buffer, and the caller releases it with FreePool.
  EFI_STATUS(EFIAPI *LocateHandleBuffer)
  (IN EFI_LOCATE_SEARCH_TYPE SearchType, IN EFI_GUID *Protocol OPTIONAL, IN VOID *SearchKey OPTIONAL,
   OUT UINTN *NoHandles, OUT EFI_HANDLE **Buffer);
  // Returns the first matching instance with no word on which handle holds it, so it suits
  // protocols that exist once.
  EFI_STATUS(EFIAPI *LocateProtocol)(IN EFI_GUID *Protocol, IN VOID *Registration OPTIONAL, OUT VOID **Interface);
  // The arguments after Handle are pairs of GUID pointer and interface, ended by a NULL pointer.
  // If one installation fails, those already made by the call are undone.
  EFI_STATUS(EFIAPI *InstallMultipleProtocolInterfaces)(IN OUT EFI_HANDLE *Handle, ...);
  EFI_STATUS(EFIAPI *UninstallMultipleProtocolInterfaces)(IN EFI_HANDLE Handle, ...);
  EFI_STATUS(EFIAPI *CalculateCrc32)(IN VOID *Data, IN UINTN DataSize, OUT UINT32 *Crc32);
  VOID(EFIAPI *CopyMem)(IN VOID *Destination, IN VOID *Source, IN UINTN Length);
  VOID(EFIAPI *SetMem)(IN VOID *Buffer, IN UINTN Size, IN UINT8 Value);
  EFI_STATUS(EFIAPI *CreateEventEx)
  (IN UINT32 Type, IN EFI_TPL NotifyTpl, IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
   IN CONST VOID *NotifyContext OPTIONAL, IN CONST EFI_GUID *EventGroup OPTIONAL, OUT EFI_EVENT *Event);
} EFI_BOOT_SERVICES;

// The offsets follow from a 24-byte header and 8 bytes a slot: AllocatePool is the sixth slot,
// 0x18 + 5 * 8 = 0x40. A failing assertion means a slot was lost, added or moved.
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 0x18);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 0x40);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 0x48);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 0x50);
static_assert(offsetof(EFI_BOOT_SERVICES, SetTimer) == 0x58);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 0x70);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x80);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 0x98);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 0xC0);
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 0xF8);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 0x118);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0x140);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 0x148);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 0x170);
static_assert(sizeof(EFI_BOOT_SERVICES) == 0x178);

// Unlike the boot services, these remain callable after ExitBootServices.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  EFI_STATUS(EFIAPI *GetTime)(OUT EFI_TIME *Time, OUT VOID *Capabilities OPTIONAL);
  EFI_STATUS(EFIAPI *SetTime)(IN EFI_TIME *Time);
  EFI_STATUS(EFIAPI *GetWakeupTime)(OUT BOOLEAN *Enabled, OUT BOOLEAN *Pending, OUT EFI_TIME *Time);
  EFI_STATUS(EFIAPI *SetWakeupTime)(IN BOOLEAN Enable, IN EFI_TIME *Time OPTIONAL);
  EFI_STATUS(EFIAPI *SetVirtualAddressMap)
  (IN UINTN MemoryMapSize, IN UINTN DescriptorSize, IN UINT32 DescriptorVersion, IN EFI_MEMORY_DESCRIPTOR *VirtualMap);
  EFI_STATUS(EFIAPI *ConvertPointer)(IN UINTN DebugDisposition, IN OUT VOID **Address);
  // DataSize holds the buffer size on entry and the variable's size on return;
  // EFI_BUFFER_TOO_SMALL also reports the size needed.
  EFI_STATUS(EFIAPI *GetVariable)
  (IN CHAR16 *VariableName, IN EFI_GUID *VendorGuid, OUT UINT32 *Attributes OPTIONAL, IN OUT UINTN *DataSize,
   OUT VOID *Data OPTIONAL);
  EFI_STATUS(EFIAPI *GetNextVariableName)
  (IN OUT UINTN *VariableNameSize, IN OUT CHAR16 *VariableName, IN OUT EFI_GUID *VendorGuid);
  // A DataSize of 0 without the append attribute deletes the variable.
  EFI_STATUS(EFIAPI *SetVariable)
  (IN CHAR16 *VariableName, IN EFI_GUID *VendorGuid, IN UINT32 Attributes, IN UINTN DataSize, IN VOID *Data);
  EFI_STATUS(EFIAPI *GetNextHighMonotonicCount)(OUT UINT32 *HighCount);
  // Does not return to its caller, hence no status.
  VOID(EFIAPI *ResetSystem)
  (IN EFI_RESET_TYPE ResetType, IN EFI_STATUS ResetStatus, IN UINTN DataSize, IN VOID *ResetData OPTIONAL);
  EFI_STATUS(EFIAPI *UpdateCapsule)
  (IN VOID **CapsuleHeaderArray, IN UINTN CapsuleCount, IN EFI_PHYSICAL_ADDRESS ScatterGatherList OPTIONAL);
  EFI_STATUS(EFIAPI *QueryCapsuleCapabilities)
  (IN VOID **CapsuleHeaderArray, IN UINTN CapsuleCount, OUT UINT64 *MaximumCapsuleSize, OUT EFI_RESET_TYPE *ResetType);
  EFI_STATUS(EFIAPI *QueryVariableInfo)
  (IN UINT32 Attributes, OUT UINT64 *MaximumVariableStorageSize, OUT UINT64 *RemainingVariableStorageSize,
   OUT UINT64 *MaximumVariableSize);
} EFI_RUNTIME_SERVICES;
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 0x18);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 0x88);

// Entries are found by comparing VendorGuid; what VendorTable points to depends on that GUID.
typedef struct {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24);

// Text console protocols are only carried, never called by the driver; the
// shell tool's UEFI front defines what it needs of the output protocol.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // Four bytes of padding follow, so that ConsoleInHandle starts at offset 40.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // Counts entries, not bytes. Installing a table can change both this count and the array's
  // address, so read them afresh for each search.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 32);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120);

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
