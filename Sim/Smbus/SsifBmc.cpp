/*
 * Carries IPMI messages over SMBus block transfers. Start and WriteByte check and gather the bytes
 * of one transaction, and Stop acts on them only if the block is complete; a finished request goes
 * through TakeRequest to Handle, and its response is kept. A read command followed by a repeated
 * start makes Answer frame the next block of that response for ReadByte to send. The progress of
 * multi-part transfers lasts across transactions, while EndTransaction clears everything that
 * belongs to a single one.
 */
#include "Sim/Smbus/SsifBmc.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

constexpr size_t kBlockMax = 32;
// The markers 0x00 0x01 count toward the 32 bytes of the first block, which leaves 30; a later
// block spends one byte on its number, which leaves 31.
constexpr size_t kStartData = 30;   // message bytes in a multi-part read's first block
constexpr size_t kMiddleData = 31;  // and in each later one
constexpr uint8_t kEndBlock = 0xFF;

bool IsWriteCommand(uint8_t command) {
  return command == SsifBmc::kSingleWrite || command == SsifBmc::kMultiWriteStart ||
         command == SsifBmc::kMultiWriteMiddle || command == SsifBmc::kMultiWriteEnd;
}

}  // namespace

SsifBmc::SsifBmc(Config config) : config_(std::move(config)) {}

std::vector<uint8_t> SsifBmc::Handle(const std::vector<uint8_t> &request) const {
  if (request.size() < 2) {
    return {};
  }
  // The first byte holds the netFn in its upper six bits and the LUN in the lower two. A request
  // byte 0x18 is netFn 6, LUN 0, and is answered with netFn 7, byte 0x1C.
  const uint8_t netFn = request[0] >> 2;
  const uint8_t lun = request[0] & 0x03;
  const uint8_t command = request[1];
  std::vector<uint8_t> response = {static_cast<uint8_t>(((netFn | 1) << 2) | lun), command};
  if (lun != 0) {
    response.push_back(kInvalidForLun);  // the BMC's commands are at LUN 0
    return response;
  }
  // Configured replies come before the built-in commands and so can replace them. The reply
  // follows the command byte directly, so it has to bring its own completion code.
  for (const FixedReply &fixed : config_.replies) {
    if (fixed.netFn == netFn && fixed.command == command) {
      response.insert(response.end(), fixed.reply.begin(), fixed.reply.end());
      return response;
    }
  }
  const Identity &id = config_.identity;
  if (netFn == kNetFnApp && command == kGetDeviceId) {
    const uint32_t maker = id.manufacturerId & 0xFFFFF;
    const uint8_t body[] = {0x00,
                            id.deviceId,
                            id.deviceRevision,
                            id.firmwareMajor,
                            id.firmwareMinor,
                            id.ipmiVersion,
                            id.additionalSupport,
                            static_cast<uint8_t>(maker),
                            static_cast<uint8_t>(maker >> 8),
                            static_cast<uint8_t>(maker >> 16),
                            static_cast<uint8_t>(id.productId),
                            static_cast<uint8_t>(id.productId >> 8)};
    response.insert(response.end(), std::begin(body), std::end(body));
    if (id.auxFirmwareRevision) {
      response.insert(response.end(), id.auxFirmwareRevision->begin(), id.auxFirmwareRevision->end());
    }
  } else if (netFn == kNetFnApp && command == kGetSelfTestResults) {
    response.push_back(0x00);
    response.insert(response.end(), id.selfTest.begin(), id.selfTest.end());
  } else if (netFn == kNetFnApp && command == kGetDeviceGuid) {
    response.push_back(0x00);
    response.insert(response.end(), id.guid.begin(), id.guid.end());
  } else {
    response.push_back(kInvalidCommand);
  }
  return response;
}

