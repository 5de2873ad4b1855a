/*
 * Prepares what a benchmark needs before it times a call: a table of operations, the replies a
 * scripted device gives to them, and a booted virtual board. Table and replies are tied by the
 * command byte: Operations() picks it, DeviceScript() stores a reply under it, and Execute() turns
 * the case into one protocol call. The constructor attaches the scripted device, boots the driver
 * and only then fetches the protocol that Execute() and FullArp() use.
 */
#include "Bench/BenchBoard.h"

#include "Sim/Smbus/SmbusController.h"
#include "Smbus/Dxe/PchSmbusEntry.h"
#include "Tools/Smbus/Host/BoardImages.h"

namespace bench {

namespace {

// Command bytes of the scripted device's replies.
constexpr uint8_t kByteCommand = 0x10;  // byte, word, receive byte
constexpr uint8_t kProcessCallCommand = 0x30;
constexpr uint8_t kBlockReadCommand = 0x40;     // + received count
constexpr uint8_t kBlockProcessCommand = 0x80;  // + received count
constexpr uint8_t kI2cReadOffset = 0x00;        // the read's offset byte
constexpr size_t kBufferSize = 256;

// Byte i is seed + 7 * i modulo 256: seed 0x5A gives 0x5A, 0x61, 0x68. As 7 is odd, 256 bytes hold
// each value once.
std::vector<uint8_t> Pattern(size_t count, uint8_t seed) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<uint8_t>(seed + 7 * i);
  }
  return bytes;
}

// The count goes in front of the data, as an SMBus block read sends it: BlockReply(8) has 9 bytes,
// 0x08, 0x5A, 0x61 and so on.
std::vector<uint8_t> BlockReply(size_t count) {
  std::vector<uint8_t> reply = Pattern(count, 0x5A);
  reply.insert(reply.begin(), static_cast<uint8_t>(count));
  return reply;
}

sim::ScriptedDevice::Script DeviceScript() {
  sim::ScriptedDevice::Script script;
  script.replies[kByteCommand] = {0x34, 0x12};
  script.replies[kProcessCallCommand] = {0x78, 0x56};
  // Adding the count gives each block length its own reply: 8 bytes are read at 0x48, or by
  // process call at 0x88. A length used in Operations() needs its count here.
  for (size_t count : {1, 8, 16, 32}) {
    script.replies[static_cast<uint8_t>(kBlockReadCommand + count)] = BlockReply(count);
    script.replies[static_cast<uint8_t>(kBlockProcessCommand + count)] = BlockReply(count);
  }
  script.replies[kI2cReadOffset] = Pattern(256, 0x11);
  script.receiveReply = {0x5A};
  return script;
}

}  // namespace

std::vector<OperationCase> Operations() {
  std::vector<OperationCase> cases = {
      {"QuickRead", EfiSmbusQuickRead, 0, 0, 0, false},
      {"QuickWrite", EfiSmbusQuickWrite, 0, 0, 0, false},
      {"ReceiveByte", EfiSmbusReceiveByte, 0, 0, 1},
      {"SendByte", EfiSmbusSendByte, 0, 1, 0},
      {"ReadByte", EfiSmbusReadByte, kByteCommand, 0, 1},
      {"WriteByte", EfiSmbusWriteByte, kByteCommand, 1, 0},
      {"ReadWord", EfiSmbusReadWord, kByteCommand, 0, 2},
      {"WriteWord", EfiSmbusWriteWord, kByteCommand, 2, 0},
      {"ProcessCall", EfiSmbusProcessCall, kProcessCallCommand, 2, 2},
  };
  for (size_t count : {1, 16, 32}) {
    cases.push_back({"ReadBlock " + std::to_string(count), EfiSmbusReadBlock,
                     static_cast<uint8_t>(kBlockReadCommand + count), 0, count});
  }
  for (size_t count : {1, 16, 32}) {
    cases.push_back({"WriteBlock " + std::to_string(count), EfiSmbusWriteBlock, 0x50, count, 0});
  }
  // Bytes sent plus bytes received are at most 32.
  for (size_t count : {1, 8, 16}) {
    cases.push_back({"BWBRProcessCall " + std::to_string(count) + "+" + std::to_string(count), EfiSmbusBWBRProcessCall,
                     static_cast<uint8_t>(kBlockProcessCommand + count), count, count});
  }
  for (size_t count : {2, 32, 256}) {
    cases.push_back({"I2C-style read " + std::to_string(count), EfiSmbusReadByte, kI2cReadOffset, 0, count, false});
  }
  return cases;
}

