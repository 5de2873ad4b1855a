// smbus-sim --serve: one board kept alive and answering requests on a Unix
// socket, one JSON line per answer (docs/serve.md).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Protocol/SmbusHc.h"

namespace smbustool {

// What a tool command (as in a script) gave.
struct ServedCommand {
  int exitCode = 0;  // 0 success, 1 the command failed, 2 usage error
  std::string output, error;
};

struct ServeHooks {
  EFI_SMBUS_HC_PROTOCOL *protocol = nullptr;
  // Runs one command's words on the board.
  std::function<ServedCommand(const std::vector<std::string> &words)> runCommand;
  // The board's virtual time in nanoseconds.
  std::function<uint64_t()> now;
};

// The longest request line, its newline excluded.
constexpr size_t kServeRequestMax = 4096;

// One request line's answer (without its newline); sets *shutdown for a
// shutdown request.
std::string AnswerRequest(const ServeHooks &hooks, const std::string &line, bool *shutdown);

// Serves on `socketPath` until SIGTERM, SIGINT or a shutdown request; the
// exit status (0 ended cleanly, 2 the socket could not be set up, with
// *error saying why).
int ServeBoard(const std::string &socketPath, const ServeHooks &hooks, std::string *error);

}  // namespace smbustool
