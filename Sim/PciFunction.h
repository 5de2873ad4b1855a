// A PCI function's configuration space, as the machine's buses reach it (the
// memory-mapped space and the legacy 0xCF8/0xCFC ports).
#pragma once

#include <cstdint>
#include <cstring>

namespace sim {

// Which device answers a port or a configuration address can change with
// any configuration write that changes a byte, any port write (a Super I/O
// moving a UART) and any direct change a board or a test makes. The machine
// keeps its port lookup only as long as this count stays the same: whatever
// can move a window counts here (the configuration space does it itself for
// every byte it changes, and the machine for every port write to a device
// whose writes can move windows).
inline uint64_t gDecodeEpoch = 1;
inline void DecodeMayHaveChanged() {
  ++gDecodeEpoch;
}

// A PCI function with a 4 KiB configuration space. The default behaviour is
// plain storage with a per-byte write mask (read-only where the mask is 0);
// models override ConfigWrite, and take the reads (InterceptReads,
// InterceptedRead), for registers with side effects.
// The constructor fills the vendor and device IDs (0x00, 0x02) and the 24-bit
// class code (base class, subclass, programming interface) at 0x09..0x0B; the
// revision at 0x08 and the header type at 0x0E start at 0 (Poke to change).
// The command register (0x04) is writable in its defined bits (0x0547: I/O,
// memory, bus master, parity and SERR response, interrupt disable).
class PciFunction {
 public:
  PciFunction(uint8_t bus, uint8_t device, uint8_t function, uint16_t vendorId, uint16_t deviceId, uint32_t classCode);
  virtual ~PciFunction() = default;
  uint8_t Bus() const { return bus_; }
  uint8_t Device() const { return device_; }
  uint8_t Function() const { return function_; }

  // offset is 0..4095, width 1, 2 or 4, naturally aligned. A read is the
  // storage's (no call through the table: the driver reads a base before
  // every register access) unless the model takes its reads.
  uint32_t ConfigRead(uint16_t offset, uint8_t width) {
    return interceptsReads_ ? InterceptedRead(offset, width) : Peek(offset, width);
  }
  bool InterceptsReads() const { return interceptsReads_; }
  virtual void ConfigWrite(uint16_t offset, uint8_t width, uint32_t value);

  // Direct access for board set-up and tests (no write mask, no trace).
  void Poke(uint16_t offset, uint8_t width, uint32_t value);
  [[gnu::always_inline]] uint32_t Peek(uint16_t offset, uint8_t width) const {
    if (offset <= sizeof(config_) - 4) {
      uint32_t value;
      std::memcpy(&value, config_ + offset, sizeof value);  // little-endian, as the space is
      return width >= 4 ? value : value & ((1u << (8 * width)) - 1);
    }
    return PeekAtEnd(offset, width);
  }
  void SetWritable(uint16_t offset, uint8_t width, uint32_t mask);

 protected:
  // A model whose configuration reads have side effects (a register that
  // clears when read) calls InterceptReads in its constructor; its
  // InterceptedRead then answers every ConfigRead.
  void InterceptReads() { interceptsReads_ = true; }
  virtual uint32_t InterceptedRead(uint16_t offset, uint8_t width) { return Peek(offset, width); }

 private:
  // Past the end of the space the bus floats high.
  uint32_t PeekAtEnd(uint16_t offset, uint8_t width) const;

  uint8_t bus_, device_, function_;
  bool interceptsReads_ = false;
  uint8_t config_[4096] = {};
  uint8_t writeMask_[4096] = {};
};

}  // namespace sim
