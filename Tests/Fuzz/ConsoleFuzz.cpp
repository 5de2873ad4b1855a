// Fuzz target: the debug console's set-up and writer on a machine whose
// settings come from the input: the console's I/O base (the legacy UART, 0,
// any port), a PCI path to a PCI UART through up to three bridges (bus
// numbers, windows, power states, an unassigned or assigned BAR in any of
// the six, records that do not match), the Super I/O's registers as earlier
// firmware left them, the CMOS rate byte, the line format, FIFO and flow
// settings, and the UART models' faults (never empties, FIFOs reported off,
// modem lines, line rate). It checks:
//
//   - set-up returns EFI_SUCCESS, or EFI_DEVICE_ERROR exactly when no
//     register base can be established;
//   - a write returns all its bytes or 0;
//   - no port is written but the console's own: the UART's eight registers
//     at the base it located, the configuration ports, CMOS and the Super
//     I/O's index and data ports (with base 0 nothing reaches ports 0..7);
//   - on a UART model that decodes the base: the divisor of the CMOS rate and
//     the configured line format after set-up, and a write that returned its
//     bytes delivered exactly them, none lost; with consistent FIFO settings
//     and nothing holding the line, every write returns its bytes.
//
// CONSOLE_FUZZ_SLOW_FAULTS=0 leaves out a UART that never empties and modem
// lines that never allow sending (each wait then runs its 500000 reads).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DebugConsole/SerialConsole.h"
#include "Platform/Host/HostBackend.h"
#include "Platform/PlatformSettings.h"
#include "ProtocolFuzzInput.h"
#include "Sim/Cmos.h"
#include "Sim/Machine.h"
#include "Sim/PciBridge.h"
#include "Sim/PciUart.h"
#include "Sim/SuperIo.h"
#include "Sim/Uart16550.h"

namespace {

bool gSlowFaults = true;

[[noreturn]] void Broken(const char *what, unsigned long long a = 0, unsigned long long b = 0) {
  std::fprintf(stderr, "invariant broken: %s (%llx, %llx)\n", what, a, b);
  std::abort();
}

void Check(bool holds, const char *what, unsigned long long a = 0, unsigned long long b = 0) {
  if (!holds) Broken(what, a, b);
}

// FIFO control and burst depth that fit the UART models (set to a 64-byte
// FIFO below); other inputs give any two bytes, which may ask for bursts
// larger than the part takes.
struct FifoSetting {
  uint8_t control;
  uint32_t depth;
};
constexpr FifoSetting kConsistentFifos[] = {{0x07, 64}, {0x00, 64}, {0x27, 64}, {0x21, 32}, {0x01, 16}};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const char *slow = std::getenv("CONSOLE_FUZZ_SLOW_FAULTS");
  gSlowFaults = slow == nullptr || *slow != '0';
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzinput::Reader in(data, size);
  const PLATFORM_SETTINGS saved = gPlatformSettings;
  sim::Machine machine;
  ScopedHostBackend backend(machine);
  PLATFORM_SETTINGS &settings = gPlatformSettings;
  settings = kAsBuiltPlatformSettings;
  settings.PciExpressBase = machine.PciExpressBase();

  // Where the console is.
  const uint8_t where = in.U8();
  // A PCI UART's BAR is programmed from the base when unassigned: it gets
  // bases inside the bridges' windows, away from the legacy UARTs' ports.
  const bool pciPath = (where & 4) != 0;
  static constexpr uint64_t kBases[] = {0x3F8, 0x2F8, 0x0000, 0x0000};
  static constexpr uint64_t kPciBases[] = {0xD000, 0xD0F8, 0x0000, 0x0000};
  settings.ConsoleBase = (where & 3) == 3 ? in.U16() : (pciPath ? kPciBases : kBases)[where & 3];

