// Upper bounds on the virtual time of each protocol operation, worked out
// from the engine's own limits (attempts, polls, poll interval, the delay's
// give-up rule, the console's bounded wait) and what each access costs on the
// simulated machine. Every path an operation can take is counted at its
// longest: every completion wait runs its full count of polls, every delay
// meets a stopped timer (the longest a 10 us delay can take), every debug
// message meets a UART that never empties, and with an invalid I/O base every
// register access is an assertion report. The fuzz run and the fault matrix
// check every call against these bounds.
#pragma once

#include <cstdint>

#include "Sim/Machine.h"
#include "Uefi.h"

namespace test {

// What about the board changes the bounds.
struct BoundConditions {
  sim::AccessCosts costs;      // the machine's cost of each access
  bool invalidIoBase = false;  // every register access reports a failed assertion
};

// One 10 us delay, at its longest.
uint64_t DelayBoundNs(const BoundConditions &conditions);
// One debug message or assertion report written to the console (with the
// console settings in gPlatformSettings).
uint64_t ConsoleMessageBoundNs(const BoundConditions &conditions);
// One controller register access.
uint64_t RegisterAccessBoundNs(const BoundConditions &conditions);
// WaitForCompletion run to its time-out.
uint64_t CompletionWaitBoundNs(const BoundConditions &conditions);
// One RunTransaction of `operation` (any value) with `length` as the caller
// passes it (0 when Length is NULL).
uint64_t TransactionBoundNs(const BoundConditions &conditions, uint32_t operation, UINTN length);

// The protocol operations, from entry to return.
uint64_t ExecuteBoundNs(const BoundConditions &conditions, uint32_t operation, UINTN length);
// Full ARP (`arpAll`) starting with `deviceCount` committed entries, or
// directed ARP.
uint64_t ArpDeviceBoundNs(const BoundConditions &conditions, bool arpAll, UINTN deviceCount);
// A Notify registration, polls that land inside it not counted (they are
// measured on their own).
uint64_t NotifyBoundNs(const BoundConditions &conditions);
uint64_t GetArpMapBoundNs(const BoundConditions &conditions);
// One host-notify poll over `registrations` entries, of which each matching
// callback may make one Execute of at most `callbackExecuteNs`.
uint64_t PollBoundNs(const BoundConditions &conditions, UINTN registrations, uint64_t callbackExecuteNs);

}  // namespace test
