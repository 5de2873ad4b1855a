// The simulated firmware: its tables, pool, protocol database, events and
// task priority, configuration table and HOB list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Sim/Firmware.h"
#include "Sim/Machine.h"

namespace {

using sim::Firmware;
using sim::Machine;

// The first three fields repeat one byte value each, so their byte order never shows in a dump;
// only the last eight bytes, all different, reveal a misplaced copy in the HOB test.
constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
constexpr EFI_GUID kGuidB = {0xCAFEF00D, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};

class FirmwareTest : public ::testing::Test {
 protected:
  // Member order matters: firmware is built from machine and destroyed before it, and bs is read
  // from firmware once that exists. Tracing starts in the constructor body, after all three, so
  // trace sizes in the tests count from a finished setup.
  FirmwareTest() { machine.EnableTrace(true); }
  Machine machine;
  Firmware firmware{machine};
  EFI_BOOT_SERVICES *bs = firmware.BootServices();
};

// Records each notify call: the time and how many accesses had been made.
struct NotifyLog {
  NotifyLog(Machine *m, Firmware *f) : machine(m), firmware(f) {}
  Machine *machine;
  Firmware *firmware;
  std::vector<uint64_t> timesNs;
  std::vector<size_t> traceSizes;
  std::vector<EFI_TPL> tpls;
  // Raised on entry to the notify and lowered on exit, so it is above 1 only while one call runs
  // inside another; deepest keeps the highest value seen.
  int depth = 0;
  int deepest = 0;
  // Number of simulated port reads the notify itself makes. They cost simulated time and give the
  // dispatcher a chance to run, which is what a reentry test needs.
  unsigned accessesInNotify = 0;
};

// The context is the NotifyLog given to CreateEvent, so that log must live as long as the event
// can fire. Time, trace size and priority are taken before the notify's own reads, so they
// describe the moment of entry.
VOID EFIAPI RecordNotify(EFI_EVENT, VOID *context) {
  auto *log = static_cast<NotifyLog *>(context);
  ++log->depth;
  log->deepest = std::max(log->deepest, log->depth);
  log->timesNs.push_back(log->machine->Clock().Now());
  log->traceSizes.push_back(log->machine->Trace().size());
  log->tpls.push_back(log->firmware->CurrentTpl());
  // These reads run while depth is still raised; a nested dispatch of the same event would
  // therefore push deepest to 2.
  for (unsigned i = 0; i < log->accessesInNotify; ++i) log->machine->IoRead(0x80, 1);
  --log->depth;
}

TEST_F(FirmwareTest, TablesAreRealAndEverySlotIsFilled) {
  EFI_SYSTEM_TABLE *st = firmware.SystemTable();
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  // Major revision in the upper 16 bits and minor in the lower: 2 and 70 give 0x00020046.
  EXPECT_EQ(st->Hdr.Revision, (2u << 16) | 70u);
  EXPECT_EQ(st->Hdr.HeaderSize, sizeof(EFI_SYSTEM_TABLE));
  EXPECT_EQ(std::u16string(st->FirmwareVendor), u"PchSmbus Simulator");
  EXPECT_EQ(st->BootServices, bs);
  EXPECT_EQ(bs->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(bs->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  EXPECT_EQ(st->RuntimeServices->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_EQ(Firmware::Current(), &firmware);

  // Views everything after the table header as an array of pointers. This works because both
  // services tables hold nothing but pointer-sized members there, so the slot count is the
  // remaining size divided by the pointer size.
  auto expectAllSlots = [](const void *table, size_t size) {
    const auto *slots =
        reinterpret_cast<const void *const *>(static_cast<const uint8_t *>(table) + sizeof(EFI_TABLE_HEADER));
    for (size_t i = 0; i < (size - sizeof(EFI_TABLE_HEADER)) / sizeof(void *); ++i) {
      EXPECT_NE(slots[i], nullptr) << "slot " << i;
    }
  };
  expectAllSlots(bs, sizeof(EFI_BOOT_SERVICES));
  expectAllSlots(st->RuntimeServices, sizeof(EFI_RUNTIME_SERVICES));
}

// Five calls go to four different services, so the map has four entries and the repeated
// GetMemoryMap shows a count of 2.
TEST_F(FirmwareTest, UnsupportedSlotsFailAndAreCountedByName) {
  UINTN size = 0;
  EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, nullptr, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, nullptr, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(bs->ConnectController(nullptr, nullptr, nullptr, false), EFI_UNSUPPORTED);
  EXPECT_EQ(firmware.SystemTable()->RuntimeServices->SetWakeupTime(false, nullptr), EFI_UNSUPPORTED);
  // This service returns no status, so the counter checked below is the only sign of the call.
  // Here it comes back to the caller, and the test goes on.
  firmware.SystemTable()->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);

  const auto &calls = firmware.UnsupportedCalls();
  EXPECT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls.at("GetMemoryMap"), 2u);
  EXPECT_EQ(calls.at("ConnectController"), 1u);
  EXPECT_EQ(calls.at("SetWakeupTime"), 1u);
  EXPECT_EQ(calls.at("ResetSystem"), 1u);
}

TEST_F(FirmwareTest, PoolIsPatternedOwnedAndChecked) {
  void *block = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 32, &block), EFI_SUCCESS);
  // New blocks are filled with 0xAF rather than zeros, so code that reads pool memory before
  // writing it does not get harmless zeros by luck.
  std::vector<uint8_t> expected(32, 0xAF);
  EXPECT_EQ(std::memcmp(block, expected.data(), 32), 0);
  void *kept = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 100, &kept), EFI_SUCCESS);
  EXPECT_EQ(firmware.LivePoolBlocks(), 2u);
  EXPECT_EQ(firmware.LivePoolBytes(), 132u);

  EXPECT_EQ(bs->FreePool(block), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(block), EFI_INVALID_PARAMETER);  // twice
  int local;
  // An address that never came from the pool is refused with a status, just like a block that was
  // already freed.
  EXPECT_EQ(bs->FreePool(&local), EFI_INVALID_PARAMETER);
  EXPECT_EQ(firmware.LivePoolBlocks(), 1u);

  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePool(EfiMaxMemoryType, 8, &block), EFI_INVALID_PARAMETER);
  // The largest UINTN would wrap to a small number if any bookkeeping bytes were added to it, so
  // the request has to fail instead of yielding a tiny block.
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, UINTN(-1), &block), EFI_OUT_OF_RESOURCES);
  // Refused requests count as well: two successes, the null output pointer, the bad memory type
  // and the huge size make 5.
  EXPECT_EQ(firmware.PoolAllocationCount(), 5u);
  // `kept` is freed with the firmware; the leak checker would say otherwise.
}

