// smbus-sim's trace files (--trace, --wire, --vcd), written as the run goes:
// each access and each wire event is formatted as it happens and goes to its
// file in bounded chunks, so memory stays flat however long the run. The
// files hold the same bytes as the board's in-memory texts for the same run
// (Board::RegisterTraceText, Board::WireText, SmbusBus::TraceVcd), each
// ending with a newline unless it is empty.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Sim/Board.h"

namespace smbustool {

class TraceFiles {
 public:
  struct Paths {
    std::string trace;  // empty: not asked for
    std::string wire;
    std::string vcd;
    // The wire trace keeps only the transactions that address this device
    // (the value change dump keeps everything).
    std::optional<uint8_t> wireAddress = std::nullopt;
  };

  // Opens the files asked for, in the order trace, wire, VCD, and attaches
  // them to `board`. Each is written to a new file beside it (".NAME.XXXXXX"
  // in its folder, a symbolic link followed) that replaces it only when
  // Finish() completes it, so a run that stops before leaves every existing
  // file as it was. A file that cannot be opened stops the opening there:
  // neither it nor the later ones are touched, and Failed() tells it. Two
  // options naming one file leave it as the later one writes it. A file that
  // is the program's own standard output or error is written at the end from
  // the board's memory, after everything else the run printed; one that is
  // not a regular file (/dev/null, a FIFO) is written in place.
  TraceFiles(sim::Board &board, const Paths &paths, uint32_t busKhz);
  ~TraceFiles();  // detaches from the board; removes files not completed
  TraceFiles(const TraceFiles &) = delete;
  TraceFiles &operator=(const TraceFiles &) = delete;

  // Whether a file could not be opened: its path, what it is ("the trace",
  // "the wire trace", "the value change dump") and why.
  bool Failed(std::string *failedPath, std::string *what, std::string *reason) const;

  // Completes the files in order, each replacing the file it names. False,
  // with `failedPath` and `what` set, for the first that could not be opened
  // or written; the later ones are then left alone.
  bool Finish(std::string *failedPath, std::string *what);
  // Drops what was written: every file named is left as it was.
  void Discard();

  // One file, its state while the run writes it.
  struct File;

 private:
  // Opens the files in order, each as it will be written.
  void Open(const Paths &paths);
  // Hands the streamed files the accesses and wire events as they happen,
  // and has the board record what the files written at the end need.
  void Attach();
  // The wire trace of the whole run, for a file written at the end.
  std::string WireTextAtEnd() const;

  sim::Board &board_;
  uint32_t busKhz_;
  std::optional<uint8_t> wireAddress_;
  std::unique_ptr<File> files_[3];
};

}  // namespace smbustool
