// The console on the simulated machine: the board set-up and the UART's
// programming as register sequences, the rate CMOS selects, the skip test,
// bursts on a UART with a real transmit FIFO and line time, the faults, and
// the walk of a PCI path through bridges to a PCI UART.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DebugConsole/SerialConsole.h"
#include "Sim/Cmos.h"
#include "Sim/Machine.h"
#include "Sim/PciBridge.h"
#include "Sim/PciUart.h"
#include "Sim/SuperIo.h"
#include "Sim/Uart16550.h"
#include "Support/ControllerFixture.h"

namespace {

using sim::AccessKind;
using sim::AccessRecord;

// "W4 CF8 8000F880", "R1 3FD 60": one port access of the trace.
std::string PortText(const AccessRecord &record) {
  char text[40];
  std::snprintf(text, sizeof(text), "%c%u %X %0*X", record.kind == AccessKind::IoRead ? 'R' : 'W',
                unsigned{record.width}, static_cast<unsigned>(record.address), record.width * 2, record.value);
  return text;
}

// The port accesses of the machine's trace, in order; runs of one read
// repeated (the polls of a wait) are shown once with " ..." when
// `collapsePolls`.
std::vector<std::string> PortAccesses(const sim::Machine &machine, bool collapsePolls = false) {
  std::vector<std::string> ports;
  for (const AccessRecord &record : machine.Trace()) {
    if (record.kind != AccessKind::IoRead && record.kind != AccessKind::IoWrite) continue;
    std::string text = PortText(record);
    if (collapsePolls && record.kind == AccessKind::IoRead && !ports.empty() &&
        (ports.back() == text || ports.back() == text + " ...")) {
      ports.back() = text + " ...";
      continue;
    }
    ports.push_back(text);
  }
  return ports;
}

class SerialConsoleSim : public ::testing::Test {
 protected:
  SerialConsoleSim() {
    machine_.EnableTrace(true);
    gPlatformSettings.PciExpressBase = machine_.PciExpressBase();
  }

  std::vector<std::string> Ports(bool collapsePolls = false) const { return PortAccesses(machine_, collapsePolls); }

  // Activates the Super I/O's serial device 3 at 0x3F8 as an earlier phase
  // would have left it.
  void ActivateLegacyUart() {
    sim::SuperIo &superIo = machine_.SuperIo();
    superIo.SetRegister(3, 0x60, 0x03);
    superIo.SetRegister(3, 0x61, 0xF8);
    superIo.SetRegister(3, 0x30, 0x01);
  }

  UINTN Write(const std::string &text) {
    return SerialConsoleWrite(reinterpret_cast<const UINT8 *>(text.data()), text.size());
  }

