// A fixed number of protocol calls with the traces off, for profilers
// (callgrind counts instructions, which stays stable on a busy machine):
//
//   valgrind --tool=callgrind build/release/Bench/bench-profile readword 2000
//
// Calls: readword, readblock32 (both on the EEPROM) and arp8 (full ARP of 8
// devices).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Bench/BenchBoard.h"
#include "Sim/Smbus/SmbusController.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench-profile readword|readblock32|arp8 CALLS\n");
    return 2;
  }
  const bool arp = std::strcmp(argv[1], "arp8") == 0;
  const bench::OperationCase *operation = std::strcmp(argv[1], "readword") == 0      ? &bench::kEepromReadWord
                                          : std::strcmp(argv[1], "readblock32") == 0 ? &bench::kEepromReadBlock32
                                                                                     : nullptr;
  if (operation == nullptr && !arp) {
    std::fprintf(stderr, "bench-profile: unknown call '%s'\n", argv[1]);
    return 2;
  }
  const unsigned long calls = std::strtoul(argv[2], nullptr, 10);
  bench::BenchBoard board(100, arp ? 8 : 0);
  board.Board().Controller().Bus().RecordEvents(false);
  for (unsigned long call = 0; call < calls; ++call) {
    const EFI_STATUS status = arp ? board.FullArp() : board.Execute(*operation, false, bench::kEepromAddress);
    if (status != EFI_SUCCESS) {
      std::fprintf(stderr, "bench-profile: call %lu returned 0x%llx\n", call, static_cast<unsigned long long>(status));
      return 1;
    }
  }
  return 0;
}
