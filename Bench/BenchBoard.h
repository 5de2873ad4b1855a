// The board the benchmarks measure on: the driver booted on a virtual board
// with the default access costs, one scripted device that answers every
// operation (with PEC when asked), and optionally ARP-capable devices. The
// operations measured, with the wire-time lower bound of each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Host/HostBackend.h"
#include "Sim/Board.h"
#include "Sim/Smbus/ScriptedDevice.h"
#include "Uefi.h"

namespace bench {

// The scripted device's address; it has a reply for every operation.
inline constexpr uint8_t kDeviceAddress = 0x2C;
// An EEPROM that keeps nothing per transaction (the scripted device records
// what it was sent), for long runs; at kEepromBlockOffset it holds a block
// reply of 32 bytes.
inline constexpr uint8_t kEepromAddress = 0x50;
inline constexpr uint8_t kEepromBlockOffset = 0x40;

// One measured call: an operation with its lengths. `sent` and `received`
// are the data bytes of the block operations and the I2C-style read.
struct OperationCase {
  std::string name;
  EFI_SMBUS_OPERATION operation;
  uint8_t command;
  size_t sent = 0;
  size_t received = 0;
  bool pecAllowed = true;  // quick and I2C-style reads refuse PEC
};

// The calls of the host-speed benchmarks, on the EEPROM.
inline const OperationCase kEepromReadWord = {"ReadWord", EfiSmbusReadWord, 0x10, 0, 2};
inline const OperationCase kEepromReadBlock32 = {"ReadBlock 32", EfiSmbusReadBlock, kEepromBlockOffset, 0, 32};

// The operations of the tables, in order: the twelve kinds, the block
// operations at 1, 16 and 32 bytes (the block process call split evenly
// between the bytes sent and received), the I2C-style reads of 2, 32, 256.
std::vector<OperationCase> Operations();

// Bits on the wire of one call: 9 per byte (8 and the acknowledge) and 1 for
// each start, repeated start and stop; the bus-free time between
// transactions is not counted.
unsigned WireBits(const OperationCase &operation, bool pec);

// A UDID for ARP device number `index` (random-number address type, so every
// device needs an address); all differ in their vendor-specific ID.
std::array<uint8_t, 16> NumberedUdid(unsigned index);

// Appends `count` ARP devices to `description`, device i with NumberedUdid(i).
void AddNumberedArpDevices(sim::BoardDescription &description, unsigned count);

class BenchBoard {
 public:
  // `arpDevices` ARP-capable devices besides the scripted device.
  explicit BenchBoard(unsigned busKhz, unsigned arpDevices = 0);
  ~BenchBoard();
  BenchBoard(const BenchBoard &) = delete;
  BenchBoard &operator=(const BenchBoard &) = delete;

  sim::Board &Board() { return *board_; }
  sim::Machine &Machine() { return board_->GetMachine(); }
  EFI_SMBUS_HC_PROTOCOL *Protocol() const { return protocol_; }

  // One call of `operation` on the scripted device (or at `address7`); the
  // buffer is the board's own and large enough for every operation.
  EFI_STATUS Execute(const OperationCase &operation, bool pec, uint8_t address7 = kDeviceAddress);
  // Full ARP. A repeated call starts again from an empty device map, so
  // every call carries the same traffic: each device is asked for its UDID
  // and given an address (the one it already has).
  EFI_STATUS FullArp();

 private:
  std::unique_ptr<sim::Board> board_;
  std::unique_ptr<ScopedHostBackend> backend_;
  sim::ScriptedDevice device_;
  EFI_SMBUS_HC_PROTOCOL *protocol_ = nullptr;
  std::vector<uint8_t> buffer_;
};

}  // namespace bench