TEST_F(FirmwareTest, TheNthAllocationFails) {
  // The number picks a single allocation, counted from 1: the second fails and the third succeeds
  // again.
  firmware.Faults().failAllocation = 2;
  void *blocks[3] = {};
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &blocks[0]), EFI_SUCCESS);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &blocks[1]), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(blocks[1], nullptr);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &blocks[2]), EFI_SUCCESS);
  EXPECT_EQ(firmware.LivePoolBlocks(), 2u);

  firmware.Faults().failAllAllocations = true;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 8, &blocks[1]), EFI_OUT_OF_RESOURCES);
  firmware.Faults().freePool = EFI_DEVICE_ERROR;
  EXPECT_EQ(bs->FreePool(blocks[0]), EFI_DEVICE_ERROR);
  // A free that fails by fault leaves the block in the pool, so the two blocks allocated above are
  // both still live.
  EXPECT_EQ(firmware.LivePoolBlocks(), 2u);
}

TEST_F(FirmwareTest, InstallMultipleWithNullHandleCreatesOneAndLocateFindsIt) {
  int interfaceA = 0, interfaceB = 0;
  EFI_HANDLE handle = nullptr;
  // Mutable copies are needed because the boot services take non-const EFI_GUID pointers.
  EFI_GUID guidA = kGuidA, guidB = kGuidB;
  // The arguments are GUID and interface pairs ended by a null pointer. The null handle asks for a
  // new one, which both protocols then share.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &guidA, &interfaceA, &guidB, &interfaceB, nullptr),
            EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(handle, firmware.ImageHandle());
  // One handle carries both protocols. The image handle is a different one and is not part of this
  // count.
  EXPECT_EQ(firmware.HandleCount(), 1u);

  void *found = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&guidB, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &interfaceB);
  EXPECT_EQ(bs->HandleProtocol(handle, &guidA, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &interfaceA);
  EXPECT_EQ(firmware.Find(kGuidA), &interfaceA);

  // The same GUID again on that handle: refused, nothing half-installed.
  EFI_GUID guidC = {0xC, 0, 0, {}};
  int interfaceC = 0;
  // The new GUID comes first and the duplicate second, so the first install has to be undone when
  // the second is refused. The lookup that follows proves it was.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &guidC, &interfaceC, &guidA, &interfaceA, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateProtocol(&guidC, nullptr, &found), EFI_NOT_FOUND);
  // found still held interfaceA's address before the failed lookup, so null here shows that the
  // service clears its output on failure.
  EXPECT_EQ(found, nullptr);

  // Uninstalling needs the very interface pointer that was installed; guidA paired with interfaceB
  // does not match, and guidA stays in place for the next call.
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &guidA, &interfaceB, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(handle, &guidA, &interfaceA, &guidB, &interfaceB, nullptr),
            EFI_SUCCESS);
  // A handle goes away together with its last protocol.
  EXPECT_EQ(firmware.HandleCount(), 0u);
  EXPECT_EQ(bs->LocateProtocol(&guidA, nullptr, &found), EFI_NOT_FOUND);
}

