// The simulated machine: access cost and trace, the port bus, PCI
// configuration by both mechanisms, the PM timer and the legacy devices.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "Platform/Host/HostBackend.h"
#include "Platform/Platform.h"
#include "Sim/Cmos.h"
#include "Sim/Machine.h"
#include "Sim/SuperIo.h"
#include "Sim/Uart16550.h"

namespace {

using sim::AccessKind;
using sim::Machine;
using sim::PciFunction;

constexpr uint64_t kPcieBase = 0x80000000;
constexpr uint16_t kPmTimerPort = 0x408;

uint64_t ConfigAddress(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg) {
  return kPcieBase + (uint64_t(bus) << 20) + (uint64_t(device) << 15) + (uint64_t(function) << 12) + reg;
}

uint32_t LegacyAddress(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) {
  return 0x80000000u | uint32_t(bus) << 16 | uint32_t(device) << 11 | uint32_t(function) << 8 | reg;
}

// A function with a writable dword at 0x44, for reaching it both ways.
std::unique_ptr<PciFunction> ScratchFunction() {
  auto function = std::make_unique<PciFunction>(0, 31, 3, 0x1234, 0x5678, 0x0C0500);
  function->SetWritable(0x44, 4, 0xFFFFFFFF);
  return function;
}

TEST(MachineTest, EveryAccessCostsItsTimeAndIsTracedAtItsStart) {
  Machine machine;
  // Recording is off until asked for; the time an access costs is not.
  machine.IoRead(0x80, 1);
  EXPECT_TRUE(machine.Trace().empty());
  EXPECT_EQ(machine.Clock().Now(), 1000u);
  machine.EnableTrace(true);
  machine.Costs().ioNs = 700;
  machine.Costs().mmioNs = 30;
  machine.Clock().Set(5000);

  machine.IoWrite(0x80, 1, 0x1AB);  // unclaimed: dropped, traced at its width
  machine.IoRead(0x80, 2);
  machine.MmioRead(ConfigAddress(0, 31, 0, 0x40), 2);
  machine.MmioWrite(0x1000, 4, 7);

  EXPECT_EQ(machine.Clock().Now(), 5000u + 700 + 700 + 30 + 30);
  const auto &trace = machine.Trace();
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_EQ(trace[0].kind, AccessKind::IoWrite);
  EXPECT_EQ(trace[0].value, 0xABu);
  EXPECT_EQ(trace[0].timeNs, 5000u);
  EXPECT_EQ(trace[1].kind, AccessKind::IoRead);
  EXPECT_EQ(trace[1].value, 0xFFFFu);
  EXPECT_EQ(trace[1].timeNs, 5700u);
  EXPECT_EQ(trace[2].kind, AccessKind::MmioRead);
  EXPECT_EQ(trace[2].width, 2);
  EXPECT_EQ(trace[2].address, ConfigAddress(0, 31, 0, 0x40));
  EXPECT_EQ(trace[2].value, 0x0401u);
  EXPECT_EQ(trace[2].timeNs, 6400u);
  EXPECT_EQ(trace[3].kind, AccessKind::MmioWrite);
  EXPECT_EQ(trace[3].timeNs, 6430u);
  EXPECT_EQ(machine.TraceText(),
            "# time_ns kind width address value\n"
            "5000 io-write 1 0x80 0xab\n"
            "5700 io-read 2 0x80 0xffff\n"
            "6400 mmio-read 2 0x800f8040 0x0401\n"
            "6430 mmio-write 4 0x1000 0x00000007\n");

  machine.EnableTrace(false);
  machine.IoRead(0x80, 1);
  EXPECT_EQ(machine.Trace().size(), 4u);
  EXPECT_EQ(machine.Clock().Now(), 6460u + 700);
}

TEST(MachineTest, AccessHookRunsAfterEveryAccess) {
  Machine machine;
  machine.EnableTrace(true);
  std::vector<size_t> traceSizeAtHook;
  machine.SetAccessHook([&] { traceSizeAtHook.push_back(machine.Trace().size()); });
  machine.IoRead(0x70, 1);
  machine.MmioWrite(0x1000, 1, 0);
  EXPECT_EQ(traceSizeAtHook, (std::vector<size_t>{1, 2}));
}

TEST(MachineTest, BothConfigurationMechanismsReachOneFunction) {
  Machine machine;
  PciFunction *function = machine.AddPciFunction(ScratchFunction());

  machine.IoWrite(0xCF8, 4, LegacyAddress(0, 31, 3, 0x44));
  machine.IoWrite(0xCFC, 4, 0xA1B2C3D4);
  EXPECT_EQ(function->Peek(0x44, 4), 0xA1B2C3D4u);
  EXPECT_EQ(machine.MmioRead(ConfigAddress(0, 31, 3, 0x44), 4), 0xA1B2C3D4u);
  EXPECT_EQ(machine.MmioRead(ConfigAddress(0, 31, 3, 0x46), 2), 0xA1B2u);

  machine.MmioWrite(ConfigAddress(0, 31, 3, 0x45), 1, 0x99);
  EXPECT_EQ(machine.IoRead(0xCFD, 1), 0x99u);
  EXPECT_EQ(machine.IoRead(0xCFE, 2), 0xA1B2u);
  EXPECT_EQ(machine.IoRead(0xCF8, 4), LegacyAddress(0, 31, 3, 0x44));

  // Identity registers, read-only; the command register takes its defined bits.
  EXPECT_EQ(machine.MmioRead(ConfigAddress(0, 31, 3, 0x00), 4), 0x56781234u);
  EXPECT_EQ(machine.MmioRead(ConfigAddress(0, 31, 3, 0x08), 4), 0x0C050000u);
  machine.MmioWrite(ConfigAddress(0, 31, 3, 0x00), 2, 0);
  EXPECT_EQ(function->Peek(0x00, 2), 0x1234u);
  machine.MmioWrite(ConfigAddress(0, 31, 3, 0x04), 2, 0xFFFF);
  EXPECT_EQ(function->Peek(0x04, 2), 0x0547u);
}

// A function whose reads have a side effect: a register at 0x40 that counts
// the reads it answered (a clear-on-read status has the same need).
class CountingFunction : public PciFunction {
 public:
  CountingFunction() : PciFunction(0, 31, 3, 0x1234, 0x5678, 0x0C0500) { InterceptReads(); }
  unsigned reads = 0;

