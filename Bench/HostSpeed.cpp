// Host speed of the simulator: protocol calls per second of host CPU, with
// the traces off (as smbus-sim runs without --trace and --wire) and on.
#include <benchmark/benchmark.h>

#include "Bench/BenchBoard.h"
#include "Sim/Smbus/SmbusController.h"

namespace {

using bench::BenchBoard;
using bench::OperationCase;

// Traces kept are emptied now and then, so that a long run measures the
// recording and not the host's memory.
constexpr int64_t kCallsBetweenTraceClears = 256;

void Traces(BenchBoard &board, bool on) {
  board.Machine().EnableTrace(on);
  board.Board().Controller().Bus().RecordEvents(on);
}

void ClearTraces(BenchBoard &board) {
  board.Machine().ClearTrace();
  board.Board().Controller().Bus().ClearEvents();
}

void Run(benchmark::State &state, const OperationCase &operation) {
  const bool trace = state.range(0) != 0;
  BenchBoard board(100);
  Traces(board, trace);
  int64_t calls = 0;
  for (auto _ : state) {
    if (board.Execute(operation, false, bench::kEepromAddress) != EFI_SUCCESS) {
      state.SkipWithError("the call failed");
      break;
    }
    if (trace && ++calls % kCallsBetweenTraceClears == 0) ClearTraces(board);
  }
  state.SetItemsProcessed(state.iterations());
}

void ReadWord(benchmark::State &state) {
  Run(state, bench::kEepromReadWord);
}

void ReadBlock32(benchmark::State &state) {
  Run(state, bench::kEepromReadBlock32);
}

void FullArp8(benchmark::State &state) {
  const bool trace = state.range(0) != 0;
  BenchBoard board(100, 8);
  Traces(board, trace);
  for (auto _ : state) {
    if (board.FullArp() != EFI_SUCCESS) {
      state.SkipWithError("full ARP failed");
      break;
    }
    if (trace) ClearTraces(board);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(ReadWord)->ArgName("trace")->Arg(0)->Arg(1);
BENCHMARK(ReadBlock32)->ArgName("trace")->Arg(0)->Arg(1);
BENCHMARK(FullArp8)->ArgName("trace")->Arg(0)->Arg(1);

BENCHMARK_MAIN();