TEST_F(FirmwareTest, LocateTakesTheFirstInstalledAndFaultsApply) {
  int first = 1, second = 2;
  EFI_HANDLE one = nullptr, two = nullptr;
  // One protocol goes in through the simulator's own method and the other through the boot
  // service, to show that both feed the same database.
  ASSERT_EQ(firmware.Install(&one, kGuidA, &first), EFI_SUCCESS);
  EFI_GUID guid = kGuidA;
  ASSERT_EQ(bs->InstallProtocolInterface(&two, &guid, EFI_NATIVE_INTERFACE, &second), EFI_SUCCESS);
  void *found = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&guid, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &first);

  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  // The handles come back in installation order, in a buffer from the pool that the caller must
  // free; the successful FreePool below confirms where it came from.
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(handles[0], one);
  EXPECT_EQ(handles[1], two);
  EXPECT_EQ(bs->FreePool(handles), EFI_SUCCESS);

  firmware.Faults().locateProtocol = EFI_DEVICE_ERROR;
  EXPECT_EQ(bs->LocateProtocol(&guid, nullptr, &found), EFI_DEVICE_ERROR);
  // The injected failure clears the output too: found pointed to first until this call.
  EXPECT_EQ(found, nullptr);
  firmware.Faults().installProtocol = EFI_OUT_OF_RESOURCES;
  EFI_HANDLE three = nullptr;
  EFI_GUID other = kGuidB;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&three, &other, &first, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(three, nullptr);
  // The faulted install created no handle, so only one and two remain.
  EXPECT_EQ(firmware.HandleCount(), 2u);
}

TEST_F(FirmwareTest, CreateEventChecksTypeNotifyAndPriority) {
  struct Case {
    UINT32 type;
    EFI_TPL tpl;
    bool withNotify;
    EFI_STATUS expected;
  };
  // With a notify flag, a function is required and the priority must lie above TPL_APPLICATION and
  // no higher than TPL_HIGH_LEVEL. The signal and wait flags exclude each other, and a type of
  // only bit 0 is refused.
  const Case cases[] = {
      {EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, EFI_SUCCESS},
      {EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, EFI_SUCCESS},
      {EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, EFI_INVALID_PARAMETER},
      {EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL + 1, true, EFI_INVALID_PARAMETER},
      {EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, EFI_INVALID_PARAMETER},
      {0x00000001, TPL_CALLBACK, true, EFI_INVALID_PARAMETER},
      {EVT_TIMER, TPL_APPLICATION, false, EFI_SUCCESS},  // no notify: the priority does not matter
  };
  NotifyLog log{&machine, &firmware};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type << " tpl " << c.tpl);
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs->CreateEvent(c.type, c.tpl, c.withNotify ? RecordNotify : nullptr, &log, &event), c.expected);
  }
  EFI_EVENT event = nullptr;
  EXPECT_EQ(bs->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  firmware.Faults().createEvent = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &log, &event),
            EFI_OUT_OF_RESOURCES);
  // Only the first, second and last table rows created an event. The rejected rows, the null
  // output pointer and the injected fault left nothing in the list.
  EXPECT_EQ(firmware.Events().size(), 3u);
}