// Replaces the previous response even if it was never read. Handle must run before the request is
// moved away; a request under two bytes gives an empty response, which leaves nothing to read.
void SsifBmc::TakeRequest(std::vector<uint8_t> request) {
  ++requests_;
  response_ = Handle(request);
  lastRequest_ = std::move(request);
  responseWaiting_ = !response_.empty();
  responseSent_ = 0;
  multiRead_ = false;
  nextBlock_ = 0;
}

// Frames a block without advancing, since only Stop knows whether it was read in full. A 70-byte
// response goes out as 30 bytes, then block 0 with 31, then the end block with the last 9 and a
// count of 10.
std::vector<uint8_t> SsifBmc::NextBlock() const {
  std::vector<uint8_t> block;
  auto add = [&](size_t from, size_t count) {
    block.insert(block.end(), response_.begin() + static_cast<std::ptrdiff_t>(from),
                 response_.begin() + static_cast<std::ptrdiff_t>(from + count));
  };
  if (written_[0] == kRead) {
    if (response_.size() <= kBlockMax) {
      block.push_back(static_cast<uint8_t>(response_.size()));
      add(0, response_.size());
    } else {
      block = {static_cast<uint8_t>(kBlockMax), 0x00, 0x01};
      add(0, kStartData);
    }
    return block;
  }
  const size_t remaining = response_.size() - responseSent_;
  if (remaining <= kMiddleData) {
    block = {static_cast<uint8_t>(1 + remaining), kEndBlock};
    add(responseSent_, remaining);
  } else {
    block = {static_cast<uint8_t>(kBlockMax), nextBlock_};
    add(responseSent_, kMiddleData);
  }
  return block;
}

bool SsifBmc::Start(uint8_t address7, bool read) {
  const bool ack = Answer(address7, read);
  // Only starts at this address are logged, but Answer sees the others too and drops an open
  // transaction on them.
  if (address7 == config_.address7) {
    log_.Start(read, ack);
  }
  return ack;
}

bool SsifBmc::Answer(uint8_t address7, bool read) {
  if (address7 != config_.address7) {
    EndTransaction();
    return false;
  }
  // The PEC covers the whole transaction, both address bytes included, so a repeated start must
  // not begin it anew.
  if (!active_) {
    active_ = true;
    pec_.Begin();
    written_.clear();
  }
  pec_.Add(static_cast<uint8_t>((address7 << 1) | (read ? 1 : 0)));
  // Saved before the flag is cleared, so that a read after a refused command is refused as well
  // and not taken for a plain receive byte.
  const bool wasRefused = refused_;
  refused_ = pecSeen_ = false;
  if (!read) {
    written_.clear();
    reading_ = false;
    return true;
  }
  reading_ = true;
  block_.clear();
  blockIndex_ = 0;
  if (written_.empty() && !wasRefused) {
    return true;  // a receive byte: nothing to say
  }
  const uint8_t command = written_.empty() ? 0x00 : written_[0];
  // Exactly one command byte must precede the read. Later blocks can be had only once Stop has
  // seen the first one read completely, which sets multiRead_.
  const bool ready =
      !wasRefused && written_.size() == 1 &&
      ((command == kRead && responseWaiting_) || (command == kMultiReadMiddle && responseWaiting_ && multiRead_));
  if (!ready) {
    EndTransaction();
    return false;
  }
  block_ = NextBlock();
  return true;
}

