// The ArpDevice and Notify operations of EFI_SMBUS_HC_PROTOCOL.
#include "Smbus/Dxe/PchSmbusArp.h"

#include "Platform/Debug/Debug.h"
#include "Smbus/Common/PchSmbusExec.h"

CONST UINT8 ReservedAddressTable[SMBUS_RESERVED_ADDRESS_COUNT] = {
    0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x0E, 0x10, 0x18, 0x50, 0x6E, 0xC2, 0xF0, 0xF2, 0xF4, 0xF6, 0xF8, 0xFA,
    0xFC, 0xFE, 0x12, 0x14, 0x16, 0x58, 0x5A, 0x80, 0x82, 0x84, 0x86, 0x88, 0x90, 0x92, 0x94, 0x96, 0x1A, 0x1C, 0x1E,
};

namespace {

// ---------------------------------------------------------------------------
// The UDID block: the only place that knows its wire layout. Every field
// travels most significant byte first, DeviceCapabilities leading and the
// address byte (8-bit form) last.

constexpr UINTN kAddressByte = 16;

UINT16 Big16(IN CONST UINT8 *Bytes) {
  return static_cast<UINT16>((Bytes[0] << 8) | Bytes[1]);
}

VOID PutBig16(IN UINT16 Value, OUT UINT8 *Bytes) {
  Bytes[0] = static_cast<UINT8>(Value >> 8);
  Bytes[1] = static_cast<UINT8>(Value);
}

// Replaces the UDID and the 7-bit address of Entry; bit 0 of the address byte
// is ignored and the bits above the address field are kept.
VOID DecodeUdidBlock(IN CONST UINT8 Block[SMBUS_ARP_UDID_BLOCK_LENGTH], OUT EFI_SMBUS_DEVICE_MAP *Entry) {
  EFI_SMBUS_UDID *Udid = &Entry->SmbusDeviceUdid;
  Udid->DeviceCapabilities = Block[0];
  Udid->VendorRevision = Block[1];
  Udid->VendorId = Big16(&Block[2]);
  Udid->DeviceId = Big16(&Block[4]);
  Udid->Interface = Big16(&Block[6]);
  Udid->SubsystemVendorId = Big16(&Block[8]);
  Udid->SubsystemDeviceId = Big16(&Block[10]);
  Udid->VendorSpecificId = (static_cast<UINT32>(Big16(&Block[12])) << 16) | Big16(&Block[14]);
  Entry->SmbusDeviceAddress.SmbusDeviceAddress = Block[kAddressByte] >> 1;
}

VOID EncodeUdidBlock(IN CONST EFI_SMBUS_DEVICE_MAP *Entry, OUT UINT8 Block[SMBUS_ARP_UDID_BLOCK_LENGTH]) {
  CONST EFI_SMBUS_UDID *Udid = &Entry->SmbusDeviceUdid;
  Block[0] = Udid->DeviceCapabilities;
  Block[1] = Udid->VendorRevision;
  PutBig16(Udid->VendorId, &Block[2]);
  PutBig16(Udid->DeviceId, &Block[4]);
  PutBig16(Udid->Interface, &Block[6]);
  PutBig16(Udid->SubsystemVendorId, &Block[8]);
  PutBig16(Udid->SubsystemDeviceId, &Block[10]);
  PutBig16(static_cast<UINT16>(Udid->VendorSpecificId >> 16), &Block[12]);
  PutBig16(static_cast<UINT16>(Udid->VendorSpecificId), &Block[14]);
  Block[kAddressByte] = static_cast<UINT8>(Entry->SmbusDeviceAddress.SmbusDeviceAddress << 1);
}

EFI_SMBUS_DEVICE_ADDRESS ArpTarget(VOID) {
  EFI_SMBUS_DEVICE_ADDRESS Address = {};
  Address.SmbusDeviceAddress = SMBUS_ARP_DEFAULT_ADDRESS;
  return Address;
}

// The SMBus 2.0 address type in the top two bits of DeviceCapabilities; 00
// is a fixed address.
BOOLEAN HasFixedAddress(IN CONST EFI_SMBUS_UDID *Udid) {
  return (Udid->DeviceCapabilities & 0xC0) == 0;
}

// The committed entry that records this UDID (the first, should the earlier
// phase have handed over two), or NULL. A device found here already has its
// address: assigning it again must not cost a second entry, nor move the
// device away from the address that callers were given.
EFI_SMBUS_DEVICE_MAP *FindMappedUdid(IN SmbusContext *Context, IN CONST EFI_SMBUS_UDID *Udid) {
  for (UINTN Index = 0; Index < Context->DeviceCount; Index++) {
    if (CompareMem(&Context->DeviceMap[Index].SmbusDeviceUdid, Udid, sizeof(*Udid)) == 0) {
      return &Context->DeviceMap[Index];
    }
  }
  return NULL;
}

}  // namespace