// The timer interrupt lands between two hardware accesses, and only when the
// task priority is below the event's.
TEST_F(FirmwareTest, TimerFiresBetweenAccessesOnlyWhenThePriorityAllows) {
  // Each access now moves the clock by exactly 1 us, so a number of reads can be turned straight
  // into a time.
  machine.Costs().ioNs = 1000;
  NotifyLog log{&machine, &firmware};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &log, &event), EFI_SUCCESS);
  // SetTimer counts in units of 100 ns, so 55 is 5500 ns. The half microsecond puts the expiry
  // strictly between the fifth and the sixth read.
  ASSERT_EQ(bs->SetTimer(event, TimerRelative, 55), EFI_SUCCESS);  // 5.5 us

  for (int i = 0; i < 5; ++i) machine.IoRead(0x80, 1);  // up to 5 us: not yet due
  EXPECT_TRUE(log.timesNs.empty());
  machine.IoRead(0x80, 1);  // ends at 6 us
  // The access that passes the due time is already in the trace when the notify starts, hence 6
  // and not 5.
  ASSERT_EQ(log.traceSizes, std::vector<size_t>{6});
  EXPECT_EQ(log.tpls, std::vector<EFI_TPL>{TPL_CALLBACK});
  EXPECT_EQ(firmware.CurrentTpl(), TPL_APPLICATION);

  // At TPL_CALLBACK the expiry waits; lowering the priority runs it at once.
  ASSERT_EQ(bs->SetTimer(event, TimerRelative, 10), EFI_SUCCESS);
  // RaiseTPL returns the previous priority. The 1 us timer falls due during the first of the five
  // reads below but must wait, because an event cannot interrupt code running at its own level.
  EXPECT_EQ(bs->RaiseTPL(TPL_CALLBACK), TPL_APPLICATION);
  for (int i = 0; i < 5; ++i) machine.IoRead(0x80, 1);
  EXPECT_EQ(log.timesNs.size(), 1u);
  bs->RestoreTPL(TPL_APPLICATION);
  ASSERT_EQ(log.timesNs.size(), 2u);
  // Six earlier reads and five blocked ones: the notify ran inside RestoreTPL itself.
  EXPECT_EQ(log.traceSizes[1], 11u);  // before any further access
  machine.IoRead(0x80, 1);
  EXPECT_EQ(log.timesNs.size(), 2u);  // a relative timer fires once

  // Above the callback level, a notify-level event still gets in.
  NotifyLog high{&machine, &firmware};
  EFI_EVENT urgent = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordNotify, &high, &urgent), EFI_SUCCESS);
  // A trigger time of 0 is due straight away, so a single read at TPL_CALLBACK is enough to let
  // the TPL_NOTIFY event in.
  ASSERT_EQ(bs->SetTimer(urgent, TimerRelative, 0), EFI_SUCCESS);
  bs->RaiseTPL(TPL_CALLBACK);
  machine.IoRead(0x80, 1);
  EXPECT_EQ(high.tpls, std::vector<EFI_TPL>{TPL_NOTIFY});
  bs->RestoreTPL(TPL_APPLICATION);
}

TEST_F(FirmwareTest, PeriodicTimerFiresOnScheduleInsideAStall) {
  NotifyLog log{&machine, &firmware};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &log, &event), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(event, TimerPeriodic, 10000000), EFI_SUCCESS);  // one second
  // Stall takes microseconds, so this is 3.5 s. The clock has to stop at each expiry on the way;
  // jumping straight to the end would log 3.5 s instead of 1, 2 and 3 s.
  ASSERT_EQ(bs->Stall(3500000), EFI_SUCCESS);
  EXPECT_EQ(log.timesNs, (std::vector<uint64_t>{1000000000, 2000000000, 3000000000}));
  EXPECT_EQ(machine.Clock().Now(), 3500000000u);

  // Without the cancel, the stall from 3.5 s to 5.5 s would cross the expiries at 4 s and 5 s.
  ASSERT_EQ(bs->SetTimer(event, TimerCancel, 0), EFI_SUCCESS);
  ASSERT_EQ(bs->Stall(2000000), EFI_SUCCESS);
  EXPECT_EQ(log.timesNs.size(), 3u);
}

