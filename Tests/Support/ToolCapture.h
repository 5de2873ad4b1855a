// A sink for the smbus tool core that keeps what it writes.
#pragma once

#include <functional>
#include <string>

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
                        }};
  // What the sink's Wait does (a test lets the board's time pass here).
  std::function<void(UINT64)> wait;
};

}  // namespace test
