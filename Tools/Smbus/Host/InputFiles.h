// smbus-sim's input files (the board, the script) read with bounded cost,
// its output files kept apart from them, and its error lines kept to one
// line each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace smbustool {

// The largest board or script file read (docs/reliability.md).
constexpr size_t kMostInputBytes = 64u << 20;

// Reads the file at `path` whole. False with `error` set to one line naming
// the file ("PATH: WHAT ...") when it cannot be opened or read, is a
// directory or a device, or is larger than kMostInputBytes; `what` says what
// the file is ("the board file"). A pipe is read up to the limit.
bool ReadInputFile(const std::string &path, const char *what, std::string *text, std::string *error);

// A file named on the command line and what it is there for, to keep an
// output from naming an input.
struct NamedFile {
  std::string path;
  std::string role;  // "--trace", "the board file", ...
};

// False with `error` set when an output names the same file as an input
// (by device and inode, symbolic links followed). Outputs that do not
// exist yet and "-" (standard output) name no input.
bool CheckOutputsAreNotInputs(const std::vector<NamedFile> &outputs, const std::vector<NamedFile> &inputs,
                              std::string *error);

// `message` made one line for the terminal: bytes outside printable ASCII
// as \xNN (a final newline is kept) and words longer than 240 characters (a long path
// still shows whole)
// shortened in the middle.
std::string OneLine(std::string_view message);

}  // namespace smbustool
