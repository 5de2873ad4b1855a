// The boot and runtime services a protocol client calls beyond what the
// driver needs: opening and closing protocols, notify registrations, the
// per-handle lists, event groups, WaitForEvent on virtual time, pages,
// CRC-32, the clock and the in-memory variables.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "Sim/Firmware.h"
#include "Sim/Machine.h"

namespace {

// Calls the simulated firmware through its boot and runtime service tables and checks both the
// status and what the call left in its outputs. Every test gets a machine and firmware of its own,
// so handles, events, variables and virtual time start afresh. Within a test the calls build on
// each other: an open, install or write made early decides what later calls return, so moving a
// line can change the expected results. Signals are observed through integers bumped by a
// callback, and firmware messages through a string that the fixture fills.
constexpr UINT32 kByHandle = 0x01, kGet = 0x02, kTest = 0x04, kByChild = 0x08, kByDriver = 0x10, kExclusive = 0x20;

EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
EFI_GUID kGuidB = {0xCAFEF00D, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};

class FirmwareServices : public ::testing::Test {
 protected:
  FirmwareServices() {
    // The lambda captures the fixture and appends to notes. Members are initialised before the
    // constructor body runs, so the string already exists when it is registered.
    firmware.SetConsoleError([this](const std::string &text) { notes += text; });
  }
  // Passing a null handle makes the install create a new one. Later installs on a returned handle
  // add to it instead. The interface is just an address to compare, so tests pass local integers.
  EFI_HANDLE NewHandleWith(EFI_GUID *guid, void *interface) {
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(bs->InstallProtocolInterface(&handle, guid, EFI_NATIVE_INTERFACE, interface), EFI_SUCCESS);
    return handle;
  }
  sim::Machine machine;
  // Built from machine, so it must stay declared after it; bs and rt below read the service tables
  // and must in turn follow firmware.
  sim::Firmware firmware{machine};
  EFI_BOOT_SERVICES *bs = firmware.BootServices();
  EFI_RUNTIME_SERVICES *rt = firmware.SystemTable()->RuntimeServices;
  std::string notes;
};

// The context must point to an int that lives as long as the event can still fire; each
// notification adds one to it.
VOID EFIAPI CountNotify(EFI_EVENT, VOID *context) {
  ++*static_cast<int *>(context);
}

TEST_F(FirmwareServices, OpenProtocolChecksItsArgumentsAndKeepsWhoOpenedWhat) {
  int interface = 0;
  EFI_HANDLE device = NewHandleWith(&kGuidA, &interface);
  EFI_HANDLE agent = NewHandleWith(&kGuidB, &interface);
  EFI_HANDLE otherAgent = firmware.ImageHandle();
  // Its address was never given out by the firmware, so it stands for a bad handle, a bad agent
  // and, further down, an interface that is not installed.
  int notAHandle = 0;
  struct Case {
    const char *what;
    EFI_HANDLE handle;
    EFI_GUID *guid;
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    // Open modes are bits and may be combined: kByDriver | kExclusive is 0x30.
    UINT32 attributes;
    EFI_STATUS expected;
  };
  // The rows share one device and run in order. The first by-driver open succeeds and stays in
  // force, which is why the same agent then gets EFI_ALREADY_STARTED and the other agent
  // EFI_ACCESS_DENIED. Moving that row would change the results after it.
  const Case cases[] = {
      {"get", device, &kGuidA, agent, nullptr, kGet, EFI_SUCCESS},
      {"by handle", device, &kGuidA, agent, nullptr, kByHandle, EFI_SUCCESS},
      {"test", device, &kGuidA, nullptr, nullptr, kTest, EFI_SUCCESS},
      {"protocol not there", device, &kGuidB, agent, nullptr, kGet, EFI_UNSUPPORTED},
      {"no handle", &notAHandle, &kGuidA, agent, nullptr, kGet, EFI_INVALID_PARAMETER},
      {"no GUID", device, nullptr, agent, nullptr, kGet, EFI_INVALID_PARAMETER},
      {"attributes of no kind", device, &kGuidA, agent, nullptr, 0x40, EFI_INVALID_PARAMETER},
      {"by driver without controller", device, &kGuidA, agent, nullptr, kByDriver, EFI_INVALID_PARAMETER},
      {"by child on itself", device, &kGuidA, agent, device, kByChild, EFI_INVALID_PARAMETER},
      {"by driver", device, &kGuidA, agent, device, kByDriver, EFI_SUCCESS},
      {"by driver again", device, &kGuidA, agent, device, kByDriver, EFI_ALREADY_STARTED},
      {"by another driver", device, &kGuidA, otherAgent, device, kByDriver, EFI_ACCESS_DENIED},
      {"exclusive while a driver holds it", device, &kGuidA, otherAgent, device, kByDriver | kExclusive,
       EFI_ACCESS_DENIED},
      {"get while a driver holds it", device, &kGuidA, agent, nullptr, kGet, EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A non-null marker, so a refused open passes only if it really wrote null to the output.
    void *found = reinterpret_cast<void *>(1);
    EXPECT_EQ(bs->OpenProtocol(c.handle, c.guid, &found, c.agent, c.controller, c.attributes), c.expected);
    // EFI_ALREADY_STARTED still hands over the interface, although it is an error status. A test
    // open asks only whether the protocol is there, so its output is not checked.
    bool gives = c.expected == EFI_SUCCESS || c.expected == EFI_ALREADY_STARTED;
    if (c.attributes != kTest) EXPECT_EQ(found, gives ? &interface : nullptr);
  }
  EXPECT_EQ(bs->OpenProtocol(device, &kGuidA, nullptr, agent, nullptr, kGet), EFI_INVALID_PARAMETER);

  // Get twice by one agent is one record counted twice; the test open left
  // none.
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *entries = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->OpenProtocolInformation(device, &kGuidA, &entries, &count), EFI_SUCCESS);
  // Three records come from four plain successes: get (first and last row), by handle, and by
  // driver. The test open is the fifth success and adds nothing.
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(entries[0].Attributes, kGet);
  EXPECT_EQ(entries[0].OpenCount, 2u);
  EXPECT_EQ(entries[2].Attributes, kByDriver);
  EXPECT_EQ(bs->FreePool(entries), EFI_SUCCESS);

  // A driver's hold keeps the interface installed until it closes.
  EXPECT_EQ(bs->UninstallProtocolInterface(device, &kGuidA, &interface), EFI_ACCESS_DENIED);
  EXPECT_EQ(bs->CloseProtocol(device, &kGuidA, agent, device), EFI_SUCCESS);
  // The first close removed the record for this agent and controller, so the same pair no longer
  // matches.
  EXPECT_EQ(bs->CloseProtocol(device, &kGuidA, agent, device), EFI_NOT_FOUND);
  EXPECT_EQ(bs->CloseProtocol(device, &kGuidA, &notAHandle, nullptr), EFI_INVALID_PARAMETER);
  // entries was freed above and serves here as mere storage for the returned interface pointer.
  EXPECT_EQ(bs->OpenProtocol(device, &kGuidA, reinterpret_cast<void **>(&entries), otherAgent, device, kByDriver),
            EFI_SUCCESS);
  EXPECT_EQ(bs->CloseProtocol(device, &kGuidA, otherAgent, device), EFI_SUCCESS);
  EXPECT_EQ(bs->UninstallProtocolInterface(device, &kGuidA, &notAHandle), EFI_NOT_FOUND);  // not that interface
  // The agent's get and by-handle opens were never closed, yet the uninstall succeeds: such opens
  // do not hold the interface as a driver's does.
  EXPECT_EQ(bs->UninstallProtocolInterface(device, &kGuidA, &interface), EFI_SUCCESS);
  // That was the handle's last protocol, so the handle itself is gone. The status is therefore
  // EFI_INVALID_PARAMETER and not EFI_UNSUPPORTED.
  EXPECT_EQ(bs->HandleProtocol(device, &kGuidA, reinterpret_cast<void **>(&entries)), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareServices, ARegisteredNotifyHearsOfEachNewInterfaceOnce) {
  int fired = 0;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &fired, &event), EFI_SUCCESS);
  void *registration = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidA, event, &registration), EFI_SUCCESS);
  // The live registration is passed as the output of this refused call, and the lookups below need
  // it unchanged.
  EXPECT_EQ(bs->RegisterProtocolNotify(&kGuidA, nullptr, &registration), EFI_INVALID_PARAMETER);
  UINTN count = 0;
  EFI_HANDLE *handles = nullptr;
  EXPECT_EQ(bs->LocateHandleBuffer(ByRegisterNotify, nullptr, registration, &count, &handles), EFI_NOT_FOUND);

  int first = 1, second = 2, other = 3;
  NewHandleWith(&kGuidB, &other);  // another protocol: not heard
  EXPECT_EQ(fired, 0);
  EFI_HANDLE one = NewHandleWith(&kGuidA, &first);
  EFI_HANDLE two = nullptr;
  // The arguments are GUID and interface pairs ended by a null; leaving out the null would make
  // the call read past them.
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&two, &kGuidA, &second, nullptr), EFI_SUCCESS);
  EXPECT_EQ(fired, 2);

  ASSERT_EQ(bs->LocateHandleBuffer(ByRegisterNotify, nullptr, registration, &count, &handles), EFI_SUCCESS);
  // Two installs are pending, but a lookup by registration gives one handle at a time, oldest
  // first, and uses it up.
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(handles[0], one);
  bs->FreePool(handles);
  EFI_HANDLE next = nullptr;
  UINTN size = 0;
  // A size of zero gets the needed size back and does not use up the pending handle, so the next
  // call, with size now set, still finds it.
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &next), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &next), EFI_SUCCESS);
  EXPECT_EQ(next, two);
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &next), EFI_NOT_FOUND);

  // A reinstall is news too.
  ASSERT_EQ(bs->ReinstallProtocolInterface(one, &kGuidA, &first, &other), EFI_SUCCESS);
  EXPECT_EQ(fired, 3);
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, registration, &size, &next), EFI_SUCCESS);
  EXPECT_EQ(next, one);
  void *found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(one, &kGuidA, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &other);
  // first was replaced by other just above, so it no longer names an installed interface.
  EXPECT_EQ(bs->ReinstallProtocolInterface(one, &kGuidA, &first, &second), EFI_NOT_FOUND);
}

