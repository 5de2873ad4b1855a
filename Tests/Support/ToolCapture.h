// A sink for the smbus tool core that keeps what it writes.
#pragma once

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
                        }};
};

}  // namespace test
