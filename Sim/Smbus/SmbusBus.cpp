/*
 * Carries master operations to the attached devices and turns them into timed wire events. A start
 * rebuilds the list of active devices, and later bytes go only to those; reads run in two halves,
 * ReadData and ReadAck, joined by the pending-read state. Events go to the list, the sink or both,
 * and the text writer, the waveform writer and the address filter consume them one at a time. A
 * device holding the clock sets a stall flag that blocks the master until a later Start finds the
 * clock free.
 */
#include "Sim/Smbus/SmbusBus.h"

#include <algorithm>
#include <cstdio>

#include "Sim/MachineCore.h"

namespace sim {

namespace {

// The CRC of every byte value, worked out bit by bit at compile time: a wire
// byte then costs a look-up instead of eight shifts.
struct Crc8Table {
  uint8_t value[256];
  constexpr Crc8Table() : value() {
    for (int byte = 0; byte < 256; ++byte) {
      uint8_t crc = static_cast<uint8_t>(byte);
      for (int bit = 0; bit < 8; ++bit) {
        // For byte 0x01, seven plain shifts give 0x80; the eighth pushes that bit out and folds in
        // the polynomial, so the entry is 0x07.
        crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
      }
      value[byte] = crc;
    }
  }
};
constexpr Crc8Table kCrc8Table;

}  // namespace

uint8_t Crc8(uint8_t crc, uint8_t byte) {
  return kCrc8Table.value[static_cast<uint8_t>(crc ^ byte)];
}

uint8_t Crc8(const uint8_t *data, size_t length, uint8_t crc) {
  for (size_t i = 0; i < length; ++i) {
    crc = Crc8(crc, data[i]);
  }
  return crc;
}

void SmbusBus::Attach(SmbusDevice *device) {
  // A device listed twice would get each start and each byte twice, which would upset its byte
  // counts and PEC.
  if (device != nullptr && std::find(devices_.begin(), devices_.end(), device) == devices_.end()) {
    devices_.push_back(device);
  }
}

void SmbusBus::Detach(SmbusDevice *device) {
  std::erase(devices_, device);
  std::erase(active_, device);
  // drivers_ and driven_ are parallel, so both lose the same index. Going backwards keeps the
  // indices still to be visited valid after an erase.
  for (size_t i = drivers_.size(); i-- > 0;) {
    if (drivers_[i] == device) {
      drivers_.erase(drivers_.begin() + static_cast<ptrdiff_t>(i));
      driven_.erase(driven_.begin() + static_cast<ptrdiff_t>(i));
    }
  }
}

uint64_t SmbusBus::Begin(uint64_t bits) {
  const uint64_t now = clock_ != nullptr ? clock_->Now() : 0;
  // With the clock standing at 0 and 10000 ns bits, a start takes 0 to 10000, and the address byte
  // queues behind it from 10000 to 100000.
  const uint64_t start = std::max(now, cursorNs_);
  cursorNs_ = start + bits * bitNs_;
  return start;
}

bool SmbusBus::CheckStall() {
  // The flag is only ever set here. A device letting go of the clock does not clear it; Start does
  // that before asking again.
  for (const SmbusDevice *device : devices_) {
    if (device->HoldsClock()) {
      stalled_ = true;
    }
  }
  return stalled_;
}

bool SmbusBus::OfferAddress(WireEventKind kind, uint8_t addressByte) {
  if (readPending_) {
    ReadAck(false);
  }
  Record(kind, 0, false, Begin(1));
  // Participation is decided afresh at each start, so a device that lost arbitration earlier can
  // answer again.
  active_.clear();
  const uint8_t address7 = addressByte >> 1;
  const bool read = (addressByte & 1) != 0;
  open_ = true;
  for (SmbusDevice *device : devices_) {
    if (device != deviceMaster_ && device->Start(address7, read)) {
      active_.push_back(device);
    }
  }
  if (deviceMaster_ != nullptr && hostPort_ != nullptr && hostPort_->Start(address7, read)) {
    active_.push_back(hostPort_);
  }
  // The devices have seen the address, but its byte never completes: the trace keeps the start
  // without an address event, and the transaction stays open.
  if (CheckStall()) {
    active_.clear();
    return false;
  }
  const bool ack = !active_.empty();
  Record(WireEventKind::Address, addressByte, ack, Begin(9));
  return ack;
}

bool SmbusBus::Start(uint8_t addressByte) {
  if (stalled_) {
    // A new start can only be made once the clock is free again.
    stalled_ = false;
    if (CheckStall()) {
      return false;
    }
  }
  return OfferAddress(WireEventKind::Start, addressByte);
}

// Costs ten bit times on the wire but leaves open_ and the active list alone, since no transaction
// of this master results.
void SmbusBus::LoseArbitration(uint8_t addressByte) {
  Record(WireEventKind::Start, 0, false, Begin(1));
  Record(WireEventKind::ArbitrationLost, addressByte, false, Begin(9));
}

bool SmbusBus::RepeatedStart(uint8_t addressByte) {
  if (stalled_) {
    return false;
  }
  return OfferAddress(WireEventKind::RepeatedStart, addressByte);
}

bool SmbusBus::Write(uint8_t value, bool pecPosition) {
  if (stalled_) {
    return false;
  }
  if (readPending_) {
    ReadAck(false);
  }
  bool ack = false;
  for (SmbusDevice *device : active_) {
    // Each active device must get the byte, so the loop does not end at the first ACK. One ACK is
    // enough, as it pulls the shared line low.
    if (device->WriteByte(value, pecPosition)) {
      ack = true;
    }
  }
  if (CheckStall()) {
    return false;
  }
  Record(WireEventKind::WriteByte, value, ack, Begin(9));
  return ack;
}

uint8_t SmbusBus::ReadData(bool pecPosition) {
  if (stalled_) {
    return 0xFF;
  }
  if (readPending_) {
    ReadAck(false);
  }
  // Wired-AND, most significant bit first: a driver sending 1 where another
  // sends 0 sees the difference and stops driving, so the lowest value wins.
  uint8_t wire = 0xFF;
  drivers_.clear();
  driven_.clear();
  for (SmbusDevice *device : active_) {
    const uint8_t value = device->ReadByte(pecPosition);
    drivers_.push_back(device);
    driven_.push_back(value);
    // Taking the minimum models the drop-out, which a plain AND would not: 0x34 against 0x31 gives
    // 0x31, while AND would give 0x30, a byte neither device drove.
    wire = std::min(wire, value);
  }
  if (CheckStall()) {
    drivers_.clear();
    driven_.clear();
    return 0xFF;
  }
  // Taken before Record appends, so it is the index the new event will get. The recording state is
  // remembered with it, because recording may be switched before the acknowledge arrives.
  pendingEvent_ = events_.size();
  pendingRecorded_ = recordEvents_;
  // Only the eight data bits are timed here; ReadAck adds the ninth. The false acknowledge is
  // provisional until then.
  Record(WireEventKind::ReadByte, wire, false, Begin(8));
  pendingRead_ = wire;
  readPending_ = true;
  return wire;
}

void SmbusBus::ReadAck(bool masterAck) {
  if (!readPending_) {
    return;
  }
  readPending_ = false;
  Begin(1);
  if (pendingRecorded_) {
    events_[pendingEvent_].ack = masterAck;
    pendingRecorded_ = false;
  }
  if (sinkPendingHeld_) {
    sinkPendingHeld_ = false;
    sinkPending_.ack = masterAck;
    if (sink_) sink_(sinkPending_);
  }
  for (size_t i = 0; i < drivers_.size(); ++i) {
    drivers_[i]->ReadByteResult(pendingRead_, masterAck);
    // A loser is told the wire value first and only then dropped. If 0x34 and 0x31 were driven,
    // the device that sent 0x34 gets no more bytes until a new start.
    if (driven_[i] != pendingRead_) {
      std::erase(active_, drivers_[i]);
    }
  }
  drivers_.clear();
  driven_.clear();
}

uint8_t SmbusBus::Read(bool masterAck, bool pecPosition) {
  const uint8_t value = ReadData(pecPosition);
  ReadAck(masterAck);
  return value;
}

void SmbusBus::Stop() {
  if (stalled_) {
    return;  // the master cannot make a stop while the clock is held low
  }
  if (readPending_) {
    ReadAck(false);
  }
  Record(WireEventKind::Stop, 0, false, Begin(1));
  active_.clear();
  open_ = false;
  // Goes to all attached devices, including those that never acknowledged or dropped out, so a
  // device must expect a stop without a transaction of its own.
  for (SmbusDevice *device : devices_) {
    device->Stop();
  }
  if (deviceMaster_ != nullptr && hostPort_ != nullptr) {
    hostPort_->Stop();
  }
}

// The sink gets a read byte once its acknowledge is known; anything else
// at once, after a read byte still held (which keeps the list's order).
void SmbusBus::Deliver(const WireEvent &event) {
  FlushEventSink();
  if (event.kind == WireEventKind::ReadByte) {
    sinkPending_ = event;
    sinkPendingHeld_ = true;
    return;
  }
  sink_(event);
}

void SmbusBus::FlushEventSink() {
  if (!sinkPendingHeld_) {
    return;
  }
  sinkPendingHeld_ = false;
  if (sink_) sink_(sinkPending_);
}

DeviceWriteResult SmbusBus::DeviceWrite(SmbusDevice *sender, uint8_t addressByte, const std::vector<uint8_t> &bytes) {
  if (open_ || stalled_) {
    return DeviceWriteResult::BusBusy;
  }
  // Has to be set before Start: it keeps the sender from being offered its own address and lets
  // the host port in. Clearing it after Stop lets the host port see the stop as well.
  deviceMaster_ = sender;
  bool ack = Start(addressByte);
  for (size_t i = 0; ack && i < bytes.size(); ++i) {
    ack = Write(bytes[i]);
  }
  Stop();
  deviceMaster_ = nullptr;
  return ack ? DeviceWriteResult::Acknowledged : DeviceWriteResult::Refused;
}

void WireTextWriter::Token(const char *token) {
  // The newline is written when the next line begins, not when one ends, so the text never
  // finishes with an empty line.
  if (!lineOpen_) {
    if (anyLine_) {
      *out_ += '\n';
    }
    lineOpen_ = true;
    anyLine_ = true;
  } else {
    *out_ += ' ';
  }
  *out_ += token;
}

void WireTextWriter::Add(const WireEvent &event) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", event.value);
  switch (event.kind) {
    case WireEventKind::Start:
      EndLine();  // a start after a stalled transaction begins a new line too
      Token("S");
      break;
    case WireEventKind::RepeatedStart:
      Token("Sr");
      break;
    case WireEventKind::Address:
      Token(hex);
      Token((event.value & 1) ? "R" : "W");
      Token(event.ack ? "A" : "N");
      break;
    case WireEventKind::WriteByte:
    case WireEventKind::ReadByte:
      Token(hex);
      Token(event.ack ? "A" : "N");
      break;
    case WireEventKind::Stop:
      Token("P");
      EndLine();
      break;
    case WireEventKind::ArbitrationLost:
      Token(hex);
      Token((event.value & 1) ? "R" : "W");
      Token("lost");
      EndLine();
      break;
  }
}

