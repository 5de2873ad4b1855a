/*
 * Models a bus device whose offset space is split by bit 7: offsets below 0x80 reach registers,
 * the rest reach NVM through NvmOffset. The first byte written after a start sets offset_; further
 * writes and all reads act at offset_ and then move it with Advance. A new temperature goes into
 * measured_, Sample encodes it into the Temperature register, and UpdateStatus compares that
 * register with the limits and latches flags.
 */
#include "Sim/Smbus/Spd5Hub.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sim {

namespace {

constexpr int32_t kQuarterMin = -1024;  // -256 degC: the 11-bit signed range of the form
constexpr int32_t kQuarterMax = 1023;   // 255.75 degC

// Rounds down where plain division rounds toward zero: -5 / 4 gives -1 with a remainder, so the
// result is -2. The divisor must be positive.
int32_t FloorDiv(int32_t value, int32_t divisor) {
  const int32_t quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

}  // namespace

Spd5Hub::Spd5Hub(uint8_t address7, std::vector<uint8_t> nvm) : Spd5Hub(address7, std::move(nvm), Config{}) {}

Spd5Hub::Spd5Hub(uint8_t address7, std::vector<uint8_t> nvm, Config config)
    : address7_(static_cast<uint8_t>(address7 & 0x7F)), nvm_(std::move(nvm)) {
  // A short image is padded with 0xFF and a long one is cut, so nvm_ always holds kNvmSize bytes.
  nvm_.resize(kNvmSize, 0xFF);
  registers_[Register::DeviceTypeMsb] = 0x51;
  registers_[Register::DeviceTypeLsb] = 0x18;
  registers_[Register::Revision] = config.revision;
  registers_[Register::VendorIdBank] = config.vendorBank;
  registers_[Register::VendorIdCode] = config.vendorCode;
  registers_[Register::Capability] = 0x03;  // hub and thermal sensor
  SetWord(Register::ProtectLow, config.protectedBlocks);
  SetWord(Register::HighLimit, EncodeTemperature(55 * 16));
  SetWord(Register::LowLimit, EncodeTemperature(0));
  SetWord(Register::CriticalHighLimit, EncodeTemperature(85 * 16));
  SetWord(Register::CriticalLowLimit, EncodeTemperature(0));
  // Comes after the limits because status flags accumulate: comparing against limits still unset
  // could latch a flag that nothing here clears.
  Sample();
}

// Quarter degrees in two's complement, placed in bits 12..2. For example, -1 sixteenth floors to
// -1 quarter, is masked to 0x7FF and becomes 0x1FFC.
uint16_t Spd5Hub::EncodeTemperature(int32_t sixteenths) {
  const int32_t quarters = std::clamp(FloorDiv(sixteenths, 4), kQuarterMin, kQuarterMax);
  return static_cast<uint16_t>((static_cast<uint32_t>(quarters) & 0x7FF) << 2);
}

int32_t Spd5Hub::DecodeTemperature(uint16_t word) {
  int32_t quarters = (word >> 2) & 0x7FF;
  // Bit 10 is the sign, so 0x7FF becomes -1 quarter, returned as -4 sixteenths.
  if ((quarters & 0x400) != 0) {
    quarters -= 0x800;
  }
  return quarters * 4;
}

void Spd5Hub::SetTemperatureSixteenths(int32_t sixteenths) {
  measured_ = sixteenths;
  Sample();
}

void Spd5Hub::SetTemperatureCelsius(double celsius) {
  if (std::isnan(celsius)) {
    return;  // no temperature: the sensor keeps what it measured
  }
  const double sixteenths = std::floor(celsius * 16.0);
  // The clamp keeps infinities and huge values within int32_t, where the cast would otherwise be
  // undefined. Its bounds lie far outside the encodable range, so no reading changes.
  SetTemperatureSixteenths(static_cast<int32_t>(std::clamp(sixteenths, -1.0e6, 1.0e6)));
}

void Spd5Hub::SetWord(uint8_t index, uint16_t word) {
  registers_[index] = static_cast<uint8_t>(word & 0xFF);
  registers_[index + 1] = static_cast<uint8_t>(word >> 8);
}

void Spd5Hub::Sample() {
  // While disabled, the register keeps its last reading but measured_ still follows the setters,
  // so enabling the sensor shows the latest temperature.
  if ((registers_[Register::SensorConfig] & SensorConfig::Disable) == 0) {
    SetWord(Register::Temperature, EncodeTemperature(measured_));
  }
  UpdateStatus();
}

// Compares decoded values because a negative temperature's raw word would look large. A reading
// equal to a limit raises nothing.
void Spd5Hub::UpdateStatus() {
  const int32_t reading = DecodeTemperature(Word(Register::Temperature));
  uint8_t status = 0;
  if (reading > DecodeTemperature(Word(Register::HighLimit))) status |= TempStatus::AboveHigh;
  if (reading < DecodeTemperature(Word(Register::LowLimit))) status |= TempStatus::BelowLow;
  if (reading > DecodeTemperature(Word(Register::CriticalHighLimit))) status |= TempStatus::AboveCriticalHigh;
  if (reading < DecodeTemperature(Word(Register::CriticalLowLimit))) status |= TempStatus::BelowCriticalLow;
  // Flags are only added here; a reading that returns within limits leaves them set until
  // ClearTempStatus is written.
  registers_[Register::TempStatus] |= status;
}

bool Spd5Hub::BlockProtected(size_t nvmOffset) const {
  const size_t block = nvmOffset / kBlockSize;
  const uint16_t mask = Word(Register::ProtectLow);
  // Bit n of the mask guards block n: 0x0005 protects blocks 0 and 2.
  return ((mask >> block) & 1) != 0;
}

uint8_t Spd5Hub::ReadRegister(uint8_t index) const {
  switch (index) {
    case Register::ClearTempStatus:
    case Register::ClearErrorStatus:
      return 0;  // commands, not state
    default:
      return registers_[index];
  }
}

void Spd5Hub::WriteRegister(uint8_t index, uint8_t value) {
  switch (index) {
    case Register::LegacyConfig:
      registers_[index] = value & LegacyConfig::PagePointer;
      break;
    case Register::ProtectLow:
    case Register::ProtectHigh:
    case Register::InterfaceConfig:
    case Register::DeviceConfig:
    case Register::InterruptConfig:
      registers_[index] = value;
      break;
    case Register::SensorConfig:
      registers_[index] = value & SensorConfig::Disable;
      Sample();
      break;
    case Register::ClearTempStatus:
      registers_[Register::TempStatus] &= static_cast<uint8_t>(~value);
      // A cleared flag comes straight back if its condition still holds.
      UpdateStatus();
      break;
    case Register::ClearErrorStatus:
      registers_[Register::ErrorStatus] &= static_cast<uint8_t>(~value);
      break;
    case Register::HighLimit:
    case Register::LowLimit:
    case Register::CriticalHighLimit:
    case Register::CriticalLowLimit:
      registers_[index] = value & 0xFC;  // bits 1:0 are below the 0.25 degC step
      UpdateStatus();
      break;
    case Register::HighLimit + 1:
    case Register::LowLimit + 1:
    case Register::CriticalHighLimit + 1:
    case Register::CriticalLowLimit + 1:
      registers_[index] = value & 0x1F;  // bits 15:13 are reserved
      UpdateStatus();
      break;
    default:
      break;  // read-only or reserved
  }
}

bool Spd5Hub::Start(uint8_t address7, bool read) {
  if (address7 != address7_) {
    return false;
  }
  // offset_ is left alone, so a read after a repeated start begins at the offset just written.
  writtenSinceStart_ = 0;
  refusing_ = false;
  return true;
}

bool Spd5Hub::WriteByte(uint8_t value, bool pecPosition) {
  (void)pecPosition;  // no PEC in the legacy I2C mode
  if (writtenSinceStart_++ == 0) {
    offset_ = value;
    return true;
  }
  if (refusing_) {
    return false;
  }
  // A write to a read-only register is still acknowledged and still advances the offset.
  if ((offset_ & 0x80) == 0) {
    WriteRegister(offset_, value);
  } else {
    const size_t at = NvmOffset(offset_);
    if (BlockProtected(at)) {
      // Later bytes of this write are refused too, until the next start or stop, and offset_ stays
      // at the protected byte.
      refusing_ = true;
      return false;
    }
    nvm_[at] = value;
  }
  offset_ = Advance(offset_);
  return true;
}

uint8_t Spd5Hub::ReadByte(bool pecPosition) {
  (void)pecPosition;
  // Protection applies to writes alone; protected blocks read normally.
  const uint8_t value = (offset_ & 0x80) == 0 ? ReadRegister(offset_) : nvm_[NvmOffset(offset_)];
  offset_ = Advance(offset_);
  return value;
}

void Spd5Hub::Stop() {
  writtenSinceStart_ = 0;
  refusing_ = false;
}

}  // namespace sim
