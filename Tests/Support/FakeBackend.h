// A small stand-in for the simulated machine: records every port and memory
// access, answers reads from values a test sets, and counts the assertion
// actions. The UART's line status reads 0x60 (transmitter empty) so console
// output flows; what reached the transmit register can be read back as text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Platform/Host/HostBackend.h"
#include "Platform/PlatformSettings.h"
#include "PlatformSettingsGuard.h"

namespace test {

struct FakeAccess {
  enum Kind : uint8_t { IoRead, IoWrite, MmioRead, MmioWrite };
  Kind kind;
  uint64_t address;
  uint8_t width;
  uint32_t value;
  bool operator==(const FakeAccess &other) const = default;
};

class FakeBackend final : public HostBackend {
 public:
  static constexpr uint16_t kConsolePort = 0x3F8;

  FakeBackend() : previous_(gHostBackend) { gHostBackend = this; }
  ~FakeBackend() { gHostBackend = previous_; }
  FakeBackend(const FakeBackend &) = delete;
  FakeBackend &operator=(const FakeBackend &) = delete;

  UINT32 IoRead(UINT16 port, UINT8 width) override {
    uint32_t value = port == kConsolePort + 5 ? lineStatus : Lookup(ports, port, width);
    accesses.push_back({FakeAccess::IoRead, port, width, value});
    return value;
  }
  void IoWrite(UINT16 port, UINT8 width, UINT32 value) override {
    accesses.push_back({FakeAccess::IoWrite, port, width, value});
    // While the divisor latch is open, offset 0 is the divisor's low byte.
    if (port == kConsolePort + 3 && width == 1) divisorLatch_ = (value & 0x80) != 0;
    if (port == kConsolePort && width == 1 && !divisorLatch_) console.push_back(static_cast<char>(value));
  }
  UINT32 MmioRead(UINT64 address, UINT8 width) override {
    uint32_t value = Lookup(memory, address, width);
    accesses.push_back({FakeAccess::MmioRead, address, width, value});
    return value;
  }
  void MmioWrite(UINT64 address, UINT8 width, UINT32 value) override {
    accesses.push_back({FakeAccess::MmioWrite, address, width, value});
    memory[address] = value;
  }
  void OnBreakpoint() override { ++breakpoints; }
  void OnDeadLoop() override { ++deadLoops; }

  // Values that reads return, by port or address; unknown ones read all ones.
  std::map<uint64_t, uint32_t> ports;
  std::map<uint64_t, uint32_t> memory;
  uint8_t lineStatus = 0x60;

  std::vector<FakeAccess> accesses;
  std::string console;  // bytes written to the transmit register at 0x3F8 (DLAB clear)
  unsigned breakpoints = 0;
  unsigned deadLoops = 0;

 private:
  static uint32_t Lookup(const std::map<uint64_t, uint32_t> &values, uint64_t key, uint8_t width) {
    auto found = values.find(key);
    uint32_t value = found != values.end() ? found->second : 0xFFFFFFFFu;
    return width >= 4 ? value : value & ((1u << (8 * width)) - 1);
  }

  HostBackend *previous_;
  bool divisorLatch_ = false;
};

}  // namespace test