  // Line, FIFO and flow settings; the rate byte in CMOS.
  settings.ConsoleLineControl = in.U8();
  const uint8_t fifo = in.U8();
  const bool consistentFifos = fifo < 0xF0;
  if (consistentFifos) {
    const FifoSetting &chosen = kConsistentFifos[fifo % (sizeof(kConsistentFifos) / sizeof(kConsistentFifos[0]))];
    settings.ConsoleFifoControl = chosen.control;
    settings.ConsoleTxFifoDepth = chosen.depth;
  } else {
    settings.ConsoleFifoControl = in.U8();
    settings.ConsoleTxFifoDepth = in.U8();
  }
  const uint8_t flow = in.U8();
  settings.ConsoleFlowControl = (flow & 1) != 0;
  settings.ConsoleCableCheck = (flow & 2) != 0;
  machine.Cmos().Set(0x6F, in.U8());

  // The Super I/O as earlier firmware left it.
  const unsigned superIoWrites = in.U8() % 8;
  for (unsigned i = 0; i < superIoWrites; ++i) {
    const uint8_t device = in.U8(), reg = in.U8(), value = in.U8();
    machine.SuperIo().SetRegister(device, reg, value);
  }

  // A PCI UART behind bridges, and the path to it.
  std::vector<const sim::PciBridge *> bridges;
  sim::PciUart *pciUart = nullptr;
  if (pciPath) {
    const unsigned count = in.U8() % 4;
    std::vector<ConsolePciNode> path;
    for (unsigned i = 0; i < count; ++i) {
      const uint8_t device = in.U8() % 32, function = in.U8() % 8;
      auto *bridge = static_cast<sim::PciBridge *>(
          machine.AddPciFunction(std::make_unique<sim::PciBridge>(static_cast<uint8_t>(i), device, function)));
      const uint8_t buses = in.U8();  // 0: as enumeration left them, else skewed
      bridge->SetBuses(static_cast<uint8_t>(i), static_cast<uint8_t>(i + 1 + (buses & 3) / 3),
                       static_cast<uint8_t>(count + (buses >> 2 & 1)));
      const uint8_t window = in.U8();
      bridge->SetIoWindow(0xD000 - (window & 0x0F) * 0x1000 * ((window >> 7) & 1), 0xDFFF + (window >> 4 & 7) * 0x1000);
      bridge->SetPowerState(in.U8() % 4);
      bridge->Poke(0x04, 2, in.U8() & 7);
      bridges.push_back(bridge);
      path.push_back({device, function, static_cast<uint16_t>(in.Bool() ? sim::PciBridge::kPowerCapability + 4 : 0)});
    }
    const uint8_t device = in.U8() % 32, function = in.U8() % 8;
    const unsigned barIndex = in.U8() % 6;
    pciUart = sim::PciUart::Add(machine, static_cast<uint8_t>(count), device, function, barIndex, bridges);
    const uint16_t bar = in.U16();
    if (bar != 0) pciUart->SetBar(bar & 0xFFF8);
    pciUart->SetPowerState(in.U8() % 4);
    path.push_back({device, function, static_cast<uint16_t>(in.Bool() ? sim::PciUart::kPowerCapability + 4 : 0)});
    // Records that do not match the machine: one changed, or no end record.
    const uint8_t damage = in.U8();
    if ((damage & 0xF0) == 0xF0) path[damage % path.size()].Device ^= static_cast<uint8_t>(1 + (damage & 3));
    if ((damage & 0x0F) != 0x0F) path.push_back({kConsolePciPathEnd, 0, 0});
    for (size_t i = 0; i < kConsolePciPathCapacity; ++i) {
      settings.ConsolePciPath[i] = i < path.size() ? path[i] : ConsolePciNode{0, 0, 0};
    }
  }

  // The UARTs' faults.
  const uint8_t faults = in.U8();
  const bool neverEmpties = (faults & 1) != 0 && gSlowFaults;
  const bool fifosOff = (faults & 2) != 0;
  uint8_t msr = 0xB0;  // CTS, DSR and DCD
  if ((faults & 4) != 0 && gSlowFaults) msr = in.U8();
  for (sim::Uart16550 *uart : {&machine.Uart(), pciUart != nullptr ? &pciUart->Uart() : nullptr}) {
    if (uart == nullptr) continue;
    uart->SetNeverEmpties(neverEmpties);
    uart->SetFifosReportedOff(fifosOff);
    uart->SetMsr(msr);
    uart->SetByteTimeNs((faults >> 3) * 10ull);
    uart->SetFifoDepth(64);  // a part with the 64-byte FIFO the settings may ask for
  }
  const bool lineHeld =
      settings.ConsoleFlowControl && ((msr & 0x10) == 0 || (settings.ConsoleCableCheck && (msr & 0x20) == 0));

