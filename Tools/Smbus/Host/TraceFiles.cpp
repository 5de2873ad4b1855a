#include "Tools/Smbus/Host/TraceFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "Sim/Machine.h"
#include "Sim/Smbus/SmbusBus.h"
#include "Sim/Smbus/SmbusController.h"

namespace smbustool {

namespace {

// Text gathers up to this much before it goes to the file.
constexpr size_t kChunkBytes = 64 * 1024;

enum class Mode : uint8_t {
  Stream,            // written as the run goes
  AtEnd,             // written at the end from the board's memory
  ToStandardOutput,  // "-": the same, to standard output
  Overwritten,       // a later option names the same file and writes it
  Failed,            // could not be opened
  Untouched,         // after a file that could not be opened
};

bool IsStandardStream(const std::string &path) {
  struct stat file;
  if (stat(path.c_str(), &file) != 0) {
    return false;
  }
  for (int fd : {1, 2}) {
    struct stat stream;
    if (fstat(fd, &stream) == 0 && stream.st_dev == file.st_dev && stream.st_ino == file.st_ino) {
      return true;
    }
  }
  return false;
}

// The umask, for the mode of a file made new.
mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

struct TraceFiles::File {
  std::string path;
  std::string target;     // the file the rename replaces (links followed)
  std::string temporary;  // written there until then; empty: written in place
  std::string reason;     // why it could not be opened
  const char *what = "";
  Mode mode = Mode::Untouched;
  std::ofstream out;
  std::string pending;  // formatted, not yet written
  bool wroteAny = false;
  char lastWritten = 0;
  std::unique_ptr<sim::WireTextWriter> wire;
  std::unique_ptr<sim::WireAddressFilter> filter;  // in front of `wire` when one address is asked for
  std::unique_ptr<sim::VcdWriter> vcd;

