// A wire-level SMBus: devices see start/address, write-byte, read-byte and
// stop events and answer with ACK or NAK and data. Several devices may drive
// one read (ARP): the wired-AND bus lets the lowest value win bit by bit and
// the losers drop out for the rest of the transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class VirtualClock;

// CRC-8, polynomial x^8 + x^2 + x + 1, initial value 0: the SMBus PEC.
uint8_t Crc8(uint8_t crc, uint8_t byte);
uint8_t Crc8(const uint8_t *data, size_t length, uint8_t crc = 0);

// Contract of a device model. Each callback is made only while the device
// takes part in the transaction (it acknowledged its address and has not lost
// arbitration). A device keeps its fixed configuration apart from its state.
class SmbusDevice {
 public:
  virtual ~SmbusDevice() = default;
  // A start or repeated start with `address7` and direction. Return true to
  // acknowledge. Never fails otherwise.
  virtual bool Start(uint8_t address7, bool read) = 0;
  // A byte from the master. `pecPosition` is true when the byte is the PEC
  // byte by the device's own protocol knowledge. Return true to acknowledge.
  virtual bool WriteByte(uint8_t value, bool pecPosition) = 0;
  // The device drives the next byte of a read. `pecPosition` as above. A
  // device with nothing to say returns 0xFF (the bus idles high).
  virtual uint8_t ReadByte(bool pecPosition) = 0;
  // What the wire carried for the byte the device just drove: a device whose
  // byte differs lost arbitration; the bus then stops calling it until the
  // next start.
  virtual void ReadByteResult(uint8_t wireValue, bool masterAck) {
    (void)wireValue;
    (void)masterAck;
  }
  // A stop ends the transaction.
  virtual void Stop() = 0;
};

enum class WireEventKind : uint8_t { Start, RepeatedStart, Address, WriteByte, ReadByte, Stop };

struct WireEvent {
  WireEventKind kind;
  uint8_t value;  // address byte (8-bit form with direction bit) or data byte
  bool ack;       // address/write: a device acknowledged; read: the master acknowledged
  uint64_t timeNs;
};

class SmbusBus {
 public:
  void Attach(SmbusDevice *device);  // not owned
  void Detach(SmbusDevice *device);

  // Master operations, as the controller drives the wire.
  bool Start(uint8_t addressByte);          // S + address byte; true: ACK
  bool RepeatedStart(uint8_t addressByte);  // Sr + address byte
  bool Write(uint8_t value, bool pecPosition = false);
  uint8_t Read(bool masterAck, bool pecPosition = false);
  void Stop();

  const std::vector<WireEvent> &Events() const { return events_; }
  void ClearEvents() { events_.clear(); }
  // The usual I2C notation, e.g. "S A0 W A 10 A Sr A1 R A 34 A 12 N P";
  // transactions are separated by newlines.
  std::string TraceText() const;
  // Value change dump of SCL and SDA for waveform viewers.
  std::string TraceVcd(uint32_t busKhz) const;
  // Time stamps of the wire events come from this clock.
  void SetClock(const VirtualClock *clock) { clock_ = clock; }

 private:
  std::vector<SmbusDevice *> devices_;
  std::vector<SmbusDevice *> active_;
  std::vector<WireEvent> events_;
  const VirtualClock *clock_ = nullptr;
};

}  // namespace sim
