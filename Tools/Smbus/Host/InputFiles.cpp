/*
 * Reads an input file whole under a size limit, detects an output that is the same file as an
 * input, and makes messages fit for one terminal line. The reader opens first and then examines
 * the open descriptor, so its checks and its reads concern the same file. Paths placed in error
 * texts pass through OneLine, which escapes and shortens them word by word. No state is kept
 * between calls, and failures are returned as false with a message.
 */
#include "Tools/Smbus/Host/InputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace smbustool {

namespace {

std::string Reason(int error) {
  return std::strerror(error);
}

// Closes the descriptor however the read ends.
struct Descriptor {
  int fd;
  // A failed open leaves -1 here, which must not be closed. The early returns in ReadInputFile
  // rely on this destructor.
  ~Descriptor() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

// Iterating as unsigned char keeps bytes from 0x80 up positive, so the shifts give valid indexes:
// a newline becomes \x0a. A backslash is printable and stays as it is.
std::string Escaped(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string shown;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      shown += "\\x";
      shown += kDigits[c >> 4];
      shown += kDigits[c & 0xF];
    }
  }
  return shown;
}

}  // namespace

bool ReadInputFile(const std::string &path, const char *what, std::string *text, std::string *error) {
  const std::string named = OneLine(path) + ": " + what;
  // Non-blocking, so that opening a FIFO without a writer does not hang;
  // the flag is cleared again before the read.
  Descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) {
    *error = named + ": cannot open it: " + Reason(errno);
    return false;
  }
  struct stat status;
  if (fstat(file.fd, &status) != 0) {
    *error = named + ": cannot read it: " + Reason(errno);
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    *error = named + " is a directory";
    return false;
  }
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
    *error = named + " is a device, not a file";
    return false;
  }
  const std::string tooLarge = named + " is larger than 64 MiB";
  // Refuses a large regular file before reading it. The loop below checks again, because a pipe
  // has no size to ask for and a file can grow while it is read.
  if (S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) > kMostInputBytes) {
    *error = tooLarge;
    return false;
  }
  fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  text->clear();
  char chunk[64 * 1024];
  for (;;) {
    ssize_t count = read(file.fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      *error = named + ": cannot read it: " + Reason(errno);
      return false;
    }
    if (count == 0) {
      return true;
    }
    // Tested before appending, so `text` does not grow past the limit; exactly 64 MiB is still
    // accepted.
    if (text->size() + static_cast<size_t>(count) > kMostInputBytes) {
      *error = tooLarge;
      return false;
    }
    text->append(chunk, static_cast<size_t>(count));
  }
}

bool CheckOutputsAreNotInputs(const std::vector<NamedFile> &outputs, const std::vector<NamedFile> &inputs,
                              std::string *error) {
  for (const NamedFile &output : outputs) {
    struct stat written;
    if (output.path.empty() || output.path == "-" || stat(output.path.c_str(), &written) != 0) {
      continue;
    }
    for (const NamedFile &input : inputs) {
      struct stat read;
      if (input.path.empty() || input.path == "-" || stat(input.path.c_str(), &read) != 0) {
        continue;
      }
      // Both numbers are needed, since an inode number is unique only within its device. The
      // comparison also catches hard links and different spellings of one path.
      if (read.st_dev == written.st_dev && read.st_ino == written.st_ino) {
        *error = output.role + " " + OneLine(output.path) + ": is also " + input.role + " (" + OneLine(input.path) +
                 "); an output may not overwrite an input";
        return false;
      }
    }
  }
  return true;
}

// The final newline is taken off first, or Escaped would turn it into \x0a. Splitting at single
// spaces gives empty words between repeated spaces, so the spacing is kept.
std::string OneLine(std::string_view message) {
  constexpr size_t kLongestWord = 240, kEnd = 100;
  const bool newline = !message.empty() && message.back() == '\n';
  if (newline) {
    message.remove_suffix(1);
  }
  std::string line;
  size_t start = 0;
  // The bound includes the end so that an empty last word is handled: "a " gives "a", a space and
  // an empty word.
  while (start <= message.size()) {
    size_t end = message.find(' ', start);
    if (end == std::string_view::npos) {
      end = message.size();
    }
    std::string word = Escaped(message.substr(start, end - start));
    if (word.size() > kLongestWord) {
      // Cut where no \xNN is split.
      size_t head = kEnd, tail = word.size() - kEnd;
      // An escape is four characters long, so one cut by `head` starts one to three before it. If
      // it starts at 98, the cut at 100 moves back to 98 and drops it whole.
      for (size_t back = 1; back <= 3 && head >= back; back++) {
        if (word.compare(head - back, 2, "\\x") == 0) {
          head -= back;
          break;
        }
      }
      // Here the cut moves forward past the escape: one starting at 298 with `tail` at 300 matches
      // at back 2, and tail becomes 302.
      for (size_t back = 1; back <= 3 && tail >= back; back++) {
        if (word.compare(tail - back, 2, "\\x") == 0) {
          tail += 4 - back;
          break;
        }
      }
      word = word.substr(0, head) + "..." + word.substr(tail);
    }
    line += word;
    if (end == message.size()) {
      break;
    }
    line += ' ';
    start = end + 1;
  }
  if (newline) {
    line += '\n';
  }
  return line;
}

}  // namespace smbustool
