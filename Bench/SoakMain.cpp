// bench-soak: the long run of Bench/Soak.h.
//
//     bench-soak [--virtual-seconds N] [--phase-seconds N]
//
// 24 hours of virtual time by default (`make bench`); the test command runs
// a few minutes of it. Prints the figures, one per line, and every check
// that failed; the exit status is 1 when one did.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Bench/Soak.h"

int main(int argc, char **argv) {
  bench::SoakOptions options;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--virtual-seconds") == 0 && hasValue) {
      options.virtualSeconds = std::strtoull(argv[++i], nullptr, 0);
    } else if (std::strcmp(argv[i], "--phase-seconds") == 0 && hasValue) {
      options.phaseSeconds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 0));
    } else {
      std::fprintf(stderr, "usage: bench-soak [--virtual-seconds N] [--phase-seconds N]\n");
      return 2;
    }
  }
  if (options.virtualSeconds == 0 || options.phaseSeconds == 0) {
    std::fprintf(stderr, "bench-soak: the times must be above 0\n");
    return 2;
  }
  const bench::SoakReport report = bench::RunSoak(options);
  std::printf("virtual time: %.0f s\n", static_cast<double>(report.virtualNs) / 1e9);
  std::printf("wall time: %.2f s\n", report.wallSeconds);
  std::printf("calls: %llu\n", static_cast<unsigned long long>(report.calls));
  std::printf("failed as the faults make them: %llu\n", static_cast<unsigned long long>(report.failedAsFaultsMake));
  std::printf("ARP runs: %llu\n", static_cast<unsigned long long>(report.arpRuns));
  for (unsigned i = 0; i < 2; ++i) {
    const bench::SoakSource &source = report.sources[i];
    std::printf(
        "notify source %u: sent %u, delivered %u, refused (latch full) %u, gave up (bus busy) %u, "
        "callbacks %u\n",
        i, source.sent, source.delivered, source.refusedLatchFull, source.gaveUpBusBusy, source.callbacks);
  }
  std::printf("still latched at the end: %u\n", report.stillLatched);
  std::printf("pool after warm-up: %zu..%zu bytes, %zu..%zu blocks\n", report.poolBytesAfterWarmUpMin,
              report.poolBytesAfterWarmUpMax, report.poolBlocksAfterWarmUpMin, report.poolBlocksAfterWarmUpMax);
  std::printf("map entries: %zu\n", report.mapEntries);
  for (const std::string &fault : report.faults) std::printf("FAULT %s\n", fault.c_str());
  std::printf("soak: %s\n", report.faults.empty() ? "passed" : "FAILED");
  return report.faults.empty() ? 0 : 1;
}