// ---------------------------------------------------------------------------
// The ARP commands.

EFI_STATUS
SmbusPrepareToArp(IN CONST SmbusContext *Context) {
  DEBUG((DEBUG_INFO, "SmbusPrepareToArp() Start\n"));
  // A send byte carries the command code as its data byte; Command is unused.
  UINT8 Code = SMBUS_ARP_PREPARE_TO_ARP;
  UINTN Length = 1;
  EFI_STATUS Status = RunTransaction(ArpTarget(), 0, EfiSmbusSendByte, TRUE, &Length, &Code);
  DEBUG((DEBUG_INFO, "SmbusPrepareToArp() End\n"));
  return Status;
}

EFI_STATUS
SmbusGetUdidGeneral(IN CONST SmbusContext *Context, OUT EFI_SMBUS_DEVICE_MAP *Entry) {
  DEBUG((DEBUG_INFO, "SmbusGetUdidGeneral() Start\n"));
  UINT8 Block[SMBUS_ARP_UDID_BLOCK_LENGTH] = {};
  UINTN Length = sizeof(Block);
  EFI_STATUS Status = RunTransaction(ArpTarget(), SMBUS_ARP_GET_UDID_GENERAL, EfiSmbusReadBlock, TRUE, &Length, Block);
  // A longer block never gets here (the engine refuses it); a shorter one is
  // no UDID either.
  if (!EFI_ERROR(Status) && Length != SMBUS_ARP_UDID_BLOCK_LENGTH) {
    Status = EFI_DEVICE_ERROR;
  }
  if (!EFI_ERROR(Status)) {
    DecodeUdidBlock(Block, Entry);
  }
  DEBUG((DEBUG_INFO, "SmbusGetUdidGeneral() End\n"));
  return Status;
}

EFI_STATUS
SmbusAssignAddress(IN CONST SmbusContext *Context, IN CONST EFI_SMBUS_DEVICE_MAP *Entry) {
  DEBUG((DEBUG_INFO, "SmbusAssignAddress() Start\n"));
  UINT8 Block[SMBUS_ARP_UDID_BLOCK_LENGTH];
  EncodeUdidBlock(Entry, Block);
  UINTN Length = sizeof(Block);
  EFI_STATUS Status = RunTransaction(ArpTarget(), SMBUS_ARP_ASSIGN_ADDRESS, EfiSmbusWriteBlock, TRUE, &Length, Block);
  DEBUG((DEBUG_INFO, "SmbusAssignAddress() End\n"));
  return Status;
}

// ---------------------------------------------------------------------------
// The device map and address assignment.

BOOLEAN
SlaveAddressIsFree(IN CONST SmbusContext *Context, IN UINTN Address) {
  UINTN Address7 = Address & 0x7F;
  for (UINTN Index = 0; Index < Context->DeviceCount; Index++) {
    if (Context->DeviceMap[Index].SmbusDeviceAddress.SmbusDeviceAddress == Address7) {
      return FALSE;
    }
  }
  // Both lists hold 8-bit addresses; a byte with bit 0 set matches nothing.
  UINTN Address8 = Address7 << 1;
  for (UINTN Index = 0; Index < Context->PlatformReservedCount; Index++) {
    if (Context->PlatformReservedAddresses[Index] == Address8) {
      return FALSE;
    }
  }
  for (UINTN Index = 0; Index < SMBUS_RESERVED_ADDRESS_COUNT; Index++) {
    if (ReservedAddressTable[Index] == Address8) {
      return FALSE;
    }
  }
  return TRUE;
}

