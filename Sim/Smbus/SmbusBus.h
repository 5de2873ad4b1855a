// A wire-level SMBus: devices see start/address, write-byte, read-byte and
// stop events and answer with ACK or NAK and data. Several devices may drive
// one read (ARP): the wired-AND bus lets the lowest value win bit by bit and
// the losers drop out for the rest of the transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class VirtualClock;
class TransactionLog;

// CRC-8, polynomial x^8 + x^2 + x + 1, initial value 0: the SMBus PEC.
uint8_t Crc8(uint8_t crc, uint8_t byte);
uint8_t Crc8(const uint8_t *data, size_t length, uint8_t crc = 0);

// The PEC of a transaction as one party on the wire keeps it: the CRC-8 of
// every byte that party saw since its transaction began, address bytes and
// read bytes (as the wire carried them) included. The controller and every
// device model keep theirs with this one type; each decides where its own
// transaction begins.
class Pec {
 public:
  void Begin() { crc_ = 0; }
  void Add(uint8_t byte) { crc_ = Crc8(crc_, byte); }
  // The PEC byte that would follow the bytes so far.
  uint8_t Value() const { return crc_; }
  // A PEC byte received: whether it is the right one. It then counts as a
  // byte of the transaction like any other.
  bool Check(uint8_t byte) {
    const bool right = byte == crc_;
    Add(byte);
    return right;
  }

 private:
  uint8_t crc_ = 0;
};

// The byte a device sends next when it answers a read with a response
// followed by its PEC: the response bytes in turn, then the PEC (also where
// the master asks for it early), then 0xFF. index counts the bytes sent; it
// ends one past the response once the PEC has gone.
inline uint8_t ResponseOrPecByte(const std::vector<uint8_t> &response, size_t &index, bool pecPosition,
                                 const Pec &pec) {
  if (pecPosition || index >= response.size()) {
    if (index > response.size()) {
      return 0xFF;  // past the PEC
    }
    index = response.size() + 1;
    return pec.Value();
  }
  return response[index++];
}

// Contract of a device model. Each callback is made only while the device
// takes part in the transaction (it acknowledged its address and has not lost
// arbitration). A device keeps its fixed configuration apart from its state.
class SmbusDevice {
 public:
  virtual ~SmbusDevice() = default;
  // A start or repeated start with `address7` and direction. Return true to
  // acknowledge. Never fails otherwise. Every attached device is offered every
  // start, whether or not it took part before.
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
  // A stop ends the transaction. Every attached device sees it (a stop is a
  // bus condition), so a device can drop its transaction state there.
  virtual void Stop() = 0;
  // A device that stretches the clock for ever returns true from then on. The
  // bus is then stalled: the byte in progress never completes and no further
  // wire event happens until no device holds the clock at a later start.
  virtual bool HoldsClock() const { return false; }
  // What the device saw of the transactions it was addressed in, for a
  // model that keeps such a log (Sim/Smbus/TransactionLog.h); null otherwise.
  virtual const TransactionLog *GetTransactionLog() const { return nullptr; }
};

// ArbitrationLost: the address byte (value) lost to another master; the
// transaction ends there, with no stop of ours.
enum class WireEventKind : uint8_t { Start, RepeatedStart, Address, WriteByte, ReadByte, Stop, ArbitrationLost };

struct WireEvent {
  WireEventKind kind;
  uint8_t value;  // address byte (8-bit form with direction bit) or data byte
  bool ack;       // address/write: a device acknowledged; read: the master acknowledged
  uint64_t timeNs;
};

// The wire trace in the usual I2C notation, written event by event: the
// text SmbusBus::TraceText gives for the same events, appended to `out` as
// they come (transactions separated by newlines, no newline after the last).
class WireTextWriter {
 public:
  explicit WireTextWriter(std::string *out) : out_(out) {}
  void Add(const WireEvent &event);

 private:
  void Token(const char *token);
  void EndLine() { lineOpen_ = false; }

  std::string *out_;
  bool lineOpen_ = false;
  bool anyLine_ = false;
};

// Passes on only the transactions that address one device: each
// transaction's events (start to stop) are held until its stop and handed
// on whole when one of its address bytes (at the start or a repeated start,
// or one lost to another master) names `address7`.
class WireAddressFilter {
 public:
  WireAddressFilter(uint8_t address7, std::function<void(const WireEvent &)> out)
      : address7_(address7), out_(std::move(out)) {}
  void Add(const WireEvent &event);
  // Hands on a transaction left open (a stalled bus never stops), if it is kept.
  void Flush();

 private:
  uint8_t address7_;
  std::function<void(const WireEvent &)> out_;
  std::vector<WireEvent> held_;
  bool keep_ = false;
};

// The wire trace text of the transactions in `events` that address `address7`.
std::string WireTextFor(const std::vector<WireEvent> &events, uint8_t address7);

// The value change dump of SCL and SDA, written event by event: the text
// SmbusBus::TraceVcd gives for the same events. The header goes out at
// construction, each event's changes as it comes (events come in time order),
// and Finish() adds the closing time stamp.
class VcdWriter {
 public:
  VcdWriter(uint32_t busKhz, std::string *out);
  void Add(const WireEvent &event);
  void Finish();

 private:
  void Set(uint64_t time, char signal, bool level);  // signal 'c' SCL, 'd' SDA
  uint64_t Byte(uint64_t t, uint8_t value, bool ackBitLow);

  std::string *out_;
  uint64_t bit_;
  uint64_t quarter_;
  bool scl_ = true;
  bool sda_ = true;
  uint64_t end_ = 0;   // where the last event's bits end
  uint64_t last_ = 0;  // the last time stamp written
};