  test::PlatformSettingsGuard settings_;
  sim::Machine machine_;
  ScopedHostBackend backend_{machine_};
};

TEST_F(SerialConsoleSim, SetUpOnAFreshMachineIsThisSequence) {
  EXPECT_EQ(InitializeSerialConsole(), EFI_SUCCESS);
  EXPECT_EQ(Ports(), (std::vector<std::string>{
                         // LpcIoDecode through the legacy configuration ports.
                         "W4 CF8 8000F880", "W4 CFC 040B1010",
                         // The five adjustments, each read, then written.
                         "W1 370 07", "R1 371 00", "W1 371 11", "W1 370 60", "R1 371 00", "W1 371 0C",  //
                         "W1 370 61", "R1 371 00", "W1 371 B0", "W1 370 F0", "R1 371 00", "W1 371 00",  //
                         "W1 370 30", "R1 371 00", "W1 371 01",
                         // The activation check: device 3, then device 2.
                         "W1 370 07", "W1 371 03", "W1 370 30", "R1 371 00",  //
                         "W1 370 07", "W1 371 02", "W1 370 30", "R1 371 00",
                         // Neither is active: the presets.
                         "W1 370 07", "W1 371 03", "W1 370 60", "W1 371 03", "W1 370 61", "W1 371 F8",  //
                         "W1 370 70", "W1 371 04", "W1 370 30", "W1 371 01",                            //
                         "W1 370 07", "W1 371 02", "W1 370 60", "W1 371 02", "W1 370 61", "W1 371 F8",  //
                         "W1 370 70", "W1 371 03", "W1 370 30", "W1 371 01",
                         // Line format, then the divisor in use under DLAB.
                         "R1 3FB 00", "R1 3FB 00", "W1 3FB 80", "R1 3F9 00", "R1 3F8 00", "R1 3FB 80", "W1 3FB 00",
                         // The rate from CMOS, the wait for an empty transmitter, the programming.
                         "W1 70 6F", "R1 71 00", "R1 3FD 60",                                           //
                         "W1 3FB 80", "W1 3F9 00", "W1 3F8 01", "W1 3FB 03", "W1 3FA 00", "W1 3FA 01",  //
                         "W1 3FC 00"}));
  EXPECT_EQ(machine_.Lpc().Peek(0x80, 4), 0x040B1010u);
  EXPECT_TRUE(machine_.SuperIo().Active(3));
  EXPECT_EQ(machine_.SuperIo().IoBase(3), 0x3F8);
  EXPECT_EQ(machine_.SuperIo().Register(3, 0x70), 0x04);
  EXPECT_TRUE(machine_.SuperIo().Active(2));
  EXPECT_EQ(machine_.SuperIo().IoBase(2), 0x2F8);
  EXPECT_EQ(machine_.SuperIo().Register(2, 0x70), 0x03);
  EXPECT_EQ(machine_.Uart().Lcr(), 0x03);
  EXPECT_TRUE(machine_.Uart().FifosEnabled());
}

// A base whose eight registers would run past the end of the port space is
// no base: the registers would wrap onto the DMA controller's ports. The
// last base that fits is taken.
TEST_F(SerialConsoleSim, ABaseThatRunsPastThePortSpaceIsNone) {
  for (uint64_t base : {0xFFFFull, 0xFFF9ull, 0x10000ull}) {
    SCOPED_TRACE(base);
    gPlatformSettings.ConsoleBase = base;
    machine_.ClearTrace();
    EXPECT_EQ(LocateSerialBase(), 0u);
    EXPECT_EQ(InitializeSerialConsole(), EFI_DEVICE_ERROR);
    EXPECT_EQ(Write("x"), 0u);
    for (const std::string &access : Ports()) {
      unsigned port = 0;
      std::sscanf(access.c_str() + 3, "%x", &port);
      EXPECT_TRUE(access[0] == 'R' || port >= 0x70) << access;
    }
  }
  gPlatformSettings.ConsoleBase = 0xFFF8;
  EXPECT_EQ(LocateSerialBase(), 0xFFF8u);
}

TEST_F(SerialConsoleSim, CmosSelectsTheDivisorProgrammed) {
  struct Case {
    uint8_t cmos;
    uint16_t divisor;
  };
  const std::vector<Case> cases = {{0x00, 1}, {0x01, 1}, {0x02, 2}, {0x04, 6}, {0x06, 12}, {0xF9, 1}};
  for (const Case &c : cases) {
    sim::Machine machine;
    ScopedHostBackend backend(machine);
    machine.Cmos().Set(0x6F, c.cmos);
    EXPECT_EQ(InitializeSerialConsole(), EFI_SUCCESS);
    using sim::UartRegister;
    std::vector<std::pair<UartRegister, uint8_t>> log;
    for (const sim::UartWrite &write : machine.Uart().Writes()) log.emplace_back(write.reg, write.value);
    EXPECT_EQ(log, (std::vector<std::pair<UartRegister, uint8_t>>{{UartRegister::Lcr, 0x80},
                                                                  {UartRegister::Lcr, 0x00},
                                                                  {UartRegister::Lcr, 0x80},
                                                                  {UartRegister::Dlm, c.divisor >> 8},
                                                                  {UartRegister::Dll, c.divisor & 0xFF},
                                                                  {UartRegister::Lcr, 0x03},
                                                                  {UartRegister::Fcr, 0x00},
                                                                  {UartRegister::Fcr, 0x01},
                                                                  {UartRegister::Mcr, 0x00}}))
        << "CMOS " << int{c.cmos};
    EXPECT_EQ(machine.Uart().Divisor(), c.divisor);
  }
}

// The skip test compares the divisor read back with the one the CMOS rate
// selects: a UART already running at that rate with the configured line
// format is left as found, whichever rate that is.
TEST_F(SerialConsoleSim, UartAlreadyAtTheSelectedRateAndFormatIsLeftAsFound) {
  struct Case {
    uint8_t cmos;
    uint8_t lcr;
    uint16_t divisor;
    bool programmed;
  };
  const std::vector<Case> cases = {
      {0x00, 0x03, 1, false},  {0x02, 0x03, 2, false},  // 57600 already running
      {0x06, 0x03, 12, false}, {0x02, 0x03, 1, true},   // running at 115200, 57600 selected
      {0x00, 0x03, 2, true},   {0x00, 0x07, 1, true},   // two stop bits
      {0x00, 0x83, 1, false},                           // DLAB left set: format matches, DLAB cleared
  };
  for (const Case &c : cases) {
    sim::Machine machine;
    ScopedHostBackend backend(machine);
    machine.SuperIo().SetRegister(3, 0x60, 0x03);
    machine.SuperIo().SetRegister(3, 0x61, 0xF8);
    machine.SuperIo().SetRegister(3, 0x30, 0x01);
    machine.Cmos().Set(0x6F, c.cmos);
    machine.Uart().SetLcr(c.lcr);
    machine.Uart().SetDivisor(c.divisor);
    machine.Uart().SetFcr(0x01);
    EXPECT_EQ(InitializeSerialConsole(), EFI_SUCCESS);
    size_t writes = machine.Uart().Writes().size();
    SCOPED_TRACE("CMOS " + std::to_string(c.cmos) + " LCR " + std::to_string(c.lcr) + " divisor " +
                 std::to_string(c.divisor));
    // Only the DLAB round trip of the read-back when left as found.
    EXPECT_EQ(writes, c.programmed ? 9u : 2u);
    EXPECT_EQ(machine.Uart().Lcr(), c.programmed ? 0x03 : (c.lcr & 0x7F));
    // The board set-up ran all the same.
    EXPECT_EQ(machine.SuperIo().IoBase(0x11), 0x0CB0);
    EXPECT_TRUE(machine.SuperIo().Active(0x11));
  }
}

TEST_F(SerialConsoleSim, PresetsOnlyWhenNeitherSerialDeviceReadsExactly01) {
  struct Case {
    uint8_t device3;
    uint8_t device2;
    bool presets;
  };
  const std::vector<Case> cases = {{0x01, 0x00, false}, {0x01, 0x01, false}, {0x01, 0x03, false}, {0x00, 0x01, false},
                                   {0x03, 0x00, true},  {0x00, 0x00, true},  {0x03, 0x81, true},  {0xFF, 0xFF, true}};
  for (const Case &c : cases) {
    sim::SuperIo &superIo = machine_.SuperIo();
    superIo.SetRegister(3, 0x30, c.device3);
    superIo.SetRegister(2, 0x30, c.device2);
    superIo.ClearAccesses();
    EXPECT_EQ(SetupBoardConsole(), EFI_SUCCESS);
    SCOPED_TRACE("device 3 " + std::to_string(c.device3) + ", device 2 " + std::to_string(c.device2));
    std::vector<std::pair<uint8_t, uint8_t>> activationReads;
    unsigned interruptWrites = 0;
    for (const sim::SuperIoAccess &access : superIo.Accesses()) {
      if (!access.write && access.reg == 0x30 && access.device != 0x11) {
        activationReads.emplace_back(access.device, access.value);
      }
      if (access.write && access.reg == 0x70) ++interruptWrites;
    }
    EXPECT_EQ(activationReads, (std::vector<std::pair<uint8_t, uint8_t>>{{3, c.device3}, {2, c.device2}}));
    EXPECT_EQ(interruptWrites, c.presets ? 2u : 0u);
  }
}

TEST_F(SerialConsoleSim, TheFiveAdjustmentsApplyAtEverySetUpKeepingTheOtherBits) {
  sim::SuperIo &superIo = machine_.SuperIo();
  ActivateLegacyUart();
  superIo.SetRegister(0x11, 0xF0, 0xFF);
  superIo.SetRegister(0x11, 0x30, 0xF0);
  superIo.SetRegister(0x11, 0x60, 0x12);
  EXPECT_EQ(SetupBoardConsole(), EFI_SUCCESS);
  EXPECT_EQ(superIo.Register(0x11, 0xF0), 0xF9);
  EXPECT_EQ(superIo.Register(0x11, 0x30), 0xF1);
  EXPECT_EQ(superIo.IoBase(0x11), 0x0CB0);

  // Changed in between, set again by the next set-up; the UART, already at
  // its rate, is left alone.
  EXPECT_EQ(InitializeSerialConsole(), EFI_SUCCESS);
  superIo.SetRegister(0x11, 0xF0, 0x06);
  superIo.SetRegister(0x11, 0x30, 0x00);
  superIo.SetRegister(0x11, 0x61, 0x00);
  machine_.Uart().ClearWrites();
  EXPECT_EQ(InitializeSerialConsole(), EFI_SUCCESS);
  EXPECT_EQ(superIo.Register(0x11, 0xF0), 0x00);
  EXPECT_EQ(superIo.Register(0x11, 0x30), 0x01);
  EXPECT_EQ(superIo.IoBase(0x11), 0x0CB0);
  EXPECT_EQ(machine_.Uart().Writes().size(), 2u);
}

TEST_F(SerialConsoleSim, BurstsWaitForTheTransmitterToDrainOnTheLine) {
  ASSERT_EQ(InitializeSerialConsole(), EFI_SUCCESS);
  machine_.ClearTrace();
  const std::string text = "The quick brown fox jumps over the dog.\n";
  ASSERT_EQ(text.size(), 40u);
  uint64_t start = machine_.Clock().Now();
  EXPECT_EQ(Write(text), 40u);
  uint64_t elapsed = machine_.Clock().Now() - start;

  std::vector<std::string> ports = Ports(true);
  // Each burst: IIR, the polls of LSR until TEMT, then its bytes.
  std::vector<std::string> shape;
  for (size_t i = 0; i < ports.size(); ++i) {
    if (ports[i].rfind("W1 3F8", 0) == 0) {
      size_t run = 0;
      while (i < ports.size() && ports[i].rfind("W1 3F8", 0) == 0) ++run, ++i;
      shape.push_back("THR x" + std::to_string(run));
      --i;
    } else {
      shape.push_back(ports[i]);
    }
  }
  EXPECT_EQ(shape, (std::vector<std::string>{"R1 3FA C1", "R1 3FD 60", "THR x16",                                    //
                                             "R1 3FA C1", "R1 3FD 00 ...", "R1 3FD 20 ...", "R1 3FD 60", "THR x16",  //
                                             "R1 3FA C1", "R1 3FD 00 ...", "R1 3FD 20 ...", "R1 3FD 60", "THR x8"}));
  EXPECT_EQ(machine_.Uart().Transmitted(), text);
  EXPECT_EQ(machine_.Uart().LostBytes(), 0u);
  // The third burst waited for 32 bytes to leave at 115200 baud.
  EXPECT_GE(elapsed, 32 * machine_.Uart().ByteTimeNs());
}

TEST_F(SerialConsoleSim, TransmitterThatNeverEmptiesCostsBoundedWaits) {
  machine_.Uart().SetNeverEmpties(true);
  // The set-up programs the UART once its wait gives up.
  EXPECT_EQ(InitializeSerialConsole(), EFI_SUCCESS);
  EXPECT_EQ(machine_.Uart().Lcr(), 0x03);
  machine_.ClearTrace();
  EXPECT_EQ(Write("lost\n"), 0u);
  EXPECT_EQ(machine_.Uart().Transmitted(), "");
  // One IIR read, then the bounded wait for TEMT.
  EXPECT_EQ(machine_.Trace().size(), 1 + kSerialWaitReads);
}

TEST_F(SerialConsoleSim, FifosReportedOffStopTheWriteBeforeTheNextBurst) {
  ASSERT_EQ(InitializeSerialConsole(), EFI_SUCCESS);
  machine_.Uart().SetFifosReportedOff(true);
  EXPECT_EQ(Write("nothing"), 0u);
  EXPECT_EQ(machine_.Uart().Transmitted(), "");

  // Reported off after the first burst: its 16 bytes went out, the write
  // returns 0 all the same.
  machine_.Uart().SetFifosReportedOff(false);
  machine_.SetAccessHook([this] {
    if (machine_.Uart().Transmitted().size() == 16) machine_.Uart().SetFifosReportedOff(true);
  });
  EXPECT_EQ(Write(std::string(40, '#')), 0u);
  machine_.SetAccessHook(nullptr);
  EXPECT_EQ(machine_.Uart().Transmitted(), std::string(16, '#'));
}

TEST_F(SerialConsoleSim, FifosConfiguredOffSendByteByByteWithoutTheFifoCheck) {
  // FIFO enable clear: the set-up leaves the FIFOs off, so IIR reads 0x01,
  // and each byte waits for the transmitter alone.
  gPlatformSettings.ConsoleFifoControl = 0x06;
  ASSERT_EQ(InitializeSerialConsole(), EFI_SUCCESS);
  ASSERT_FALSE(machine_.Uart().FifosEnabled());
  machine_.ClearTrace();
  EXPECT_EQ(Write("hello\n"), 6u);
  EXPECT_EQ(machine_.Uart().Transmitted(), "hello\n");
  EXPECT_EQ(machine_.Uart().LostBytes(), 0u);
  std::vector<std::string> ports = Ports();
  EXPECT_EQ(std::count(ports.begin(), ports.end(), "R1 3FA 01"), 0);
}

// A UART on bus 2 behind two bridges: 0:28.0 (secondary bus 1) and 1:0.0
// (secondary bus 2), both with the I/O window 0xD000..0xDFFF; the lower
// bridge and the UART are in D3, the UART's I/O BAR (BAR 1) unassigned.
struct PciPathBoard {
  static constexpr uint16_t kPowerControl = 0x44;

