// The simulated firmware: a system table and a boot-services table with every
// slot filled, pool from an arena the simulator owns, the protocol database,
// events and timers with task priority, the configuration table with the HOB
// list (built by Sim/HobList.h), and failure injection for each service the
// driver uses.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Sim/HobList.h"
#include "Sim/Machine.h"
#include "Uefi.h"

namespace sim {

// Which service calls fail. Counts are 1-based: failAllocation = 3 makes the
// third AllocatePool call fail; 0 means never.
struct FirmwareFaults {
  unsigned failAllocation = 0;
  bool failAllAllocations = false;
  EFI_STATUS installProtocol = EFI_SUCCESS;  // non-success: that status
  EFI_STATUS locateProtocol = EFI_SUCCESS;
  EFI_STATUS createEvent = EFI_SUCCESS;
  EFI_STATUS setTimer = EFI_SUCCESS;
  EFI_STATUS freePool = EFI_SUCCESS;
  bool hideConfigurationTable = false;  // lookups find nothing
};

struct SimEvent {
  uint32_t type;
  EFI_TPL notifyTpl;
  EFI_EVENT_NOTIFY notify;
  void *context;
  bool armed = false;
  bool periodic = false;
  uint64_t periodNs = 0;
  uint64_t dueNs = 0;
  bool closed = false;
  unsigned fired = 0;     // notify calls made (timer expiries and signals)
  bool pending = false;   // signalled, notify waiting for the priority to drop
  bool running = false;   // its notify is on the stack
  bool signaled = false;  // signal state, for CheckEvent
};

class Firmware {
 public:
  // Becomes the machine's timer interrupt, so timers fire between any two
  // hardware accesses when the task priority allows.
  explicit Firmware(Machine &machine);
  ~Firmware();  // frees all pool and everything else it owns
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  // The system table as the image sees it (the configuration-table view
  // follows Faults().hideConfigurationTable from here and at every access).
  EFI_SYSTEM_TABLE *SystemTable();
  EFI_BOOT_SERVICES *BootServices() { return &bootServices_; }
  EFI_HANDLE ImageHandle() const { return imageHandle_; }
  // The faults may change through the reference: the configuration-table
  // view follows them at the next access (or SystemTable() call).
  FirmwareFaults &Faults() {
    machine_.SetTimerDueNs(0);
    return faults_;
  }

  // Pool.
  size_t PoolAllocationCount() const;  // calls to AllocatePool, successful or not
  size_t LivePoolBlocks() const;
  size_t LivePoolBytes() const;

  // Protocol database. Handles are kept in creation order and protocols in
  // installation order, which is the order lookups search. The image handle
  // exists from the start and carries no protocol.
  EFI_HANDLE CreateHandle();  // an empty handle
  // Installs without failure injection (board set-up); a NULL *handle makes a
  // new handle. EFI_INVALID_PARAMETER for an unknown handle or a GUID that is
  // already on the handle.
  EFI_STATUS Install(EFI_HANDLE *handle, const EFI_GUID &guid, void *interface);
  void *Find(const EFI_GUID &guid) const;  // first interface under the GUID
  size_t HandleCount() const;              // handles that carry a protocol
  // Configuration-table entries (whether hidden or not).
  size_t ConfigurationTableCount() const;

  // Configuration table. Add appends (a test can enter one GUID twice and see
  // which one a lookup takes); the boot service replaces an entry.
  void AddConfigurationTable(const EFI_GUID &guid, void *table);
  HobListBuilder &Hobs() { return hobs_; }
  // Builds the HOB list and enters it in the configuration table.
  void *InstallHobList();

  // Events and task priority.
  EFI_TPL CurrentTpl() const { return tpl_; }
  // A test may change an event through these pointers (its due time, its
  // period): the next access then dispatches and looks at every event afresh.
  const std::vector<std::unique_ptr<SimEvent>> &Events() const {
    machine_.SetTimerDueNs(0);
    return events_;
  }
  // Fires every armed timer that is due, at a priority above the current one.
  void DispatchTimers();
  // Tells the machine when the next dispatch can have something to do: the
  // earliest due time of an armed timer, or now while a signalled event waits.
  void UpdateTimerDue();
  // Lets `ns` of virtual time pass, as Stall does: the clock steps from one
  // due time (a timer's, or work the machine has scheduled) to the next, and
  // at each step the due work runs and timers fire as the priority allows.
  void AdvanceTime(uint64_t ns);

  // Timers: a relative timer fires once at its due time. A periodic timer
  // first fires one period after SetTimer and then re-arms at due + period;
  // it fires at most once per dispatch, so after a long blocked stretch it
  // catches up one expiry per dispatch. A periodic timer with period 0 fires
  // at every dispatch (every hardware access and every drop of the priority):
  // that is "every timer tick" here. Stall advances the clock from one due
  // time to the next, so timers fire inside a stall at their own times.

  // Calls to slots the driver has no business calling, by slot name.
  const std::map<std::string, unsigned> &UnsupportedCalls() const { return unsupported_; }

  // The firmware behind the boot-services table now in use.
  static Firmware *Current();

 private:
  // (implementation detail, free to change)
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Machine &machine_;
  EFI_SYSTEM_TABLE systemTable_ = {};
  EFI_BOOT_SERVICES bootServices_ = {};
  EFI_RUNTIME_SERVICES runtimeServices_ = {};
  EFI_HANDLE imageHandle_ = nullptr;
  FirmwareFaults faults_;
  HobListBuilder hobs_;
  EFI_TPL tpl_ = TPL_APPLICATION;
  std::vector<std::unique_ptr<SimEvent>> events_;
  std::map<std::string, unsigned> unsupported_;
};

}  // namespace sim
