// smbus-sim's PE32+ images: `--load FILE [ARG...]`, the board file's
// "images", the script command `load FILE [ARG...]`, the consoles they write
// to and read from, and the end-of-run line naming the firmware services
// the board lacks. An image runs in smbus-sim's own process with its
// privileges: load only images you would run yourself.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "Sim/Board.h"
#include "Tools/Smbus/SmbusTool.h"

namespace smbustool {

// One image to run: the file, its arguments (Argv[1] on; Argv[0] is the
// file as named) and where the request came from, for messages.
struct ImageRequest {
  std::string file;
  std::vector<std::string> arguments;
  std::string origin;
};

struct ImageOptions {
  std::vector<ImageRequest> loads;  // --load, in order
  std::string input = "-";          // --input: ConIn's source ("-": standard input)
};

// Takes `--load FILE [ARG...]` (its arguments run up to a word ";", which is
// taken too, or the next smbus-sim option) or `--input FILE` at
// argv[*index], leaving *index at the last word taken. False when the word
// is neither; true with `error` set when it is malformed.
bool TakeImageOption(int argc, char **argv, int *index, ImageOptions *options, std::string *error);

// The board file's images, their files relative to the board file's
// folder.
std::vector<ImageRequest> BoardFileImages(const sim::BoardDescription &description, const std::string &boardPath);

// ConOut and StdErr to standard output and error (`beforeOutput` runs first,
// so that console text the driver wrote comes where it happened), ConIn from
// `input`. False with `error` set when the input cannot be opened.
bool ConnectImageConsoles(sim::Board &board, const std::string &input, std::function<void()> beforeOutput,
                          std::string *error);

// Checks that every requested file can be read, before anything runs.
bool CheckImages(const std::vector<ImageRequest> &images, std::string *error);

// Runs the images in order, each read, loaded and started with its command
// line; messages go to the sink's error output, after `*origin` is set to
// the request's origin. An image that returns anything but EFI_SUCCESS sets
// *failed; one that cannot be read, is refused or returns an error status
// ends the run there (false), as firmware stops at a failing image.
bool RunImages(sim::Board &board, const std::vector<ImageRequest> &images, const SmbusToolSink &sink,
               std::string *origin, bool *failed);

// The script command `load FILE [ARG...]`: false when `words` is not it.
// With `check` it only checks that a file is named and can be read.
bool RunImageCommand(sim::Board &board, const SmbusToolSink &sink, const std::vector<std::string> &words, bool check,
                     SmbusToolResult *result);

// The line naming the services the board lacks that something called, if any.
void PrintServiceSummary(sim::Board &board, std::ostream &out);

}  // namespace smbustool