TEST_F(FirmwareTest, PeriodicTimerCatchesUpOneExpiryPerDispatch) {
  NotifyLog log{&machine, &firmware};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &log, &event), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(event, TimerPeriodic, 10), EFI_SUCCESS);  // 1 us
  bs->RaiseTPL(TPL_CALLBACK);
  // Moves the clock with no hardware access, leaving the expiries at 1, 2 and 3 us behind when the
  // priority drops. RestoreTPL then delivers only one of them.
  machine.Clock().Advance(3500);  // three periods pass while blocked
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(log.timesNs.size(), 1u);
  // Free reads hold the clock at 3.5 us, so each is purely a chance to dispatch. The first two
  // deliver the expiries of 2 and 3 us, and the last two find nothing due.
  machine.Costs().ioNs = 0;
  for (int i = 0; i < 4; ++i) machine.IoRead(0x80, 1);
  EXPECT_EQ(log.timesNs.size(), 3u);  // caught up: the next expiry is at 4 us
}

TEST_F(FirmwareTest, NotifyIsNotReenteredByItsOwnAccesses) {
  machine.Costs().ioNs = 1000;
  NotifyLog log{&machine, &firmware};
  log.accessesInNotify = 5;  // 5 us inside a notify of a 1 us timer
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordNotify, &log, &event), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(event, TimerPeriodic, 10), EFI_SUCCESS);
  // The read ends at 1 us and starts the notify, whose five reads take the clock to 6 us. Further
  // periods expire meanwhile, but the notify runs at the event's own priority, so they wait, and
  // they are not delivered on its return either.
  machine.IoRead(0x80, 1);
  EXPECT_EQ(log.deepest, 1);
  EXPECT_EQ(log.timesNs.size(), 1u);
  // The next outside access delivers one of the waiting expiries.
  machine.IoRead(0x80, 1);
  EXPECT_EQ(log.timesNs.size(), 2u);
  EXPECT_EQ(log.deepest, 1);

  // Closing also drops the expiries still owed, so the next read runs nothing. After that the
  // handle is unknown, and both closing it and arming it are refused.
  ASSERT_EQ(bs->CloseEvent(event), EFI_SUCCESS);
  machine.IoRead(0x80, 1);
  EXPECT_EQ(log.timesNs.size(), 2u);
  EXPECT_EQ(bs->CloseEvent(event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->SetTimer(event, TimerRelative, 0), EFI_INVALID_PARAMETER);
}

// A notify of a signalled event runs as firmware runs it: at once when the
// priority is below the event's, else when the priority drops below it;
// signals made before it runs are one. A notify that signals its own event
// runs again as soon as it returns, before the signaller goes on.
struct SelfSignal {
  EFI_BOOT_SERVICES *bs;
  EFI_EVENT event = nullptr;
  unsigned runs = 0;
};

VOID EFIAPI SignalOnceMore(EFI_EVENT, VOID *context) {
  auto *self = static_cast<SelfSignal *>(context);
  // Only the first run signals again; doing so every time would never end. The signal does not
  // nest, since the priority equals the event's own, but stays pending until this run returns.
  if (++self->runs == 1) self->bs->SignalEvent(self->event);
}

TEST_F(FirmwareTest, SignalledNotifyRunsWhenThePriorityDropsBelowItsOwn) {
  NotifyLog log{&machine, &firmware};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &log, &event), EFI_SUCCESS);
  // The event has the timer type but was never armed; signalling it by hand works all the same.
  EXPECT_EQ(bs->SignalEvent(event), EFI_SUCCESS);
  EXPECT_EQ(log.tpls, std::vector<EFI_TPL>{TPL_CALLBACK});  // before SignalEvent returned

  bs->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(bs->SignalEvent(event), EFI_SUCCESS);
  EXPECT_EQ(bs->SignalEvent(event), EFI_SUCCESS);
  machine.IoRead(0x80, 1);
  EXPECT_EQ(log.tpls.size(), 1u);  // not at its own priority
  bs->RaiseTPL(TPL_NOTIFY);
  // Dropping back to TPL_CALLBACK still does not run the notify: the priority must be below the
  // event's, not equal to it.
  bs->RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(log.tpls.size(), 1u);
  size_t accesses = machine.Trace().size();
  bs->RestoreTPL(TPL_APPLICATION);
  ASSERT_EQ(log.tpls.size(), 2u);  // once for both signals
  // No access came between RestoreTPL and the notify, so the trace size is unchanged.
  EXPECT_EQ(log.traceSizes[1], accesses);
  machine.IoRead(0x80, 1);
  // The one run used up both signals, and a later access finds nothing pending.
  EXPECT_EQ(log.tpls.size(), 2u);

  // The event field starts null and is filled in by CreateEvent below. The same object is the
  // notify's context, which is how the notify finds its own event.
  SelfSignal self{bs};
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalOnceMore, &self, &self.event), EFI_SUCCESS);
  EXPECT_EQ(bs->SignalEvent(self.event), EFI_SUCCESS);
  EXPECT_EQ(self.runs, 2u);
}

