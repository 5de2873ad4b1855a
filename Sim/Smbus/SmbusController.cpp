#include "Sim/Smbus/SmbusController.h"

#include <memory>

#include "Sim/Machine.h"

namespace sim {

namespace {

constexpr uint16_t kVendorId = 0xE5E5;
constexpr uint16_t kDeviceId = 0x5B03;
constexpr uint32_t kClassSmbus = 0x0C0500;  // serial bus controller, SMBus

// The controller's window on the port bus; the machine owns it, the
// controller outlives every call since the machine owns that too.
class SmbusWindow : public IoDevice {
 public:
  explicit SmbusWindow(SmbusController &controller) : controller_(controller) {}
  bool Claims(uint16_t port, uint8_t width) const override { return controller_.ClaimsPort(port, width); }
  // The window follows the PCI configuration only.
  bool WritesMoveWindows() const override { return false; }
  uint32_t IoRead(uint16_t port, uint8_t width) override {
    if (width == 1) return controller_.ReadRegister(Offset(port, 0));  // the driver's every read
    uint32_t value = 0;
    for (uint8_t i = 0; i < width; ++i) {
      value |= static_cast<uint32_t>(controller_.ReadRegister(Offset(port, i))) << (8 * i);
    }
    return value;
  }
  void IoWrite(uint16_t port, uint8_t width, uint32_t value) override {
    if (width == 1) return controller_.WriteRegister(Offset(port, 0), static_cast<uint8_t>(value));
    for (uint8_t i = 0; i < width; ++i) {
      controller_.WriteRegister(Offset(port, i), static_cast<uint8_t>(value >> (8 * i)));
    }
  }

 private:
  uint8_t Offset(uint16_t port, uint8_t i) const {
    return static_cast<uint8_t>((port + i - controller_.IoBase()) & (SmbusController::kWindowSize - 1));
  }
  SmbusController &controller_;
};

}  // namespace

// One command's traffic: keeps the PEC over every wire byte of the command
// and stops driving once a byte was refused or a device holds the clock.
class SmbusController::Transfer {
 public:
  explicit Transfer(SmbusBus &bus) : bus_(bus) {}

  bool Ok() const { return !nak_ && !bus_.Stalled(); }
  bool Nak() const { return nak_; }
  bool Stalled() const { return bus_.Stalled(); }
  bool CrcMismatch() const { return crcMismatch_; }

  void Start(uint8_t addressByte) { Address(addressByte, false); }
  void Restart(uint8_t addressByte) { Address(addressByte, true); }
  void Send(uint8_t value) {
    if (Ok()) {
      pec_.Add(value);
      nak_ = !bus_.Write(value);
    }
  }
  void SendPec() {
    if (Ok()) {
      nak_ = !bus_.Write(pec_.Value(), true);
    }
  }
  // A data byte whose acknowledge is decided after its value is seen.
  uint8_t ReceiveData() {
    if (!Ok()) {
      return 0xFF;
    }
    const uint8_t value = bus_.ReadData();
    pec_.Add(value);
    return value;
  }
  void Acknowledge(bool ack) {
    if (Ok()) {
      bus_.ReadAck(ack);
    }
  }
  uint8_t Receive(bool ack) {
    const uint8_t value = ReceiveData();
    Acknowledge(ack);
    return value;
  }
  void ReceivePec() {
    if (Ok()) {
      crcMismatch_ = !pec_.Check(bus_.Read(false, true));
    }
  }
  void Finish() {
    if (!bus_.Stalled()) {
      bus_.Stop();
    }
  }

 private:
  void Address(uint8_t addressByte, bool repeated) {
    if (Ok()) {
      pec_.Add(addressByte);
      nak_ = !(repeated ? bus_.RepeatedStart(addressByte) : bus_.Start(addressByte));
    }
  }

