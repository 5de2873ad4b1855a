// Fuzz target for what people type and write: a board file, a script of
// smbus commands and the command line, all any bytes. The input is the board
// text, a NUL byte, the script, and after a second NUL byte the command
// line's words, separated by spaces (no NUL: the whole input is a script for
// the built-in board). The words come after --board and --script, so they
// may be options (--trace, --wire, --vcd, --print-level, --console, ...) as
// well as commands. A file a word names is one of this run's own: "@board"
// and "@script" the inputs, "@t0".."@t2" outputs, "@dir" a directory,
// "@link" a symbolic link to the board, "@missing" a path in no directory;
// any other word that follows a file option becomes one of three scratch
// files, so that no input writes outside them. Each input goes through
//
//   - the board-file parser on its own: a board, or false with exactly one
//     line of error text;
//   - smbus-sim itself (its main, compiled into this target), run with
//     --board FILE --script FILE and the words: it must return 0, 1 or 2,
//     and with 2 its error output is one line (an output that cannot be
//     written and words with control characters included).
//
// A crash, a hang or a run over the per-input time (libFuzzer's -timeout),
// an allocation over the per-input limit (-malloc_limit_mb) or a sanitizer
// report is a finding.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/PlatformSettings.h"
#include "Tools/Smbus/Host/BoardFile.h"
#include "Tools/Smbus/SmbusTool.h"

int SmbusSimMain(int argc, char **argv);  // smbus-sim's main, renamed for this target

namespace {

[[noreturn]] void Broken(const std::string &what, const std::string &detail) {
  std::fprintf(stderr, "invariant broken: %s\n%s\n", what.c_str(), detail.c_str());
  std::abort();
}

bool OneLine(const std::string &text) {
  return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

std::string TempPath(const char *what) {
  return "/tmp/input_fuzz." + std::to_string(getpid()) + "." + what;
}

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool TakesFile(const std::string &word) {
  return word == "--board" || word == "--script" || word == "--trace" || word == "--wire" || word == "--vcd";
}

// The file a word names, among this run's own.
std::string FileFor(const std::string &word, const std::string &board, const std::string &script) {
  if (word == "@board") return board;
  if (word == "@script") return script;
  if (word == "@dir") return TempPath("dir");
  if (word == "@link") return TempPath("link");
  if (word == "@missing") return "/nonexistent-input-fuzz-dir/file";
  if (word == "@t0") return TempPath("t0");
  if (word == "@t1") return TempPath("t1");
  if (word == "@t2") return TempPath("t2");
  size_t hash = 0;
  for (char c : word) hash = hash * 31 + static_cast<unsigned char>(c);
  return TempPath(("t" + std::to_string(hash % 3)).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t nul = input.find('\0');
  const bool hasBoard = nul != std::string::npos;
  const std::string board = hasBoard ? input.substr(0, nul) : std::string();
  const std::string rest = hasBoard ? input.substr(nul + 1) : input;
  const size_t second = hasBoard ? rest.find('\0') : std::string::npos;
  const std::string script = second != std::string::npos ? rest.substr(0, second) : rest;
  const std::string line = second != std::string::npos ? rest.substr(second + 1) : std::string();

  if (hasBoard) {
    sim::BoardDescription description;
    std::string error;
    if (!smbustool::ParseBoardText(board, "board.json", &description, &error)) {
      if (error.empty() || error.find('\n') != std::string::npos) {
        Broken("a board-file error that is not one line", error);
      }
    }
  }

  const std::string boardPath = TempPath("board.json");
  const std::string scriptPath = TempPath("script");
  WriteFile(boardPath, board);
  WriteFile(scriptPath, script);
  // The scratch files start empty each run; the directory and the link
  // exist as they should.
  for (const char *scratch : {"t0", "t1", "t2"}) std::remove(TempPath(scratch).c_str());
  mkdir(TempPath("dir").c_str(), 0700);
  std::remove(TempPath("link").c_str());
  (void)symlink(boardPath.c_str(), TempPath("link").c_str());

  std::vector<std::string> arguments = {"smbus-sim"};
  if (hasBoard) {
    arguments.insert(arguments.end(), {"--board", boardPath});
  }
  arguments.insert(arguments.end(), {"--script", scriptPath});
  bool fileNext = false;
  size_t start = 0;
  while (!line.empty() && start <= line.size()) {
    const size_t space = std::min(line.find(' ', start), line.size());
    std::string word = line.substr(start, space - start);
    start = space + 1;
    if (word.empty()) continue;
    const bool takesFile = TakesFile(word);
    if (fileNext || (!word.empty() && word[0] == '@')) {
      word = FileFor(word, boardPath, scriptPath);
    }
    fileNext = takesFile;
    arguments.push_back(word);
    if (arguments.size() > 64) break;
  }
  std::vector<char *> argv;
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size());

  // Each run is a fresh start of the program: the settings the driver image
  // takes and the watch registrations the tool core remembers go back.
  const PLATFORM_SETTINGS settings = gPlatformSettings;
  SmbusToolForgetNotifyRegistrations();
  std::ostringstream out, err;
  std::streambuf *savedOut = std::cout.rdbuf(out.rdbuf());
  std::streambuf *savedErr = std::cerr.rdbuf(err.rdbuf());
  const int status = SmbusSimMain(argc, argv.data());
  std::cout.rdbuf(savedOut);
  std::cerr.rdbuf(savedErr);
  gPlatformSettings = settings;

  if (status != 0 && status != 1 && status != 2) {
    Broken("smbus-sim returned " + std::to_string(status), err.str());
  }
  if (status == 2 && !OneLine(err.str())) {
    Broken("a usage or board-file error that is not one line", err.str());
  }
  return 0;
}
