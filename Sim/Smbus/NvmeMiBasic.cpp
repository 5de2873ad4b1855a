/*
 * Serves a drive's health and identity bytes to SMBus reads, computing each byte when it is asked
 * for, so a setter's change shows in the next byte read. Start opens a transaction, WriteByte sets
 * the offset, and ReadByte drives a byte that ReadByteResult then compares with the wire. Stop
 * uses what was gathered to set or clear the arbitration flag, then resets the transaction. The
 * drive state outlives transactions; the offset does not, so a read without a command code starts
 * at 0.
 */
#include "Sim/Smbus/NvmeMiBasic.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

constexpr uint8_t kStatusCommand = 0;
constexpr uint8_t kStatusLength = 6;
constexpr uint8_t kIdentityCommand = 8;
constexpr uint8_t kIdentityLength = 22;
constexpr uint8_t kSendByteClearArbitration = 0xFF;

}  // namespace

NvmeMiBasic::NvmeMiBasic() : NvmeMiBasic(Config{}) {}

NvmeMiBasic::NvmeMiBasic(Config config)
    : address7_(static_cast<uint8_t>(config.address7 & 0x7F)), vendorId_(config.vendorId) {
  // The spaces go in first, so a short serial number keeps them as its padding; there is no
  // terminating null.
  std::fill(std::begin(serial_), std::end(serial_), ' ');
  std::copy_n(config.serialNumber.begin(), std::min<size_t>(config.serialNumber.size(), sizeof serial_), serial_);
}

// The range checks keep the result clear of the special codes: -59 becomes 0xC5, while -60 and
// below all become 0xC4.
uint8_t NvmeMiBasic::EncodeTemperature(int celsius) {
  if (celsius >= 127) return TemperatureCode::AtLeast127;
  if (celsius <= -60) return TemperatureCode::AtMostMinus60;
  return static_cast<uint8_t>(celsius & 0xFF);  // two's complement below 0
}

void NvmeMiBasic::SetTemperatureCelsius(int celsius) {
  state_.temperature = EncodeTemperature(celsius);
}
void NvmeMiBasic::SetTemperatureNoData() {
  state_.temperature = TemperatureCode::NoData;
}
void NvmeMiBasic::SetTemperatureSensorFailure() {
  state_.temperature = TemperatureCode::SensorFailure;
}
void NvmeMiBasic::SetWarnings(uint8_t warnings) {
  state_.warnings = warnings & Warning::All;
}
void NvmeMiBasic::SetDriveNotReady(bool notReady) {
  state_.notReady = notReady;
}
void NvmeMiBasic::SetDriveFunctional(bool functional) {
  state_.functional = functional;
}
void NvmeMiBasic::SetPercentageUsed(unsigned percent) {
  state_.percentageUsed = static_cast<uint8_t>(std::min(percent, 255u));
}

uint8_t NvmeMiBasic::StructureByte(uint8_t offset) const {
  switch (offset) {
    case 0:
      return kStatusLength;
    case 1:
      return static_cast<uint8_t>(
          StatusFlags::Reserved | (state_.arbitrationComplete ? StatusFlags::ArbitrationComplete : 0) |
          (state_.notReady ? StatusFlags::DriveNotReady : 0) | (state_.functional ? StatusFlags::DriveFunctional : 0));
    case 2:
      // SetWarnings masks to bits 4:0, so bits 7:5 invert to 1: warnings 0x02 read as 0xFD.
      return static_cast<uint8_t>(~state_.warnings);
    case 3:
      return state_.temperature;
    case 4:
      return state_.percentageUsed;
    case 5:
    case 6:
      return 0x00;
    case 7:
      return BlockPec(kStatusCommand, kStatusLength);
    case 8:
      return kIdentityLength;
    case 9:
      return static_cast<uint8_t>(vendorId_ >> 8);
    case 10:
      return static_cast<uint8_t>(vendorId_ & 0xFF);
    case 31:
      return BlockPec(kIdentityCommand, kIdentityLength);
    default:
      if (offset >= 11 && offset <= 30) {
        return static_cast<uint8_t>(serial_[offset - 11]);
      }
      return 0xFF;
  }
}

// The loop takes in the length byte and `length` bytes after it, ending at offset 6 or 30. It must
// stop short of offsets 7 and 31, since StructureByte calls back here for those.
uint8_t NvmeMiBasic::BlockPec(uint8_t command, uint8_t length) const {
  Pec pec;
  pec.Add(static_cast<uint8_t>(address7_ << 1));
  pec.Add(command);
  pec.Add(static_cast<uint8_t>((address7_ << 1) | 1));
  for (uint8_t i = 0; i <= length; ++i) {
    pec.Add(StructureByte(static_cast<uint8_t>(command + i)));
  }
  return pec.Value();
}

bool NvmeMiBasic::Start(uint8_t address7, bool read) {
  if (address7 != address7_) {
    return false;
  }
  // A repeated start keeps the open transaction, so the PEC runs on over both address bytes and
  // the read begins at the offset just written.
  if (!transaction_.open) {
    transaction_ = Transaction{};
    transaction_.open = true;
  }
  transaction_.pec.Add(static_cast<uint8_t>((address7 << 1) | (read ? 1 : 0)));
  transaction_.written = 0;
  return true;
}

bool NvmeMiBasic::WriteByte(uint8_t value, bool pecPosition) {
  if (pecPosition) {
    return transaction_.pec.Check(value);
  }
  transaction_.pec.Add(value);
  // The total survives repeated starts, which lets Stop tell a lone send byte from a longer
  // transaction. A PEC byte returns earlier and is not counted.
  if (transaction_.writtenTotal++ == 0) {
    transaction_.firstWritten = value;
  }
  if (transaction_.written++ != 0) {
    return false;  // only the command code: the structure is read-only
  }
  transaction_.offset = value;
  return true;
}

uint8_t NvmeMiBasic::ReadByte(bool pecPosition) {
  transaction_.read = true;
  if (pecPosition) {
    transaction_.driven = transaction_.pec.Value();
  } else {
    transaction_.driven = StructureByte(transaction_.offset);
    transaction_.offset = static_cast<uint8_t>(transaction_.offset + 1);
  }
  return transaction_.driven;
}

void NvmeMiBasic::ReadByteResult(uint8_t wireValue, bool masterAck) {
  (void)masterAck;
  // The PEC takes the byte seen on the wire, not the one driven; the two differ when another
  // device pulls bits low.
  transaction_.pec.Add(wireValue);
  if (wireValue != transaction_.driven) {
    transaction_.lost = true;  // another drive won: the bus drops this one
  }
}

void NvmeMiBasic::Stop() {
  if (transaction_.open) {
    // One lost byte bars the flag for the whole transaction, and a transaction with a read never
    // clears it, even if its command code was 0xFF.
    if (transaction_.read && !transaction_.lost) {
      state_.arbitrationComplete = true;
    } else if (!transaction_.read && transaction_.writtenTotal == 1 &&
               transaction_.firstWritten == kSendByteClearArbitration) {
      state_.arbitrationComplete = false;
    }
  }
  transaction_ = Transaction{};
}

}  // namespace sim
