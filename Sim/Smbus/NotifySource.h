// A device that tells the host about its events by host notify: as bus
// master it writes to the host's address 0x08 its own address byte (7-bit
// address in bits 7..1) and a data word, low byte first. It sends on demand
// or on a schedule of virtual time. A message that finds the bus busy waits
// for it to be free, as a master does; one the host refuses (its latch still
// holds an earlier message) is dropped and counted, as by a device that gives
// up. As a slave it answers at its own address: written bytes are
// acknowledged and ignored, reads give the last word it sent, low byte first.
#pragma once

#include <cstdint>

#include "Sim/MachineCore.h"
#include "Sim/Smbus/SmbusBus.h"

namespace sim {

class NotifySource : public SmbusDevice {
 public:
  static constexpr uint8_t kHostAddress = 0x08;
  // A scheduled message tries again this often while the bus is busy, and
  // gives up (counted as refused) after kMostBusyRetries tries.
  static constexpr uint64_t kBusyRetryNs = 100000;
  static constexpr unsigned kMostBusyRetries = 1000;

  // `bus` carries the messages and `scheduler` (the machine) the schedule;
  // both outlive the device.
  NotifySource(uint8_t address7, SmbusBus &bus, Scheduler &scheduler);

  uint8_t Address() const { return config_.address7; }

  // Sends one message now: S 10 W A <address byte> A <low> A <high> A P.
  DeviceWriteResult Send(uint16_t word);
  // Sends one message when the clock reaches `atNs` (at once if it has).
  void SendAt(uint64_t atNs, uint16_t word);
  // Sends `count` messages, the first at `firstNs`, then every `periodNs`.
  void SendEvery(uint64_t firstNs, uint64_t periodNs, uint16_t word, unsigned count);

  unsigned Delivered() const { return state_.delivered; }
  // Messages not delivered: the host refused them (its latch was full), or
  // a scheduled one gave up on a bus that stayed busy. Send() that finds the
  // bus busy counts nothing: it says so to its caller.
  unsigned Refused() const { return state_.refused; }
  unsigned GaveUpBusBusy() const { return state_.gaveUp; }
  uint16_t LastWord() const { return state_.lastWord; }

  bool Start(uint8_t address7, bool read) override;
  bool WriteByte(uint8_t value, bool pecPosition) override;
  uint8_t ReadByte(bool pecPosition) override;
  void Stop() override;

 private:
  void Attempt(uint16_t word, unsigned tries);

  struct Config {
    uint8_t address7;
  };
  struct State {
    unsigned delivered = 0;
    unsigned refused = 0;
    unsigned gaveUp = 0;  // of refused: a scheduled message the busy bus kept out
    uint16_t lastWord = 0;
    bool inTransaction = false;
    unsigned readIndex = 0;
  };
  const Config config_;
  State state_;
  SmbusBus &bus_;
  Scheduler &scheduler_;
};

}  // namespace sim