TEST_F(FirmwareServices, LocateHandleAndProtocolsPerHandleFillWhatTheyAreGiven) {
  int interface = 0;
  EFI_HANDLE handle = NewHandleWith(&kGuidA, &interface);
  // handle is not null here, so the second protocol joins the first on the same handle.
  ASSERT_EQ(bs->InstallProtocolInterface(&handle, &kGuidB, EFI_NATIVE_INTERFACE, &interface), EFI_SUCCESS);
  EFI_GUID **guids = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->ProtocolsPerHandle(handle, &guids, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  // Compares the GUID bytes, so the list may point at copies. The order is that of installation.
  EXPECT_EQ(std::memcmp(guids[0], &kGuidA, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(std::memcmp(guids[1], &kGuidB, sizeof(EFI_GUID)), 0);
  bs->FreePool(guids);

  EFI_HANDLE found[2] = {};
  UINTN size = 0;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidB, nullptr, &size, found), EFI_BUFFER_TOO_SMALL);
  // The size reported is for the one match, not for the two slots that found has.
  EXPECT_EQ(size, sizeof(EFI_HANDLE));
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidB, nullptr, &size, found), EFI_SUCCESS);
  EXPECT_EQ(found[0], handle);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, nullptr, nullptr, &size, found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateHandle(AllHandles, nullptr, nullptr, nullptr, found), EFI_INVALID_PARAMETER);
  EFI_GUID nowhere = {0x99, 0, 0, {}};
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &nowhere, nullptr, &size, found), EFI_NOT_FOUND);
}

