/*
 * Models a paged voltage regulator whose writes are collected byte by byte and carried out at the
 * stop, while a read's answer is built at its repeated start. Answer sorts out the start,
 * WriteByte checks and stores the command and data, and Execute applies them. Bad input leaves a
 * bit in `cml_`, which all pages share; operation, faults and telemetry are held per page. `page_`
 * is either a valid index or kAllPages, and the indexing of `pages_` relies on that.
 * EndTransaction drops the transaction's bytes and flags but leaves page and fault state alone.
 */
#include "Sim/Smbus/PmbusRegulator.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sim {

namespace {

void PushWord(std::vector<uint8_t> &bytes, uint16_t word) {
  bytes.push_back(static_cast<uint8_t>(word));
  bytes.push_back(static_cast<uint8_t>(word >> 8));
}

void PushBlock(std::vector<uint8_t> &bytes, const std::string &text) {
  const size_t length = std::min<size_t>(text.size(), 32);
  bytes.push_back(static_cast<uint8_t>(length));
  bytes.insert(bytes.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

// Tries exponents from -16 up and takes the first whose rounded mantissa fits 11 signed bits. For
// 12.0, exponent -7 needs 1536, which is too big; -6 gives 768, so the result is 0xD300.
uint16_t PmbusRegulator::EncodeLinear11(double value) {
  if (std::isnan(value) || value == 0.0) {
    return 0x0000;
  }
  for (int exponent = -16; exponent <= 15; ++exponent) {
    const double mantissa = std::round(std::ldexp(value, -exponent));
    if (mantissa >= -1024.0 && mantissa <= 1023.0) {
      if (mantissa == 0.0) {
        return 0x0000;  // below the finest step
      }
      return static_cast<uint16_t>(((exponent & 0x1F) << 11) | (static_cast<int>(mantissa) & 0x7FF));
    }
  }
  // Reached when even exponent 15 is too small, infinities included: 0x7BFF is 1023 x 2^15 and
  // 0x7C00 is -1024 x 2^15.
  return static_cast<uint16_t>((15 << 11) | (value > 0 ? 0x3FF : 0x400));
}

// Both fields are sign-extended by hand: 0xD300 has exponent field 26, which becomes -6, and
// mantissa 768, giving 12.0.
double PmbusRegulator::DecodeLinear11(uint16_t raw) {
  int exponent = raw >> 11;
  if (exponent & 0x10) exponent -= 0x20;
  int mantissa = raw & 0x7FF;
  if (mantissa & 0x400) mantissa -= 0x800;
  return std::ldexp(static_cast<double>(mantissa), exponent);
}

uint16_t PmbusRegulator::EncodeLinear16(double value, int exponent) {
  if (std::isnan(value) || value <= 0.0) {
    return 0x0000;
  }
  // With exponent -9, 1.0 V becomes 512 (0x0200). The limit is applied while the value is still a
  // double, because converting one beyond 65535 to uint16_t is undefined.
  const double mantissa = std::round(std::ldexp(value, -exponent));
  return static_cast<uint16_t>(std::min(mantissa, 65535.0));
}

double PmbusRegulator::DecodeLinear16(uint16_t raw, int exponent) {
  return std::ldexp(static_cast<double>(raw), exponent);
}

PmbusRegulator::PmbusRegulator(Config config) : config_(std::move(config)) {
  // At least one page must exist, since reads with kAllPages selected answer from page 0.
  const uint8_t pages = std::clamp<uint8_t>(config_.pages, 1, 32);
  pages_.resize(pages);
  for (size_t i = 0; i < pages_.size(); ++i) {
    pages_[i].operation = config_.operation;
    if (i < config_.telemetry.size()) {
      pages_[i].telemetry = config_.telemetry[i];
    }
  }
}

void PmbusRegulator::SetTelemetry(uint8_t page, const Telemetry &telemetry) {
  if (page < pages_.size()) {
    pages_[page].telemetry = telemetry;
  }
}

void PmbusRegulator::SetFaults(uint8_t page, uint16_t statusWordBits) {
  if (page < pages_.size()) {
    // Bits are added to those already latched, so a later call cannot clear an earlier fault.
    pages_[page].faults |= statusWordBits;
  }
}

uint16_t PmbusRegulator::StatusWord(uint8_t page) const {
  if (page >= pages_.size()) {
    return 0;
  }
  uint16_t word = pages_[page].faults;
  if (!OutputOn(page)) {
    word |= kStatusOff | kStatusPowerGoodNot;
  }
  if (cml_ != 0) {
    word |= kStatusCmlBit;
  }
  // This test comes after the output check because the power-good bit lies in the high byte: an
  // output that is off, with no other fault, reads 0x0841.
  if (word & 0xFF00) {
    word |= kStatusNoneOfTheAbove;
  }
  return word;
}

// The three results steer the callers: 1 and 0 give the exact data count Execute demands, 0 also
// marks a command that cannot be read, and -1 one that can only be read.
int PmbusRegulator::WriteLength(uint8_t command) {
  switch (command) {
    case kPage:
    case kOperation:
      return 1;
    case kClearFaults:
      return 0;
    default:
      return -1;
  }
}

bool PmbusRegulator::Supported(uint8_t command) {
  switch (command) {
    case kPage:
    case kOperation:
    case kClearFaults:
    case kCapability:
    case kVoutMode:
    case kStatusByte:
    case kStatusWord:
    case kStatusCml:
    case kReadVin:
    case kReadIin:
    case kReadVout:
    case kReadIout:
    case kReadTemperature1:
    case kReadPout:
    case kPmbusRevision:
    case kMfrId:
    case kMfrModel:
    case kMfrRevision:
      return true;
    default:
      return false;
  }
}

std::vector<uint8_t> PmbusRegulator::Response(uint8_t command) const {
  const uint8_t page = ReadPage();
  const PageState &state = pages_[page];
  const Telemetry &t = state.telemetry;
  const bool on = OutputOn(page);
  std::vector<uint8_t> bytes;
  switch (command) {
    case kPage:
      bytes.push_back(page_);
      break;
    case kOperation:
      bytes.push_back(state.operation);
      break;
    case kCapability:
      bytes.push_back(config_.capability);
      break;
    case kVoutMode:
      bytes.push_back(static_cast<uint8_t>(config_.voutExponent & 0x1F));
      break;
    case kStatusByte:
      bytes.push_back(static_cast<uint8_t>(StatusWord(page)));
      break;
    case kStatusWord:
      PushWord(bytes, StatusWord(page));
      break;
    case kStatusCml:
      bytes.push_back(cml_);
      break;
    case kReadVin:
      PushWord(bytes, EncodeLinear11(t.vin));
      break;
    case kReadIin:
      PushWord(bytes, EncodeLinear11(t.iin));
      break;
    case kReadVout:
      PushWord(bytes, EncodeLinear16(on ? t.vout : 0.0, config_.voutExponent));
      break;
    case kReadIout:
      PushWord(bytes, EncodeLinear11(on ? t.iout : 0.0));
      break;
    case kReadTemperature1:
      PushWord(bytes, EncodeLinear11(t.temperature));
      break;
    case kReadPout:
      PushWord(bytes, EncodeLinear11(on ? t.pout : 0.0));
      break;
    case kPmbusRevision:
      bytes.push_back(config_.pmbusRevision);
      break;
    case kMfrId:
      PushBlock(bytes, config_.mfrId);
      break;
    case kMfrModel:
      PushBlock(bytes, config_.mfrModel);
      break;
    case kMfrRevision:
      PushBlock(bytes, config_.mfrRevision);
      break;
    default:
      break;
  }
  return bytes;
}

// Needs a command in `written_`, which Stop checks first. Too many data bytes cannot get here, as
// WriteByte takes the byte after the last expected one as the PEC.
void PmbusRegulator::Execute() {
  const uint8_t command = written_[0];
  const int length = WriteLength(command);
  if (length < 0) {
    cml_ |= kCmlInvalidCommand;  // a read-only command sent as a send byte
    return;
  }
  if (written_.size() != static_cast<size_t>(length) + 1) {
    cml_ |= kCmlOtherCommunication;  // too few data bytes
    return;
  }
  auto forEachPage = [this](auto apply) {
    if (page_ == kAllPages) {
      for (PageState &state : pages_) apply(state);
    } else {
      apply(pages_[page_]);
    }
  };
  switch (command) {
    case kPage:
      // This check keeps `page_` usable as an index; a bad value leaves the old page selected.
      if (written_[1] < pages_.size() || written_[1] == kAllPages) {
        page_ = written_[1];
      } else {
        cml_ |= kCmlInvalidData;
      }
      break;
    case kOperation:
      if ((written_[1] & 0xC0) == 0xC0) {
        cml_ |= kCmlInvalidData;
      } else {
        forEachPage([this](PageState &state) { state.operation = written_[1]; });
      }
      break;
    case kClearFaults:
      // STATUS_CML is cleared whichever page is selected, the faults just on the selected page or
      // pages.
      cml_ = 0;
      forEachPage([](PageState &state) { state.faults = 0; });
      break;
    default:
      break;
  }
}

bool PmbusRegulator::Start(uint8_t address7, bool read) {
  const bool ack = Answer(address7, read);
  if (address7 == config_.address7) {
    log_.Start(read, ack);
  }
  return ack;
}

bool PmbusRegulator::Answer(uint8_t address7, bool read) {
  if (address7 != config_.address7) {
    // A start for another device ends the transaction here, so a write still waiting for its stop
    // is dropped without being carried out.
    EndTransaction();
    return false;
  }
  if (!active_) {
    active_ = true;
    pec_.Begin();
  }
  pec_.Add(static_cast<uint8_t>((address7 << 1) | (read ? 1 : 0)));
  // A write start discards bytes collected earlier in the transaction; a read start keeps them,
  // since they name the command to answer.
  if (!read) {
    written_.clear();
    reading_ = refused_ = pecSeen_ = pecBad_ = false;
    return true;
  }
  reading_ = true;
  responseIndex_ = 0;
  response_.clear();
  if (written_.empty()) {
    return true;  // a receive byte: nothing to say
  }
  // A read may follow just a bare command byte; with data, a refused byte or a PEC before it, the
  // repeated start is refused.
  if (written_.size() > 1 || refused_ || pecSeen_) {
    EndTransaction();
    return false;
  }
  if (WriteLength(written_[0]) == 0) {
    cml_ |= kCmlInvalidCommand;  // a write-only command read
    EndTransaction();
    return false;
  }
  // The answer is fixed here, so both bytes of a word come from the same moment even if telemetry
  // changes during the read.
  response_ = Response(written_[0]);
  return true;
}

bool PmbusRegulator::WriteByte(uint8_t value, bool pecPosition) {
  log_.Byte(value);
  if (!active_ || reading_ || refused_ || pecBad_) {
    return false;
  }
  if (written_.empty()) {
    // A refused command is not stored, so Stop finds nothing to carry out. Read-only commands
    // pass, because a read may follow.
    if (!Supported(value)) {
      cml_ |= kCmlInvalidCommand;
      refused_ = true;
      return false;
    }
    pec_.Add(value);
    written_.push_back(value);
    return true;
  }
  if (pecSeen_) {
    cml_ |= kCmlOtherCommunication;  // a byte after the PEC
    refused_ = true;
    return false;
  }
  const int length = WriteLength(written_[0]);
  // The byte count finds a PEC the master did not announce: PAGE takes one data byte, so with two
  // bytes stored the third is the PEC; for CLEAR_FAULTS it is the second.
  const bool pecByte = pecPosition || (length >= 0 && written_.size() == static_cast<size_t>(length) + 1);
  if (pecByte) {
    pecSeen_ = true;
    if (!pec_.Check(value)) {
      cml_ |= kCmlPecFailed;
      pecBad_ = true;
      return false;
    }
    return true;
  }
  if (length < 0) {
    cml_ |= kCmlInvalidCommand;  // data for a read-only command
    refused_ = true;
    return false;
  }
  pec_.Add(value);
  written_.push_back(value);
  return true;
}

uint8_t PmbusRegulator::ReadByte(bool pecPosition) {
  if (!active_ || !reading_) {
    return 0xFF;
  }
  if (written_.empty()) {
    return 0xFF;
  }
  return ResponseOrPecByte(response_, responseIndex_, pecPosition, pec_);
}

void PmbusRegulator::ReadByteResult(uint8_t wireValue, bool masterAck) {
  (void)masterAck;
  log_.Byte(wireValue);
  if (active_ && reading_) {
    // Adding the bytes as the wire carried them keeps the PEC in step with what the master
    // received.
    pec_.Add(wireValue);
  }
}

void PmbusRegulator::EndTransaction() {
  active_ = reading_ = refused_ = pecSeen_ = pecBad_ = false;
  written_.clear();
  response_.clear();
  responseIndex_ = 0;
}

void PmbusRegulator::Stop() {
  log_.Stop();
  // Waiting for the stop lets a bad PEC or an extra byte still cancel the write. A transaction
  // that turned into a read has nothing to carry out.
  if (active_ && !reading_ && !written_.empty() && !refused_ && !pecBad_) {
    Execute();
  }
  EndTransaction();
}

}  // namespace sim
