// The simulated firmware. The boot-services slots are plain EFIAPI functions
// that find the firmware through Firmware::Current(), so the image calls them
// exactly as it would call real firmware.
#include "Sim/Firmware.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace sim {

namespace {

// The firmware that the service functions act on, since their UEFI signatures have no room for it.
// The latest one constructed takes the slot.
Firmware *gCurrentFirmware = nullptr;

// A char16_t literal has the 16-bit units of UEFI strings even where the host's wchar_t is wider.
char16_t gFirmwareVendor[] = u"PchSmbus Simulator";
constexpr uint32_t kFirmwareRevision = 0x00010000;

// SetTimer counts in units of 100 ns and Stall in microseconds, while the virtual clock counts
// nanoseconds.
constexpr uint64_t kNsPer100Ns = 100;
constexpr uint64_t kNsPerUs = 1000;
// Larger pool requests fail as real firmware would fail them, instead of
// exhausting the host.
constexpr UINTN kLargestPoolRequest = UINTN(1) << 30;
// Written over new pool, so that code reading a block before writing it does not find convenient
// zeros.
constexpr uint8_t kFreshPoolPattern = 0xAF;
// A list of GUID/interface pairs longer than this has lost its terminator.
constexpr unsigned kMostProtocolPairs = 64;
// The longest WaitForEvent waits in virtual time before it gives up.
constexpr uint64_t kLongestWaitNs = uint64_t(3600) * 1000000000;

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) {
  return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0;
}

