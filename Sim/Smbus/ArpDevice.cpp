/*
 * Plays the device side of address resolution in front of one Eeprom object that does the device's
 * real work. Start picks a role for the transaction, and the later byte calls go by that role to
 * the function, to the ARP code, or nowhere. ARP writes collect in written_ while pec_ runs over
 * the wire bytes, and the address and its flags change only once a correct PEC byte closes the
 * command. Stop has to end each transaction, because the role left over decides how the next start
 * is taken.
 */
#include "Sim/Smbus/ArpDevice.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace sim {

namespace {

constexpr uint8_t kPrepareToArp = 0x01;
constexpr uint8_t kGetUdidGeneral = 0x03;
constexpr uint8_t kAssignAddress = 0x04;
constexpr size_t kUdidBlockLength = 17;  // UDID and address byte

// The function at `address7`; its memory carries over when the device moves.
std::unique_ptr<Eeprom> MakeFunction(const ArpDevice::Config &config, uint8_t address7, std::vector<uint8_t> memory) {
  if (config.function == ArpDevice::Function::Registers) {
    // Padded here because Eeprom itself would fill a short memory with 0xFF.
    memory.resize(256, 0x00);
    return std::make_unique<Eeprom>(address7, 256, std::move(memory), true);
  }
  return std::make_unique<Eeprom>(address7, config.size, std::move(memory), config.pec);
}

}  // namespace

ArpDevice::ArpDevice(Config config) : config_(std::move(config)) {
  // Masked before the comparison, so 0xFF also becomes 0x7F and means no address.
  config_.reportedAddress &= 0x7F;
  valid_ = config_.reportedAddress != kNoAddress;
  address_ = config_.reportedAddress;
  function_ = MakeFunction(config_, address_, config_.contents);
}

ArpDevice::~ArpDevice() = default;

bool ArpDevice::Start(uint8_t address7, bool read) {
  // Once the function has been addressed, a repeated start to the default address is not taken as
  // ARP.
  if (address7 == kDefaultAddress && (role_ == Role::None || role_ == Role::Arp)) {
    return ArpStart(read);
  }
  if (valid_ && address7 == address_ && role_ != Role::Arp) {
    role_ = Role::Function;
    return function_->Start(address7, read);
  }
  role_ = Role::None;
  return false;
}

bool ArpDevice::ArpStart(bool read) {
  const uint8_t addressByte = static_cast<uint8_t>((kDefaultAddress << 1) | (read ? 1 : 0));
  if (!read) {
    // Every ARP command begins with a write to the default address.
    role_ = Role::Arp;
    pec_.Begin();
    pec_.Add(addressByte);
    written_.clear();
    replying_ = false;
    return true;
  }
  // Only the repeated start of a Get UDID is answered, and only while the
  // device still takes part in ARP.
  if (role_ != Role::Arp || written_.size() != 1 || written_[0] != kGetUdidGeneral || resolved_) {
    role_ = Role::None;
    return false;
  }
  // The PEC runs on across the repeated start: it covers 0xC2, the command 0x03, 0xC3 and then the
  // reply.
  pec_.Add(addressByte);
  replying_ = true;
  reply_ = UdidReply();
  replyIndex_ = 0;
  return true;
}

std::vector<uint8_t> ArpDevice::UdidReply() const {
  std::vector<uint8_t> reply = {config_.faults.replyLength};
  // With a count of 17 the reply has 18 bytes; 16 drops the address byte and 18 adds one 0x00.
  // Address 0x50 is reported as 0xA1.
  reply.insert(reply.end(), config_.udid.begin(), config_.udid.end());
  reply.push_back(valid_ ? static_cast<uint8_t>((address_ << 1) | 1) : 0xFF);
  // A short reply leaves out the last bytes; a long one adds filler.
  reply.resize(1 + static_cast<size_t>(config_.faults.replyLength), 0x00);
  return reply;
}

bool ArpDevice::WriteByte(uint8_t value, bool pecPosition) {
  if (role_ == Role::Function) {
    return function_->WriteByte(value, pecPosition);
  }
  if (role_ != Role::Arp || replying_) {
    return false;
  }
  if (pecPosition) {
    return ArpPecByte(value);
  }
  pec_.Add(value);
  // A refused byte is stored too, so an overlong command fails the length tests in ArpPecByte.
  written_.push_back(value);
  switch (written_[0]) {
    case kPrepareToArp:
      return written_.size() == 1;
    case kGetUdidGeneral:
      return written_.size() == 1 && !resolved_;
    case kAssignAddress:
      // The count and the block; any device acknowledges them.
      return written_.size() <= 2 + kUdidBlockLength;
    default:
      return false;
  }
}

bool ArpDevice::AssignBlockMatches() const {
  // Layout: command at 0, count at 1, UDID at 2 to 17, address byte at 18. The size test comes
  // first and keeps the comparison in bounds.
  return written_.size() == 2 + kUdidBlockLength && written_[1] == kUdidBlockLength &&
         std::equal(config_.udid.begin(), config_.udid.end(), written_.begin() + 2);
}

bool ArpDevice::ArpPecByte(uint8_t value) {
  const bool pecRight = pec_.Check(value);
  if (!pecRight || written_.empty()) {
    return false;
  }
  if (written_[0] == kPrepareToArp && written_.size() == 1) {
    resolved_ = false;
    return true;
  }
  if (written_[0] == kAssignAddress && AssignBlockMatches()) {
    // With assignFailures at 2, the first two matching commands are refused and the third is
    // taken. Prepare to ARP does not reset the count.
    if (config_.faults.assignFailures == kAlways || assignsRefused_ < config_.faults.assignFailures) {
      assignsRefused_++;
      return false;
    }
    address_ = static_cast<uint8_t>(written_[1 + kUdidBlockLength] >> 1);
    // The memory is copied before the old object is destroyed. References obtained from
    // FunctionModel() end here, and the offset starts again at 0.
    function_ = MakeFunction(config_, address_, function_->Contents());
    resolved_ = true;
    valid_ = true;
    return true;
  }
  return false;
}

uint8_t ArpDevice::ReadByte(bool pecPosition) {
  if (role_ == Role::Function) {
    return function_->ReadByte(pecPosition);
  }
  if (role_ != Role::Arp || !replying_) {
    return 0xFF;
  }
  // Past the end of the reply the PEC is sent even if the bus does not mark the position.
  if (pecPosition || replyIndex_ >= reply_.size()) {
    driven_ = config_.faults.wrongPec ? static_cast<uint8_t>(~pec_.Value()) : pec_.Value();
  } else {
    driven_ = reply_[replyIndex_++];
  }
  return driven_;
}

void ArpDevice::ReadByteResult(uint8_t wireValue, bool masterAck) {
  if (role_ == Role::Function) {
    function_->ReadByteResult(wireValue, masterAck);
    return;
  }
  if (role_ != Role::Arp || !replying_) {
    return;
  }
  // The wire value is added, not the driven one, as the PEC covers what the bus carried.
  pec_.Add(wireValue);
  if (wireValue != driven_) {
    role_ = Role::None;  // lost the arbitration; tries again at the next Get UDID
  }
}

void ArpDevice::Stop() {
  role_ = Role::None;
  replying_ = false;
  // Passed on whatever the role, since a repeated start elsewhere may have cleared the role while
  // the function is still in its transaction.
  function_->Stop();
}

}  // namespace sim