  void Drain(size_t atLeast) {
    if (pending.size() < atLeast || pending.empty()) {
      return;
    }
    out.write(pending.data(), static_cast<std::streamsize>(pending.size()));
    wroteAny = true;
    lastWritten = pending.back();
    pending.clear();
  }
  // Like the whole text written at once: a newline after it unless it is
  // empty or ends with one.
  bool Close() {
    Drain(1);
    if (wroteAny && lastWritten != '\n') {
      out << '\n';
    }
    out.flush();
    const bool written = static_cast<bool>(out);
    out.close();
    return written;
  }
};

namespace {

// Opens `file` for writing: a regular file (or a name not taken) through a
// new file in its folder, anything else in place. False with the reason.
bool OpenBeside(TraceFiles::File &file) {
  std::error_code error;
  std::filesystem::path target = std::filesystem::weakly_canonical(file.path, error);
  if (error) {
    target = file.path;
  }
  file.target = target.string();
  struct stat existing;
  const bool exists = stat(file.target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    file.out.open(file.target, std::ios::binary | std::ios::trunc);
    if (!file.out) {
      file.reason = std::strerror(errno);
      return false;
    }
    return true;
  }
  if (exists && access(file.target.c_str(), W_OK) != 0) {
    file.reason = std::strerror(errno);
    return false;
  }
  std::filesystem::path folder = target.parent_path();
  std::string pattern =
      (folder.empty() ? std::string(".") : folder.string()) + "/." + target.filename().string() + ".XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) {
    file.reason = std::strerror(errno);
    return false;
  }
  fchmod(fd, exists ? (existing.st_mode & 07777) : NewFileMode());
  close(fd);
  file.temporary = pattern;
  file.out.open(file.temporary, std::ios::binary | std::ios::trunc);
  if (!file.out) {
    file.reason = std::strerror(errno);
    unlink(file.temporary.c_str());
    file.temporary.clear();
    return false;
  }
  return true;
}

void RemoveTemporary(TraceFiles::File &file) {
  if (!file.temporary.empty()) {
    unlink(file.temporary.c_str());
    file.temporary.clear();
  }
}

// The completed file takes the place of the one it names.
bool Replace(TraceFiles::File &file) {
  if (file.temporary.empty()) {
    return true;
  }
  if (rename(file.temporary.c_str(), file.target.c_str()) != 0) {
    RemoveTemporary(file);
    return false;
  }
  file.temporary.clear();
  return true;
}

}  // namespace

TraceFiles::TraceFiles(sim::Board &board, const Paths &paths, uint32_t busKhz)
    : board_(board), busKhz_(busKhz), wireAddress_(paths.wireAddress) {
  Open(paths);
  Attach();
}

void TraceFiles::Open(const Paths &paths) {
  const std::string *ordered[3] = {&paths.trace, &paths.wire, &paths.vcd};
  const char *what[3] = {"the trace", "the wire trace", "the value change dump"};
  bool stopped = false;
  for (size_t i = 0; i < 3; i++) {
    if (ordered[i]->empty()) {
      continue;
    }
    files_[i] = std::make_unique<File>();
    File &file = *files_[i];
    file.path = *ordered[i];
    file.what = what[i];
    if (stopped) {
      continue;  // Untouched
    }
    if (file.path == "-") {
      file.mode = Mode::ToStandardOutput;
      continue;
    }
    if (IsStandardStream(file.path)) {
      file.mode = Mode::AtEnd;
      continue;
    }
    if (!OpenBeside(file)) {
      file.mode = Mode::Failed;
      stopped = true;
      continue;
    }
    for (size_t j = 0; j < i; j++) {
      if (files_[j] && files_[j]->mode == Mode::Stream && files_[j]->target == file.target) {
        files_[j]->mode = Mode::Overwritten;
        files_[j]->out.close();
        RemoveTemporary(*files_[j]);
      }
    }
    file.mode = Mode::Stream;
  }
}

void TraceFiles::Attach() {
  bool traceAtEnd = false, eventsAtEnd = false;
  File *streamed[3] = {};
  for (size_t i = 0; i < 3; i++) {
    if (files_[i] && (files_[i]->mode == Mode::AtEnd || files_[i]->mode == Mode::ToStandardOutput)) {
      (i == 0 ? traceAtEnd : eventsAtEnd) = true;
    }
    if (files_[i] && files_[i]->mode == Mode::Stream) {
      streamed[i] = files_[i].get();
    }
  }
  if (File *trace = streamed[0]) {
    trace->pending = sim::kTraceTextHeader;
    board_.GetMachine().SetTraceSink([trace](const sim::AccessRecord &record) {
      sim::AppendTraceLine(record, &trace->pending);
      trace->Drain(kChunkBytes);
    });
  }
  if (File *wire = streamed[1]) {
    wire->wire = std::make_unique<sim::WireTextWriter>(&wire->pending);
    if (wireAddress_) {
      wire->filter = std::make_unique<sim::WireAddressFilter>(
          *wireAddress_, [writer = wire->wire.get()](const sim::WireEvent &event) { writer->Add(event); });
    }
  }
  if (File *vcd = streamed[2]) {
    vcd->vcd = std::make_unique<sim::VcdWriter>(busKhz_, &vcd->pending);
  }
  if (streamed[1] != nullptr || streamed[2] != nullptr) {
    File *wire = streamed[1];
    File *vcd = streamed[2];
    board_.Controller().Bus().SetEventSink([wire, vcd](const sim::WireEvent &event) {
      if (wire != nullptr) {
        if (wire->filter) {
          wire->filter->Add(event);
        } else {
          wire->wire->Add(event);
        }
        wire->Drain(kChunkBytes);
      }
      if (vcd != nullptr) {
        vcd->vcd->Add(event);
        vcd->Drain(kChunkBytes);
      }
    });
  }
  board_.GetMachine().EnableTrace(traceAtEnd);
  board_.Controller().Bus().RecordEvents(eventsAtEnd);
}

TraceFiles::~TraceFiles() {
  Discard();
}

bool TraceFiles::Failed(std::string *failedPath, std::string *what, std::string *reason) const {
  for (const std::unique_ptr<File> &file : files_) {
    if (file && file->mode == Mode::Failed) {
      *failedPath = file->path;
      *what = file->what;
      *reason = file->reason;
      return true;
    }
  }
  return false;
}

void TraceFiles::Discard() {
  board_.GetMachine().SetTraceSink(nullptr);
  board_.Controller().Bus().SetEventSink(nullptr);
  board_.GetMachine().EnableTrace(false);
  board_.Controller().Bus().RecordEvents(false);
  for (std::unique_ptr<File> &file : files_) {
    if (file) {
      file->out.close();
      RemoveTemporary(*file);
    }
    file.reset();
  }
}

// The wire trace written whole at the end (to a standard stream or to "-"),
// kept to the one address when --wire-address asks for it.
std::string TraceFiles::WireTextAtEnd() const {
  return wireAddress_ ? sim::WireTextFor(board_.Controller().Bus().Events(), *wireAddress_) : board_.WireText();
}

bool TraceFiles::Finish(std::string *failedPath, std::string *what) {
  board_.Controller().Bus().FlushEventSink();
  for (size_t i = 0; i < 3; i++) {
    if (!files_[i]) {
      continue;
    }
    File &file = *files_[i];
    bool written = true;
    switch (file.mode) {
      case Mode::Stream:
        if (file.vcd) {
          file.vcd->Finish();
        }
        if (file.filter) {
          file.filter->Flush();
        }
        written = file.Close() && Replace(file);
        break;
      case Mode::AtEnd:
        file.out.open(file.path, std::ios::binary | std::ios::trunc);
        file.pending = i == 0   ? board_.RegisterTraceText()
                       : i == 1 ? WireTextAtEnd()
                                : board_.Controller().Bus().TraceVcd(busKhz_);
        written = static_cast<bool>(file.out) && file.Close();
        break;
      case Mode::ToStandardOutput: {
        std::string text = i == 0   ? board_.RegisterTraceText()
                           : i == 1 ? WireTextAtEnd()
                                    : board_.Controller().Bus().TraceVcd(busKhz_);
        if (!text.empty() && text.back() != '\n') {
          text += '\n';
        }
        std::cout << text;
        std::cout.flush();
        written = static_cast<bool>(std::cout);
        break;
      }
      case Mode::Overwritten:
        break;
      case Mode::Failed:
      case Mode::Untouched:
        written = false;
        break;
    }
    if (!written) {
      *failedPath = file.path;
      *what = file.what;
      Discard();
      return false;
    }
  }
  return true;
}

}  // namespace smbustool