EFI_STATUS
FindFreeSlaveAddress(IN CONST SmbusContext *Context, IN OUT EFI_SMBUS_DEVICE_MAP *Entry) {
  EFI_SMBUS_DEVICE_ADDRESS *Cursor = &Entry->SmbusDeviceAddress;
  for (Cursor->SmbusDeviceAddress = SMBUS_ARP_FIRST_ADDRESS; Cursor->SmbusDeviceAddress < SMBUS_ARP_NO_ADDRESS;
       Cursor->SmbusDeviceAddress++) {
    if (SlaveAddressIsFree(Context, Cursor->SmbusDeviceAddress)) {
      return EFI_SUCCESS;
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS
SmbusFullArp(IN OUT SmbusContext *Context) {
  DEBUG((DEBUG_INFO, "SmbusFullArp() Start\n"));

  EFI_STATUS Status = SmbusPrepareToArp(Context);
  if (Status == EFI_DEVICE_ERROR) {
    return EFI_SUCCESS;  // nobody on the bus speaks ARP
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINTN AssignFailures = 0;
  // The entries whose device took its address in this run. A device that
  // took it answers Get UDID no more until the next Prepare to ARP; one that
  // answers again (a part that ignores the protocol, or a second device with
  // the same UDID that refuses its address while the first one acknowledges
  // for both) would be assigned the same address for ever, so it ends the
  // run instead.
  UINT8 AssignedThisRun[(SMBUS_DEVICE_MAP_CAPACITY + 7) / 8] = {};
  while (Context->DeviceCount < SMBUS_DEVICE_MAP_CAPACITY) {
    // The working slot: written before the device takes its address,
    // committed by counting it.
    EFI_SMBUS_DEVICE_MAP *Slot = &Context->DeviceMap[Context->DeviceCount];
    if (EFI_ERROR(SmbusGetUdidGeneral(Context, Slot))) {
      break;  // every device has its address: the enumeration is complete
    }

    // A device the map already holds (from an earlier run or the earlier
    // phase) is assigned the address its entry records, and that entry stays
    // its only one; Prepare to ARP made it answer again, nothing more.
    EFI_SMBUS_DEVICE_MAP *Entry = FindMappedUdid(Context, &Slot->SmbusDeviceUdid);
    UINTN Index = (UINTN)(((Entry != NULL) ? Entry : Slot) - Context->DeviceMap);
    if ((AssignedThisRun[Index / 8] & (1U << (Index % 8))) != 0) {
      return EFI_DEVICE_ERROR;
    }
    if (Entry == NULL) {
      Entry = Slot;
      UINTN Reported = Slot->SmbusDeviceAddress.SmbusDeviceAddress;
      BOOLEAN NeedsAddress = Reported == SMBUS_ARP_NO_ADDRESS ||
                             (!HasFixedAddress(&Slot->SmbusDeviceUdid) && !SlaveAddressIsFree(Context, Reported));
      if (NeedsAddress && EFI_ERROR(FindFreeSlaveAddress(Context, Slot))) {
        return EFI_OUT_OF_RESOURCES;
      }
    }

    Status = SmbusAssignAddress(Context, Entry);
    if (Status == EFI_DEVICE_ERROR) {
      // The device did not take the address: ask again, into the same slot,
      // but not for ever.
      if (++AssignFailures == SMBUS_ARP_ASSIGN_FAILURES_MAX) {
        return EFI_DEVICE_ERROR;
      }
      continue;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    AssignFailures = 0;
    AssignedThisRun[Index / 8] = (UINT8)(AssignedThisRun[Index / 8] | (1U << (Index % 8)));
    if (Entry == Slot) {
      Context->DeviceCount++;  // commits the slot
    }
  }

  DEBUG((DEBUG_INFO, "SmbusFullArp() End\n"));
  return EFI_SUCCESS;
}

EFI_STATUS
SmbusDirectedArp(IN OUT SmbusContext *Context, IN CONST EFI_SMBUS_UDID *SmbusUdid,
                 IN OUT EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress) {
  DEBUG((DEBUG_INFO, "SmbusDirectedArp() Start\n"));
  // A UDID already mapped gets its recorded address again and needs no slot.
  EFI_SMBUS_DEVICE_MAP *Entry = FindMappedUdid(Context, SmbusUdid);
  BOOLEAN New = Entry == NULL;
  if (New) {
    if (Context->DeviceCount >= SMBUS_DEVICE_MAP_CAPACITY) {
      return EFI_OUT_OF_RESOURCES;
    }
    Entry = &Context->DeviceMap[Context->DeviceCount];
    if (EFI_ERROR(FindFreeSlaveAddress(Context, Entry))) {
      return EFI_OUT_OF_RESOURCES;
    }
    Entry->SmbusDeviceUdid = *SmbusUdid;
  }

  EFI_STATUS Status = SmbusAssignAddress(Context, Entry);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (New) {
    Context->DeviceCount++;
  }
  SlaveAddress->SmbusDeviceAddress = Entry->SmbusDeviceAddress.SmbusDeviceAddress;

  DEBUG((DEBUG_INFO, "SmbusDirectedArp() End\n"));
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
SmbusArpDevice(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN BOOLEAN ArpAll, IN EFI_SMBUS_UDID *SmbusUdid OPTIONAL,
               IN OUT EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress OPTIONAL) {
  SmbusOperationScope Busy;

  DEBUG((DEBUG_INFO, "SmbusArpDevice() Start\n"));
  PrepareController();

  EFI_STATUS Status;
  if (ArpAll) {
    Status = SmbusFullArp(mSmbusContext);
  } else if (SmbusUdid != NULL && SlaveAddress != NULL) {
    Status = SmbusDirectedArp(mSmbusContext, SmbusUdid, SlaveAddress);
  } else {
    Status = EFI_INVALID_PARAMETER;
  }

  DEBUG((DEBUG_INFO, "SmbusArpDevice() End\n"));
  return Status;
}

// ---------------------------------------------------------------------------
// Host notify: registrations and the one-second poll.

// The assertion report names the unit and a fixed line, so that it reads the
// same in every build and whatever this file's layout; 275 is that fixed
// number, not the line the check stands on.
constexpr const CHAR8 *kSourceUnit = "Smbus/Dxe/PchSmbusArp";
constexpr UINTN kNotifySignatureAssertLine = 275;

constexpr UINT32 kNotifyEntrySignature = (UINT32)SMBUS_CONTEXT_SIGNATURE;

constexpr UINT32 kNotifyEventType = EVT_TIMER | EVT_NOTIFY_SIGNAL;  // 0x80000200
constexpr UINT64 kNotifyPeriod = 10000000;                          // 100 ns units: one second

EFI_STATUS
StartNotifyPolling(VOID) {
  SmbusContext *Context = mSmbusContext;
  EFI_STATUS Status = gBS->CreateEvent(kNotifyEventType, TPL_CALLBACK, PollSmbusNotify, NULL, &Context->NotifyEvent);
  if (EFI_ERROR(Status)) {
    // The firmware leaves the output alone on failure; make sure of it, as a
    // non-NULL event is what marks the poll as started.
    Context->NotifyEvent = NULL;
    return Status;
  }

  Status = gBS->SetTimer(Context->NotifyEvent, TimerPeriodic, kNotifyPeriod);
  if (EFI_ERROR(Status)) {
    // An event that never fires would keep every later registration from
    // starting the poll: drop it, so that the next registration tries again.
    // Closing an event just created cannot fail in a way worth reporting.
    gBS->CloseEvent(Context->NotifyEvent);
    Context->NotifyEvent = NULL;
    return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
SmbusNotify(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, IN UINTN Data,
            IN EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction) {
  DEBUG((DEBUG_INFO, "SmbusNotify() Start\n"));

  if (NotifyFunction == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  NotifyEntry *Entry = (NotifyEntry *)AllocatePool(sizeof(NotifyEntry));
  if (Entry == NULL) {
    DEBUG((DEBUG_ERROR, "Failed to allocate memory for NewNode! \n"));
    return EFI_OUT_OF_RESOURCES;
  }

  SmbusContext *Context = mSmbusContext;
  if (Context->NotifyEvent == NULL) {
    if (EFI_ERROR(StartNotifyPolling())) {
      FreePool(Entry);
      return EFI_UNSUPPORTED;
    }
  }

  // Complete before it is linked: a poll that interrupts the insertion walks
  // the list either without this entry or with all of it.
  Entry->Signature = kNotifyEntrySignature;
  Entry->SlaveAddress.SmbusDeviceAddress = SlaveAddress.SmbusDeviceAddress;
  Entry->Data = Data;
  Entry->NotifyFunction = NotifyFunction;
  InsertTailList(&Context->NotifyList, &Entry->Link);

  DEBUG((DEBUG_INFO, "SmbusNotify() End\n"));
  return EFI_SUCCESS;
}

VOID EFIAPI PollSmbusNotify(IN EFI_EVENT Event, IN VOID *Context) {
  DEBUG((DEBUG_INFO, "PollSmbusNotify() Start\n"));

  // This runs at TPL_CALLBACK and may have interrupted a protocol operation
  // between two of its register accesses. Preparing the controller now would
  // clear the operation's claim and status flags under it, so the poll stays
  // off the hardware altogether and asks to be run again when the last
  // operation ends (SmbusOperationScope): a latched message waits for that
  // operation, not for the next tick, so steady traffic cannot starve the
  // poll. Like every early return of the poll, this one writes no End line.
  if (mSmbusOperationsInProgress != 0) {
    mSmbusPollSkipped = TRUE;
    return;
  }
  // Running now: whatever asked for this poll has been answered.
  mSmbusPollSkipped = FALSE;

  PrepareController();
  if ((SmbusRegisterRead(SlaveStatus::Offset) & SlaveStatus::HostNotifyStatus) == 0) {
    return;
  }

  UINTN ReportedAddress = (UINTN)(SmbusRegisterRead(NotifyDeviceAddress::Offset) >> 1);

  // The walk ends with the entry that was last when it began. A callback may
  // register again (to be told of the next message as well); such an entry
  // joins from the next message on, instead of being called for this one
  // and registering again, which would keep the poll going for ever.
  LIST_ENTRY *List = &mSmbusContext->NotifyList;
  LIST_ENTRY *Last = List->BackLink;
  for (LIST_ENTRY *Link = GetFirstNode(List); !IsNull(List, Link);
       Link = (Link == Last) ? List : GetNextNode(List, Link)) {
    NotifyEntry *Entry = BASE_CR(Link, NotifyEntry, Link);
    if (Entry->Signature != kNotifyEntrySignature) {
      // Nothing in such an entry can be trusted, its links included: the
      // walk ends here, whatever the assertion setting, and the message is
      // still cleared below.
      ASSERT_AT(kSourceUnit, kNotifySignatureAssertLine, FALSE, "CR has Bad Signature");
      break;
    }
    if (Entry->SlaveAddress.SmbusDeviceAddress != ReportedAddress) {
      continue;
    }
    // Read afresh for each matching entry, after the previous callback.
    UINT8 High = SmbusRegisterRead(NotifyDataHigh::Offset);
    UINT8 Low = SmbusRegisterRead(NotifyDataLow::Offset);
    UINTN Word = (UINTN)High * 256 + Low;
    if ((Entry->Data & 0xFFFF) == Word) {
      EFI_SMBUS_DEVICE_ADDRESS Reported = {};
      Reported.SmbusDeviceAddress = ReportedAddress;
      Entry->NotifyFunction(Reported, Word);
    }
  }

  SmbusRegisterWrite(SlaveStatus::Offset, SlaveStatus::HostNotifyStatus);

  DEBUG((DEBUG_INFO, "PollSmbusNotify() End\n"));
}