// Caps at UINT64_MAX instead of wrapping. The test divides, so it cannot overflow itself, and a
// zero `a` is sorted out first to avoid dividing by it.
uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// A capped due time of UINT64_MAX counts as no due time in UpdateTimerDue and WaitForEvent, so an
// enormous delay does not wrap round into the past.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// A slot name usable as a template argument, so each unsupported slot gets a
// function of its own that knows its name.
template <size_t N>
struct SlotName {
  // Public because a class type used as a template argument may have no private members. N counts
  // the terminator, so text is a usable C string.
  char text[N];
  constexpr SlotName(const char (&name)[N]) { std::copy(name, name + N, text); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Firmware internals and the service thunks

struct Firmware::Impl {
  // Who opened an interface with OpenProtocol, and how.
  struct OpenRecord {
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    UINT32 attributes;
    // Rises when the same agent, controller and attributes open the interface again, in place of a
    // second record.
    UINT32 count;
  };
  struct Interface {
    EFI_GUID guid;
    // Not owned: removing the entry leaves the object it points to alone.
    void *pointer;
    std::vector<OpenRecord> opens = {};
  };
  // A RegisterProtocolNotify registration: the handles that got the
  // protocol since, for LocateHandle's ByRegisterNotify to hand out.
  struct Registration {
    EFI_GUID guid;
    // The event may be closed later; Announce then skips the registration, which itself stays in
    // the list.
    EFI_EVENT event;
    // In the order announced. A handle may have lost the protocol by the time it is asked for, so
    // NextRegistered checks it again.
    std::vector<EFI_HANDLE> pending;
  };
  // An EFI_HANDLE is the address of one of these records.
  struct Handle {
    std::vector<Interface> interfaces;
    // A dead record stays in the list, so its address is not given to a new handle and a stale
    // EFI_HANDLE is still recognised as dead.
    bool live = true;  // false once its last protocol was uninstalled
  };
  struct PoolBlock {
    std::unique_ptr<uint8_t[]> memory;
    // The size asked for, which may be 0 although the storage has at least one byte.
    size_t size;
    std::shared_ptr<void> mapping;  // code pool: pages of its own (memory is then empty)
  };

  // The unique_ptr keeps each record at a fixed address while the vector grows, which the handles
  // given out depend on.
  std::vector<std::unique_ptr<Handle>> handles;
  // Keyed by the address handed out. Erasing an entry releases its storage, whether it is heap
  // memory or a mapping.
  std::map<void *, PoolBlock> pool;
  // Counts AllocatePool calls, refused ones included, but not the buffers that other services
  // allocate for their results.
  size_t poolCalls = 0;
  std::vector<EFI_CONFIGURATION_TABLE> configurationTable;
  std::vector<std::unique_ptr<Registration>> registrations;
  std::vector<std::unique_ptr<EFI_GUID>> guidNames;  // stable copies for ProtocolsPerHandle
  std::map<EFI_EVENT, EFI_GUID> eventGroups;         // CreateEventEx's groups

  static Firmware &Fw() {
    // Some slots return VOID and could not report this, so the process ends with a message
    // instead.
    if (gCurrentFirmware == nullptr) {
      std::fprintf(stderr, "boot service called with no simulated firmware in place\n");
      std::abort();
    }
    return *gCurrentFirmware;
  }

  // -- lookups --------------------------------------------------------------
  Handle *FindHandle(EFI_HANDLE handle) const {
    // The handle is compared and not dereferenced, so null, a stale handle or a stray pointer
    // gives null rather than a crash.
    for (const auto &candidate : handles) {
      if (candidate.get() == handle && candidate->live) return candidate.get();
    }
    return nullptr;
  }
  // The result points into handle.interfaces, so installing or removing an interface on that
  // handle invalidates it.
  static Interface *FindInterface(Handle &handle, const EFI_GUID &guid) {
    for (auto &interface : handle.interfaces) {
      if (SameGuid(interface.guid, guid)) return &interface;
    }
    return nullptr;
  }
  // A closed event is treated like one that never existed. As with handles, the value is compared
  // before anything is read through it.
  static SimEvent *FindEvent(Firmware &fw, EFI_EVENT event) {
    for (const auto &candidate : fw.events_) {
      if (candidate.get() == event && !candidate->closed) return candidate.get();
    }
    return nullptr;
  }
  // A new handle is valid at once, but the locate services and HandleCount pass it over until it
  // carries a protocol.
  Handle *NewHandle() {
    handles.push_back(std::make_unique<Handle>());
    return handles.back().get();
  }

  // Pool of a code type is executable as well as writable, as on firmware
  // that protects no pool: a loaded image may put code there and run it
  // (smbus.efi's notify stubs do). Image sections themselves are never
  // both (Sim/PeLoader.h).
  static bool CodeType(EFI_MEMORY_TYPE type) {
    return type == EfiLoaderCode || type == EfiBootServicesCode || type == EfiRuntimeServicesCode;
  }

  // Returns null on failure. A request for 0 bytes still gets a one-byte block, so that each block
  // has an address of its own as its key in pool. Services that return lists allocate them here
  // too, which is why their callers can release them with FreePool.
  void *Allocate(Firmware &fw, UINTN size, bool executable = false) {
    if (fw.faults_.failAllAllocations || size > kLargestPoolRequest) return nullptr;
    PoolBlock block{nullptr, size, nullptr};
    void *pointer = nullptr;
    if (executable) {
      size_t mapped = std::max<UINTN>(size, 1);
      pointer = mmap(nullptr, mapped, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      // MAP_FAILED is not a null pointer, so it has to be translated for the callers, who test for
      // null.
      if (pointer == MAP_FAILED) return nullptr;
      // The deleter remembers the mapped length, because munmap needs it and the pointer alone
      // does not carry it.
      block.mapping = std::shared_ptr<void>(pointer, [mapped](void *p) { munmap(p, mapped); });
    } else {
      block.memory = std::make_unique<uint8_t[]>(std::max<UINTN>(size, 1));
      pointer = block.memory.get();
    }
    // Both kinds of storage arrive zeroed, which would hide reads of uninitialised pool.
    std::memset(pointer, kFreshPoolPattern, std::max<UINTN>(size, 1));
    // Moving the block moves its owner and not the bytes, so pointer stays valid.
    pool.emplace(pointer, std::move(block));
    return pointer;
  }

  // Installs every pair or none. A NULL *handle gets a new handle, written
  // back only on success.
  EFI_STATUS InstallAll(EFI_HANDLE *handle, const std::vector<Interface> &pairs) {
    // The checks finish before the first change, which is what leaves the database untouched when
    // a call is refused. Announcing the new interfaces is left to the callers.
    Handle *target = nullptr;
    if (*handle != nullptr) {
      target = FindHandle(*handle);
      if (target == nullptr) return EFI_INVALID_PARAMETER;
    }
    // A GUID may be on a handle once, so each pair is compared with the handle's interfaces and
    // with the earlier pairs of the same call.
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (target != nullptr && FindInterface(*target, pairs[i].guid) != nullptr) return EFI_INVALID_PARAMETER;
      for (size_t j = 0; j < i; ++j) {
        if (SameGuid(pairs[i].guid, pairs[j].guid)) return EFI_INVALID_PARAMETER;
      }
    }
    // Created after the checks have passed, so a refused call leaves no empty handle behind.
    if (target == nullptr) target = NewHandle();
    for (const auto &pair : pairs) target->interfaces.push_back(pair);
    *handle = target;
    return EFI_SUCCESS;
  }

  // The vector may move when it changes, and the hiding fault may be switched at run time, so the
  // system table's view is computed afresh. A hidden or empty table shows as 0 entries and a null
  // pointer.
  void SyncConfigurationTable(Firmware &fw) {
    bool visible = !fw.faults_.hideConfigurationTable && !configurationTable.empty();
    fw.systemTable_.NumberOfTableEntries = visible ? configurationTable.size() : 0;
    fw.systemTable_.ConfigurationTable = visible ? configurationTable.data() : nullptr;
  }

  void FireNotify(Firmware &fw, SimEvent &event) {
    // Blocks re-entry: the notify may let time pass or signal events, which leads back into
    // DispatchTimers while it is still running.
    event.running = true;
    // Kept so that the interrupted code gets its own priority back even when the notify leaves the
    // TPL changed.
    EFI_TPL interrupted = fw.tpl_;
    fw.tpl_ = event.notifyTpl;
    ++event.fired;
    // A notify may close its own event. That only marks the record, so event can still be used
    // after the call.
    event.notify(&event, event.context);
    fw.tpl_ = interrupted;
    event.running = false;
  }

  // The next due time counts from the last one and not from now, so late dispatch causes no drift:
  // due at 1000 with a period of 300 and dispatched at 1100, the timer is next due at 1300. With a
  // period of 0 the due time stays put, and the event is due again at the next dispatch.
  static void Rearm(SimEvent &event) {
    if (event.periodic) {
      event.dueNs = SaturatingAdd(event.dueNs, event.periodNs);
    } else {
      event.armed = false;
    }
  }

  // -- supported slots --------------------------------------------------------
  static EFI_TPL EFIAPI RaiseTpl(EFI_TPL newTpl) {
    Firmware &fw = Fw();
    EFI_TPL old = fw.tpl_;
    // Raising to a lower priority is a caller error; the priority stays.
    if (newTpl >= old) fw.tpl_ = newTpl;
    return old;
  }

  static VOID EFIAPI RestoreTpl(EFI_TPL oldTpl) {
    Firmware &fw = Fw();
    // "Restoring" upwards is a caller error; the priority stays.
    if (oldTpl >= fw.tpl_) return;
    // Lowered before the dispatch, because DispatchTimers runs just the notifies above tpl_. This
    // is where events held back by the raised priority get their turn.
    fw.tpl_ = oldTpl;
    fw.DispatchTimers();
  }

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE poolType, UINTN size, VOID **buffer) {
    Firmware &fw = Fw();
    Impl &impl = *fw.impl_;
    // Counted before the argument checks, so failAllocation numbers calls and not successes: 3
    // selects the third call even if the first two were refused.
    ++impl.poolCalls;
    if (buffer == nullptr) return EFI_INVALID_PARAMETER;
    auto type = static_cast<uint32_t>(poolType);
    // UEFI sets the types from 0x70000000 up aside for OEM and OS loader use, so they are accepted
    // although they lie beyond EfiMaxMemoryType.
    bool oemOrOs = type >= 0x70000000u;
    // EfiConventionalMemory denotes free memory, so nothing can be allocated as that type.
    if ((type >= EfiMaxMemoryType && !oemOrOs) || poolType == EfiConventionalMemory ||
        poolType == EfiPersistentMemory) {
      return EFI_INVALID_PARAMETER;
    }
    // The equality makes this a one-time fault. The lasting one, failAllAllocations, is tested in
    // Allocate and so also strikes the buffers of other services.
    if (fw.faults_.failAllocation != 0 && impl.poolCalls == fw.faults_.failAllocation) return EFI_OUT_OF_RESOURCES;
    void *pointer = impl.Allocate(fw, size, CodeType(poolType));
    if (pointer == nullptr) return EFI_OUT_OF_RESOURCES;
    *buffer = pointer;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FreePool(VOID *buffer) {
    Firmware &fw = Fw();
    // An injected failure leaves the block allocated, and it still counts as live.
    if (fw.faults_.freePool != EFI_SUCCESS) return fw.faults_.freePool;
    // Just the exact start of a live block matches, so null, an interior pointer or a second free
    // of the same block is refused.
    auto found = fw.impl_->pool.find(buffer);
    if (found == fw.impl_->pool.end()) return EFI_INVALID_PARAMETER;
    fw.impl_->pool.erase(found);
    return EFI_SUCCESS;
  }

  // The runtime bit may accompany any type listed. A type that asks for notification both on wait
  // and on signal matches no case and is refused.
  static bool ValidEventType(UINT32 type) {
    UINT32 base = type & ~EVT_RUNTIME;
    switch (base) {
      case 0:
      case EVT_TIMER:
      case EVT_NOTIFY_WAIT:
      case EVT_NOTIFY_SIGNAL:
      case EVT_TIMER | EVT_NOTIFY_WAIT:
      case EVT_TIMER | EVT_NOTIFY_SIGNAL:
      case EVT_SIGNAL_EXIT_BOOT_SERVICES:
        return true;
      default:
        // This type includes the runtime bit in its own value, so the masked base cannot match it
        // and the full type is compared.
        return type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
    }
  }

  static EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction,
                                       VOID *notifyContext, EFI_EVENT *event) {
    Firmware &fw = Fw();
    if (event == nullptr || !ValidEventType(type)) return EFI_INVALID_PARAMETER;
    // Both conditions apply only to types with a notify bit, which EVT_SIGNAL_EXIT_BOOT_SERVICES
    // contains as well. A notify must rank above TPL_APPLICATION because it runs only when its TPL
    // exceeds the current one.
    if ((type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0) {
      if (notifyFunction == nullptr) return EFI_INVALID_PARAMETER;
      if (notifyTpl <= TPL_APPLICATION || notifyTpl > TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
    }
    if (fw.faults_.createEvent != EFI_SUCCESS) return fw.faults_.createEvent;
    auto created = std::make_unique<SimEvent>();
    created->type = type;
    created->notifyTpl = notifyTpl;
    created->notify = notifyFunction;
    created->context = notifyContext;
    *event = created.get();
    // The event handle is the record's address; moving the unique_ptr into the list does not
    // change it.
    fw.events_.push_back(std::move(created));
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime) {
    Firmware &fw = Fw();
    SimEvent *timer = FindEvent(fw, event);
    if (timer == nullptr || (timer->type & EVT_TIMER) == 0) return EFI_INVALID_PARAMETER;
    if (type != TimerCancel && type != TimerPeriodic && type != TimerRelative) return EFI_INVALID_PARAMETER;
    if (fw.faults_.setTimer != EFI_SUCCESS) return fw.faults_.setTimer;
    uint64_t now = fw.machine_.Clock().Now();
    // Saturates, so an extreme trigger time stays in the far future. A trigger time of 10,000
    // gives 1,000,000 ns, which is one millisecond.
    uint64_t delayNs = SaturatingMultiply(triggerTime, kNsPer100Ns);
    switch (type) {
      case TimerCancel:
        // Cancelling only disarms; a signal that is already pending still gets its notify.
        timer->armed = false;
        break;
      case TimerRelative:
        timer->armed = true;
        timer->periodic = false;
        timer->periodNs = 0;
        // A trigger time of 0 makes the timer due at once, but nothing is dispatched here: it
        // fires at the next DispatchTimers.
        timer->dueNs = SaturatingAdd(now, delayNs);
        break;
      case TimerPeriodic:
        timer->armed = true;
        timer->periodic = true;
        timer->periodNs = delayNs;
        timer->dueNs = SaturatingAdd(now, delayNs);
        break;
    }
    // The machine holds a single due time for all events, so it has to be told whenever one of
    // them is armed or disarmed.
    fw.UpdateTimerDue();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT event) {
    Firmware &fw = Fw();
    SimEvent *signalled = FindEvent(fw, event);
    if (signalled == nullptr) return EFI_INVALID_PARAMETER;
    // An event with a signal notify is consumed by running that notify, now or once the TPL allows
    // it. Other events just keep the signalled state until CheckEvent takes it.
    if ((signalled->type & EVT_NOTIFY_SIGNAL) != 0) {
      signalled->pending = true;
      fw.DispatchTimers();
    } else {
      signalled->signaled = true;
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) {
    Firmware &fw = Fw();
    SimEvent *closing = FindEvent(fw, event);
    if (closing == nullptr) return EFI_INVALID_PARAMETER;
    // The record stays (tests read its history); it is dead to every service.
    closing->closed = true;
    closing->armed = false;
    closing->pending = false;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CheckEvent(EFI_EVENT event) {
    Firmware &fw = Fw();
    SimEvent *checked = FindEvent(fw, event);
    // An event whose notify runs on signal cannot be polled, because its signal ends in the notify
    // and not in a state to read.
    if (checked == nullptr || (checked->type & EVT_NOTIFY_SIGNAL) != 0) return EFI_INVALID_PARAMETER;
    // A wait event's notify runs when it is checked unsignalled: that is how
    // it finds out whether to signal itself.
    if (!checked->signaled && (checked->type & EVT_NOTIFY_WAIT) != 0 && !checked->running &&
        checked->notifyTpl > fw.tpl_) {
      fw.impl_->FireNotify(fw, *checked);
    }
    if (!checked->signaled) return EFI_NOT_READY;
    // Reading the state consumes it, so one signal satisfies one check.
    checked->signaled = false;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *handle, EFI_GUID *protocol,
                                                    EFI_INTERFACE_TYPE interfaceType, VOID *interface) {
    Firmware &fw = Fw();
    if (handle == nullptr || protocol == nullptr || interfaceType != EFI_NATIVE_INTERFACE) {
      return EFI_INVALID_PARAMETER;
    }
    // The injected fault follows the argument checks, so a malformed call still gets its own
    // error.
    if (fw.faults_.installProtocol != EFI_SUCCESS) return fw.faults_.installProtocol;
    EFI_STATUS status = fw.impl_->InstallAll(handle, {Interface{*protocol, interface}});
    // Announced once the interface is in the database, because a notify may look it up
    // immediately.
    if (!EFI_ERROR(status)) fw.impl_->Announce(fw, *handle, *protocol);
    return status;
  }

  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, EFI_GUID *protocol, VOID **interface) {
    Firmware &fw = Fw();
    // After this check the output is cleared first, so a failure further down leaves the caller a
    // null and no stale pointer.
    if (interface == nullptr) return EFI_INVALID_PARAMETER;
    *interface = nullptr;
    Handle *found = fw.impl_->FindHandle(handle);
    if (found == nullptr || protocol == nullptr) return EFI_INVALID_PARAMETER;
    Interface *entry = FindInterface(*found, *protocol);
    if (entry == nullptr) return EFI_UNSUPPORTED;
    *interface = entry->pointer;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI InstallConfigurationTable(EFI_GUID *guid, VOID *table) {
    Firmware &fw = Fw();
    if (guid == nullptr) return EFI_INVALID_PARAMETER;
    // The table argument chooses the action: null removes the GUID's entry, a known GUID is
    // pointed at the new table, and a new GUID is appended.
    auto &entries = fw.impl_->configurationTable;
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const EFI_CONFIGURATION_TABLE &entry) { return SameGuid(entry.VendorGuid, *guid); });
    if (table == nullptr) {
      if (found == entries.end()) return EFI_NOT_FOUND;
      entries.erase(found);
    } else if (found != entries.end()) {
      found->VendorTable = table;
    } else {
      entries.push_back(EFI_CONFIGURATION_TABLE{*guid, table});
    }
    // Erasing or appending changes the count and may move the array, so the system table needs
    // both again.
    fw.impl_->SyncConfigurationTable(fw);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI Stall(UINTN microseconds) {
    // No real time passes. Timers and device work that fall within the stall happen on the way, as
    // far as the TPL lets them.
    Fw().AdvanceTime(SaturatingMultiply(microseconds, kNsPerUs));
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE searchType, EFI_GUID *protocol, VOID *searchKey,
                                              UINTN *noHandles, EFI_HANDLE **buffer) {
    Firmware &fw = Fw();
    if (noHandles == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
    *noHandles = 0;
    *buffer = nullptr;
    if (searchType == ByRegisterNotify) {
      // This search hands out one handle per call, so a caller repeats it until it gets
      // EFI_NOT_FOUND.
      std::vector<EFI_HANDLE> next;
      EFI_STATUS status = fw.impl_->NextRegistered(searchKey, &next);
      if (EFI_ERROR(status)) return status;
      void *memory = fw.impl_->Allocate(fw, sizeof(EFI_HANDLE));
      if (memory == nullptr) return EFI_OUT_OF_RESOURCES;
      std::memcpy(memory, next.data(), sizeof(EFI_HANDLE));
      *noHandles = 1;
      *buffer = static_cast<EFI_HANDLE *>(memory);
      return EFI_SUCCESS;
    }
    if (searchType != AllHandles && searchType != ByProtocol) return EFI_INVALID_PARAMETER;
    if (searchType == ByProtocol && protocol == nullptr) return EFI_INVALID_PARAMETER;
    std::vector<EFI_HANDLE> matches;
    for (const auto &handle : fw.impl_->handles) {
      // A handle without a protocol is left out even when all handles are asked for.
      if (!handle->live || handle->interfaces.empty()) continue;
      if (searchType == ByProtocol && FindInterface(*handle, *protocol) == nullptr) continue;
      matches.push_back(handle.get());
    }
    if (matches.empty()) return EFI_NOT_FOUND;
    // Pool memory that belongs to the caller from here on, who releases it with FreePool.
    void *memory = fw.impl_->Allocate(fw, matches.size() * sizeof(EFI_HANDLE));
    if (memory == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memcpy(memory, matches.data(), matches.size() * sizeof(EFI_HANDLE));
    *noHandles = matches.size();
    *buffer = static_cast<EFI_HANDLE *>(memory);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *protocol, VOID *registration, VOID **interface) {
    Firmware &fw = Fw();
    if (interface == nullptr) return EFI_INVALID_PARAMETER;
    *interface = nullptr;
    if (protocol == nullptr) return EFI_INVALID_PARAMETER;
    if (fw.faults_.locateProtocol != EFI_SUCCESS) return fw.faults_.locateProtocol;
    // Handles are searched in the order of their creation, so the oldest one with the protocol
    // wins.
    void *found = fw.Find(*protocol);
    if (found == nullptr) return EFI_NOT_FOUND;
    *interface = found;
    return EFI_SUCCESS;
  }

  // Reads GUID/interface pairs up to a NULL GUID. False when the list runs
  // on past any sensible length (a lost terminator).
  static bool ReadPairs(__builtin_ms_va_list &args, std::vector<Interface> &pairs, std::vector<EFI_GUID *> &guids) {
    // The bound is inclusive so that the terminator can follow a full list. With 64 pairs, the
    // 65th read finds the null GUID and succeeds; a 65th pair in its place ends the loop with
    // false.
    for (unsigned count = 0; count <= kMostProtocolPairs; ++count) {
      auto *guid = __builtin_va_arg(args, EFI_GUID *);
      if (guid == nullptr) return true;
      void *interface = __builtin_va_arg(args, void *);
      pairs.push_back(Interface{*guid, interface});
      guids.push_back(guid);
    }
    return false;
  }

  static EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *handle, ...) {
    Firmware &fw = Fw();
    if (handle == nullptr) return EFI_INVALID_PARAMETER;
    std::vector<Interface> pairs;
    std::vector<EFI_GUID *> guids;
    // EFIAPI functions use the Microsoft calling convention, whose variable arguments differ from
    // the host's own, hence the ms variants of the va macros.
    __builtin_ms_va_list args;
    __builtin_ms_va_start(args, handle);
    bool terminated = ReadPairs(args, pairs, guids);
    __builtin_ms_va_end(args);
    if (!terminated) return EFI_INVALID_PARAMETER;
    if (fw.faults_.installProtocol != EFI_SUCCESS) return fw.faults_.installProtocol;
    EFI_STATUS status = fw.impl_->InstallAll(handle, pairs);
    if (!EFI_ERROR(status)) {
      // All pairs are in place before the first is announced, so a notify woken by one GUID can
      // already find the others.
      for (const auto &pair : pairs) fw.impl_->Announce(fw, *handle, pair.guid);
    }
    return status;
  }

  static EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
    Firmware &fw = Fw();
    std::vector<Interface> pairs;
    std::vector<EFI_GUID *> guids;
    __builtin_ms_va_list args;
    __builtin_ms_va_start(args, handle);
    bool terminated = ReadPairs(args, pairs, guids);
    __builtin_ms_va_end(args);
    Handle *target = fw.impl_->FindHandle(handle);
    if (!terminated || target == nullptr) return EFI_INVALID_PARAMETER;
    // All or nothing: every pair must be on the handle as given.
    for (const auto &pair : pairs) {
      Interface *entry = FindInterface(*target, pair.guid);
      if (entry == nullptr || entry->pointer != pair.pointer) return EFI_INVALID_PARAMETER;
    }
    for (const auto &pair : pairs) {
      auto &list = target->interfaces;
      list.erase(std::find_if(list.begin(), list.end(),
                              [&](const Interface &entry) { return SameGuid(entry.guid, pair.guid); }));
    }
    // A handle ends with its last protocol. The image handle is exempt, so that it stays valid
    // even while it carries none.
    if (target->interfaces.empty() && target != fw.imageHandle_) target->live = false;
    return EFI_SUCCESS;
  }

  static VOID EFIAPI CopyMem(VOID *destination, VOID *source, UINTN length) {
    // memmove copes with overlapping buffers, which CopyMem allows. A zero length is skipped
    // because memmove asks for valid pointers even then.
    if (length != 0) std::memmove(destination, source, length);
  }

  static VOID EFIAPI SetMem(VOID *buffer, UINTN size, UINT8 value) {
    if (size != 0) std::memset(buffer, value, size);
  }

  // -- protocol database: opening, notify registrations, per-handle lists ----
  static constexpr UINT32 kOpenByHandleProtocol = 0x01;
  // These values are bits, but OpenProtocol accepts them one at a time, with by-driver plus
  // exclusive as the one combination.
  static constexpr UINT32 kOpenGetProtocol = 0x02;
  static constexpr UINT32 kOpenTestProtocol = 0x04;
  static constexpr UINT32 kOpenByChildController = 0x08;
  static constexpr UINT32 kOpenByDriver = 0x10;
  static constexpr UINT32 kOpenExclusive = 0x20;

  // Such an open bars uninstalling or reinstalling the single interface, because nothing here
  // could make the holder let go.
  static bool HeldByDriver(const Interface &entry) {
    return std::any_of(entry.opens.begin(), entry.opens.end(), [](const OpenRecord &record) {
      return (record.attributes & (kOpenByDriver | kOpenExclusive)) != 0;
    });
  }

  // A new interface under `guid` on `handle`: every registration for the
  // GUID hears of it.
  void Announce(Firmware &fw, EFI_HANDLE handle, const EFI_GUID &guid) {
    for (const auto &registration : registrations) {
      // A closed event no longer hears of anything, and its registration collects no more handles.
      if (!SameGuid(registration->guid, guid) || FindEvent(fw, registration->event) == nullptr) continue;
      // Queued before the signal, because the notify may run inside SignalEvent and ask for this
      // very handle.
      registration->pending.push_back(handle);
      // Called through the table slot, so an event that belongs to a group signals the whole
      // group.
      fw.bootServices_.SignalEvent(registration->event);
    }
  }

  // The next handle of a registration that still carries its protocol.
  EFI_STATUS NextRegistered(VOID *key, std::vector<EFI_HANDLE> *out) {
    // The key is the registration's address. It is compared and not dereferenced, so a stray key
    // is reported as an invalid parameter.
    auto found = std::find_if(registrations.begin(), registrations.end(),
                              [&](const auto &registration) { return registration.get() == key; });
    if (found == registrations.end()) return EFI_INVALID_PARAMETER;
    Registration &registration = **found;
    // Handles that died or lost the protocol since their announcement are dropped on the way. With
    // A and B pending and A's protocol uninstalled, the caller gets B and the queue is then empty.
    while (!registration.pending.empty()) {
      EFI_HANDLE handle = registration.pending.front();
      registration.pending.erase(registration.pending.begin());
      Handle *live = FindHandle(handle);
      if (live != nullptr && FindInterface(*live, registration.guid) != nullptr) {
        out->assign(1, handle);
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }

  // Gives each GUID value one lasting address. Pointers into the interface records would not do,
  // since those records move or vanish when a handle's list changes.
  const EFI_GUID *GuidName(const EFI_GUID &guid) {
    for (const auto &name : guidNames) {
      if (SameGuid(*name, guid)) return name.get();
    }
    guidNames.push_back(std::make_unique<EFI_GUID>(guid));
    return guidNames.back().get();
  }

  static EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE handle, EFI_GUID *protocol, VOID **interface, EFI_HANDLE agent,
                                        EFI_HANDLE controller, UINT32 attributes) {
    Firmware &fw = Fw();
    Impl &impl = *fw.impl_;
    // A pure test yields no interface, so its pointer may be null and is left untouched.
    if (attributes != kOpenTestProtocol) {
      if (interface == nullptr) return EFI_INVALID_PARAMETER;
      *interface = nullptr;
    }
    if (protocol == nullptr) return EFI_INVALID_PARAMETER;
    Handle *target = impl.FindHandle(handle);
    if (target == nullptr) return EFI_INVALID_PARAMETER;
    // Each mode asks for a different set of live handles: the first three use neither agent nor
    // controller, an exclusive open needs the agent, and the others need both.
    switch (attributes) {
      case kOpenByHandleProtocol:
      case kOpenGetProtocol:
      case kOpenTestProtocol:
        break;
      case kOpenByChildController:
        // Here the controller is the child, so it must be a different handle from the one being
        // opened.
        if (impl.FindHandle(agent) == nullptr || impl.FindHandle(controller) == nullptr || handle == controller) {
          return EFI_INVALID_PARAMETER;
        }
        break;
      case kOpenByDriver:
      case kOpenByDriver | kOpenExclusive:
        if (impl.FindHandle(agent) == nullptr || impl.FindHandle(controller) == nullptr) return EFI_INVALID_PARAMETER;
        break;
      case kOpenExclusive:
        if (impl.FindHandle(agent) == nullptr) return EFI_INVALID_PARAMETER;
        break;
      default:
        return EFI_INVALID_PARAMETER;
    }
    Interface *entry = FindInterface(*target, *protocol);
    if (entry == nullptr) return EFI_UNSUPPORTED;
    if (attributes & (kOpenByDriver | kOpenExclusive)) {
      // This firmware has no driver model to disconnect a holder with, so
      // an interface held by a driver or exclusively stays with its holder.
      for (const OpenRecord &record : entry->opens) {
        // Opens that hold nothing are passed over, and the first one that does decides. The same
        // agent with the same attributes gets the interface back with EFI_ALREADY_STARTED; anyone
        // else is denied.
        if ((record.attributes & (kOpenByDriver | kOpenExclusive)) == 0) continue;
        if (record.agent == agent && record.attributes == attributes) {
          *interface = entry->pointer;
          return EFI_ALREADY_STARTED;
        }
        return EFI_ACCESS_DENIED;
      }
    }
    // A test leaves no open record behind.
    if (attributes == kOpenTestProtocol) return EFI_SUCCESS;
    *interface = entry->pointer;
    for (OpenRecord &record : entry->opens) {
      // All three must match to share a record: the same agent opening with other attributes gets
      // a separate one.
      if (record.agent == agent && record.controller == controller && record.attributes == attributes) {
        ++record.count;
        return EFI_SUCCESS;
      }
    }
    entry->opens.push_back(OpenRecord{agent, controller, attributes, 1});
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE handle, EFI_GUID *protocol, EFI_HANDLE agent,
                                         EFI_HANDLE controller) {
    Firmware &fw = Fw();
    Impl &impl = *fw.impl_;
    Handle *target = impl.FindHandle(handle);
    // The controller may be null, which then matches the opens that were made without one.
    if (protocol == nullptr || target == nullptr || impl.FindHandle(agent) == nullptr ||
        (controller != nullptr && impl.FindHandle(controller) == nullptr)) {
      return EFI_INVALID_PARAMETER;
    }
    Interface *entry = FindInterface(*target, *protocol);
    if (entry == nullptr) return EFI_NOT_FOUND;
    auto &opens = entry->opens;
    size_t before = opens.size();
    // Removes every record of this agent and controller, whatever its attributes or count, so a
    // single close ends repeated opens.
    opens.erase(std::remove_if(
                    opens.begin(), opens.end(),
                    [&](const OpenRecord &record) { return record.agent == agent && record.controller == controller; }),
                opens.end());
    return opens.size() == before ? EFI_NOT_FOUND : EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE handle, EFI_GUID *protocol,
                                                   EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries, UINTN *count) {
    Firmware &fw = Fw();
    Handle *target = fw.impl_->FindHandle(handle);
    if (protocol == nullptr || entries == nullptr || count == nullptr || target == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Interface *entry = FindInterface(*target, *protocol);
    if (entry == nullptr) return EFI_NOT_FOUND;
    // With no opens this is 0 bytes, but Allocate still returns a block, so the caller has a list
    // to free even when the count is 0.
    size_t bytes = entry->opens.size() * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY);
    auto *list = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(fw.impl_->Allocate(fw, bytes));
    if (list == nullptr) return EFI_OUT_OF_RESOURCES;
    for (size_t i = 0; i < entry->opens.size(); ++i) {
      const OpenRecord &record = entry->opens[i];
      list[i] = {record.agent, record.controller, record.attributes, record.count};
    }
    *entries = list;
    *count = entry->opens.size();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***protocols, UINTN *count) {
    Firmware &fw = Fw();
    Handle *target = fw.impl_->FindHandle(handle);
    if (target == nullptr || protocols == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
    size_t bytes = target->interfaces.size() * sizeof(EFI_GUID *);
    auto *list = static_cast<EFI_GUID **>(fw.impl_->Allocate(fw, bytes));
    if (list == nullptr) return EFI_OUT_OF_RESOURCES;
    for (size_t i = 0; i < target->interfaces.size(); ++i) {
      // The list belongs to the caller, but the GUIDs it points to stay with the firmware and must
      // not be freed.
      list[i] = const_cast<EFI_GUID *>(fw.impl_->GuidName(target->interfaces[i].guid));
    }
    *protocols = list;
    *count = target->interfaces.size();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, EFI_GUID *protocol, VOID *interface) {
    Firmware &fw = Fw();
    Handle *target = fw.impl_->FindHandle(handle);
    if (target == nullptr || protocol == nullptr) return EFI_INVALID_PARAMETER;
    Interface *entry = FindInterface(*target, *protocol);
    // The interface pointer must match as well as the GUID, so a caller cannot remove an interface
    // that has been replaced since.
    if (entry == nullptr || entry->pointer != interface) return EFI_NOT_FOUND;
    if (HeldByDriver(*entry)) return EFI_ACCESS_DENIED;
    // Turns the pointer into an index, since erase wants an iterator. After this line entry must
    // not be used.
    target->interfaces.erase(target->interfaces.begin() + (entry - target->interfaces.data()));
    if (target->interfaces.empty() && target != fw.imageHandle_) target->live = false;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE handle, EFI_GUID *protocol, VOID *oldInterface,
                                                      VOID *newInterface) {
    Firmware &fw = Fw();
    Handle *target = fw.impl_->FindHandle(handle);
    if (target == nullptr || protocol == nullptr) return EFI_INVALID_PARAMETER;
    Interface *entry = FindInterface(*target, *protocol);
    if (entry == nullptr || entry->pointer != oldInterface) return EFI_NOT_FOUND;
    if (HeldByDriver(*entry)) return EFI_ACCESS_DENIED;
    entry->pointer = newInterface;
    // The records left here describe uses of the old interface; driver and exclusive opens were
    // ruled out just above.
    entry->opens.clear();
    // For those registered, a replaced interface counts as a new one.
    fw.impl_->Announce(fw, handle, *protocol);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *protocol, EFI_EVENT event, VOID **registration) {
    Firmware &fw = Fw();
    if (protocol == nullptr || registration == nullptr || FindEvent(fw, event) == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The queue starts empty, so handles that carry the protocol already are not reported; the
    // registration hears of later installations.
    fw.impl_->registrations.push_back(std::make_unique<Registration>(Registration{*protocol, event, {}}));
    *registration = fw.impl_->registrations.back().get();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE searchType, EFI_GUID *protocol, VOID *searchKey,
                                        UINTN *bufferSize, EFI_HANDLE *buffer) {
    Firmware &fw = Fw();
    if (bufferSize == nullptr) return EFI_INVALID_PARAMETER;
    std::vector<EFI_HANDLE> matches;
    if (searchType == ByRegisterNotify) {
      // Peek first, so that a buffer too small loses no handle.
      if (*bufferSize < sizeof(EFI_HANDLE) || buffer == nullptr) {
        auto found = std::find_if(fw.impl_->registrations.begin(), fw.impl_->registrations.end(),
                                  [&](const auto &registration) { return registration.get() == searchKey; });
        if (found == fw.impl_->registrations.end()) return EFI_INVALID_PARAMETER;
        if ((*found)->pending.empty()) return EFI_NOT_FOUND;
        if (*bufferSize < sizeof(EFI_HANDLE)) {
          *bufferSize = sizeof(EFI_HANDLE);
          return EFI_BUFFER_TOO_SMALL;
        }
        return EFI_INVALID_PARAMETER;
      }
      // From here on the handle is taken off the queue, which is why the buffer was checked first.
      EFI_STATUS status = fw.impl_->NextRegistered(searchKey, &matches);
      if (EFI_ERROR(status)) return status;
    } else {
      if (searchType != AllHandles && searchType != ByProtocol) return EFI_INVALID_PARAMETER;
      if (searchType == ByProtocol && protocol == nullptr) return EFI_INVALID_PARAMETER;
      for (const auto &handle : fw.impl_->handles) {
        if (!handle->live || handle->interfaces.empty()) continue;
        if (searchType == ByProtocol && FindInterface(*handle, *protocol) == nullptr) continue;
        matches.push_back(handle.get());
      }
      if (matches.empty()) return EFI_NOT_FOUND;
      // A caller can pass a size of 0 to learn what it needs: three handles of 8 bytes each report
      // 24.
      if (*bufferSize < matches.size() * sizeof(EFI_HANDLE)) {
        *bufferSize = matches.size() * sizeof(EFI_HANDLE);
        return EFI_BUFFER_TOO_SMALL;
      }
      // A null buffer is an error only once the stated size would be enough, so the size query
      // above may pass null.
      if (buffer == nullptr) return EFI_INVALID_PARAMETER;
    }
    std::memcpy(buffer, matches.data(), matches.size() * sizeof(EFI_HANDLE));
    *bufferSize = matches.size() * sizeof(EFI_HANDLE);
    return EFI_SUCCESS;
  }

  // -- events: groups and waiting ---------------------------------------------
  static EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction,
                                         CONST VOID *notifyContext, CONST EFI_GUID *eventGroup, EFI_EVENT *event) {
    Firmware &fw = Fw();
    // The two signal types stand for groups of their own; with a group
    // the group says what the event is for.
    if (eventGroup != nullptr && (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE)) {
      return EFI_INVALID_PARAMETER;
    }
    // Goes through the CreateEvent slot, which makes the remaining checks and applies its injected
    // fault.
    EFI_STATUS status =
        fw.bootServices_.CreateEvent(type, notifyTpl, notifyFunction, const_cast<VOID *>(notifyContext), event);
    // The membership is not removed when the event closes; SignalEventOrGroup leaves closed
    // members out.
    if (!EFI_ERROR(status) && eventGroup != nullptr) fw.impl_->eventGroups[*event] = *eventGroup;
    return status;
  }

  // Signalling an event of a group signals every open event of the group.
  static EFI_STATUS EFIAPI SignalEventOrGroup(EFI_EVENT event) {
    Firmware &fw = Fw();
    auto grouped = fw.impl_->eventGroups.find(event);
    // Events without a group and events already closed take the plain path, where a closed one is
    // answered with EFI_INVALID_PARAMETER.
    if (grouped == fw.impl_->eventGroups.end() || FindEvent(fw, event) == nullptr) return SignalEvent(event);
    EFI_GUID group = grouped->second;
    // Collected before the first signal, because a notify may create events and so change
    // eventGroups under the loop. A member closed meanwhile is refused by SignalEvent without harm
    // to the rest.
    std::vector<EFI_EVENT> members;
    for (const auto &[member, guid] : fw.impl_->eventGroups) {
      if (SameGuid(guid, group) && FindEvent(fw, member) != nullptr) members.push_back(member);
    }
    for (EFI_EVENT member : members) SignalEvent(member);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI WaitForEvent(UINTN count, EFI_EVENT *events, UINTN *index) {
    Firmware &fw = Fw();
    if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
    // Waiting is confined to the lowest priority, since a higher one would hold back notifies that
    // the wait may depend on.
    if (fw.tpl_ != TPL_APPLICATION) return EFI_UNSUPPORTED;
    // The whole array is checked before any waiting starts, and *index names the first event that
    // cannot be waited on.
    for (UINTN i = 0; i < count; ++i) {
      SimEvent *waited = FindEvent(fw, events[i]);
      if (waited == nullptr || (waited->type & EVT_NOTIFY_SIGNAL) != 0) {
        *index = i;
        return EFI_INVALID_PARAMETER;
      }
    }
    VirtualClock &clock = fw.machine_.Clock();
    uint64_t start = clock.Now();
    for (;;) {
      for (UINTN i = 0; i < count; ++i) {
        // Events are tried in array order, so the lowest index wins when several are signalled.
        // The others keep their signal for a later call.
        if (fw.bootServices_.CheckEvent(events[i]) == EFI_SUCCESS) {
          *index = i;
          return EFI_SUCCESS;
        }
      }
      // Time goes on to the next moment at which anything can happen.
      uint64_t now = clock.Now();
      // Starts from the machine's next piece of work and is lowered to the earliest armed timer.
      // If it is still UINT64_MAX, nothing is scheduled that could end the wait.
      uint64_t next = fw.machine_.NextScheduledNs();
      for (const auto &candidate : fw.events_) {
        if (candidate->armed && !candidate->closed && candidate->dueNs < next) next = candidate->dueNs;
      }
      if (next == UINT64_MAX || now - start >= kLongestWaitNs) {
        fw.Note(next == UINT64_MAX ? "WaitForEvent: no timer or input can signal the events waited on; "
                                     "it returns EFI_NOT_READY instead of waiting for ever"
                                   : "WaitForEvent: an hour of virtual time passed without a signal; "
                                     "it returns EFI_NOT_READY");
        return EFI_NOT_READY;
      }
      // A due time that is not in the future still moves the clock by 1 ns, so the loop cannot
      // stand still.
      fw.AdvanceTime(next > now ? next - now : 1);
    }
  }

  // -- unsupported slots ----------------------------------------------------
  static void CountUnsupported(const char *name) { ++Fw().unsupported_[name]; }

  // Only declared: the specialisation below takes the slot's pointer type apart, so the generated
  // function has exactly the slot's signature and calling convention.
  template <typename Slot, SlotName Name>
  struct Unsupported;
  template <typename Result, typename... Args, SlotName Name>
  struct Unsupported<Result(EFIAPI *)(Args...), Name> {
    static Result EFIAPI Call(Args...) {
      CountUnsupported(Name.text);
      // A slot that returns VOID is counted and simply returns.
      if constexpr (!std::is_void_v<Result>) return EFI_UNSUPPORTED;
    }
  };
};

// The slot name serves twice, as the field to fill and as the text under which stray calls are
// counted.
#define SIM_UNSUPPORTED(table, slot) (table).slot = &Impl::Unsupported<decltype((table).slot), SlotName(#slot)>::Call

// ---------------------------------------------------------------------------
// Firmware

Firmware::Firmware(Machine &machine) : impl_(std::make_unique<Impl>()), machine_(machine) {
  EFI_BOOT_SERVICES &bs = bootServices_;
  // The last two header fields, the CRC and the reserved word, are left at 0.
  bs.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(EFI_BOOT_SERVICES), 0, 0};
  bs.RaiseTPL = &Impl::RaiseTpl;
  bs.RestoreTPL = &Impl::RestoreTpl;
  SIM_UNSUPPORTED(bs, GetMemoryMap);
  bs.AllocatePool = &Impl::AllocatePool;
  bs.FreePool = &Impl::FreePool;
  bs.CreateEvent = &Impl::CreateEvent;
  bs.SetTimer = &Impl::SetTimer;
  bs.WaitForEvent = &Impl::WaitForEvent;
  // The table gets the version that knows event groups; it calls the plain SignalEvent for each
  // member.
  bs.SignalEvent = &Impl::SignalEventOrGroup;
  bs.CloseEvent = &Impl::CloseEvent;
  bs.CheckEvent = &Impl::CheckEvent;
  bs.InstallProtocolInterface = &Impl::InstallProtocolInterface;
  bs.ReinstallProtocolInterface = &Impl::ReinstallProtocolInterface;
  bs.UninstallProtocolInterface = &Impl::UninstallProtocolInterface;
  bs.HandleProtocol = &Impl::HandleProtocol;
  // The reserved slot holds a counting function too, so a stray call through
  // it is seen rather than crashing.
  bs.Reserved = reinterpret_cast<VOID *>(&Impl::Unsupported<EFI_STATUS(EFIAPI *)(), SlotName("Reserved")>::Call);
  bs.RegisterProtocolNotify = &Impl::RegisterProtocolNotify;
  bs.LocateHandle = &Impl::LocateHandle;
  SIM_UNSUPPORTED(bs, LocateDevicePath);
  bs.InstallConfigurationTable = &Impl::InstallConfigurationTable;
  SIM_UNSUPPORTED(bs, ExitBootServices);
  bs.Stall = &Impl::Stall;
  SIM_UNSUPPORTED(bs, SetWatchdogTimer);
  SIM_UNSUPPORTED(bs, ConnectController);
  SIM_UNSUPPORTED(bs, DisconnectController);
  bs.OpenProtocol = &Impl::OpenProtocol;
  bs.CloseProtocol = &Impl::CloseProtocol;
  bs.OpenProtocolInformation = &Impl::OpenProtocolInformation;
  bs.ProtocolsPerHandle = &Impl::ProtocolsPerHandle;
  bs.LocateHandleBuffer = &Impl::LocateHandleBuffer;
  bs.LocateProtocol = &Impl::LocateProtocol;
  bs.InstallMultipleProtocolInterfaces = &Impl::InstallMultipleProtocolInterfaces;
  bs.UninstallMultipleProtocolInterfaces = &Impl::UninstallMultipleProtocolInterfaces;
  bs.CopyMem = &Impl::CopyMem;
  bs.SetMem = &Impl::SetMem;
  bs.CreateEventEx = &Impl::CreateEventEx;

  EFI_RUNTIME_SERVICES &rt = runtimeServices_;
  rt.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  SIM_UNSUPPORTED(rt, GetWakeupTime);
  SIM_UNSUPPORTED(rt, SetWakeupTime);
  SIM_UNSUPPORTED(rt, SetVirtualAddressMap);
  SIM_UNSUPPORTED(rt, ConvertPointer);
  SIM_UNSUPPORTED(rt, ResetSystem);
  SIM_UNSUPPORTED(rt, UpdateCapsule);
  SIM_UNSUPPORTED(rt, QueryCapsuleCapabilities);

  EFI_SYSTEM_TABLE &st = systemTable_;
  st.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  st.FirmwareVendor = reinterpret_cast<CHAR16 *>(gFirmwareVendor);
  st.FirmwareRevision = kFirmwareRevision;
  st.RuntimeServices = &runtimeServices_;
  st.BootServices = &bootServices_;
  impl_->SyncConfigurationTable(*this);

  // The first handle made. Unlike others, it stays live when its last protocol goes.
  imageHandle_ = CreateHandle();
  InstallImageServices();
  InstallOwnServices();
  // Set once the tables are filled, so the service functions have a complete firmware to find.
  gCurrentFirmware = this;
  // The callback captures this object, so the destructor has to take it away again.
  machine_.SetTimerInterrupt([this] { DispatchTimers(); });
  // Puts the first dispatch due at once; DispatchTimers then sets the real due time when it
  // finishes.
  machine_.SetTimerDueNs(0);
}

#undef SIM_UNSUPPORTED

Firmware::~Firmware() {
  // The machine is held by reference and can live longer than the firmware, so it must keep
  // neither a callback into this object nor a due time.
  machine_.SetTimerInterrupt(nullptr);
  machine_.SetTimerDueNs(UINT64_MAX);
  // A firmware constructed later may have taken the slot, and then it has to keep it.
  if (gCurrentFirmware == this) gCurrentFirmware = nullptr;
}

Firmware *Firmware::Current() {
  return gCurrentFirmware;
}

EFI_SYSTEM_TABLE *Firmware::SystemTable() {
  // Synchronised on each request, so that a change of the hiding fault since the last call takes
  // effect.
  impl_->SyncConfigurationTable(*this);
  return &systemTable_;
}

size_t Firmware::PoolAllocationCount() const {
  return impl_->poolCalls;
}

size_t Firmware::LivePoolBlocks() const {
  return impl_->pool.size();
}

size_t Firmware::LivePoolBytes() const {
  size_t total = 0;
  // Adds the sizes asked for, so a zero-byte block counts in LivePoolBlocks but adds nothing here.
  for (const auto &[pointer, block] : impl_->pool) total += block.size;
  return total;
}

EFI_HANDLE Firmware::CreateHandle() {
  return impl_->NewHandle();
}

// The host's own way to install a protocol. It keeps the rules and announcements of the boot
// service but is not subject to its injected fault.
EFI_STATUS Firmware::Install(EFI_HANDLE *handle, const EFI_GUID &guid, void *interface) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = impl_->InstallAll(handle, {Impl::Interface{guid, interface}});
  if (!EFI_ERROR(status)) impl_->Announce(*this, *handle, guid);
  return status;
}

// Not subject to the LocateProtocol fault, which the boot service tests before it calls this.
void *Firmware::Find(const EFI_GUID &guid) const {
  for (const auto &handle : impl_->handles) {
    if (!handle->live) continue;
    if (Impl::Interface *entry = Impl::FindInterface(*handle, guid)) return entry->pointer;
  }
  return nullptr;
}

size_t Firmware::HandleCount() const {
  return std::count_if(impl_->handles.begin(), impl_->handles.end(),
                       [](const auto &handle) { return handle->live && !handle->interfaces.empty(); });
}

size_t Firmware::ConfigurationTableCount() const {
  return impl_->configurationTable.size();
}

void Firmware::AddConfigurationTable(const EFI_GUID &guid, void *table) {
  // Appends without looking for the GUID, whereas the boot service InstallConfigurationTable
  // replaces an existing entry.
  impl_->configurationTable.push_back(EFI_CONFIGURATION_TABLE{guid, table});
  impl_->SyncConfigurationTable(*this);
}

void *Firmware::InstallHobList() {
  void *list = hobs_.Build();
  AddConfigurationTable(gEfiHobListGuid, list);
  return list;
}

bool Firmware::IsHandle(EFI_HANDLE handle) const {
  return impl_->FindHandle(handle) != nullptr;
}

// Drops the interfaces without asking whether a driver holds them. A handle that is unknown or
// already dead is ignored.
void Firmware::RemoveHandle(EFI_HANDLE handle) {
  Impl::Handle *found = impl_->FindHandle(handle);
  if (found == nullptr) return;
  found->interfaces.clear();
  if (handle != imageHandle_) found->live = false;
}

// Removes what points into a stretch of memory: interfaces located there, and events whose notify
// or context lies there. Without this, a later lookup or dispatch would follow a pointer into
// memory that is no longer in use.
void Firmware::ForgetRange(const void *begin, uint64_t size, size_t *interfaces, size_t *events) {
  auto inside = [&](const void *pointer) {
    auto at = reinterpret_cast<uintptr_t>(pointer);
    auto start = reinterpret_cast<uintptr_t>(begin);
    // The subtraction avoids an overflowing end address. A range at 0x1000 of size 0x100 covers
    // 0x1000 to 0x10FF, and a size of 0 covers nothing.
    return at >= start && at - start < size;
  };
  *interfaces = 0;
  *events = 0;
  for (const auto &handle : impl_->handles) {
    auto &list = handle->interfaces;
    size_t before = list.size();
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const Impl::Interface &entry) { return inside(entry.pointer); }),
        list.end());
    *interfaces += before - list.size();
    // The test of before spares handles that were empty already, such as a fresh one from
    // CreateHandle; only those emptied here die.
    if (before != 0 && list.empty() && handle.get() != imageHandle_) handle->live = false;
  }
  for (const auto &event : events_) {
    if (event->closed) continue;
    if (inside(reinterpret_cast<const void *>(event->notify)) || inside(event->context)) {
      event->closed = true;
      event->armed = false;
      event->pending = false;
      ++*events;
    }
  }
  // One of the events just closed may have been the earliest one due.
  UpdateTimerDue();
}

void Firmware::AdvanceTime(uint64_t ns) {
  VirtualClock &clock = machine_.Clock();
  // Capped, so that a very long advance cannot end before it starts.
  uint64_t end = SaturatingAdd(clock.Now(), ns);
  // Step from due time to due time so that timers fire and devices act at
  // their own times, not all at the end.
  for (;;) {
    // Read again each round, because a notify may let time pass itself and even carry the clock
    // beyond the end.
    uint64_t now = clock.Now();
    if (now >= end) break;
    uint64_t next = end;
    for (const auto &event : events_) {
      // Only times after now qualify. An event already due but held back by the TPL would
      // otherwise give a step of 0 and an endless loop. From 0 with 1000 ns to go and timers due
      // at 300 and 700, the stops are 300, 700 and 1000.
      if (event->armed && !event->closed && event->dueNs > now && event->dueNs < next) next = event->dueNs;
    }
    uint64_t work = machine_.NextScheduledNs();
    if (work > now && work < next) next = work;
    clock.Advance(next - now);
    // Device work comes before the timers, so a notify due at the same moment sees its results.
    machine_.RunDueWork();
    DispatchTimers();
  }
}

// Fires what is due, in creation order. Each timer expires at most once per
// call; the scan repeats while something fired, because a notify's own
// accesses make time pass and can bring events earlier in the order due. A
// signal runs the notify whether or not it ran already in this call, as
// firmware queues an event signalled from a notify (its own included) and
// runs it before returning to the code below.
void Firmware::DispatchTimers() {
  impl_->SyncConfigurationTable(*this);
  // The events that have had their turn in this call. It stops a periodic timer with a very short
  // period from keeping the loop busy for ever.
  std::vector<SimEvent *> done;
  bool firedAny = true;
  while (firedAny) {
    firedAny = false;
    // Indexed, with the size read anew, because a notify may create events and make the vector
    // grow. The reference below survives that, since the records themselves do not move.
    for (size_t i = 0; i < events_.size(); ++i) {
      SimEvent &event = *events_[i];
      if (event.closed || event.running) continue;
      bool expiredBefore = std::find(done.begin(), done.end(), &event) != done.end();
      if (expiredBefore && !event.pending) continue;
      bool expired = !expiredBefore && event.armed && event.dueNs <= machine_.Clock().Now();
      if ((event.type & EVT_NOTIFY_SIGNAL) == 0) {
        // No notify to run: expiry only sets the signal state.
        if (expired) {
          // The TPL plays no part here, as no code runs. An event already signalled stays so, and
          // several expiries merge into one signal.
          event.signaled = true;
          Impl::Rearm(event);
          done.push_back(&event);
        }
        continue;
      }
      if (!expired && !event.pending) continue;
      // Held back with its pending and armed state untouched, so a dispatch at a lower TPL finds
      // it again.
      if (event.notifyTpl <= tpl_) continue;
      // Rearmed and cleared before the notify runs. Done afterwards, this would overwrite a timer
      // that the notify sets or a signal it gives to its own event.
      if (expired) Impl::Rearm(event);
      event.pending = false;
      done.push_back(&event);
      impl_->FireNotify(*this, event);
      firedAny = true;
    }
  }
  UpdateTimerDue();
}

void Firmware::UpdateTimerDue() {
  uint64_t due = UINT64_MAX;
  for (const auto &event : events_) {
    if (event->closed) continue;
    // A pending notify has no time of its own, so it counts as due at once, ahead of any timer.
    if (event->pending) due = 0;
    if (event->armed && event->dueNs < due) due = event->dueNs;
  }
  // Stays UINT64_MAX when nothing is armed or pending.
  machine_.SetTimerDueNs(due);
}

}  // namespace sim