std::string SmbusBus::TraceText() const {
  std::string text;
  WireTextWriter writer(&text);
  for (const WireEvent &event : events_) {
    writer.Add(event);
  }
  return text;
}

// The bit time is in nanoseconds: 100 kHz gives 10000, with quarters of 2500. The lower bound of 4
// keeps a quarter at 1 or more, and a rate of 0 counts as 1 kHz.
VcdWriter::VcdWriter(uint32_t busKhz, std::string *out)
    : out_(out), bit_(std::max<uint64_t>(4, 1000000ull / std::max<uint32_t>(1, busKhz))), quarter_(bit_ / 4) {
  *out_ +=
      "$timescale 1ns $end\n"
      "$scope module smbus $end\n"
      "$var wire 1 c SCL $end\n"
      "$var wire 1 d SDA $end\n"
      "$upscope $end\n"
      "$enddefinitions $end\n"
      "#0\n"
      "$dumpvars\n1c\n1d\n$end\n";
}

void VcdWriter::Set(uint64_t time, char signal, bool level) {
  bool &current = signal == 'c' ? scl_ : sda_;
  // Only real changes are written, and changes at the same time share one stamp. Time 0 needs
  // none, as the header has already written it.
  if (current == level) {
    return;
  }
  current = level;
  if (time != last_) {
    *out_ += "#" + std::to_string(time) + "\n";
    last_ = time;
  }
  *out_ += level ? '1' : '0';
  *out_ += signal;
  *out_ += '\n';
}

