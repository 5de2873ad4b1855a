/*
 * Forwards bus events to the devices on connected channels and merges their answers with the
 * switch's own control register. Start fills active_ with the devices that acknowledge, ReadByte
 * notes in driven_ what each drove, and ReadByteResult walks both lists by the same index to drop
 * the losers. Stop ends the transaction for the devices reached and then applies the new channel
 * selection.
 */
#include "Sim/Smbus/I2cMux8.h"

#include <algorithm>

namespace sim {

I2cMux8::I2cMux8(uint8_t address7) : address7_(static_cast<uint8_t>(address7 & 0x7F)) {}

void I2cMux8::AttachDownstream(unsigned channel, SmbusDevice *device) {
  // Attaching the switch to itself would make every forwarded call recurse without end.
  if (channel >= kChannels || device == nullptr || device == this) {
    return;
  }
  std::vector<SmbusDevice *> &devices = channels_[channel];
  if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
    devices.push_back(device);
  }
}

void I2cMux8::DetachDownstream(SmbusDevice *device) {
  for (std::vector<SmbusDevice *> &devices : channels_) {
    std::erase(devices, device);
  }
  std::erase(reached_, device);
  // Walks backwards so an erase does not shift entries still to be visited. driven_ must shrink in
  // step, and is shorter than active_ when no read byte is pending.
  for (size_t i = active_.size(); i-- > 0;) {
    if (active_[i] == device) {
      active_.erase(active_.begin() + static_cast<ptrdiff_t>(i));
      if (i < driven_.size()) driven_.erase(driven_.begin() + static_cast<ptrdiff_t>(i));
    }
  }
}

void I2cMux8::Reset() {
  // Cleared as well, or the next Stop would reconnect the old channels.
  control_ = 0;
  connected_ = 0;
}

bool I2cMux8::Start(uint8_t address7, bool read) {
  selfActive_ = address7 == address7_;
  active_.clear();
  driven_.clear();
  for (unsigned channel = 0; channel < kChannels; ++channel) {
    if ((connected_ >> channel & 1) == 0) {
      continue;
    }
    for (SmbusDevice *device : channels_[channel]) {
      // Listed even if it refuses the start, and once only, so a device on two channels gets a
      // single stop.
      if (std::find(reached_.begin(), reached_.end(), device) == reached_.end()) {
        reached_.push_back(device);
      }
      if (device->Start(address7, read)) {
        active_.push_back(device);
      }
    }
  }
  return selfActive_ || !active_.empty();
}

bool I2cMux8::WriteByte(uint8_t value, bool pecPosition) {
  bool ack = false;
  if (selfActive_) {
    control_ = value;
    ack = true;
  }
  for (SmbusDevice *device : active_) {
    if (device->WriteByte(value, pecPosition)) {
      ack = true;
    }
  }
  return ack;
}

uint8_t I2cMux8::ReadByte(bool pecPosition) {
  uint8_t wire = 0xFF;
  selfDrove_ = selfActive_;
  if (selfActive_) {
    wire = control_;
  }
  driven_.clear();
  for (SmbusDevice *device : active_) {
    const uint8_t value = device->ReadByte(pecPosition);
    driven_.push_back(value);
    // The minimum, not a bitwise AND: for 0x50 and 0x30 the first device loses at bit 6 and drops
    // out, so the wire carries 0x30.
    wire = std::min(wire, value);
  }
  return wire;
}

void I2cMux8::ReadByteResult(uint8_t wireValue, bool masterAck) {
  // The switch arbitrates like any device and falls silent after losing.
  if (selfDrove_ && control_ != wireValue) {
    selfActive_ = false;
  }
  selfDrove_ = false;
  // Every device that drove learns what the wire carried; those whose byte
  // differs lost and take no further part until the next start.
  std::vector<SmbusDevice *> still;
  // Needs a ReadByte before it; with driven_ empty no device stays active.
  for (size_t i = 0; i < active_.size() && i < driven_.size(); ++i) {
    active_[i]->ReadByteResult(wireValue, masterAck);
    if (driven_[i] == wireValue) {
      still.push_back(active_[i]);
    }
  }
  active_ = std::move(still);
  driven_.clear();
}

void I2cMux8::Stop() {
  for (SmbusDevice *device : reached_) {
    device->Stop();
  }
  reached_.clear();
  active_.clear();
  driven_.clear();
  selfActive_ = false;
  // Set after the stops have gone out, so they reach the devices that saw the starts.
  connected_ = control_;
}

bool I2cMux8::HoldsClock() const {
  for (unsigned channel = 0; channel < kChannels; ++channel) {
    if ((connected_ >> channel & 1) == 0) {
      continue;
    }
    for (const SmbusDevice *device : channels_[channel]) {
      if (device->HoldsClock()) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace sim