TEST_F(FirmwareServices, SignallingOneEventOfAGroupSignalsTheGroup) {
  int first = 0, second = 0, alone = 0;
  EFI_EVENT a = nullptr, b = nullptr, c = nullptr;
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &first, &kGuidA, &a), EFI_SUCCESS);
  // A different priority level from the first event, to show that the group is signalled across
  // levels.
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountNotify, &second, &kGuidA, &b), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &alone, nullptr, &c), EFI_SUCCESS);
  EXPECT_EQ(bs->CreateEventEx(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, CountNotify, &alone, &kGuidA, &c),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->SignalEvent(a), EFI_SUCCESS);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(alone, 0);
  // Closing an event takes it out of the group, so second stays at 1 while first goes on to 2.
  EXPECT_EQ(bs->CloseEvent(b), EFI_SUCCESS);
  EXPECT_EQ(bs->SignalEvent(a), EFI_SUCCESS);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
}

TEST_F(FirmwareServices, WaitForEventLetsVirtualTimePassAndNeverHangs) {
  EFI_EVENT never = nullptr, timer = nullptr;
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &never), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
  // Timer units are 100 ns, so 50000 units are 5,000,000 ns, the exact advance checked below.
  ASSERT_EQ(bs->SetTimer(timer, TimerRelative, 50000), EFI_SUCCESS);  // 5 ms
  EFI_EVENT both[] = {never, timer};
  // Outside the array, so the check for 1 proves that the call wrote the index.
  UINTN index = 9;
  uint64_t start = machine.Clock().Now();
  EXPECT_EQ(bs->WaitForEvent(2, both, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(machine.Clock().Now() - start, 5000000u);

  // Nothing left that could signal: an error at once, and a note.
  EXPECT_EQ(bs->WaitForEvent(1, &never, &index), EFI_NOT_READY);
  EXPECT_NE(notes.find("WaitForEvent"), std::string::npos);
  EXPECT_EQ(bs->WaitForEvent(0, both, &index), EFI_INVALID_PARAMETER);
  int count = 0;
  EFI_EVENT signalType = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &count, &signalType), EFI_SUCCESS);
  EFI_EVENT withSignalType[] = {never, signalType};
  // Events with a signal notification cannot be waited on, and the index tells which entry was at
  // fault.
  EXPECT_EQ(bs->WaitForEvent(2, withSignalType, &index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(index, 1u);
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  // Waiting is allowed at application level only, so the raised level is refused before the event
  // matters.
  EXPECT_EQ(bs->WaitForEvent(1, &timer, &index), EFI_UNSUPPORTED);
  bs->RestoreTPL(old);
}

TEST_F(FirmwareServices, PagesArePageAlignedPatternedAndGivenBackWhole) {
  EFI_PHYSICAL_ADDRESS data = 0, code = 0;
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &data), EFI_SUCCESS);
  EXPECT_EQ(data % 4096, 0u);
  // 8191 is the last byte of two 4096-byte pages, so the fill must reach the end of the
  // allocation.
  EXPECT_EQ(reinterpret_cast<uint8_t *>(data)[8191], 0xAF);
  ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesCode, 1, &code), EFI_SUCCESS);
  // data is already allocated, so asking for that exact address must fail.
  EFI_PHYSICAL_ADDRESS taken = data;
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &taken), EFI_NOT_FOUND);
  EFI_PHYSICAL_ADDRESS low = 0xFFFFFFFF;
  // Memory below the limit may not be obtainable on the host, so a failure is accepted here and
  // only a success is checked.
  if (bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &low) == EFI_SUCCESS) {
    EXPECT_LT(low, 0xFFFFFFFFu);
    EXPECT_EQ(bs->FreePages(low, 1), EFI_SUCCESS);
  }
  // The three refused calls take data as their output; it must keep its address for the frees
  // below.
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 0, &data), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiMaxMemoryType, 1, &data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->AllocatePages(MaxAllocateType, EfiBootServicesData, 1, &data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->FreePages(data, 1), EFI_NOT_FOUND);  // not the whole allocation
  EXPECT_EQ(bs->FreePages(data + 1, 2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->FreePages(data, 2), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(data, 2), EFI_NOT_FOUND);
  // `code` is given back with the firmware.
}

