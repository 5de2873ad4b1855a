// Virtual-time benchmark: how close each protocol call comes to the time its
// bits need on the wire, what full ARP and the idle host-notify poll cost,
// all on the simulator's virtual clock with the default access costs. The
// figures are deterministic; the program prints them as Markdown tables.
//
//   bench-virtual-time [--calls N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Bench/BenchBoard.h"
#include "Sim/Firmware.h"
#include "Sim/Smbus/SmbusController.h"
#include "Smbus/Dxe/PchSmbusEntry.h"

namespace {

using bench::BenchBoard;
using bench::OperationCase;

constexpr uint16_t kSmbusWindow = 32;
constexpr uint8_t kHostStatusOffset = 0x00;
constexpr uint8_t kWaitEndingFlags = 0x8E;  // ByteDone, BusError, DeviceError, CommandComplete
constexpr uint8_t kInUse = 0x40;
constexpr uint64_t kAcpiBaseConfigOffset = 0xF8040;   // LPC function, ACPI base register
constexpr uint64_t kSmbusBaseConfigOffset = 0xFB020;  // SMBus function, I/O base register

double Us(uint64_t ns) {
  return static_cast<double>(ns) / 1000.0;
}

unsigned EventBits(sim::WireEventKind kind) {
  switch (kind) {
    case sim::WireEventKind::Start:
    case sim::WireEventKind::RepeatedStart:
    case sim::WireEventKind::Stop:
      return 1;
    default:
      return 9;  // a byte with its acknowledge
  }
}

// What the machine and the wire saw during one call.
struct CallRecord {
  uint64_t ns = 0;
  unsigned registerAccesses = 0;  // the controller's I/O window
  unsigned configReads = 0;       // memory-mapped PCI configuration reads
  unsigned configWrites = 0;
  unsigned timerReads = 0;
  unsigned wireBits = 0;  // from the wire events
  // Accesses that are neither a poll that saw nothing nor part of a delay:
  // the ones the driver makes whatever the wire does, and their cost.
  unsigned mandated = 0;
  uint64_t mandatedNs = 0;
};

// Classifies the accesses of the trace and the wire events of one call.
CallRecord Analyse(BenchBoard &board, uint64_t ns) {
  sim::Machine &machine = board.Machine();
  const sim::SmbusController &controller = board.Board().Controller();
  const uint16_t ioBase = controller.IoBase();
  const uint16_t timerPort = machine.PmTimerPort();
  const uint64_t acpiBaseAddress = machine.PciExpressBase() + kAcpiBaseConfigOffset;

  CallRecord record;
  record.ns = ns;
  for (const sim::WireEvent &event : controller.Bus().Events()) {
    record.wireBits += EventBits(event.kind);
  }

  const std::vector<sim::AccessRecord> &trace = machine.Trace();
  const uint64_t smbusBaseAddress = machine.PciExpressBase() + kSmbusBaseConfigOffset;
  std::vector<bool> waiting(trace.size(), false);
  for (size_t i = 0; i < trace.size(); ++i) {
    const sim::AccessRecord &access = trace[i];
    const bool io = access.kind == sim::AccessKind::IoRead || access.kind == sim::AccessKind::IoWrite;
    const bool read = access.kind == sim::AccessKind::IoRead || access.kind == sim::AccessKind::MmioRead;
    if (io && access.address >= ioBase && access.address < ioBase + kSmbusWindow) {
      ++record.registerAccesses;
      // A poll that saw nothing, with the read of the base that located it.
      // The read that claims the controller shows no ending flag either, but
      // it is no poll: it is the one that found InUse clear.
      if (read && access.address == ioBase + kHostStatusOffset && (access.value & kWaitEndingFlags) == 0 &&
          (access.value & kInUse) != 0) {
        waiting[i] = true;
        if (i > 0 && trace[i - 1].kind == sim::AccessKind::MmioRead && trace[i - 1].address == smbusBaseAddress) {
          waiting[i - 1] = true;
        }
      }
    } else if (io && access.address == timerPort) {
      ++record.timerReads;
      waiting[i] = true;
    } else if (!io && read) {
      ++record.configReads;
      waiting[i] = access.address == acpiBaseAddress;
    } else if (!io) {
      ++record.configWrites;
    }
  }
  for (size_t i = 0; i < trace.size(); ++i) {
    if (waiting[i]) continue;
    const sim::AccessRecord &access = trace[i];
    const bool io = access.kind == sim::AccessKind::IoRead || access.kind == sim::AccessKind::IoWrite;
    ++record.mandated;
    record.mandatedNs += io ? machine.Costs().ioNs : machine.Costs().mmioNs;
  }
  return record;
}

void ClearTraces(BenchBoard &board) {
  board.Machine().ClearTrace();
  board.Board().Controller().Bus().ClearEvents();
}

// Runs `calls` calls and returns the mean and the worst.
struct Measured {
  CallRecord first;
  double meanNs = 0;
  uint64_t worstNs = 0;
};

Measured MeasureOperation(unsigned busKhz, const OperationCase &operation, bool pec, unsigned calls) {
  BenchBoard board(busKhz);
  board.Machine().EnableTrace(true);
  Measured measured;
  uint64_t total = 0;
  for (unsigned call = 0; call < calls; ++call) {
    ClearTraces(board);
    const uint64_t before = board.Machine().Clock().Now();
    const EFI_STATUS status = board.Execute(operation, pec);
    const uint64_t ns = board.Machine().Clock().Now() - before;
    if (status != EFI_SUCCESS) {
      std::fprintf(stderr, "bench-virtual-time: %s (PEC %s) returned 0x%llx\n", operation.name.c_str(),
                   pec ? "on" : "off", static_cast<unsigned long long>(status));
      std::exit(1);
    }
    if (call == 0) measured.first = Analyse(board, ns);
    total += ns;
    measured.worstNs = std::max(measured.worstNs, ns);
  }
  measured.meanNs = static_cast<double>(total) / calls;
  return measured;
}

void OperationTable(unsigned busKhz, unsigned calls) {
  const uint64_t bitNs = 1000000ull / busKhz;
  std::printf("#### %u kHz (bit time %.1f µs)\n\n", busKhz, Us(bitNs));
  std::printf(
      "| Operation | PEC | Bits | Wire µs | Call µs | Overhead µs | Worst overhead µs | Ratio | Register accesses | "
      "Config reads | Timer reads | Mandated accesses | Mandated µs |\n");
  std::printf("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const OperationCase &operation : bench::Operations()) {
    for (bool pec : {false, true}) {
      if (pec && !operation.pecAllowed) continue;
      const unsigned bits = bench::WireBits(operation, pec);
      const Measured m = MeasureOperation(busKhz, operation, pec, calls);
      if (m.first.wireBits != bits) {
        std::fprintf(stderr, "bench-virtual-time: %s (PEC %s): %u bits on the wire, %u expected\n",
                     operation.name.c_str(), pec ? "on" : "off", m.first.wireBits, bits);
        std::exit(1);
      }
      const double wireNs = static_cast<double>(bits * bitNs);
      const double overheadNs = m.meanNs - wireNs;
      std::printf("| %s | %s | %u | %.1f | %.1f | %.1f | %.1f | %.3f | %u | %u | %u | %u | %.1f |\n",
                  operation.name.c_str(), pec ? "on" : "off", bits, wireNs / 1000, m.meanNs / 1000, overheadNs / 1000,
                  (static_cast<double>(m.worstNs) - wireNs) / 1000, m.meanNs / wireNs, m.first.registerAccesses,
                  m.first.configReads, m.first.timerReads, m.first.mandated, Us(m.first.mandatedNs));
    }
  }
  std::printf("\n");
}

void ArpTable() {
  std::printf("| Devices | Wire bits | Wire ms | Call ms | Ratio | Register accesses | Config reads | Timer reads |\n");
  std::printf("|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (unsigned devices : {1u, 8u, 32u, 90u}) {
    BenchBoard board(100, devices);
    board.Machine().EnableTrace(true);
    ClearTraces(board);
    const uint64_t before = board.Machine().Clock().Now();
    const EFI_STATUS status = board.FullArp();
    const uint64_t ns = board.Machine().Clock().Now() - before;
    if (status != EFI_SUCCESS || mSmbusContext->DeviceCount != devices) {
      std::fprintf(stderr, "bench-virtual-time: full ARP of %u devices: status 0x%llx, %u in the map\n", devices,
                   static_cast<unsigned long long>(status), static_cast<unsigned>(mSmbusContext->DeviceCount));
      std::exit(1);
    }
    const CallRecord record = Analyse(board, ns);
    // Prepare to ARP (send byte, PEC), per device Get UDID (block read of
    // 17, PEC) and Assign Address (block write of 17, PEC), and the Get UDID
    // that nobody answers any more (S, address, refused command byte, P).
    const unsigned expected = 29 + devices * (201 + 191) + 20;
    if (record.wireBits != expected) {
      std::fprintf(stderr, "bench-virtual-time: full ARP of %u devices: %u bits, %u expected\n", devices,
                   record.wireBits, expected);
      std::exit(1);
    }
    const double wireNs = static_cast<double>(record.wireBits) * 10000.0;
    std::printf("| %u | %u | %.2f | %.2f | %.3f | %u | %u | %u |\n", devices, record.wireBits, wireNs / 1e6,
                static_cast<double>(ns) / 1e6, static_cast<double>(ns) / wireNs, record.registerAccesses,
                record.configReads, record.timerReads);
  }
  std::printf("\n");
}

EFI_STATUS EFIAPI IgnoreNotify(EFI_SMBUS_DEVICE_ADDRESS, UINTN) {
  return EFI_SUCCESS;
}

void PollTable() {
  BenchBoard board(100);
  EFI_SMBUS_DEVICE_ADDRESS address = {};
  address.SmbusDeviceAddress = 0x2C;
  board.Protocol()->Notify(board.Protocol(), address, 0x1234, IgnoreNotify);
  sim::Firmware &firmware = board.Board().GetFirmware();
  const sim::SimEvent &poll = *firmware.Events().front();
  board.Machine().EnableTrace(true);
  ClearTraces(board);
  // Up to the tick: the poll runs when the clock reaches it.
  const uint64_t due = poll.dueNs;
  firmware.AdvanceTime(due - board.Machine().Clock().Now());
  const uint64_t ns = board.Machine().Clock().Now() - due;
  const CallRecord record = Analyse(board, ns);
  std::printf("| Poll | Register accesses | Config reads | Config writes | Virtual µs |\n");
  std::printf("|---|--:|--:|--:|--:|\n");
  std::printf("| idle (no message latched) | %u | %u | %u | %.1f |\n\n", record.registerAccesses, record.configReads,
              record.configWrites, Us(ns));
}

}  // namespace

int main(int argc, char **argv) {
  unsigned calls = 16;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
      calls = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: bench-virtual-time [--calls N]\n");
      return 2;
    }
  }
  if (calls == 0) calls = 1;
  sim::Machine probe;
  std::printf("Access costs: %.2f µs per port access, %.2f µs per configuration-space access; %u calls per row.\n\n",
              Us(probe.Costs().ioNs), Us(probe.Costs().mmioNs), calls);
  std::printf("### Protocol calls against the wire time\n\n");
  OperationTable(100, calls);
  OperationTable(400, calls);
  std::printf("### Full ARP (100 kHz)\n\n");
  ArpTable();
  std::printf("### Host-notify poll\n\n");
  PollTable();
  return 0;
}