// A block read is S, address, command, Sr, address, count, P: 1 + 18 + 1 + 18 + 1 = 39 bits, so 32
// bytes take 39 + 288 = 327, or 336 with PEC. Quick and I2C-style calls ignore `pec`.
unsigned WireBits(const OperationCase &operation, bool pec) {
  const unsigned pecBits = pec ? 9 : 0;
  const auto bytes = [](size_t count) { return static_cast<unsigned>(9 * count); };
  switch (operation.operation) {
    case EfiSmbusQuickRead:
    case EfiSmbusQuickWrite:
      return 11;  // S, address, P
    case EfiSmbusReceiveByte:
    case EfiSmbusSendByte:
      return 20 + pecBits;
    case EfiSmbusWriteByte:
      return 29 + pecBits;
    case EfiSmbusReadByte:
      if (operation.received > 1) {
        return 30 + bytes(operation.received);  // S, address, offset, Sr, address, data, P
      }
      return 39 + pecBits;
    case EfiSmbusWriteWord:
      return 38 + pecBits;
    case EfiSmbusReadWord:
      return 48 + pecBits;
    case EfiSmbusProcessCall:
      return 66 + pecBits;
    case EfiSmbusWriteBlock:
      return 29 + bytes(operation.sent) + pecBits;
    case EfiSmbusReadBlock:
      return 39 + bytes(operation.received) + pecBits;
    case EfiSmbusBWBRProcessCall:
      return 48 + bytes(operation.sent + operation.received) + pecBits;
    default:
      return 0;
  }
}

// The index goes high byte first into the last two bytes: 258 gives 0x01, 0x02. UDIDs therefore
// differ for indexes below 65536.
std::array<uint8_t, 16> NumberedUdid(unsigned index) {
  // Wire order: DeviceCapabilities (address type 11, random number),
  // VendorRevision, VendorId, DeviceId, Interface, SubsystemVendorId,
  // SubsystemDeviceId, VendorSpecificId.
  return {0xC1,
          0x01,
          0x80,
          0x86,
          0x20,
          0x00,
          0x00,
          0x04,
          0x1A,
          0xB4,
          0x00,
          0x01,
          0xA5,
          0x00,
          static_cast<uint8_t>(index >> 8),
          static_cast<uint8_t>(index)};
}

void AddNumberedArpDevices(sim::BoardDescription &description, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    sim::DeviceDescription device;
    device.kind = sim::DeviceKind::Arp;
    device.udid = NumberedUdid(i);
    description.devices.push_back(device);
  }
}

BenchBoard::BenchBoard(unsigned busKhz, unsigned arpDevices)
    : device_(kDeviceAddress, DeviceScript()), buffer_(kBufferSize) {
  sim::BoardDescription description;
  description.busKhz = busKhz;
  description.reserved = std::vector<uint8_t>{};
  sim::DeviceDescription eeprom;
  eeprom.kind = sim::DeviceKind::Eeprom;
  eeprom.address = kEepromAddress;
  eeprom.contents = Pattern(256, 0x24);
  // The pattern has 0xE4 here, which a block read would take as its count instead of 32.
  eeprom.contents[kEepromBlockOffset] = 32;
  description.devices.push_back(eeprom);
  AddNumberedArpDevices(description, arpDevices);
  board_ = std::make_unique<sim::Board>(description);
  backend_ = std::make_unique<ScopedHostBackend>(board_->GetMachine());
  board_->Controller().Bus().Attach(&device_);
  board_->Boot({smbustool::DriverImage()});
  protocol_ = board_->Protocol();
}

// Members are destroyed in reverse order of declaration, which would end device_ before the board
// whose bus points to it. Here the backend goes first, as it was built on the board's machine,
// then the board, and device_ after both.
BenchBoard::~BenchBoard() {
  backend_.reset();
  board_.reset();
}

EFI_STATUS BenchBoard::Execute(const OperationCase &operation, bool pec, uint8_t address7) {
  EFI_SMBUS_DEVICE_ADDRESS address = {};
  address.SmbusDeviceAddress = address7;
  // The length to pass is the bytes expected for these reads and the bytes sent otherwise: a block
  // process call of 8+8 passes 8. Word reads and receive byte have `sent` 0, so their lengths are
  // set below.
  UINTN length = operation.operation == EfiSmbusReadByte || operation.operation == EfiSmbusReadBlock
                     ? operation.received
                     : operation.sent;
  if (operation.operation == EfiSmbusReadWord) {
    length = 2;
  }
  if (operation.operation == EfiSmbusReceiveByte) {
    length = 1;
  }
  return protocol_->Execute(protocol_, address, operation.command, operation.operation, pec ? TRUE : FALSE, &length,
                            buffer_.data());
}

EFI_STATUS BenchBoard::FullArp() {
  mSmbusContext->DeviceCount = 0;
  return protocol_->ArpDevice(protocol_, TRUE, nullptr, nullptr);
}

}  // namespace bench