 protected:
  uint32_t InterceptedRead(uint16_t offset, uint8_t width) override {
    return offset == 0x40 ? ++reads : Peek(offset, width);
  }
};

// Every read reaches a model that takes its reads, by either mechanism, also
// once the machine knows the function (its reads of plain storage take a
// path of their own then), and a trace sees what the model answered.
TEST(MachineTest, AModelThatTakesItsReadsSeesEveryOne) {
  Machine machine;
  auto *function = static_cast<CountingFunction *>(machine.AddPciFunction(std::make_unique<CountingFunction>()));
  for (uint32_t expected = 1; expected <= 3; expected++) {
    EXPECT_EQ(machine.MmioRead(ConfigAddress(0, 31, 3, 0x40), 4), expected);
  }
  EXPECT_EQ(machine.MmioRead(ConfigAddress(0, 31, 3, 0x00), 2), 0x1234u);
  machine.IoWrite(0xCF8, 4, LegacyAddress(0, 31, 3, 0x40));
  EXPECT_EQ(machine.IoRead(0xCFC, 4), 4u);
  machine.EnableTrace(true);
  EXPECT_EQ(machine.MmioRead(ConfigAddress(0, 31, 3, 0x40), 4), 5u);
  ASSERT_EQ(machine.Trace().size(), 1u);
  EXPECT_EQ(machine.Trace()[0].value, 5u);
  EXPECT_EQ(function->reads, 5u);
}

TEST(MachineTest, TheConsoleSetUpWritesLpcDecodingThroughTheLegacyPorts) {
  Machine machine;
  machine.IoWrite(0xCF8, 4, 0x8000F880);
  machine.IoWrite(0xCFC, 4, 0x040B1010);
  EXPECT_EQ(machine.Lpc().Peek(0x80, 4), 0x040B1010u);
  EXPECT_EQ(machine.MmioRead(ConfigAddress(0, 31, 0, 0x80), 4), 0x040B1010u);
  EXPECT_EQ(machine.MmioRead(ConfigAddress(0, 31, 0, 0x0E), 1), 0x80u);  // multi-function device
}

TEST(MachineTest, WhatNothingDecodesReadsAllOnes) {
  Machine machine;
  machine.AddPciFunction(ScratchFunction());
  struct Case {
    const char *what;
    bool mmio;
    uint64_t address;
    uint8_t width;
    uint32_t expected;
  };
  const Case cases[] = {
      {"absent function, byte", true, ConfigAddress(0, 31, 4, 0x00), 1, 0xFF},
      {"absent function, word", true, ConfigAddress(0, 2, 0, 0x00), 2, 0xFFFF},
      {"absent function, dword", true, ConfigAddress(255, 31, 7, 0xFFC), 4, 0xFFFFFFFF},
      {"below the configuration window", true, kPcieBase - 4, 4, 0xFFFFFFFF},
      {"above the configuration window", true, kPcieBase + (256u << 20), 4, 0xFFFFFFFF},
      {"unmapped memory", true, 0xFED00000, 2, 0xFFFF},
      {"unclaimed port, byte", false, 0x80, 1, 0xFF},
      {"unclaimed port, dword", false, 0x500, 4, 0xFFFFFFFF},
      {"byte at the address latch", false, 0xCF8, 1, 0xFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t value = c.mmio ? machine.MmioRead(c.address, c.width) : machine.IoRead(uint16_t(c.address), c.width);
    EXPECT_EQ(value, c.expected);
  }

  // Legacy data window: an absent function and a latch without the enable bit.
  machine.IoWrite(0xCF8, 4, LegacyAddress(0, 31, 5, 0x00));
  EXPECT_EQ(machine.IoRead(0xCFC, 4), 0xFFFFFFFFu);
  machine.IoWrite(0xCF8, 4, LegacyAddress(0, 31, 3, 0x00) & 0x7FFFFFFF);
  EXPECT_EQ(machine.IoRead(0xCFC, 2), 0xFFFFu);
  machine.IoWrite(0xCFC, 4, 0);  // dropped
  EXPECT_EQ(machine.FindPciFunction(0, 31, 3)->Peek(0x00, 2), 0x1234u);
}

TEST(MachineTest, PciExpressBaseMovesTheWindow) {
  Machine machine;
  machine.SetPciExpressBase(0xB0000000);
  EXPECT_EQ(machine.MmioRead(ConfigAddress(0, 31, 0, 0x40), 2), 0xFFFFu);
  EXPECT_EQ(machine.MmioRead(0xB00F8040, 2), 0x0401u);
}

TEST(MachineTest, PmTimerCountsAtItsRateFromTheVirtualClock) {
  Machine machine;
  EXPECT_EQ(machine.IoRead(kPmTimerPort, 4), 0u);
  machine.Clock().Set(1000000000);  // one second
  EXPECT_EQ(machine.IoRead(kPmTimerPort, 4), 3579545u);
  // 10^18 ns: the product with the rate does not fit in 64 bits.
  machine.Clock().Set(1000000000000000000ull);
  EXPECT_EQ(machine.PmTimerCount(), 0x2EBA00u);
  EXPECT_EQ(machine.IoRead(kPmTimerPort, 4), 0x2EBA00u);
}

// The count is floor(ns * 3579545 / 10^9) to the tick at every time: checked
// at both sides of tick edges, in the first hours (where it is one scaled
// multiplication), across 43,681 s (where that gives way to the division by
// seconds) and later.
TEST(MachineTest, PmTimerCountIsExactAtTickEdges) {
  Machine machine;
  auto exact = [](uint64_t ns) {
    return static_cast<uint32_t>(static_cast<unsigned __int128>(ns) * 3579545 / 1000000000) & 0xFFFFFF;
  };
  auto edge = [](uint64_t tick) {  // the first nanosecond of a tick
    return static_cast<uint64_t>((static_cast<unsigned __int128>(tick) * 1000000000 + 3579544) / 3579545);
  };
  // The times closest below a tick: ns * 3579545 is 5 short of a multiple of
  // 10^9 at 161625011 ns and every 0.2 s after it. Every such time from the
  // first hour to past a day.
  for (uint64_t ns = 161625011 + 18000ull * 200000000; ns < 90000ull * 1000000000; ns += 200000000) {
    machine.Clock().Set(ns);
    ASSERT_EQ(machine.PmTimerCount(), exact(ns)) << ns;
  }
  constexpr uint64_t kSwitchTicks = 43681ull * 3579545;
  for (uint64_t first : {uint64_t{1}, uint64_t{3579545} * 3600, kSwitchTicks - 60000, kSwitchTicks * 2}) {
    for (uint64_t tick = first; tick < first + 100000; tick++) {
      for (uint64_t ns : {edge(tick) - 1, edge(tick)}) {
        machine.Clock().Set(ns);
        ASSERT_EQ(machine.PmTimerCount(), exact(ns)) << ns;
      }
    }
  }
}

TEST(MachineTest, PmTimerIsSampledAtTheStartOfTheRead) {
  Machine machine;
  machine.Costs().ioNs = 1000;
  machine.Clock().Set(123456789);
  machine.SetPmTimerCount(0xFFFFF0);
  EXPECT_EQ(machine.IoRead(kPmTimerPort, 4), 0xFFFFF0u);
  // 1000 ns later: 3.58 ticks on, floor'd from the free-running count.
  uint32_t next = machine.IoRead(kPmTimerPort, 4);
  EXPECT_GE(next, 0xFFFFF3u);
  EXPECT_LE(next, 0xFFFFF4u);
}

TEST(MachineTest, PmTimerRollsOverAt24Bits) {
  Machine machine;
  machine.SetPmTimerCount(0xFFFFFF);
  machine.Clock().Advance(280);  // one tick is 279.4 ns
  EXPECT_EQ(machine.PmTimerCount(), 0u);
  machine.SetPmTimerCount(0x1FFFFFF);  // only 24 bits are kept
  EXPECT_EQ(machine.IoRead(kPmTimerPort, 4), 0xFFFFFFu);
}

TEST(MachineTest, StoppedPmTimerHoldsAndResumesFromThere) {
  Machine machine;
  machine.SetPmTimerCount(100);
  machine.StopPmTimer(true);
  machine.Clock().Advance(1000000);
  EXPECT_EQ(machine.IoRead(kPmTimerPort, 4), 100u);
  EXPECT_EQ(machine.IoRead(kPmTimerPort, 4), 100u);
  machine.StopPmTimer(false);
  EXPECT_EQ(machine.PmTimerCount(), 100u);
  // From 1 ms to 2 ms the free-running count goes from 3579 to 7159.
  machine.Clock().Advance(1000000);
  EXPECT_EQ(machine.PmTimerCount(), 100u + 3580u);
}

TEST(MachineTest, PmTimerFollowsTheAcpiBaseRegister) {
  Machine machine;
  machine.SetPmTimerCount(0x123456);
  machine.StopPmTimer(true);  // the accesses below take time
  machine.MmioWrite(ConfigAddress(0, 31, 0, 0x40), 2, 0x0503);
  EXPECT_EQ(machine.Lpc().Peek(0x40, 2), 0x0501u);  // bit 1 read-only, bit 0 stays the I/O indicator
  EXPECT_EQ(machine.PmTimerPort(), 0x508);
  EXPECT_EQ(machine.IoRead(0x408, 4), 0xFFFFFFFFu);
  EXPECT_EQ(machine.IoRead(0x508, 4), 0x123456u);
  EXPECT_EQ(machine.IoRead(0x509, 1), 0x34u);
}

TEST(MachineTest, UartCapturesTextAndLogsItsProgramming) {
  Machine machine;
  sim::Uart16550 &uart = machine.Uart();
  // Nothing answers until the Super I/O's logical device 3 is active.
  EXPECT_EQ(machine.IoRead(0x3FD, 1), 0xFFu);
  machine.SuperIo().SetRegister(3, 0x60, 0x03);
  machine.SuperIo().SetRegister(3, 0x61, 0xF8);
  machine.SuperIo().SetRegister(3, 0x30, 0x01);
  EXPECT_EQ(machine.IoRead(0x3FA, 1), 0x01u);  // FIFOs off
  EXPECT_EQ(machine.IoRead(0x3FD, 1), 0x60u);

  const uint8_t programming[][2] = {{3, 0x80}, {1, 0x00}, {0, 0x02}, {3, 0x03}, {2, 0x00}, {2, 0x01}, {4, 0x00}};
  for (const auto &write : programming) machine.IoWrite(uint16_t(0x3F8 + write[0]), 1, write[1]);
  for (char c : std::string("hi\n")) machine.IoWrite(0x3F8, 1, uint8_t(c));

  EXPECT_EQ(uart.Transmitted(), "hi\n");
  EXPECT_EQ(uart.Divisor(), 2);
  EXPECT_EQ(uart.Lcr(), 0x03);
  EXPECT_EQ(machine.IoRead(0x3FA, 1), 0xC1u);
  using sim::UartRegister;
  std::vector<std::pair<UartRegister, uint8_t>> log;
  for (const auto &write : uart.Writes()) log.emplace_back(write.reg, write.value);
  EXPECT_EQ(log, (std::vector<std::pair<UartRegister, uint8_t>>{{UartRegister::Lcr, 0x80},
                                                                {UartRegister::Dlm, 0x00},
                                                                {UartRegister::Dll, 0x02},
                                                                {UartRegister::Lcr, 0x03},
                                                                {UartRegister::Fcr, 0x00},
                                                                {UartRegister::Fcr, 0x01},
                                                                {UartRegister::Mcr, 0x00}}));

  // Divisor read-back under DLAB.
  machine.IoWrite(0x3FB, 1, 0x83);
  EXPECT_EQ(machine.IoRead(0x3F8, 1), 0x02u);
  EXPECT_EQ(machine.IoRead(0x3F9, 1), 0x00u);

  uart.SetNeverEmpties(true);
  EXPECT_EQ(machine.IoRead(0x3FD, 1), 0x00u);
}

TEST(MachineTest, CmosAndSuperIoAnswerAtTheirPorts) {
  Machine machine;
  EXPECT_EQ(machine.Cmos().Get(0x6F), 0x00);
  machine.Cmos().Set(0x6F, 0x06);
  machine.IoWrite(0x70, 1, 0x6F);
  EXPECT_EQ(machine.IoRead(0x71, 1), 0x06u);

  sim::SuperIo &superIo = machine.SuperIo();
  superIo.SetRegister(2, 0x30, 0x01);
  auto write = [&](uint8_t reg, uint8_t value) {
    machine.IoWrite(0x370, 1, reg);
    machine.IoWrite(0x371, 1, value);
  };
  write(0x07, 0x03);
  write(0x60, 0x03);
  write(0x61, 0xF8);
  write(0x70, 0x04);
  write(0x07, 0x02);
  machine.IoWrite(0x370, 1, 0x30);
  EXPECT_EQ(machine.IoRead(0x371, 1), 0x01u);

  EXPECT_EQ(superIo.Register(3, 0x60), 0x03);
  EXPECT_EQ(superIo.Register(3, 0x61), 0xF8);
  EXPECT_EQ(superIo.Register(3, 0x70), 0x04);
  EXPECT_EQ(superIo.Register(2, 0x60), 0x00);
  EXPECT_EQ(superIo.SelectedDevice(), 2);
  ASSERT_EQ(superIo.Accesses().size(), 6u);
  const sim::SuperIoAccess &last = superIo.Accesses().back();
  EXPECT_FALSE(last.write);
  EXPECT_EQ(last.device, 2);
  EXPECT_EQ(last.reg, 0x30);
  EXPECT_EQ(last.value, 0x01);
}

TEST(MachineTest, AssertionActionsAreCountedAndHooked) {
  Machine machine;
  int hooked = 0;
  machine.SetBreakpointHook([&] { ++hooked; });
  machine.OnBreakpoint();
  machine.OnBreakpoint();
  machine.OnDeadLoop();
  EXPECT_EQ(machine.Breakpoints(), 2u);
  EXPECT_EQ(hooked, 2);
  EXPECT_EQ(machine.DeadLoops(), 1u);
}

TEST(MachineTest, AttachedMachineServesThePlatformOperations) {
  {
    Machine machine;
    machine.EnableTrace(true);
    ScopedHostBackend attached(machine);
    EXPECT_EQ(gHostBackend, &machine);
    machine.Cmos().Set(0x6F, 0x04);
    IoWrite8(0x70, 0x6F);
    EXPECT_EQ(IoRead8(0x71), 0x04);
    EXPECT_EQ(MmioRead32(kPcieBase + 0xF8040) & 0xFFFF, 0x0401u);
    IoWrite32(0xCF8, 0x8000F880);
    IoWrite32(0xCFC, 0x040B1010);
    EXPECT_EQ(machine.Lpc().Peek(0x80, 4), 0x040B1010u);
    EXPECT_EQ(machine.Trace().size(), 5u);
  }
  EXPECT_EQ(gHostBackend, nullptr);

  // A machine that was never attached leaves the backend alone, and an
  // attachment that was replaced does not take the newer one away.
  Machine first;
  ScopedHostBackend attached(first);
  { Machine other; }
  EXPECT_EQ(gHostBackend, &first);
  {
    Machine second;
    auto replaced = std::make_unique<ScopedHostBackend>(second);
    ScopedHostBackend again(first);
    replaced.reset();
    EXPECT_EQ(gHostBackend, &first);
  }
  EXPECT_EQ(gHostBackend, nullptr);
}

}  // namespace