bool SsifBmc::WriteByte(uint8_t value, bool pecPosition) {
  log_.Byte(value);
  if (!active_ || reading_ || refused_) {
    return false;
  }
  // The count of stored bytes gives the position: 0 is the command, 1 the length, then the data.
  // The PEC is checked but not stored.
  const size_t index = written_.size();
  bool take = true;
  if (index == 0) {
    take = value == kSingleWrite || value == kMultiWriteStart || value == kRead || value == kMultiReadMiddle ||
           ((value == kMultiWriteMiddle || value == kMultiWriteEnd) && multiWrite_);
  } else if (!IsWriteCommand(written_[0])) {
    take = false;  // a read command has no data
  } else if (index == 1) {
    // A multi-part write's start and middle parts are whole blocks; a
    // shorter request belongs in a single-part write.
    const bool whole = written_[0] == kMultiWriteStart || written_[0] == kMultiWriteMiddle;
    // A single-part request needs at least its netFn and command bytes, while an end part may hold
    // just one byte; a length of 0 is refused for all of them.
    const size_t least = whole ? kBlockMax : written_[0] == kSingleWrite ? 2 : 1;
    // Single and start parts begin a new request, so older parts do not count. An end part of 6
    // bytes after two parts of 32 is checked as 70 against the limit.
    const size_t sofar = written_[0] == kSingleWrite || written_[0] == kMultiWriteStart ? 0 : partial_.size();
    take = value >= least && value <= kBlockMax && sofar + value <= kMaxRequest;
  } else if (pecPosition || index == 2 + static_cast<size_t>(written_[1])) {
    if (pecSeen_) {
      take = false;  // a byte after the PEC
    } else {
      pecSeen_ = true;
      if (!pec_.Check(value)) {
        refused_ = true;  // the request is dropped
        return false;
      }
      return true;
    }
  }
  if (!take) {
    // From here on further bytes are refused too, and Stop ignores the request.
    refused_ = true;
    return false;
  }
  pec_.Add(value);
  written_.push_back(value);
  return true;
}

uint8_t SsifBmc::ReadByte(bool pecPosition) {
  if (!active_ || !reading_ || block_.empty()) {
    return 0xFF;
  }
  return ResponseOrPecByte(block_, blockIndex_, pecPosition, pec_);
}

void SsifBmc::ReadByteResult(uint8_t wireValue, bool masterAck) {
  (void)masterAck;
  log_.Byte(wireValue);
  if (active_ && reading_) {
    // The checksum takes the value reported from the wire, not the one ReadByte returned.
    pec_.Add(wireValue);
  }
}

// Leaves the response and the gathered request parts alone, as they have to last until the next
// transaction.
void SsifBmc::EndTransaction() {
  active_ = reading_ = refused_ = pecSeen_ = false;
  written_.clear();
  block_.clear();
  blockIndex_ = 0;
}

void SsifBmc::Stop() {
  log_.Stop();
  if (!active_) {
    EndTransaction();
    return;
  }
  // A block that was cut short changes nothing here, so the same block can be read again.
  if (reading_ && !block_.empty() && blockIndex_ >= block_.size()) {
    // The whole block was read: the response moves on.
    if (written_[0] == kRead && response_.size() > kBlockMax) {
      multiRead_ = true;
      responseSent_ = kStartData;
      nextBlock_ = 0;
    } else if (written_[0] == kMultiReadMiddle && block_[1] != kEndBlock) {
      responseSent_ += kMiddleData;
      ++nextBlock_;
    } else {
      multiRead_ = false;  // the whole response was read; it stays for a read again
    }
  } else if (!reading_ && !refused_ && written_.size() >= 2 && written_.size() == 2 + size_t{written_[1]}) {
    std::vector<uint8_t> data(written_.begin() + 2, written_.end());
    switch (written_[0]) {
      case kSingleWrite:
        // A single-part request abandons a multi-part one that was still being gathered.
        multiWrite_ = false;
        partial_.clear();
        TakeRequest(std::move(data));
        break;
      case kMultiWriteStart:
        multiWrite_ = true;
        partial_ = std::move(data);
        // The old response can no longer be read once a new multi-part request has begun.
        responseWaiting_ = multiRead_ = false;
        break;
      case kMultiWriteMiddle:
        partial_.insert(partial_.end(), data.begin(), data.end());
        break;
      case kMultiWriteEnd:
        partial_.insert(partial_.end(), data.begin(), data.end());
        multiWrite_ = false;
        TakeRequest(std::move(partial_));
        // A moved-from vector has unspecified contents, so it is emptied explicitly.
        partial_.clear();
        break;
      default:
        break;
    }
  }
  EndTransaction();
}

}  // namespace sim