TEST_F(FirmwareTest, SetTimerRefusesWhatIsNoTimerAndHonoursItsFault) {
  NotifyLog log{&machine, &firmware};
  EFI_EVENT plain = nullptr, timer = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &log, &plain), EFI_SUCCESS);
  // An event created without EVT_TIMER cannot be armed, though it can still be signalled.
  EXPECT_EQ(bs->SetTimer(plain, TimerRelative, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->SignalEvent(plain), EFI_SUCCESS);
  EXPECT_EQ(log.timesNs.size(), 1u);

  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &log, &timer), EFI_SUCCESS);
  firmware.Faults().setTimer = EFI_DEVICE_ERROR;
  EXPECT_EQ(bs->SetTimer(timer, TimerPeriodic, 10), EFI_DEVICE_ERROR);
  // The event created last is at the back of the list. The failed SetTimer must leave it unarmed,
  // or it would fire although the caller was told that it had not been set.
  EXPECT_FALSE(firmware.Events().back()->armed);
  int local;
  EXPECT_EQ(bs->SetTimer(&local, TimerRelative, 1), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareTest, ConfigurationTableServiceReplacesRemovesAndHides) {
  int tableA = 0, tableB = 0;
  EFI_GUID guid = kGuidA;
  EXPECT_EQ(bs->InstallConfigurationTable(&guid, &tableA), EFI_SUCCESS);
  // A second table under the same GUID takes the place of the first, so the entry count stays 1.
  EXPECT_EQ(bs->InstallConfigurationTable(&guid, &tableB), EFI_SUCCESS);
  EFI_SYSTEM_TABLE *st = firmware.SystemTable();
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &tableB);

  firmware.Faults().hideConfigurationTable = true;
  // The fault only hides the entries; the table reappears below without being installed again.
  // Calling SystemTable() brings the visible count up to date.
  EXPECT_EQ(firmware.SystemTable()->NumberOfTableEntries, 0u);
  firmware.Faults().hideConfigurationTable = false;
  machine.IoRead(0x80, 1);  // the view follows at the next access too
  EXPECT_EQ(st->NumberOfTableEntries, 1u);

  // A null table pointer removes the entry; repeating it finds nothing left to remove.
  EXPECT_EQ(bs->InstallConfigurationTable(&guid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bs->InstallConfigurationTable(&guid, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(firmware.SystemTable()->NumberOfTableEntries, 0u);
}

TEST_F(FirmwareTest, HobListHasHandoffTheAddedHobsAndTheEnd) {
  std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // HOBs are added before the list is installed, so that this one is part of the list the
  // configuration table points to.
  firmware.Hobs().AddGuidHob(kGuidA, data);
  void *list = firmware.InstallHobList();

  EFI_SYSTEM_TABLE *st = firmware.SystemTable();
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(std::memcmp(&st->ConfigurationTable[0].VendorGuid, &gEfiHobListGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, list);

  const auto *bytes = static_cast<const uint8_t *>(list);
  auto handoff = *static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(list);
  EXPECT_EQ(handoff.Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(handoff.Header.HobLength, 56);
  // The handoff HOB takes 56 bytes and the GUID HOB 40 (8 header, 16 GUID, 16 data), so the end
  // HOB starts at offset 96, and the field points to its start.
  EXPECT_EQ(handoff.EfiEndOfHobList, reinterpret_cast<uintptr_t>(bytes + 56 + 40));

  std::vector<uint8_t> guidHob(bytes + 56, bytes + 56 + 40);
  std::vector<uint8_t> expected = {0x04, 0x00, 0x28, 0x00, 0,    0,    0,    0,  // type 4, length 40
                                   0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33,
                                   0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(guidHob, expected);
  std::vector<uint8_t> end(bytes + 96, bytes + 104);
  EXPECT_EQ(end, (std::vector<uint8_t>{0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0}));
  // 56 for the handoff, 40 for the GUID HOB and 8 for the end HOB make 104.
  EXPECT_EQ(firmware.Hobs().BuiltSize(), 104u);
}

TEST(HobListBuilderTest, MalformedLengthsAreWrittenAsGiven) {
  sim::HobListBuilder builder;
  // The optional last argument of AddGuidHob replaces the computed length field but not the bytes
  // written. Without it, the length is 8 + 16 + 3 = 27, rounded up to 32.
  builder
      .AddGuidHob(kGuidB, {0xAA, 0xBB, 0xCC}, 8)  // too short for its own GUID
      .AddGuidHob(kGuidB, {0x01, 0x02, 0x03})     // 27 bytes, padded to 32
      .AddRawHob(0x0003, 0, {0x5A})               // zero length
      .OmitEnd();
  const auto *bytes = static_cast<const uint8_t *>(builder.Build());

  const uint8_t *first = bytes + 56;
  EXPECT_EQ(first[0], 0x04);
  EXPECT_EQ(first[2], 8);  // the length field as given ...
  EXPECT_EQ(std::memcmp(first + 8, &kGuidB, 16), 0);
  EXPECT_EQ(first[24], 0xAA);  // ... and the data still written
  EXPECT_EQ(first[26], 0xCC);

  const uint8_t *second = first + 32;  // 27 written bytes, rounded up to 8
  EXPECT_EQ(second[2], 32);
  EXPECT_EQ(second[24], 0x01);
  // Data fills offsets 24 to 26, so offset 27 is the first padding byte and must be zero.
  EXPECT_EQ(second[27], 0x00);

  const uint8_t *third = second + 32;
  EXPECT_EQ(third[0], 0x03);
  EXPECT_EQ(third[2], 0);
  EXPECT_EQ(third[3], 0);
  // The payload follows the 8-byte header even though the length field says 0. These 9 bytes are
  // padded to 16.
  EXPECT_EQ(third[8], 0x5A);
  // No end HOB: zeros follow, far enough for any 16-bit length.
  EXPECT_EQ(builder.BuiltSize(), 56u + 32 + 32 + 16);
  // This is where BuiltSize ends; the builder has to keep zeroed memory beyond it, so a parser
  // that steps on by a bad length still reads zeros.
  const uint8_t *after = third + 16;
  // ASSERT rather than EXPECT, so a bad byte stops the test at once instead of reporting up to
  // 65536 failures.
  for (size_t i = 0; i < 0x10000; ++i) ASSERT_EQ(after[i], 0) << i;
}

TEST(HobListBuilderTest, LongLengthLeavesAZeroGapBeforeTheNextHob) {
  sim::HobListBuilder builder;
  // The header and four data bytes fill only 12 of the 48 bytes claimed, so offsets 12 to 47 must
  // be zero.
  builder.AddRawHob(0x0003, 48, {1, 2, 3, 4}).AddRawHob(EFI_HOB_TYPE_UNUSED, 8, {});
  const auto *bytes = static_cast<const uint8_t *>(builder.Build());
  EXPECT_EQ(bytes[56 + 12], 0);
  // Types are stored low byte first: the unused type 0xFFFE begins with 0xFE, and the end type
  // 0xFFFF with 0xFF.
  EXPECT_EQ(bytes[56 + 48], 0xFE);  // the next HOB sits where the length says
  EXPECT_EQ(bytes[56 + 56], 0xFF);  // then the end
}

TEST(FirmwareLifetimeTest, CurrentFollowsConstructionAndTheHookIsReleased) {
  Machine machine;
  {
    // The inner scope destroys the firmware while the machine lives on, so the read after it would
    // call into a dead object if the access hook were still set.
    Firmware firmware(machine);
    EXPECT_EQ(Firmware::Current(), &firmware);
  }
  EXPECT_EQ(Firmware::Current(), nullptr);
  machine.IoRead(0x80, 1);  // no dangling access hook
}

}  // namespace