  // Every port written must be the console's own; the UART's ports are known
  // once set-up has located them, so set-up's writes are checked after it.
  auto own = [](uint64_t port) {
    return port == 0x70 || port == 0x71 || port == 0xCF8 || (port >= 0xCFC && port <= 0xCFF) || port == 0x370 ||
           port == 0x371;
  };
  std::vector<uint64_t> written;
  machine.SetTraceSink([&](const sim::AccessRecord &record) {
    if (record.kind == sim::AccessKind::IoWrite && !own(record.address)) written.push_back(record.address);
  });
  const EFI_STATUS status = InitializeSerialConsole();
  const UINTN located = LocateSerialBase();
  Check(status == EFI_SUCCESS || status == EFI_DEVICE_ERROR, "set-up returned a status it does not define", status);
  Check((status == EFI_DEVICE_ERROR) == (located == 0), "set-up's status and the located base disagree", status,
        located);
  auto checkWritten = [&] {
    for (uint64_t port : written) {
      Check(located != 0 && port >= located && port < located + 8, "the console wrote a port that is not its own", port,
            located);
    }
    written.clear();
  };
  checkWritten();

  // The UART model that answers at the base, if any.
  sim::Uart16550 *answering = nullptr;
  if (located != 0) {
    // Another UART decoding the same ports (an input may put the legacy one
    // there through the Super I/O) makes the answer the bus's, not a model's.
    const bool legacyThere = machine.Uart().Decoding() && machine.Uart().Base() == located;
    // So do the machine's own devices (CMOS, the PM timer, the Super I/O's,
    // the configuration ports, below 0x1000) under a BAR put over them.
    bool overFixedPorts = false;
    for (UINTN port = located; port < located + 8; ++port) overFixedPorts = overFixedPorts || own(port);
    overFixedPorts = overFixedPorts || (pciPath && (located < 0x1000 || located >= 0xF000));
    if (pciUart != nullptr && !legacyThere && !overFixedPorts && pciUart->Bar() == located &&
        pciUart->Decodes(static_cast<uint16_t>(located))) {
      answering = &pciUart->Uart();
    } else if (!pciPath && !overFixedPorts && machine.Uart().Decoding() && machine.Uart().Base() == located) {
      answering = &machine.Uart();
    }
  }
  if (answering != nullptr && status == EFI_SUCCESS) {
    Check(answering->Divisor() == 115200 / SelectConsoleBaudRate(), "the divisor is not the CMOS rate's",
          answering->Divisor());
    Check((answering->Lcr() & 0x3F) == (settings.ConsoleLineControl & 0x3F), "the line format is not the setting",
          answering->Lcr());
  }

  std::string text(in.U8() % 65, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(0x20 + (i * 7) % 95);
  const size_t before = answering != nullptr ? answering->Transmitted().size() : 0;
  const UINTN sent = SerialConsoleWrite(reinterpret_cast<const UINT8 *>(text.data()), text.size());
  Check(sent == 0 || sent == text.size(), "a write returned part of its bytes", sent, text.size());
  if (answering != nullptr && !text.empty()) {
    if (sent == text.size() && consistentFifos) {
      Check(answering->Transmitted().substr(before) == text, "a write that returned its bytes did not deliver them");
      Check(answering->LostBytes() == 0, "the UART lost bytes of a write that returned them", answering->LostBytes());
    }
    if (consistentFifos && !neverEmpties && !fifosOff && !lineHeld) {
      Check(sent == text.size(), "a write to a working UART returned 0");
    }
  }

  checkWritten();
  machine.SetTraceSink({});
  gPlatformSettings = saved;
  return 0;
}