  SmbusBus &bus_;
  Pec pec_;
  bool nak_ = false;
  bool crcMismatch_ = false;
};

// The controller's slave port at the host address: it takes the host-notify
// messages that devices send as bus masters. It acknowledges its address only
// while the latch is free, then the three bytes of a message (sender's
// address byte, data low, data high), and latches them at the stop; anything
// else (a read, a fourth byte, a message cut short) is refused or dropped.
class SmbusController::HostPort : public SmbusDevice {
 public:
  static constexpr uint8_t kHostAddress = 0x08;
  explicit HostPort(SmbusController &controller) : controller_(controller) {}

  bool Start(uint8_t address7, bool read) override {
    taking_ = false;
    if (address7 != kHostAddress) {
      return false;
    }
    if (read || controller_.HostNotifyLatched()) {
      ++controller_.notifiesRefused_;
      return false;
    }
    taking_ = true;
    count_ = 0;
    return true;
  }
  bool WriteByte(uint8_t value, bool pecPosition) override {
    (void)pecPosition;
    if (!taking_ || count_ == bytes_.size()) {
      return false;
    }
    bytes_[count_++] = value;
    return true;
  }
  uint8_t ReadByte(bool pecPosition) override {
    (void)pecPosition;
    return 0xFF;
  }
  void Stop() override {
    if (taking_ && count_ == bytes_.size()) {
      // Start refused the message while one was latched, so the latch is free.
      (void)controller_.LatchHostNotifyByte(bytes_[0], static_cast<uint16_t>(bytes_[1] | (bytes_[2] << 8)));
    }
    taking_ = false;
  }