  PciPathBoard() {
    machine.EnableTrace(true);
    root = static_cast<sim::PciBridge *>(machine.AddPciFunction(std::make_unique<sim::PciBridge>(0, 28, 0)));
    root->SetBuses(0, 1, 2);
    root->SetIoWindow(0xD000, 0xDFFF);
    root->Poke(0x04, 2, 0x0001);  // enumeration left it decoding
    lower = static_cast<sim::PciBridge *>(machine.AddPciFunction(std::make_unique<sim::PciBridge>(1, 0, 0)));
    lower->SetBuses(1, 2, 2);
    lower->SetIoWindow(0xD000, 0xDFFF);
    lower->SetPowerState(3);
    uart = sim::PciUart::Add(machine, 2, 0, 0, 1, {root, lower});
    uart->SetPowerState(3);
    gPlatformSettings.PciExpressBase = machine.PciExpressBase();
    gPlatformSettings.ConsoleBase = 0xD000;
    const ConsolePciNode path[] = {
        {28, 0, kPowerControl}, {0, 0, kPowerControl}, {0, 0, kPowerControl}, {kConsolePciPathEnd, 0, 0}};
    std::copy(std::begin(path), std::end(path), gPlatformSettings.ConsolePciPath);
  }

  // Configuration accesses as "R1 0:28.0 19 01".
  std::vector<std::string> ConfigAccesses() const {
    std::vector<std::string> accesses;
    for (const AccessRecord &record : machine.Trace()) {
      if (record.kind != AccessKind::MmioRead && record.kind != AccessKind::MmioWrite) continue;
      uint64_t offset = record.address - machine.PciExpressBase();
      char text[48];
      std::snprintf(text, sizeof(text), "%c%u %u:%u.%u %X %0*X", record.kind == AccessKind::MmioRead ? 'R' : 'W',
                    unsigned{record.width}, unsigned(offset >> 20), unsigned((offset >> 15) & 0x1F),
                    unsigned((offset >> 12) & 7), unsigned(offset & 0xFFF), record.width * 2, record.value);
      accesses.push_back(text);
    }
    return accesses;
  }

