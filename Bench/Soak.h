// A long run of the driver on one board, as a platform that never reboots
// sees it: traffic on every operation against an EEPROM whose contents the
// run keeps a copy of, full ARP run again and directed ARP for mapped
// devices, two host-notify sources sending on their own schedules, and
// faults switched on and off in phases (collisions, a controller left busy,
// another agent holding the controller, a stopped PM timer). It checks, as
// it goes and at the end:
//
//   - every call in a phase without faults succeeds with the data the
//     EEPROM holds, and every call in a fault phase fails only as that fault
//     makes it;
//   - no host-notify message is lost: each one sent is delivered to every
//     registration for it, refused by the controller (its latch was full),
//     given up on a busy bus, or still latched at the end, each counted;
//   - pool use is flat after the warm-up (the same bytes and blocks live);
//   - the device map holds each ARP device once, at the address the device
//     holds, through every ARP run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct SoakOptions {
  uint64_t virtualSeconds = 24 * 3600;
  unsigned phaseSeconds = 600;  // each fault phase and each quiet phase
};

struct SoakSource {
  unsigned sent = 0;
  unsigned delivered = 0;  // latched by the controller
  unsigned refusedLatchFull = 0;
  unsigned gaveUpBusBusy = 0;
  unsigned callbacks = 0;  // calls of its registration
};

struct SoakReport {
  uint64_t virtualNs = 0;
  double wallSeconds = 0;
  uint64_t calls = 0;
  uint64_t failedAsFaultsMake = 0;  // failures in fault phases, each of the kind the fault gives
  uint64_t arpRuns = 0;
  SoakSource sources[2];
  unsigned stillLatched = 0;
  unsigned strayCallbacks = 0;  // calls of a registration no message matched
  size_t poolBytesAfterWarmUpMin = 0;
  size_t poolBytesAfterWarmUpMax = 0;
  size_t poolBlocksAfterWarmUpMin = 0;
  size_t poolBlocksAfterWarmUpMax = 0;
  size_t mapEntries = 0;
  // What went wrong, first few; empty: the run held every check.
  std::vector<std::string> faults;
};

SoakReport RunSoak(const SoakOptions &options);

}  // namespace bench