uint64_t VcdWriter::Byte(uint64_t t, uint8_t value, bool ackBitLow) {
  for (int i = 0; i < 9; ++i) {
    // Slots 0 to 7 carry the value from its top bit down; slot 8 is the acknowledge, where a low
    // line means ACK.
    const bool level = i < 8 ? ((value >> (7 - i)) & 1) != 0 : !ackBitLow;
    const uint64_t b = t + static_cast<uint64_t>(i) * bit_;
    // Data changes at the slot's start, while SCL is low, and stays put during the high phase from
    // the first to the third quarter. A change with SCL high would read as a start or stop.
    Set(b, 'd', level);
    Set(b + quarter_, 'c', true);
    Set(b + 3 * quarter_, 'c', false);
  }
  return t + 9 * bit_;
}

// Events are laid out in time order even where their stamps coincide (a bus
// without a clock stamps everything at 0), so the changes come in time order.
void VcdWriter::Add(const WireEvent &event) {
  // The writer's bit time comes from its own rate and may be longer than the bus's, so an event
  // can be stamped before the previous one is fully drawn.
  const uint64_t t = std::max(event.timeNs, end_);
  switch (event.kind) {
    case WireEventKind::Start:
    case WireEventKind::RepeatedStart:
      // Releasing SDA and then SCL prepares a repeated start, where both may be low; on an idle
      // bus these two calls write nothing. SDA falling while SCL is high is the start itself.
      Set(t, 'd', true);
      Set(t + quarter_, 'c', true);
      Set(t + 2 * quarter_, 'd', false);
      Set(t + 3 * quarter_, 'c', false);
      end_ = t + bit_;
      break;
    case WireEventKind::Address:
    case WireEventKind::WriteByte:
    case WireEventKind::ReadByte:
      end_ = Byte(t, event.value, event.ack);
      break;
    case WireEventKind::Stop:
      // SDA is pulled low first so that it can rise while SCL is high, which marks the stop.
      Set(t, 'd', false);
      Set(t + quarter_, 'c', true);
      Set(t + 2 * quarter_, 'd', true);
      end_ = t + bit_;
      break;
    case WireEventKind::ArbitrationLost:
      // The address bits as driven, then both lines released.
      end_ = Byte(t, event.value, false);
      Set(end_, 'c', true);
      Set(end_, 'd', true);
      break;
  }
}