TEST_F(FirmwareServices, CalculateCrc32IsTheIeeeCrc) {
  // The array also holds a terminating zero; the length 9 keeps it out of the sum.
  char check[] = "123456789";
  UINT32 crc = 0;
  EXPECT_EQ(bs->CalculateCrc32(check, 9, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, 0xCBF43926u);  // the CRC-32 check value
  EXPECT_EQ(bs->CalculateCrc32(check, 0, &crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CalculateCrc32(nullptr, 9, &crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CalculateCrc32(check, 9, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareServices, GetTimeReadsTheVirtualClockAndSetTimeMovesIt) {
  // Turns the time into text so that one comparison covers the date, the time of day and the
  // nanoseconds.
  auto now = [&] {
    EFI_TIME time = {};
    EXPECT_EQ(rt->GetTime(&time, nullptr), EFI_SUCCESS);
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%09u", time.Year, time.Month, time.Day, time.Hour,
                  time.Minute, time.Second, time.Nanosecond);
    return std::string(text);
  };
  EXPECT_EQ(now(), "2026-01-01 00:00:00.000000000");
  // 90061 s is 86400 + 3600 + 60 + 1: one day, one hour, one minute and one second. The cast makes
  // the product 64-bit, as it would overflow an int.
  firmware.AdvanceTime(uint64_t(90061) * 1000000000 + 500);
  EXPECT_EQ(now(), "2026-01-02 01:01:01.000000500");

  EFI_TIME set = {};
  set.Year = 2028;
  set.Month = 2;
  set.Day = 29;
  set.Hour = 23;
  set.Minute = 59;
  set.Second = 59;
  set.TimeZone = 60;
  ASSERT_EQ(rt->SetTime(&set), EFI_SUCCESS);
  // One second past 23:59:59 on a leap day must carry through every field into March.
  firmware.AdvanceTime(1000000000);
  EXPECT_EQ(now(), "2028-03-01 00:00:00.000000000");
  set.Year = 1999;  // before the board's epoch
  set.Month = 12;
  set.Day = 31;
  ASSERT_EQ(rt->SetTime(&set), EFI_SUCCESS);
  EXPECT_EQ(now(), "1999-12-31 23:59:59.000000000");

  EFI_TIME bad = set;
  bad.Year = 2027;
  bad.Month = 2;
  bad.Day = 29;  // not a leap year
  EXPECT_EQ(rt->SetTime(&bad), EFI_INVALID_PARAMETER);
  bad = set;
  // Minutes from UTC; the valid range ends at 1440 either way.
  bad.TimeZone = 1500;
  EXPECT_EQ(rt->SetTime(&bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FirmwareServices, VariablesAreKeptInMemoryWithTheirRules) {
  // Bits combine: 0x01 non-volatile, 0x02 boot service, 0x04 runtime. 0x40 asks for an append.
  constexpr UINT32 kNvBs = 0x03, kNvBsRt = 0x07, kAppend = 0x40;
  CHAR16 name[] = u"Limit";
  CHAR16 other[] = u"Other";
  uint8_t value[] = {1, 2, 3};
  ASSERT_EQ(rt->SetVariable(name, &kGuidA, kNvBs, 3, value), EFI_SUCCESS);
  ASSERT_EQ(rt->SetVariable(other, &kGuidA, kNvBsRt, 1, value), EFI_SUCCESS);

  uint8_t read[8] = {};
  // One byte short of the value. The call raises size to 3, which lets the next call succeed.
  UINTN size = 2;
  UINT32 attributes = 0;
  EXPECT_EQ(rt->GetVariable(name, &kGuidA, &attributes, &size, read), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(rt->GetVariable(name, &kGuidA, &attributes, &size, read), EFI_SUCCESS);
  EXPECT_EQ(attributes, kNvBs);
  EXPECT_EQ(read[2], 3);
  // The GUID is part of a variable's identity, so the same name under another GUID is not found.
  EXPECT_EQ(rt->GetVariable(name, &kGuidB, &attributes, &size, read), EFI_NOT_FOUND);

  uint8_t more[] = {4};
  EXPECT_EQ(rt->SetVariable(name, &kGuidA, kNvBs | kAppend, 1, more), EFI_SUCCESS);
  // size is both input and output, so it is set back to the full buffer before the read.
  size = sizeof read;
  EXPECT_EQ(rt->GetVariable(name, &kGuidA, nullptr, &size, read), EFI_SUCCESS);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(read[3], 4);

  struct Refused {
    const char *what;
    UINT32 attributes;
    UINTN size;
    VOID *data;
    EFI_STATUS expected;
  };
  // Each write must be refused with the stored variable left in place; the walk below would show
  // an extra name.
  const Refused refused[] = {
      {"other attributes than it has", kNvBsRt, 1, value, EFI_INVALID_PARAMETER},
      {"runtime without boot service", 0x05, 1, value, EFI_INVALID_PARAMETER},
      {"authenticated write", kNvBs | 0x20, 1, value, EFI_UNSUPPORTED},
      {"unknown attribute", kNvBs | 0x100, 1, value, EFI_INVALID_PARAMETER},
      {"data missing", kNvBs, 1, nullptr, EFI_INVALID_PARAMETER},
      {"larger than the store takes", kNvBs, 40000, value, EFI_OUT_OF_RESOURCES},
  };
  // Backs the 40000-byte row with real memory, since value holds 3 bytes and the call may read the
  // whole size it is told.
  std::vector<uint8_t> large(40000);
  for (const Refused &r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(rt->SetVariable(name, &kGuidA, r.attributes, r.size, r.size > 100 ? large.data() : r.data), r.expected);
  }

  // The walk: every name once, in creation order, then EFI_NOT_FOUND.
  CHAR16 walk[16] = {};
  EFI_GUID guid = {};
  std::vector<std::u16string> names;
  for (;;) {
    // In bytes, and overwritten by each call, so it is reset on every round. walk and guid are
    // deliberately kept, as they tell the next call where to go on from.
    UINTN nameSize = sizeof walk;
    EFI_STATUS status = rt->GetNextVariableName(&nameSize, walk, &guid);
    if (status != EFI_SUCCESS) {
      EXPECT_EQ(status, EFI_NOT_FOUND);
      break;
    }
    names.push_back(walk);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Limit", u"Other"}));
  CHAR16 unknown[16] = u"Nobody";
  UINTN nameSize = sizeof unknown;
  EXPECT_EQ(rt->GetNextVariableName(&nameSize, unknown, &guid), EFI_INVALID_PARAMETER);
  CHAR16 tiny[1] = {0};
  nameSize = sizeof tiny;
  EXPECT_EQ(rt->GetNextVariableName(&nameSize, tiny, &guid), EFI_BUFFER_TOO_SMALL);
  // Five characters and the terminator, 12 bytes: the size is in bytes, not characters.
  EXPECT_EQ(nameSize, sizeof(u"Limit"));

  UINT64 maximum = 0, remaining = 0, largest = 0;
  ASSERT_EQ(rt->QueryVariableInfo(kNvBs, &maximum, &remaining, &largest), EFI_SUCCESS);
  EXPECT_LT(remaining, maximum);
  // Zero size and zero attributes delete the variable; a second delete finds nothing.
  EXPECT_EQ(rt->SetVariable(name, &kGuidA, 0, 0, nullptr), EFI_SUCCESS);  // deleted
  EXPECT_EQ(rt->SetVariable(name, &kGuidA, 0, 0, nullptr), EFI_NOT_FOUND);
  size = sizeof read;
  EXPECT_EQ(rt->GetVariable(name, &kGuidA, nullptr, &size, read), EFI_NOT_FOUND);
}

TEST_F(FirmwareServices, TheSummaryNamesEveryUnsupportedSlotCalled) {
  EXPECT_EQ(firmware.UnsupportedSummary(), "");
  UINTN size = 0;
  bs->GetMemoryMap(&size, nullptr, nullptr, nullptr, nullptr);
  bs->GetMemoryMap(&size, nullptr, nullptr, nullptr, nullptr);
  // On real firmware this call does not return; here it does, and is counted like the others.
  rt->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  EXPECT_EQ(firmware.UnsupportedSummary(),
            "the board lacks services that were called (each returned EFI_UNSUPPORTED): GetMemoryMap x2, "
            "ResetSystem x1\n");
}

}  // namespace