// What became of a write that a device made as bus master.
enum class DeviceWriteResult : uint8_t {
  Acknowledged,  // the address and every byte were acknowledged
  Refused,       // the address or a byte was not acknowledged
  BusBusy,       // another transaction is open (or the clock is held): nothing was sent
};

class SmbusBus {
 public:
  void Attach(SmbusDevice *device);  // not owned
  void Detach(SmbusDevice *device);

  // The host's own slave port (the controller at address 0x08; not owned).
  // It takes part only in transactions that a device makes as master.
  void SetHostPort(SmbusDevice *port) { hostPort_ = port; }
  // A device acts as master for one write: S, the address byte, the bytes,
  // P, on the wire like any other traffic. The sender is not offered its own
  // start; the host port and the other devices are. A device waits for a
  // free bus, so nothing is sent while a transaction is open.
  DeviceWriteResult DeviceWrite(SmbusDevice *sender, uint8_t addressByte, const std::vector<uint8_t> &bytes);
  // True between a start and its stop.
  bool TransactionOpen() const { return open_; }

  // Master operations, as the controller drives the wire.
  bool Start(uint8_t addressByte);          // S + address byte; true: ACK
  bool RepeatedStart(uint8_t addressByte);  // Sr + address byte
  // S + an address byte lost to another master: no device sees it, and the
  // master leaves the wire at once (the trace shows the attempt).
  void LoseArbitration(uint8_t addressByte);
  bool Write(uint8_t value, bool pecPosition = false);
  uint8_t Read(bool masterAck, bool pecPosition = false);
  void Stop();

  // A read in two steps, for a master that decides its acknowledge later
  // (the byte-by-byte read holds the clock after the eight data bits until
  // software asks for more). Read() is ReadData() followed by ReadAck().
  uint8_t ReadData(bool pecPosition = false);
  void ReadAck(bool masterAck);

  // True while a device holds the clock; master operations then do nothing
  // (writes report NAK, reads give 0xFF).
  bool Stalled() const { return stalled_; }

  // The wire events, recorded while recording is on (the default; a long
  // run that wants no wire trace turns it off, so memory stays flat).
  const std::vector<WireEvent> &Events() const { return events_; }
  void ClearEvents() {
    events_.clear();
    pendingRecorded_ = false;
  }
  void RecordEvents(bool on) { recordEvents_ = on; }
  bool RecordingEvents() const { return recordEvents_; }
  // Hands `sink` every wire event once it is whole (an empty function:
  // none), whether or not the list keeps it, so that a long run can write its
  // wire trace as it goes with nothing held. A read byte is whole once the
  // master's acknowledge is known; until then it is the one event held back.
  void SetEventSink(std::function<void(const WireEvent &)> sink) { sink_ = std::move(sink); }
  // The sink set, so that another can be put in front of it.
  const std::function<void(const WireEvent &)> &EventSink() const { return sink_; }
  // At the end of a run: hands the sink the read byte still waiting for its
  // acknowledge (a stalled bus leaves one), as the list holds it (no
  // acknowledge).
  void FlushEventSink();
  // The usual I2C notation, e.g. "S A0 W A 10 A Sr A1 R A 34 A 12 N P";
  // transactions are separated by newlines.
  std::string TraceText() const;
  // Value change dump of SCL and SDA for waveform viewers.
  std::string TraceVcd(uint32_t busKhz) const;
  // Time stamps of the wire events come from this clock.
  void SetClock(const VirtualClock *clock) { clock_ = clock; }

  // Wire timing: every start, repeated start and stop takes one bit time,
  // every byte with its acknowledge nine. An operation begins at the clock's
  // time or when the previous one ended, whichever is later; WireTimeNs() is
  // when the last operation ends.
  void SetBitTimeNs(uint64_t ns) { bitNs_ = ns; }
  uint64_t BitTimeNs() const { return bitNs_; }
  uint64_t WireTimeNs() const { return cursorNs_; }

 private:
  uint64_t Begin(uint64_t bits);  // returns the operation's start time
  bool CheckStall();
  bool OfferAddress(WireEventKind kind, uint8_t addressByte);
  void Record(WireEventKind kind, uint8_t value, bool ack, uint64_t timeNs) {
    if (recordEvents_) events_.push_back({kind, value, ack, timeNs});
    if (sink_) Deliver({kind, value, ack, timeNs});
  }
  void Deliver(const WireEvent &event);

  std::vector<SmbusDevice *> devices_;
  SmbusDevice *hostPort_ = nullptr;
  SmbusDevice *deviceMaster_ = nullptr;  // the device whose write is on the wire
  bool open_ = false;
  std::vector<SmbusDevice *> active_;
  std::vector<SmbusDevice *> drivers_;  // devices that drove the pending read byte
  std::vector<uint8_t> driven_;         // what each of them drove
  size_t pendingEvent_ = 0;             // the pending read's event, when recorded
  bool pendingRecorded_ = false;
  WireEvent sinkPending_{};  // the pending read's event, held back from the sink
  bool sinkPendingHeld_ = false;
  std::function<void(const WireEvent &)> sink_;
  uint8_t pendingRead_ = 0xFF;
  bool readPending_ = false;
  std::vector<WireEvent> events_;
  bool recordEvents_ = true;
  const VirtualClock *clock_ = nullptr;
  uint64_t bitNs_ = 10000;  // 100 kHz
  uint64_t cursorNs_ = 0;
  bool stalled_ = false;
};

}  // namespace sim