void VcdWriter::Finish() {
  *out_ += "#" + std::to_string(std::max(end_, last_) + bit_) + "\n";
}

std::string SmbusBus::TraceVcd(uint32_t busKhz) const {
  std::string text;
  VcdWriter writer(busKhz, &text);
  for (const WireEvent &event : events_) {
    writer.Add(event);
  }
  writer.Finish();
  return text;
}

void WireAddressFilter::Add(const WireEvent &event) {
  // A stalled or lost transaction has no stop event, so the next start closes it. A repeated start
  // does not, as it belongs to the transaction being held.
  if (event.kind == WireEventKind::Start) {
    Flush();
  }
  // An address byte lost to another master named the device too: the
  // attempt belongs with the retries that follow it.
  if ((event.kind == WireEventKind::Address || event.kind == WireEventKind::ArbitrationLost) &&
      (event.value >> 1) == address7_) {
    keep_ = true;
  }
  held_.push_back(event);
  if (event.kind == WireEventKind::Stop) {
    Flush();
  }
}

void WireAddressFilter::Flush() {
  if (keep_) {
    for (const WireEvent &event : held_) {
      out_(event);
    }
  }
  // Resetting both members makes a second Flush harmless, such as the one at a start that follows
  // a normal stop.
  held_.clear();
  keep_ = false;
}

std::string WireTextFor(const std::vector<WireEvent> &events, uint8_t address7) {
  std::string text;
  WireTextWriter writer(&text);
  WireAddressFilter filter(address7, [&writer](const WireEvent &event) { writer.Add(event); });
  for (const WireEvent &event : events) {
    filter.Add(event);
  }
  // Without this, a last transaction that never reached its stop would be missing from the text.
  filter.Flush();
  return text;
}

}  // namespace sim
