/*
 * Puts a UART behind the I/O BAR of a PCI function. Add registers two objects with the machine:
 * the function, which holds the config space and the UART, and a port decoder that asks the
 * function about each port offered to it. The window is worked out from config space at every
 * question, so a config write that moves or closes it needs no further update here.
 */
#include "Sim/PciUart.h"

#include "Sim/Machine.h"

namespace sim {

namespace {

constexpr uint16_t kSimVendorId = 0x5053;
constexpr uint16_t kUartDeviceId = 0x0005;
constexpr uint32_t kSerial16550Class = 0x070002;
constexpr uint16_t kCommandIoSpace = 0x0001;
constexpr uint32_t kBarIoSpace = 0x01;
constexpr uint32_t kBarWritable = 0xFFFFFFF8;  // 8 ports
constexpr uint16_t kUartPorts = 8;

// The UART's registers on the port bus, wherever the function decodes them;
// the UART inside sits at base 0 and sees the offset.
class PciUartPorts : public IoDevice {
 public:
  explicit PciUartPorts(PciUart &function) : function_(function) {}
  bool Claims(uint16_t port, uint8_t width) const override { return width == 1 && function_.Decodes(port); }
  uint32_t IoRead(uint16_t port, uint8_t width) override {
    // With the BAR at 0x3000, port 0x3005 becomes register 5. The subtraction makes sense only for
    // a port that Claims accepted.
    return function_.Uart().IoRead(static_cast<uint16_t>(port - function_.Bar()), width);
  }
  void IoWrite(uint16_t port, uint8_t width, uint32_t value) override {
    function_.Uart().IoWrite(static_cast<uint16_t>(port - function_.Bar()), width, value);
  }

 private:
  PciUart &function_;
};

}  // namespace

PciUart *PciUart::Add(Machine &machine, uint8_t bus, uint8_t device, uint8_t function, unsigned barIndex,
                      std::vector<const PciBridge *> upstream) {
  auto *added = static_cast<PciUart *>(machine.AddPciFunction(
      std::make_unique<PciUart>(machine.Clock(), bus, device, function, barIndex, std::move(upstream))));
  // The decoder holds a reference to the function, so the function has to exist first.
  machine.AddIoDevice(std::make_unique<PciUartPorts>(*added));
  return added;
}

PciUart::PciUart(const VirtualClock &clock, uint8_t bus, uint8_t device, uint8_t function, unsigned barIndex,
                 std::vector<const PciBridge *> upstream)
    : PciFunction(bus, device, function, kSimVendorId, kUartDeviceId, kSerial16550Class),
      barIndex_(barIndex),
      upstream_(std::move(upstream)),
      uart_(clock, 0) {
  Poke(BarOffset(), 4, kBarIoSpace);
  SetWritable(BarOffset(), 4, kBarWritable);
  AddPowerManagementCapability(*this, kPowerCapability);
}

uint16_t PciUart::Bar() const {
  // The mask drops the I/O flag: 0x3001 gives 0x3000.
  return static_cast<uint16_t>(Peek(BarOffset(), 4) & kBarWritable);
}

bool PciUart::Decodes(uint16_t port) const {
  uint16_t base = Bar();
  // The sum is an int, so base 0xFFF8 ends at 0x10000 without wrapping.
  if (base == 0 || port < base || port >= base + kUartPorts) return false;
  if ((Command() & kCommandIoSpace) == 0 || PowerState() != 0) return false;
  for (const PciBridge *bridge : upstream_) {
    if (!bridge->Forwards(port)) return false;
  }
  return true;
}

void PciUart::ConfigWrite(uint16_t offset, uint8_t width, uint32_t value) {
  // Taken before the base class stores the write, or the D3 to D0 step could not be seen.
  uint8_t before = PowerState();
  PciFunction::ConfigWrite(offset, width, value);
  if (before == 3 && PowerState() == 0) {
    // D3hot to D0: the function comes back from reset.
    uart_.Reset();
  }
}

}  // namespace sim
