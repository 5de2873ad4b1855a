// smbus-sim's PE32+ images (see ImageRunner.h).
#include "Tools/Smbus/Host/ImageRunner.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string_view>

namespace smbustool {

namespace {

// smbus-sim's own options: a --load's arguments end before one of these.
const char *const kSimOptions[] = {"--board", "--default-board", "--print-level", "--console", "--trace", "--wire",
                                   "--vcd",   "--script",        "--help",        "--load",    "--input"};

// Compares whole words, so a longer word that merely begins with an option's name still counts as
// an image argument.
bool IsSimOption(const std::string &word) {
  for (const char *option : kSimOptions) {
    if (word == option) return true;
  }
  return false;
}

// The largest file taken as an image (an image may carry more than it maps,
// such as debug data); a device or a pipe is no image file either, so
// /dev/zero cannot exhaust the host.
constexpr uintmax_t kLargestImageFile = uintmax_t(256) << 20;

// Why `path` is no image file to read, or empty.
std::string FileProblem(const std::string &path) {
  // Passing an error code makes these calls return false instead of throwing when the path cannot
  // be examined.
  std::error_code code;
  if (!std::filesystem::is_regular_file(path, code)) {
    return std::filesystem::exists(path, code) ? "not a regular file" : "cannot read the image";
  }
  if (std::filesystem::file_size(path, code) > kLargestImageFile) return "larger than 256 MiB";
  // Opening the file finds what the checks above do not, such as a missing read permission.
  std::ifstream in(path, std::ios::binary);
  return in ? "" : "cannot read the image";
}

// Runs FileProblem again at the time of reading, because the file may have changed since
// CheckImages saw it.
bool ReadFile(const std::string &path, std::vector<uint8_t> *bytes) {
  if (!FileProblem(path).empty()) return false;
  std::ifstream in(path, std::ios::binary);
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Falls back to hexadecimal for a status without a name; "0x", 16 digits and the terminator need
// 19 of the 24 characters.
std::string StatusText(EFI_STATUS status) {
  const char *name = SmbusToolStatusText(status);
  if (name != nullptr) return name;
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(status));
  return text;
}

void Report(const SmbusToolSink &sink, const std::string &line) {
  sink.WriteError(sink.Context, line.c_str(), line.size());
}

// Runs one image; false when the run must end.
bool RunOne(sim::Board &board, const ImageRequest &request, const SmbusToolSink &sink, bool *failed) {
  sim::BootImage image;
  image.name = request.file;
  image.arguments = request.arguments;
  // ReadFile tells only that it failed, so FileProblem is asked again for the reason. An empty
  // file has no such reason and gets the general text.
  if (!ReadFile(request.file, &image.file) || image.file.empty()) {
    std::string problem = FileProblem(request.file);
    Report(sink, request.file + ": " + (problem.empty() ? "cannot read the image" : problem) + "\n");
    *failed = true;
    return false;
  }
  sim::BootResult result = board.Boot({image});
  // One image is booted at a time, so the last entry is its own status; with no entries the
  // overall status stands in.
  EFI_STATUS status = result.statuses.empty() ? result.status : result.statuses.back();
  // A reason marks a refusal, which is reported with the overall status and ends the run whatever
  // `status` holds.
  if (!result.reason.empty()) {
    Report(sink, request.file + ": refused (" + StatusText(result.status) + "): " + result.reason + "\n");
    *failed = true;
    return false;
  }
  if (status != EFI_SUCCESS) {
    Report(sink, request.file + ": returned " + StatusText(status) + "\n");
    *failed = true;
  }
  // A UEFI error has the top bit set and a warning does not. An image returning warning 1
  // therefore sets `failed` above but still gives true, and the next image runs.
  return !EFI_ERROR(status);
}

}  // namespace

// The return value says whether the word belonged here, not whether it was valid, so the caller
// must look at `error` after true. *index moves only over words that were taken, which lets the
// caller's loop step on to the next one.
bool TakeImageOption(int argc, char **argv, int *index, ImageOptions *options, std::string *error) {
  std::string option = argv[*index];
  if (option == "--input") {
    if (*index + 1 >= argc) {
      *error = "--input: missing FILE";
      return true;
    }
    options->input = argv[++*index];
    return true;
  }
  if (option != "--load") return false;
  // An option or ";" straight after --load means that the file name was left out, so neither is
  // taken as a file.
  if (*index + 1 >= argc || IsSimOption(argv[*index + 1]) || std::string(argv[*index + 1]) == ";") {
    *error = "--load: missing FILE.efi";
    return true;
  }
  ImageRequest request{argv[++*index], {}, "smbus-sim"};
  // Looks at the next word before taking it, so an option stays for the caller while ";" is
  // consumed. "--load a.efi x ; --trace t" gives the one argument x and leaves *index at ";".
  while (*index + 1 < argc && !IsSimOption(argv[*index + 1])) {
    std::string word = argv[++*index];
    if (word == ";") break;
    request.arguments.push_back(word);
  }
  options->loads.push_back(request);
  return true;
}

// The folder keeps its slash: "boards/b.json" and "a.efi" give "boards/a.efi". Without a slash in
// the path the folder is empty and the name stays relative to the working directory; an absolute
// name is left alone.
std::vector<ImageRequest> BoardFileImages(const sim::BoardDescription &description, const std::string &boardPath) {
  std::string folder;
  size_t slash = boardPath.rfind('/');
  if (slash != std::string::npos) folder = boardPath.substr(0, slash + 1);
  std::vector<ImageRequest> requests;
  for (const sim::ImageDescription &image : description.images) {
    std::string file = image.file;
    if (!file.empty() && file[0] != '/') file = folder + file;
    // The origin text decides how CheckImages words its message: "smbus-sim" there stands for
    // --load.
    requests.push_back(ImageRequest{file, image.arguments, boardPath.empty() ? "smbus-sim" : boardPath});
  }
  return requests;
}

bool ConnectImageConsoles(sim::Board &board, const std::string &input, std::function<void()> beforeOutput,
                          std::string *error) {
  sim::Firmware &firmware = board.GetFirmware();
  // Both output callbacks hold their own copy of beforeOutput, because they are kept after this
  // call returns. It may be empty, hence the test before each use.
  firmware.SetConsoleOutput([beforeOutput](const std::string &text) {
    if (beforeOutput) beforeOutput();
    std::cout << text;
  });
  firmware.SetConsoleError([beforeOutput](const std::string &text) {
    if (beforeOutput) beforeOutput();
    // Standard output is buffered, so it is flushed first to keep earlier console text ahead of
    // the error text.
    std::cout.flush();
    std::cerr << text;
  });
  if (input == "-") {
    firmware.SetConsoleInput([] { return std::getchar(); });
    return true;
  }
  // Shared ownership, because std::function needs a callable that can be copied and a stream
  // cannot be. The callback keeps the file open after this function returns.
  auto file = std::make_shared<std::ifstream>(input, std::ios::binary);
  if (!*file) {
    *error = input + ": cannot open the console input";
    return false;
  }
  firmware.SetConsoleInput([file] {
    int byte = file->get();
    return byte == std::char_traits<char>::eof() ? -1 : byte;
  });
  return true;
}

bool CheckImages(const std::vector<ImageRequest> &images, std::string *error) {
  for (const ImageRequest &image : images) {
    std::string problem = FileProblem(image.file);
    if (!problem.empty()) {
      // A board file's image names the board file; one of --load, the option.
      *error = (image.origin == "smbus-sim" ? "--load " : image.origin + ": ") + image.file + ": " + problem;
      return false;
    }
  }
  return true;
}

// The origin is set before each image runs, so messages sent to the sink meanwhile can name the
// right source. After false it still names the image that ended the run.
bool RunImages(sim::Board &board, const std::vector<ImageRequest> &images, const SmbusToolSink &sink,
               std::string *origin, bool *failed) {
  for (const ImageRequest &image : images) {
    *origin = image.origin;
    if (!RunOne(board, image, sink, failed)) return false;
  }
  return true;
}

// The return value says whether the words were a load command; the outcome goes to *result, which
// is left untouched on false. In check mode the file is examined but the board is not used.
bool RunImageCommand(sim::Board &board, const SmbusToolSink &sink, const std::vector<std::string> &words, bool check,
                     SmbusToolResult *result) {
  if (words.empty() || words[0] != std::string_view("load")) return false;
  if (words.size() < 2) {
    Report(sink, "load: expected FILE.efi (usage: load FILE.efi [ARG...])\n");
    *result = SmbusToolResult::UsageError;
    return true;
  }
  // The size test above makes begin() + 2 valid; with just a file name the argument list is empty.
  ImageRequest request{words[1], std::vector<std::string>(words.begin() + 2, words.end()), ""};
  if (check) {
    std::string problem = FileProblem(request.file);
    if (!problem.empty()) {
      Report(sink, "load: " + request.file + ": " + problem + "\n");
      *result = SmbusToolResult::UsageError;
      return true;
    }
    *result = SmbusToolResult::Success;
    return true;
  }
  bool failed = false;
  // The return value is not needed: `failed` is set for an unreadable file, a refusal and any
  // status but EFI_SUCCESS. A warning thus makes the command fail too.
  RunOne(board, request, sink, &failed);
  *result = failed ? SmbusToolResult::CommandFailed : SmbusToolResult::Success;
  return true;
}

void PrintServiceSummary(sim::Board &board, std::ostream &out) {
  std::string summary = board.GetFirmware().UnsupportedSummary();
  if (!summary.empty()) out << "smbus-sim: " << summary;
}

}  // namespace smbustool