 private:
  SmbusController &controller_;
  bool taking_ = false;
  size_t count_ = 0;
  std::array<uint8_t, 3> bytes_ = {};
};

SmbusController &SmbusController::Add(Machine &machine) {
  auto controller = std::make_unique<SmbusController>(machine.Clock());
  SmbusController &added = *controller;
  machine.AddIoDevice(std::make_unique<SmbusWindow>(added));
  machine.AddPciFunction(std::move(controller));
  return added;
}

SmbusController::SmbusController(const VirtualClock &clock)
    : PciFunction(kBus, kDevice, kFunction, kVendorId, kDeviceId, kClassSmbus), clock_(clock) {
  Poke(kConfigCommand, 2, 0x0001);
  SetWritable(kConfigCommand, 2, SmbusBit::IoSpaceEnable);
  SetIoBase(kDefaultIoBase);
  SetWritable(kConfigBase, 4, 0x0000FFE0);
  Poke(kConfigHostConfiguration, 1, SmbusBit::HostEnable);
  SetWritable(kConfigHostConfiguration, 1, 0xFF);
  bus_.SetClock(&clock_);
  hostPort_ = std::make_unique<HostPort>(*this);
  bus_.SetHostPort(hostPort_.get());
  SetBusKhz(100);
}

SmbusController::~SmbusController() = default;

void SmbusController::SetIoBase(uint16_t base) {
  Poke(kConfigBase, 4, (base & 0xFFE0u) | 1u);
}

uint16_t SmbusController::IoBase() const {
  return static_cast<uint16_t>(Peek(kConfigBase, 4) & 0xFFE0u);
}

bool SmbusController::Decoding() const {
  return (Peek(kConfigCommand, 1) & SmbusBit::IoSpaceEnable) != 0 &&
         (Peek(kConfigHostConfiguration, 1) & SmbusBit::HostEnable) != 0 && IoBase() != 0;
}

bool SmbusController::ClaimsPort(uint16_t port, uint8_t width) const {
  const uint32_t base = IoBase();
  return Decoding() && port >= base && static_cast<uint32_t>(port) + width <= base + kWindowSize;
}

void SmbusController::SetBusKhz(uint32_t khz) {
  busKhz_ = khz == 0 ? 1 : khz;
  bus_.SetBitTimeNs(1000000ull / busKhz_);
}

uint64_t SmbusController::Now() const {
  return clock_.Now();
}

bool SmbusController::LatchHostNotify(uint8_t address7, uint16_t word) {
  return LatchHostNotifyByte(static_cast<uint8_t>((address7 & 0x7F) << 1), word);
}

bool SmbusController::LatchHostNotifyByte(uint8_t addressByte, uint16_t word) {
  Settle();
  if (slaveStatus_ & SmbusBit::HostNotifyStatus) {
    return false;
  }
  notifyAddress_ = addressByte;
  notifyLow_ = static_cast<uint8_t>(word);
  notifyHigh_ = static_cast<uint8_t>(word >> 8);
  slaveStatus_ |= SmbusBit::HostNotifyStatus;
  ++notifiesLatched_;
  return true;
}

void SmbusController::Settle() {
  if (phase_ == Phase::Running && Now() >= result_.endNs) {
    Publish();
  }
}

void SmbusController::Publish() {
  if (result_.setData0) data0_ = result_.data0;
  if (result_.setData1) data1_ = result_.data1;
  if (result_.setBlock) block_ = result_.block;
  if (result_.setBlockByte) blockByte_ = result_.blockByte;
  status_ |= result_.status;
  auxStatus_ |= result_.auxStatus;
  phase_ = result_.next;
}

uint8_t SmbusController::ReadHostStatus() {
  const bool busy = phase_ != Phase::Idle || faults_.hostBusyStuck;
  const bool inUse = inUse_ || faults_.inUseHeld;
  const uint8_t value = static_cast<uint8_t>(status_ | (inUse ? SmbusBit::InUse : 0) | (busy ? SmbusBit::HostBusy : 0));
  // The reader that found it clear now holds the controller; one that found
  // it set (ours or another agent's) takes nothing, so the claim ends when
  // its holder frees it.
  if (!inUse) {
    inUse_ = true;
  }
  return value;
}

void SmbusController::WriteHostStatus(uint8_t value) {
  const bool byteDoneCleared = (value & SmbusBit::ByteDone) != 0 && (status_ & SmbusBit::ByteDone) != 0;
  status_ &= static_cast<uint8_t>(~(value & 0xBE));
  if (value & SmbusBit::InUse) {
    inUse_ = false;
  }
  if (byteDoneCleared && phase_ == Phase::ByteWait) {
    NextI2cByte();
  }
}

uint8_t SmbusController::ReadRegister(uint8_t offset) {
  Settle();
  switch (offset) {
    case SmbusReg::HostStatus:
      return ReadHostStatus();
    case SmbusReg::HostControl:
      blockIndex_ = 0;
      return hostControl_;
    case SmbusReg::HostCommand:
      return hostCommand_;
    case SmbusReg::TransmitSlaveAddress:
      return address_;
    case SmbusReg::HostData0:
      return data0_;
    case SmbusReg::HostData1:
      return data1_;
    case SmbusReg::HostBlockData:
      if (auxControl_ & SmbusBit::BlockBuffer) {
        const uint8_t value = block_[blockIndex_];
        blockIndex_ = (blockIndex_ + 1) % block_.size();
        return value;
      }
      return blockByte_;
    case SmbusReg::AuxStatus:
      return auxStatus_;
    case SmbusReg::AuxControl:
      return auxControl_;
    case SmbusReg::SlaveStatus:
      return slaveStatus_;
    case SmbusReg::NotifyDeviceAddress:
      return notifyAddress_;
    case SmbusReg::NotifyDataLow:
      return notifyLow_;
    case SmbusReg::NotifyDataHigh:
      return notifyHigh_;
    default:
      return 0x00;
  }
}

void SmbusController::WriteRegister(uint8_t offset, uint8_t value) {
  Settle();
  switch (offset) {
    case SmbusReg::HostStatus:
      WriteHostStatus(value);
      break;
    case SmbusReg::HostControl:
      hostControl_ = static_cast<uint8_t>(value & ~SmbusBit::Start);
      if (value & SmbusBit::Start) {
        StartCommand(value);
      }
      break;
    case SmbusReg::HostCommand:
      hostCommand_ = value;
      break;
    case SmbusReg::TransmitSlaveAddress:
      address_ = value;
      break;
    case SmbusReg::HostData0:
      data0_ = value;
      break;
    case SmbusReg::HostData1:
      data1_ = value;
      break;
    case SmbusReg::HostBlockData:
      if (auxControl_ & SmbusBit::BlockBuffer) {
        block_[blockIndex_] = value;
        blockIndex_ = (blockIndex_ + 1) % block_.size();
      } else {
        blockByte_ = value;
      }
      break;
    case SmbusReg::AuxStatus:
      auxStatus_ &= static_cast<uint8_t>(~(value & SmbusBit::CrcError));
      break;
    case SmbusReg::AuxControl:
      auxControl_ = value & (SmbusBit::AppendCrc | SmbusBit::BlockBuffer);
      break;
    case SmbusReg::SlaveStatus:
      slaveStatus_ &= static_cast<uint8_t>(~(value & SmbusBit::HostNotifyStatus));
      break;
    default:
      break;  // the notify latch and unused offsets ignore writes
  }
}

void SmbusController::StartCommand(uint8_t control) {
  if (phase_ != Phase::Idle) {
    return;  // a command is running; the controller ignores another start
  }
  ++starts_;
  // The reply of a block command lands in the buffer from index 0, and the
  // read-back reads it without another HostControl read, so a start also
  // restarts the index.
  blockIndex_ = 0;
  result_ = Result{};
  const auto command = static_cast<SmbusCommand>((control & SmbusBit::CommandCodeMask) >> 2);
  if (faults_.collisionStarts.count(starts_) != 0) {
    // Arbitration lost to another master during our address byte.
    bus_.LoseArbitration(address_);
    result_.status = SmbusBit::BusError;
    result_.endNs = Now() + 10 * bus_.BitTimeNs();
    phase_ = Phase::Running;
    return;
  }
  if (faults_.neverComplete) {
    phase_ = Phase::Hung;
    return;
  }
  RunOnWire(command);
}

void SmbusController::RunOnWire(SmbusCommand command) {
  const uint8_t writeAddress = static_cast<uint8_t>(address_ & 0xFE);
  const uint8_t readAddress = static_cast<uint8_t>(address_ | 0x01);
  const bool read = (address_ & 0x01) != 0;
  const bool pec =
      (auxControl_ & SmbusBit::AppendCrc) != 0 && command != SmbusCommand::Quick && command != SmbusCommand::I2cRead;
  Transfer wire(bus_);
  Result &r = result_;

  switch (command) {
    case SmbusCommand::Quick:
      wire.Start(address_);
      break;
    case SmbusCommand::Byte:
      if (read) {
        wire.Start(readAddress);
        r.setData0 = true;
        r.data0 = wire.Receive(pec);
      } else {
        wire.Start(writeAddress);
        wire.Send(hostCommand_);
      }
      break;
    case SmbusCommand::ByteData:
      wire.Start(writeAddress);
      wire.Send(hostCommand_);
      if (read) {
        wire.Restart(readAddress);
        r.setData0 = true;
        r.data0 = wire.Receive(pec);
      } else {
        wire.Send(data0_);
      }
      break;
    case SmbusCommand::WordData:
      wire.Start(writeAddress);
      wire.Send(hostCommand_);
      if (read) {
        wire.Restart(readAddress);
        r.setData0 = r.setData1 = true;
        r.data0 = wire.Receive(true);
        r.data1 = wire.Receive(pec);
      } else {
        wire.Send(data0_);
        wire.Send(data1_);
      }
      break;
    case SmbusCommand::ProcessCall:
      wire.Start(writeAddress);
      wire.Send(hostCommand_);
      wire.Send(data0_);
      wire.Send(data1_);
      wire.Restart(readAddress);
      r.setData0 = r.setData1 = true;
      r.data0 = wire.Receive(true);
      r.data1 = wire.Receive(pec);
      break;
    case SmbusCommand::Block:
      wire.Start(writeAddress);
      wire.Send(hostCommand_);
      if (read) {
        wire.Restart(readAddress);
        ReceiveBlock(wire, pec);
      } else {
        SendBlock(wire);
      }
      break;
    case SmbusCommand::I2cRead:
      wire.Start(writeAddress);
      wire.Send(data1_);
      wire.Restart(readAddress);
      if (wire.Ok()) {
        ReceiveFirstI2cByte(wire);
        return;
      }
      break;
    case SmbusCommand::BlockProcessCall:
      wire.Start(writeAddress);
      wire.Send(hostCommand_);
      SendBlock(wire);
      wire.Restart(readAddress);
      ReceiveBlock(wire, pec);
      break;
  }
  // Process calls end with a read whatever the direction bit says.
  EndCommand(wire, pec, !read && command != SmbusCommand::ProcessCall && command != SmbusCommand::BlockProcessCall);
}

void SmbusController::SendBlock(Transfer &wire) {
  const uint8_t count = data0_;
  wire.Send(count);
  for (unsigned i = 0; i < count; ++i) {
    wire.Send(block_[i % block_.size()]);
  }
}

// The count of a block reply, then its bytes: the count decides how many are
// read, the buffer keeps the first 32.
void SmbusController::ReceiveBlock(Transfer &wire, bool pec) {
  Result &r = result_;
  const uint8_t count = wire.ReceiveData();
  wire.Acknowledge(count != 0 || pec);
  r.setData0 = true;
  r.data0 = count;
  r.setBlock = true;
  r.block = block_;
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t value = wire.Receive(i + 1 < count || pec);
    if (i < r.block.size()) {
      r.block[i] = value;
    }
  }
}