  sim::Machine machine;
  ScopedHostBackend backend{machine};
  sim::PciBridge *root = nullptr;
  sim::PciBridge *lower = nullptr;
  sim::PciUart *uart = nullptr;
};

UINTN WriteText(const std::string &text) {
  return SerialConsoleWrite(reinterpret_cast<const UINT8 *>(text.data()), text.size());
}

TEST(PciConsoleSim, WalkProgramsTheUnassignedBarEnablesDecodingAndWakesThePath) {
  test::PlatformSettingsGuard settings;
  PciPathBoard board;
  EXPECT_EQ(LocateSerialBase(), 0xD000u);
  EXPECT_EQ(board.ConfigAccesses(),
            (std::vector<std::string>{
                // Bridge 0:28.0: buses, then its I/O limit and base.
                "R1 0:28.0 19 01", "R1 0:28.0 1A 02", "R1 0:28.0 1D D0", "R1 0:28.0 1C D0",
                // Bridge 1:0.0 on bus 1.
                "R1 1:0.0 19 02", "R1 1:0.0 1A 02", "R1 1:0.0 1D D0", "R1 1:0.0 1C D0",
                // The UART: BAR 0 is no I/O BAR, BAR 1 is unassigned.
                "R4 2:0.0 10 00000000", "R4 2:0.0 14 00000001", "W4 2:0.0 14 0000D000",
                // Its decoding, and D3 to D0.
                "R2 2:0.0 4 0000", "W2 2:0.0 4 0001", "R2 2:0.0 44 0003", "R2 2:0.0 44 0003", "W2 2:0.0 44 0000",
                // The bridges from bus 0 down.
                "R2 0:28.0 4 0001", "W2 0:28.0 4 0001", "R2 0:28.0 44 0000",  //
                "R2 1:0.0 4 0000", "W2 1:0.0 4 0001", "R2 1:0.0 44 0003", "R2 1:0.0 44 0003", "W2 1:0.0 44 0000"}));
  // The FIFO set-up after D0, written before the lower bridge decoded.
  EXPECT_EQ(PortAccesses(board.machine), std::vector<std::string>{"W1 D002 01"});
  EXPECT_EQ(board.uart->Bar(), 0xD000);
  EXPECT_EQ(board.uart->PowerState(), 0);
  EXPECT_EQ(board.lower->PowerState(), 0);
  EXPECT_EQ(board.lower->Command() & 1, 1);

  // Set up and written: the text arrives through both bridges.
  EXPECT_EQ(InitializeSerialConsole(), EFI_SUCCESS);
  EXPECT_EQ(WriteText("over PCI\n"), 9u);
  EXPECT_EQ(board.uart->Uart().Transmitted(), "over PCI\n");
  EXPECT_EQ(board.uart->Uart().Divisor(), 1);
  EXPECT_EQ(board.machine.Uart().Transmitted(), "");
}

TEST(PciConsoleSim, PathThatCannotBeEstablishedLocatesNothing) {
  struct Case {
    const char *name;
    std::function<void(PciPathBoard &)> change;
  };
  const std::vector<Case> cases = {
      {"UART BAR outside the windows", [](PciPathBoard &b) { b.uart->SetBar(0xE000); }},
      {"lower window below the upper one", [](PciPathBoard &b) { b.lower->SetIoWindow(0xC000, 0xDFFF); }},
      {"lower window past the upper limit", [](PciPathBoard &b) { b.lower->SetIoWindow(0xD000, 0xEFFF); }},
      {"closed window", [](PciPathBoard &b) { b.root->SetIoWindow(0xD000, 0xC000); }},
      {"secondary bus 0", [](PciPathBoard &b) { b.root->SetBuses(0, 0, 2); }},
      {"secondary above subordinate", [](PciPathBoard &b) { b.lower->SetBuses(1, 3, 2); }},
      {"no I/O BAR",
       [](PciPathBoard &b) {
         b.machine.AddPciFunction(std::make_unique<sim::PciFunction>(2, 1, 0, 0x5053, 0x0009, 0x070002));
         gPlatformSettings.ConsolePciPath[2].Device = 1;
       }},
      {"no end record",
       [](PciPathBoard &) {
         for (ConsolePciNode &node : gPlatformSettings.ConsolePciPath) node = {0, 0, 0};
       }},
      // An unassigned BAR with no configured base to put in it: before, the
      // walk programmed BAR 0 and wrote the FIFO control to port 2.
      {"unassigned BAR and base 0", [](PciPathBoard &) { gPlatformSettings.ConsoleBase = 0; }},
  };
  for (const Case &c : cases) {
    test::PlatformSettingsGuard settings;
    PciPathBoard board;
    c.change(board);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LocateSerialBase(), 0u);
    for (const std::string &access : board.ConfigAccesses()) EXPECT_EQ(access[0], 'R') << access;
    for (const std::string &access : PortAccesses(board.machine)) EXPECT_EQ(access[0], 'R') << access;
    EXPECT_EQ(InitializeSerialConsole(), EFI_DEVICE_ERROR);
    EXPECT_EQ(WriteText("x"), 0u);
    EXPECT_EQ(board.uart->Uart().Transmitted(), "");
  }
}

}  // namespace
