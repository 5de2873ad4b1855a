// A sink for the smbus tool core that keeps what it writes.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Tools/Smbus/SmbusTool.h"

namespace test {

struct ToolCapture {
  std::string output;
  std::string error;
  SmbusToolSink sink = {this,
                        [](VOID *context, CONST CHAR8 *text, UINTN length) {
                          static_cast<ToolCapture *>(context)->output.append(text, length);
                        },
                        [](VOID *context, CONST CHAR8 *text, UINTN length) {
                          static_cast<ToolCapture *>(context)->error.append(text, length);
                        },
                        [](VOID *context, UINT64 microseconds) {
                          ToolCapture *capture = static_cast<ToolCapture *>(context);
                          if (capture->wait) capture->wait(microseconds);
                        },
                        nullptr,
                        [](VOID *context, CONST CHAR8 *question) -> BOOLEAN {
                          ToolCapture *capture = static_cast<ToolCapture *>(context);
                          capture->questions.push_back(question);
                          return capture->answer;
                        },
                        nullptr,
                        0,
                        [](VOID *context) -> BOOLEAN {
                          ToolCapture *capture = static_cast<ToolCapture *>(context);
                          return capture->stop && capture->stop();
                        },
                        nullptr};
  // What the sink's Wait does (a test lets the board's time pass here).
  std::function<void(UINT64)> wait;
  // The questions asked before writes, and the answer each gets (yes, as
  // the host front gives).
  std::vector<std::string> questions;
  bool answer = true;
  // Whether a watch is asked to stop (between its steps).
  std::function<bool()> stop;
};

// Runs one command line, split at white space, through the core.
inline SmbusToolResult RunToolLine(EFI_SMBUS_HC_PROTOCOL *protocol, const std::string &line, ToolCapture *capture) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  std::vector<const CHAR8 *> argv;
  for (const std::string &word : words) {
    argv.push_back(word.c_str());
  }
  return SmbusToolRun(protocol, argv.size(), argv.data(), &capture->sink);
}

}  // namespace test
