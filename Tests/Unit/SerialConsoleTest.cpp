// The console's writer, flow control, rate selection and bounded waits against
// a fake backend that answers each register with a fixed value.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DebugConsole/SerialConsole.h"
#include "Platform/Debug/Debug.h"
#include "Support/FakeBackend.h"

namespace {

constexpr uint16_t kBase = test::FakeBackend::kConsolePort;

class SerialConsoleUnit : public ::testing::Test {
 protected:
  SerialConsoleUnit() {
    gPlatformSettings.ConsoleBase = kBase;
    backend_.ports[kBase + kUartInterruptId] = 0xC1;
  }

  // The accesses as "R IIR C1" / "W THR"; runs of THR writes become
  // "W THR x16".
  std::vector<std::string> UartLog() const {
    static const char *const kReadNames[] = {"RBR", "IER", "IIR", "LCR", "MCR", "LSR", "MSR", "SCR"};
    static const char *const kWriteNames[] = {"THR", "IER", "FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};
    std::vector<std::string> log;
    unsigned run = 0;
    auto flush = [&] {
      if (run > 0) log.push_back("W THR x" + std::to_string(run));
      run = 0;
    };
    for (const test::FakeAccess &access : backend_.accesses) {
      unsigned offset = static_cast<unsigned>(access.address - kBase);
      if (access.kind == test::FakeAccess::IoWrite && offset == 0) {
        ++run;
        continue;
      }
      flush();
      char text[32];
      if (access.kind == test::FakeAccess::IoRead) {
        std::snprintf(text, sizeof(text), "R %s %02X", kReadNames[offset & 7], access.value);
      } else {
        std::snprintf(text, sizeof(text), "W %s %02X", kWriteNames[offset & 7], access.value);
      }
      log.push_back(text);
    }
    flush();
    return log;
  }

  unsigned Reads(uint64_t port) const {
    unsigned count = 0;
    for (const test::FakeAccess &access : backend_.accesses) {
      if (access.kind == test::FakeAccess::IoRead && access.address == port) ++count;
    }
    return count;
  }

  test::PlatformSettingsGuard restorer_;
  test::FakeBackend backend_;
};

TEST_F(SerialConsoleUnit, FortyBytesGoOutInBurstsOf16_16_8EachAfterIirAndTemt) {
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  ASSERT_EQ(text.size(), 40u);
  EXPECT_EQ(SerialConsoleWrite(reinterpret_cast<const UINT8 *>(text.data()), text.size()), 40u);
  EXPECT_EQ(UartLog(), (std::vector<std::string>{"R IIR C1", "R LSR 60", "W THR x16", "R IIR C1", "R LSR 60",
                                                 "W THR x16", "R IIR C1", "R LSR 60", "W THR x8"}));
  EXPECT_EQ(backend_.console, text);
}

TEST_F(SerialConsoleUnit, InterruptIdWithBothFifoBitsClearStopsTheWrite) {
  struct Case {
    uint8_t iir;
    UINTN result;
  };
  for (const Case &c : std::vector<Case>{{0x01, 0}, {0x00, 0}, {0x3F, 0}, {0xC1, 3}, {0x81, 3}, {0x41, 3}}) {
    backend_.accesses.clear();
    backend_.console.clear();
    backend_.ports[kBase + kUartInterruptId] = c.iir;
    EXPECT_EQ(SerialConsoleWrite(reinterpret_cast<const UINT8 *>("abc"), 3), c.result) << int{c.iir};
    EXPECT_EQ(backend_.console, c.result == 0 ? "" : "abc") << int{c.iir};
    if (c.result == 0) {
      char iir[16];
      std::snprintf(iir, sizeof(iir), "R IIR %02X", c.iir);
      EXPECT_EQ(UartLog(), std::vector<std::string>{iir});
    }
  }
}

TEST_F(SerialConsoleUnit, ZeroLengthWaitsForAnEmptyLineAndNullTouchesNothing) {
  const UINT8 byte = 'x';
  EXPECT_EQ(SerialConsoleWrite(nullptr, 5), 0u);
  EXPECT_TRUE(backend_.accesses.empty());

  EXPECT_EQ(SerialConsoleWrite(&byte, 0), 0u);
  EXPECT_EQ(UartLog(), std::vector<std::string>{"R LSR 60"});

  // With flow control the line must also allow sending.
  backend_.accesses.clear();
  gPlatformSettings.ConsoleFlowControl = TRUE;
  backend_.ports[kBase + kUartModemStatus] = 0x30;
  EXPECT_EQ(SerialConsoleWrite(&byte, 0), 0u);
  EXPECT_EQ(UartLog(), (std::vector<std::string>{"R LSR 60", "R MSR 30"}));
  EXPECT_EQ(backend_.console, "");
}

TEST_F(SerialConsoleUnit, BurstSizeFollowsTheFifoSettings) {
  struct Case {
    uint8_t fifoControl;
    uint32_t depth;
    unsigned bursts;  // for 40 bytes
  };
  const std::vector<Case> cases = {
      {0x07, 64, 3},                  // as built: 16-byte bursts
      {0x06, 64, 40},                 // FIFO enable clear: one byte per burst
      {0x21, 64, 1},                  // 64-byte FIFO: the configured depth
      {0x21, 32, 2},  {0x21, 0, 40},  // a depth of 0 still sends, a byte at a time
  };
  const std::string text(40, '*');
  for (const Case &c : cases) {
    backend_.accesses.clear();
    gPlatformSettings.ConsoleFifoControl = c.fifoControl;
    gPlatformSettings.ConsoleTxFifoDepth = c.depth;
    // IIR as a 16550 set up with these settings answers: bits 7..6 follow
    // the FIFO enable that the set-up wrote to FCR. With the FIFOs off there
    // is nothing to check before a burst.
    bool fifosOn = (c.fifoControl & 0x01) != 0;
    backend_.ports[kBase + kUartInterruptId] = fifosOn ? 0xC1 : 0x01;
    EXPECT_EQ(SerialConsoleWrite(reinterpret_cast<const UINT8 *>(text.data()), text.size()), 40u);
    EXPECT_EQ(Reads(kBase + kUartInterruptId), fifosOn ? c.bursts : 0u) << int{c.fifoControl} << " depth " << c.depth;
    EXPECT_EQ(Reads(kBase + kUartLineStatus), c.bursts) << int{c.fifoControl} << " depth " << c.depth;
  }
}

TEST_F(SerialConsoleUnit, ReadyToSendFollowsTheModemStatusLines) {
  struct Case {
    bool cableCheck;
    uint8_t msr;
    bool ready;
  };
  const std::vector<Case> cases = {
      {false, 0x00, true}, {false, 0x10, true}, {false, 0x20, false}, {false, 0x30, true}, {false, 0xDF, true},
      {true, 0x00, false}, {true, 0x10, false}, {true, 0x20, false},  {true, 0x30, true},  {true, 0xFF, true},
  };
  gPlatformSettings.ConsoleFlowControl = TRUE;
  for (const Case &c : cases) {
    gPlatformSettings.ConsoleCableCheck = c.cableCheck ? TRUE : FALSE;
    backend_.ports[kBase + kUartModemStatus] = c.msr;
    EXPECT_EQ(SerialReadyToSend(kBase) != FALSE, c.ready) << "cable check " << c.cableCheck << " MSR " << int{c.msr};
  }
  // Without flow control no line is looked at.
  backend_.accesses.clear();
  gPlatformSettings.ConsoleFlowControl = FALSE;
  backend_.ports[kBase + kUartModemStatus] = 0x00;
  EXPECT_TRUE(SerialReadyToSend(kBase));
  EXPECT_TRUE(backend_.accesses.empty());
}

TEST_F(SerialConsoleUnit, EveryWaitGivesUpAfterItsBoundAndTheWriteReturnsZero) {
  const UINT8 text[] = {'a', 'b'};
  // A transmitter that never empties: the wait before the first burst.
  backend_.lineStatus = 0x00;
  EXPECT_EQ(SerialConsoleWrite(text, 2), 0u);
  EXPECT_EQ(Reads(kBase + kUartLineStatus), kSerialWaitReads);
  EXPECT_EQ(backend_.console, "");

  // A flow-control line that never allows sending: the wait before a byte.
  backend_.accesses.clear();
  backend_.lineStatus = 0x60;
  gPlatformSettings.ConsoleFlowControl = TRUE;
  backend_.ports[kBase + kUartModemStatus] = 0x20;
  EXPECT_EQ(SerialConsoleWrite(text, 2), 0u);
  EXPECT_EQ(Reads(kBase + kUartModemStatus), kSerialWaitReads);
  EXPECT_EQ(backend_.console, "");

  // A zero-length write on a stuck UART returns too.
  backend_.accesses.clear();
  backend_.lineStatus = 0x00;
  EXPECT_EQ(SerialConsoleWrite(text, 0), 0u);
  EXPECT_EQ(Reads(kBase + kUartLineStatus), kSerialWaitReads);

  // An assertion report on a stuck UART still returns and then acts.
  gPlatformSettings.DebugPropertyMask = 0x1F;
  ASSERT_AT("Unit", 9, FALSE, "FALSE");
  EXPECT_EQ(backend_.breakpoints, 1u);
}

TEST_F(SerialConsoleUnit, CmosRegister6FSelectsTheRateByBits2To1) {
  struct Case {
    uint8_t cmos;
    UINT32 rate;
  };
  const std::vector<Case> cases = {{0x00, 115200}, {0x01, 115200}, {0x02, 57600}, {0x04, 19200},
                                   {0x06, 9600},   {0xF9, 115200}, {0xFB, 57600}, {0xFF, 9600}};
  for (const Case &c : cases) {
    backend_.accesses.clear();
    backend_.ports[0x71] = c.cmos;
    EXPECT_EQ(SelectConsoleBaudRate(), c.rate) << int{c.cmos};
    using A = test::FakeAccess;
    EXPECT_EQ(backend_.accesses, (std::vector<A>{{A::IoWrite, 0x70, 1, 0x6F}, {A::IoRead, 0x71, 1, c.cmos}}));
  }
}

TEST_F(SerialConsoleUnit, MemoryMappedUartIsReachedByByteWideMemoryAccesses) {
  constexpr uint64_t kMmioBase = 0xFE030000;
  gPlatformSettings.ConsoleMmio = TRUE;
  gPlatformSettings.ConsoleBase = kMmioBase;
  backend_.memory[kMmioBase + kUartInterruptId] = 0xC1;
  backend_.memory[kMmioBase + kUartLineStatus] = 0x60;
  EXPECT_EQ(SerialConsoleWrite(reinterpret_cast<const UINT8 *>("ok"), 2), 2u);
  using A = test::FakeAccess;
  EXPECT_EQ(backend_.accesses, (std::vector<A>{{A::MmioRead, kMmioBase + 2, 1, 0xC1},
                                               {A::MmioRead, kMmioBase + 5, 1, 0x60},
                                               {A::MmioWrite, kMmioBase + 0, 1, 'o'},
                                               {A::MmioWrite, kMmioBase + 0, 1, 'k'}}));
}

// A UART in memory space behind one bridge: the walk reads the bridge's
// memory window (limit first), takes the first memory BAR, programs it from
// ConsoleBase, checks it against the window in 64 KB units, and enables
// memory decoding with command bit 1.
TEST_F(SerialConsoleUnit, MemoryMappedPciUartIsFoundThroughTheBridgesMemoryWindow) {
  constexpr uint64_t kConfig = 0xE0000000;
  auto config = [](unsigned bus, unsigned device, unsigned function, unsigned reg) -> uint64_t {
    return kConfig + (uint64_t{bus} << 20) + (uint64_t{device} << 15) + (uint64_t{function} << 12) + reg;
  };
  struct Case {
    uint64_t consoleBase;
    UINTN located;
  };
  // The window is 0xFE00..0xFE10 in register units: 0xFE000000 to 0xFE1FFFFF.
  for (const Case &c : std::vector<Case>{{0xFE030000, 0xFE030000}, {0xFE1F0000, 0xFE1F0000}, {0xFE200000, 0}}) {
    SCOPED_TRACE(c.consoleBase);
    backend_.accesses.clear();
    backend_.memory.clear();
    gPlatformSettings.PciExpressBase = kConfig;
    gPlatformSettings.ConsoleMmio = TRUE;
    gPlatformSettings.ConsoleBase = c.consoleBase;
    gPlatformSettings.ConsolePciPath[0] = {28, 0, 0};
    gPlatformSettings.ConsolePciPath[1] = {0, 0, 0x44};
    gPlatformSettings.ConsolePciPath[2] = {kConsolePciPathEnd, 0, 0};
    backend_.memory[config(0, 28, 0, 0x19)] = 0x01;
    backend_.memory[config(0, 28, 0, 0x1A)] = 0x01;
    backend_.memory[config(0, 28, 0, 0x22)] = 0xFE1F;  // low bits are not part of the window
    backend_.memory[config(0, 28, 0, 0x20)] = 0xFE0F;
    backend_.memory[config(0, 28, 0, 0x04)] = 0x0000;
    backend_.memory[config(1, 0, 0, 0x10)] = 0x00000001;  // an I/O BAR: skipped
    backend_.memory[config(1, 0, 0, 0x14)] = 0x00000000;  // memory, unassigned
    backend_.memory[config(1, 0, 0, 0x04)] = 0x0000;
    backend_.memory[config(1, 0, 0, 0x44)] = 0x0003;  // D3

    EXPECT_EQ(LocateSerialBase(), c.located);

    using A = test::FakeAccess;
    std::vector<A> expected = {
        {A::MmioRead, config(0, 28, 0, 0x19), 1, 0x01},
        {A::MmioRead, config(0, 28, 0, 0x1A), 1, 0x01},
        {A::MmioRead, config(0, 28, 0, 0x22), 2, 0xFE1F},
        {A::MmioRead, config(0, 28, 0, 0x20), 2, 0xFE0F},
        {A::MmioRead, config(1, 0, 0, 0x10), 4, 0x00000001},
        {A::MmioRead, config(1, 0, 0, 0x14), 4, 0x00000000},
        {A::MmioWrite, config(1, 0, 0, 0x14), 4, static_cast<uint32_t>(c.consoleBase)},
    };
    if (c.located != 0) {
      std::vector<A> enables = {
          {A::MmioRead, config(1, 0, 0, 0x04), 2, 0x0000},  {A::MmioWrite, config(1, 0, 0, 0x04), 2, 0x0002},
          {A::MmioRead, config(1, 0, 0, 0x44), 2, 0x0003},  {A::MmioRead, config(1, 0, 0, 0x44), 2, 0x0003},
          {A::MmioWrite, config(1, 0, 0, 0x44), 2, 0x0000}, {A::MmioWrite, c.consoleBase + 2, 1, 0x01},
          {A::MmioRead, config(0, 28, 0, 0x04), 2, 0x0000}, {A::MmioWrite, config(0, 28, 0, 0x04), 2, 0x0002},
      };
      expected.insert(expected.end(), enables.begin(), enables.end());
    }
    EXPECT_EQ(backend_.accesses, expected);
  }
}

// Where nothing answers at the Super I/O ports (reads float high), the presets
// are written to nobody and the UART at the configured base is still set up.
TEST_F(SerialConsoleUnit, AbsentSuperIoStillEndsWithTheUartProgrammed) {
  backend_.ports[kBase + kUartLineControl] = 0x00;
  EXPECT_EQ(InitializeSerialConsole(), EFI_SUCCESS);
  unsigned presetWrites = 0;
  for (const test::FakeAccess &access : backend_.accesses) {
    if (access.kind == test::FakeAccess::IoWrite && access.address == 0x371) ++presetWrites;
  }
  EXPECT_EQ(presetWrites, 5u + 2u + 10u);  // adjustments, device selects, presets
  backend_.accesses.clear();
  EXPECT_EQ(SerialConsoleWrite(reinterpret_cast<const UINT8 *>("up\n"), 3), 3u);
  EXPECT_EQ(backend_.console, "up\n");
}

}  // namespace
