// Fuzz target for what people type and write: a board file and a script of
// smbus commands, both any bytes. The input is the board text, a NUL byte,
// then the script (no NUL: the whole input is a script for the built-in
// board). Each input goes through
//
//   - the board-file parser on its own: a board, or false with exactly one
//     line of error text;
//   - smbus-sim itself (its main, compiled into this target), run with
//     --board FILE --script FILE: it must return 0, 1 or 2, and with 2 its
//     error output is one line.
//
// A crash, a hang (libFuzzer's -timeout) or a sanitizer report is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t nul = input.find('\0');
  const bool hasBoard = nul != std::string::npos;
  const std::string board = hasBoard ? input.substr(0, nul) : std::string();
  const std::string script = hasBoard ? input.substr(nul + 1) : input;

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
  std::string arguments[] = {"smbus-sim", "--board", boardPath, "--script", scriptPath};
  char *argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(),
                  arguments[3].data(), arguments[4].data(), nullptr};
  const int argc = hasBoard ? 5 : 3;
  if (!hasBoard) {
    argv[1] = arguments[3].data();
    argv[2] = arguments[4].data();
    argv[3] = nullptr;
  }

  // Each run is a fresh start of the program: the settings the driver image
  // takes and the watch registrations the tool core remembers go back.
  const PLATFORM_SETTINGS settings = gPlatformSettings;
  SmbusToolForgetNotifyRegistrations();
  std::ostringstream out, err;
  std::streambuf *savedOut = std::cout.rdbuf(out.rdbuf());
  std::streambuf *savedErr = std::cerr.rdbuf(err.rdbuf());
  const int status = SmbusSimMain(argc, argv);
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
