/*
 * Models a bridge purely as bytes in its own configuration space: the constructor lays out the
 * type 1 header and its write masks, the setters poke window and bus values past those masks, and
 * the getters decode the same bytes again. Configuration writes and board set-up therefore share
 * one state, and Forwards sees a change from either at once. The power-management helpers work on
 * any function, with the caller giving the capability's offset.
 */
#include "Sim/PciBridge.h"

namespace sim {

namespace {

constexpr uint16_t kSimVendorId = 0x5053;
constexpr uint16_t kBridgeDeviceId = 0x0004;
constexpr uint32_t kPciBridgeClass = 0x060400;

constexpr uint16_t kCommandIoSpace = 0x0001;
constexpr uint16_t kStatus = 0x06;
constexpr uint16_t kStatusCapabilities = 0x0010;
constexpr uint16_t kHeaderType = 0x0E;
constexpr uint8_t kBridgeHeader = 0x01;
constexpr uint16_t kCapabilityPointer = 0x34;
constexpr uint8_t kPowerManagementId = 0x01;

constexpr uint16_t kPrimaryBus = 0x18;
constexpr uint16_t kIoBase = 0x1C;
constexpr uint16_t kIoLimit = 0x1D;
constexpr uint16_t kMemoryBase = 0x20;
constexpr uint16_t kMemoryLimit = 0x22;
constexpr uint16_t kIoBaseUpper = 0x30;
constexpr uint16_t kIoLimitUpper = 0x32;
constexpr uint8_t kIo32Bit = 0x01;

}  // namespace

void AddPowerManagementCapability(PciFunction &function, uint8_t offset) {
  // Or-ing into the current status keeps its other bits. The pointer below is overwritten, not
  // chained, so this capability becomes the whole list.
  function.Poke(kStatus, 2, function.Peek(kStatus, 2) | kStatusCapabilities);
  function.Poke(kCapabilityPointer, 1, offset);
  function.Poke(offset, 1, kPowerManagementId);
  function.Poke(offset + 1, 1, 0x00);    // last capability
  function.Poke(offset + 2, 2, 0x0003);  // version 3, no PME
  function.SetWritable(offset + 4, 2, 0x0003);
}

uint8_t PowerState(const PciFunction &function, uint8_t offset) {
  return static_cast<uint8_t>(function.Peek(offset + 4, 2) & 3);
}

void SetPowerState(PciFunction &function, uint8_t offset, uint8_t state) {
  // Only bits 1..0 change; the rest of the control register is written back as read.
  function.Poke(offset + 4, 2, (function.Peek(offset + 4, 2) & ~3u) | (state & 3u));
}

PciBridge::PciBridge(uint8_t bus, uint8_t device, uint8_t function, bool io32)
    : PciFunction(bus, device, function, kSimVendorId, kBridgeDeviceId, kPciBridgeClass), io32_(io32) {
  Poke(kHeaderType, 1, kBridgeHeader);
  // Three bytes only: the one at 0x1B after the subordinate bus number stays read-only.
  SetWritable(kPrimaryBus, 3, 0xFFFFFF);
  // The low nibble of the I/O registers names the addressing (read-only).
  uint8_t addressing = io32 ? kIo32Bit : 0;
  Poke(kIoBase, 1, addressing);
  Poke(kIoLimit, 1, addressing);
  // One mask covers the base and limit bytes, leaving both addressing nibbles fixed.
  SetWritable(kIoBase, 2, 0xF0F0);
  SetWritable(kMemoryBase, 4, 0xFFF0FFF0);
  if (io32) SetWritable(kIoBaseUpper, 4, 0xFFFFFFFF);
  AddPowerManagementCapability(*this, kPowerCapability);
}

void PciBridge::SetBuses(uint8_t primary, uint8_t secondary, uint8_t subordinate) {
  Poke(kPrimaryBus, 1, primary);
  Poke(kPrimaryBus + 1, 1, secondary);
  Poke(kPrimaryBus + 2, 1, subordinate);
}

void PciBridge::SetIoWindow(uint32_t base, uint32_t limit) {
  uint8_t addressing = io32_ ? kIo32Bit : 0;
  // Address bits 15..12 land in the high nibble: 0x2000 to 0x3FFF stores 0x20 and 0x30, plus the
  // addressing nibble.
  Poke(kIoBase, 1, ((base >> 8) & 0xF0) | addressing);
  Poke(kIoLimit, 1, ((limit >> 8) & 0xF0) | addressing);
  if (io32_) {
    Poke(kIoBaseUpper, 2, base >> 16);
    Poke(kIoLimitUpper, 2, limit >> 16);
  }
}

void PciBridge::SetMemoryWindow(uint32_t base, uint32_t limit) {
  Poke(kMemoryBase, 2, (base >> 16) & 0xFFF0);
  Poke(kMemoryLimit, 2, (limit >> 16) & 0xFFF0);
}

uint32_t PciBridge::IoBase() const {
  uint32_t base = (Peek(kIoBase, 1) & 0xF0u) << 8;
  if (io32_) base |= Peek(kIoBaseUpper, 2) << 16;
  return base;
}

uint32_t PciBridge::IoLimit() const {
  // The limit register names the last 4 KiB granule, so its low 12 bits read as ones: 0x30 gives
  // 0x3FFF.
  uint32_t limit = ((Peek(kIoLimit, 1) & 0xF0u) << 8) | 0xFFF;
  if (io32_) limit |= Peek(kIoLimitUpper, 2) << 16;
  return limit;
}

bool PciBridge::Forwards(uint32_t port) const {
  // A base above the limit closes the window, since no port passes both comparisons. Zeroed
  // registers instead leave 0x0000..0x0FFF open.
  return (Command() & kCommandIoSpace) != 0 && PowerState() == 0 && port >= IoBase() && port <= IoLimit();
}

}  // namespace sim