// The first byte of an I2C-style read; its acknowledge waits for software
// (ByteDone).
void SmbusController::ReceiveFirstI2cByte(Transfer &wire) {
  Result &r = result_;
  r.setBlockByte = true;
  r.blockByte = wire.ReceiveData();
  if (wire.Stalled()) {
    phase_ = Phase::Hung;
    return;
  }
  r.status = SmbusBit::ByteDone;
  r.endNs = bus_.WireTimeNs();
  r.next = Phase::ByteWait;
  phase_ = Phase::Running;
}

// The PEC byte (sent after a write, checked after a read), the stop, and the
// status the command ends with once its wire time is over.
void SmbusController::EndCommand(Transfer &wire, bool pec, bool endsWithWrite) {
  Result &r = result_;
  const bool pecApplies = pec && !wire.Nak();
  if (pecApplies) {
    if (endsWithWrite) {
      wire.SendPec();
    } else {
      wire.ReceivePec();
    }
  }
  wire.Finish();
  if (wire.Stalled()) {
    phase_ = Phase::Hung;  // a device holds the clock: the command never ends
    return;
  }
  if (wire.Nak()) {
    r.status = SmbusBit::DeviceError;
  } else if (pecApplies && wire.CrcMismatch()) {
    r.status = SmbusBit::DeviceError;
    r.auxStatus = SmbusBit::CrcError;
  } else {
    r.status = SmbusBit::CommandComplete;
  }
  r.endNs = bus_.WireTimeNs();
  phase_ = Phase::Running;
}

void SmbusController::NextI2cByte() {
  // Software took the byte: acknowledge it and clock in the next one; with
  // LastByte set that one is the last, answered with NACK and a stop.
  const bool last = (hostControl_ & SmbusBit::LastByte) != 0;
  result_ = Result{};
  bus_.ReadAck(true);
  const uint8_t value = bus_.ReadData();
  if (bus_.Stalled()) {
    phase_ = Phase::Hung;
    return;
  }
  result_.setBlockByte = true;
  result_.blockByte = value;
  if (last) {
    bus_.ReadAck(false);
    bus_.Stop();
    result_.status = SmbusBit::ByteDone | SmbusBit::CommandComplete;
    result_.next = Phase::Idle;
  } else {
    result_.status = SmbusBit::ByteDone;
    result_.next = Phase::ByteWait;
  }
  result_.endNs = bus_.WireTimeNs();
  phase_ = Phase::Running;
}

}  // namespace sim
