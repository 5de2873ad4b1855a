// An 8-channel I2C switch (0x70-0x77) in front of eight downstream segments.
// Its one control register is written and read back as a single byte (of
// several bytes written in one transaction the last counts); bit n connects
// channel n. A change takes effect at the stop that ends the write, so a
// segment never joins or leaves in the middle of a transaction. Power-on:
// every channel open.
//
// The switch is a device on the upstream bus that passes every wire event on
// to the devices of the connected channels and answers for them: it
// acknowledges when any of them does, and drives the wired-AND (the lowest
// value, as the bus resolves it) of what they drive, so several connected
// channels behave as one bus and the upstream bus's own arbitration holds
// across the switch. Devices behind an open (unconnected) channel see
// nothing and answer nothing. A downstream device may be another switch.
//
// A downstream device cannot make a transaction of its own as master (host
// notify); such a device belongs on the upstream bus.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Sim/Smbus/SmbusBus.h"

namespace sim {

class I2cMux8 : public SmbusDevice {
 public:
  static constexpr unsigned kChannels = 8;

  explicit I2cMux8(uint8_t address7);

  uint8_t Address() const { return address7_; }
  // The devices of a channel (not owned). Attaching and detaching take
  // effect from the next start.
  void AttachDownstream(unsigned channel, SmbusDevice *device);
  void DetachDownstream(SmbusDevice *device);
  // The control register as last written, and the channels connected now
  // (they differ until the stop that ends the write).
  uint8_t Control() const { return control_; }
  uint8_t Connected() const { return connected_; }
  // The reset input: every channel open at once.
  void Reset();

  bool Start(uint8_t address7, bool read) override;
  bool WriteByte(uint8_t value, bool pecPosition) override;
  uint8_t ReadByte(bool pecPosition) override;
  void ReadByteResult(uint8_t wireValue, bool masterAck) override;
  void Stop() override;
  bool HoldsClock() const override;

 private:
  const uint8_t address7_;
  std::array<std::vector<SmbusDevice *>, kChannels> channels_;
  uint8_t control_ = 0;
  uint8_t connected_ = 0;
  // The transaction: whether the switch itself takes part, which downstream
  // devices do, and what each drove of the pending read byte.
  bool selfActive_ = false;
  bool selfDrove_ = false;
  std::vector<SmbusDevice *> reached_;  // offered the transaction's starts: they see its stop
  std::vector<SmbusDevice *> active_;
  std::vector<uint8_t> driven_;
};

}  // namespace sim
