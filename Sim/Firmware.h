// The simulated firmware: a system table and a boot-services table with every
// slot filled, pool from an arena the simulator owns, the protocol database,
// events and timers with task priority, the configuration table with the HOB
// list (built by Sim/HobList.h), and failure injection for each service the
// driver uses.
#pragma once

#include <cstdint>
#include <functional>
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
  // Those calls as one line for the end of a run, such as "the board lacks
  // services that were called (each returned EFI_UNSUPPORTED):
  // GetMemoryMap x2, ResetSystem x1\n"; empty when there were none.
  std::string UnsupportedSummary() const;

  // The firmware behind the boot-services table now in use.
  static Firmware *Current();

  // -- Images (Sim/FirmwareImages.cpp) -------------------------------------
  // PE32+ images loaded from memory by LoadImage (Sim/PeLoader.h) run in
  // this process with its privileges. These host calls go the way an image's
  // calls through the table go.
  //
  // Loads `size` bytes as an image whose parent is the firmware's image
  // handle; `name` is what reports call it. A refused image leaves its
  // one-line reason in `reason` (and in LastImageRefusal()).
  EFI_STATUS LoadImage(const void *file, size_t size, const std::string &name, EFI_HANDLE *image, std::string *reason);
  // The command line an application is started with, Argv[0] first: its
  // load options (the words in UCS-2, separated by spaces, a word with a
  // space in double quotes) and the shell-parameters protocol (Argc, Argv).
  // Before StartImage; EFI_INVALID_PARAMETER for a handle that is no loaded
  // image, EFI_ACCESS_DENIED once it was started.
  EFI_STATUS SetImageCommandLine(EFI_HANDLE image, const std::vector<std::string> &argv);
  // StartImage through the table; the image's exit data is dropped.
  EFI_STATUS StartImage(EFI_HANDLE image);
  // The reason the last refused LoadImage gave (empty when none was refused).
  const std::string &LastImageRefusal() const;
  // Images still loaded (started drivers, images not started yet).
  size_t LoadedImageCount() const;

  // The consoles of the system table. ConOut's and StdErr's text arrives as
  // UTF-8 with each "\r\n" written as "\n" (by default on standard output
  // and standard error); ConIn's keys are the bytes the input gives, one at a
  // time (-1: none yet and none to come), a newline as a carriage return.
  // By default ConIn has no input.
  void SetConsoleOutput(std::function<void(const std::string &)> output);
  void SetConsoleError(std::function<void(const std::string &)> output);
  void SetConsoleInput(std::function<int()> input);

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

  // Image services and the consoles (Sim/FirmwareImages.cpp).
  struct ImageServices;
  struct ImageServicesDeleter {
    void operator()(ImageServices *services) const;
  };
  std::unique_ptr<ImageServices, ImageServicesDeleter> images_;
  void InstallImageServices();  // fills the image slots and the consoles
  // Pages, CRC-32, the monotonic count, time and variables
  // (Sim/FirmwareServices.cpp).
  struct OwnServices;
  struct OwnServicesDeleter {
    void operator()(OwnServices *services) const;
  };
  std::unique_ptr<OwnServices, OwnServicesDeleter> own_;
  void InstallOwnServices();
  // A line for whoever runs the board, on the error console (the image
  // services' consoles carry it).
  void Note(const std::string &line);
  // For the image services: the protocol database and events as the table
  // sees them.
  bool IsHandle(EFI_HANDLE handle) const;
  // Takes every protocol off the handle and retires it.
  void RemoveHandle(EFI_HANDLE handle);
  // Uninstalls every interface that lies in [begin, begin + size) and closes
  // every event whose notify function or context does; how many of each.
  void ForgetRange(const void *begin, uint64_t size, size_t *interfaces, size_t *events);
};

}  // namespace sim
