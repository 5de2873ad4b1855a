// smbus-sim --serve: the socket, the request loop and the raw operations.
#include "Tools/Smbus/Host/BoardServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "Tools/Smbus/SmbusToolSupport.h"

namespace smbustool {
namespace {

using nlohmann::json;

struct OperationInfo {
  const char *name;
  EFI_SMBUS_OPERATION operation;
  bool writes;         // the request's data goes out
  size_t readDefault;  // bytes read back when "length" is absent
  size_t readMax;      // the most "length" may ask for
};

// SMBUS_BLOCK_MAX and the I2C-style read's limit, as the driver takes them.
constexpr size_t kBlockMax = 32;
constexpr size_t kI2cReadMax = 256;

// Columns are name, operation, writes, readDefault, readMax. A ReadByte request without "length"
// reads 1 byte and may ask for up to 256. Rows that write have readMax 0, so a nonzero "length" on
// them is refused. The names must stay distinct, because the lookup keeps the last match.
const OperationInfo kOperations[] = {
    {"QuickRead", EfiSmbusQuickRead, false, 0, 0},
    {"QuickWrite", EfiSmbusQuickWrite, false, 0, 0},
    {"ReceiveByte", EfiSmbusReceiveByte, false, 1, 1},
    {"SendByte", EfiSmbusSendByte, true, 0, 0},
    {"ReadByte", EfiSmbusReadByte, false, 1, kI2cReadMax},
    {"WriteByte", EfiSmbusWriteByte, true, 0, 0},
    {"ReadWord", EfiSmbusReadWord, false, 2, 2},
    {"WriteWord", EfiSmbusWriteWord, true, 0, 0},
    {"ReadBlock", EfiSmbusReadBlock, false, kBlockMax, kBlockMax},
    {"WriteBlock", EfiSmbusWriteBlock, true, 0, 0},
    {"ProcessCall", EfiSmbusProcessCall, true, 0, 0},
    {"BWBRProcessCall", EfiSmbusBWBRProcessCall, true, 0, 0},
};

// The data bytes each writing operation takes: exactly, or 1..kBlockMax.
bool DataFits(EFI_SMBUS_OPERATION operation, size_t count) {
  switch (operation) {
    case EfiSmbusSendByte:
    case EfiSmbusWriteByte:
      return count == 1;
    case EfiSmbusWriteWord:
    case EfiSmbusProcessCall:
      return count == 2;
    default:
      // Reached by WriteBlock and BWBRProcessCall, the remaining rows with writes set; operations
      // that only read are never passed in.
      return count >= 1 && count <= kBlockMax;
  }
}

std::string Failure(const std::string &message) {
  return json{{"ok", false}, {"error", message}}.dump();
}

// An integer member of `request` within 0..maximum; `fallback` when absent.
bool TakeNumber(const json &request, const char *name, uint64_t maximum, uint64_t fallback, uint64_t *value,
                std::string *error) {
  auto found = request.find(name);
  if (found == request.end()) {
    *value = fallback;
    return true;
  }
  // The parser stores -1 as signed and 1.0 as a float, so both fail here, as does 128 for an
  // address (maximum 0x7F). The type is tested first because get would convert other number types.
  if (!found->is_number_unsigned() || found->get<uint64_t>() > maximum) {
    *error = std::string("\"") + name + "\": expected an integer 0.." + std::to_string(maximum);
    return false;
  }
  *value = found->get<uint64_t>();
  return true;
}

// Checks every field before touching the bus, so a refused request answers with "error" and never
// reaches Execute. Once Execute has run, the answer carries "status" and "time_ns" even when the
// transfer failed, with "ok" false and empty "data".
std::string AnswerOperation(const ServeHooks &hooks, const json &request) {
  std::string error;
  // contains must come first: indexing a const json object with an absent key is undefined.
  if (!request.contains("op") || !request["op"].is_string()) {
    return Failure("\"op\": expected an operation name (QuickRead .. BWBRProcessCall)");
  }
  const std::string name = request["op"].get<std::string>();
  const OperationInfo *info = nullptr;
  for (const OperationInfo &candidate : kOperations) {
    info = name == candidate.name ? &candidate : info;
  }
  if (info == nullptr) {
    return Failure("\"op\": unknown operation (expected QuickRead .. BWBRProcessCall)");
  }
  uint64_t address = 0, command = 0, length = 0;
  // Tested separately because TakeNumber would quietly fall back to address 0.
  if (!request.contains("address")) {
    return Failure("\"address\": missing");
  }
  if (!TakeNumber(request, "address", 0x7F, 0, &address, &error) ||
      !TakeNumber(request, "command", 0xFF, 0, &command, &error) ||
      !TakeNumber(request, "length", info->readMax, info->readDefault, &length, &error)) {
    return Failure(error);
  }
  bool pec = false;
  if (auto found = request.find("pec"); found != request.end()) {
    if (!found->is_boolean()) {
      return Failure("\"pec\": expected true or false");
    }
    pec = found->get<bool>();
  }
  // Sized for the longest read, 256 bytes; the same buffer carries outgoing data and receives the
  // reply.
  uint8_t buffer[kI2cReadMax] = {};
  size_t count = 0;
  if (info->writes) {
    auto found = request.find("data");
    if (found == request.end() || !found->is_array()) {
      return Failure("\"data\": expected an array of bytes");
    }
    for (const json &byte : *found) {
      // The count test runs before the store, so a 33rd element is refused rather than written. An
      // empty array passes the loop and is refused by DataFits.
      if (!byte.is_number_unsigned() || byte.get<uint64_t>() > 0xFF || count == kBlockMax) {
        return Failure("\"data\": expected 1 to 32 bytes 0..255");
      }
      buffer[count++] = static_cast<uint8_t>(byte.get<uint64_t>());
    }
    if (!DataFits(info->operation, count)) {
      return Failure("\"data\": the wrong number of bytes for " + name);
    }
  } else if (info->readMax != 0 && length == 0) {
    // TakeNumber accepts an explicit 0, so it is caught here. The quick operations have readMax 0
    // and go on with length 0.
    return Failure("\"length\": expected 1.." + std::to_string(info->readMax));
  }
  // Going in, this is the byte count to send or the room for a read; after the call it bounds how
  // many bytes are reported. WriteWord passes 2, a ReadBlock without "length" passes 32.
  UINTN inOut = info->writes ? count : length;
  EFI_SMBUS_DEVICE_ADDRESS slave = {};
  slave.SmbusDeviceAddress = address;
  EFI_STATUS status =
      hooks.protocol->Execute(hooks.protocol, slave, command, info->operation, pec ? TRUE : FALSE, &inOut, buffer);
  json data = json::array();
  // The two process calls send data and also get a reply, so they report bytes although their rows
  // have writes set.
  bool readsBack =
      !info->writes || info->operation == EfiSmbusProcessCall || info->operation == EfiSmbusBWBRProcessCall;
  if (!EFI_ERROR(status) && readsBack) {
    // The second bound keeps the loop inside buffer whatever count comes back.
    for (UINTN i = 0; i < inOut && i < sizeof buffer; i++) {
      data.push_back(buffer[i]);
    }
  }
  const char *statusName = SmbusToolStatusText(status);
  return json{{"ok", !EFI_ERROR(status)},
              {"status", statusName != nullptr ? statusName : "EFI_UNKNOWN"},
              {"data", data},
              {"time_ns", hooks.now()}}
      .dump();
}

// The words of a command line, as a script line splits them.
std::vector<std::string> Words(const std::string &line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t' || line[at] == '\r') {
      at++;
      continue;
    }
    size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') {
      at++;
    }
    words.emplace_back(line, start, at - start);
  }
  return words;
}

// Read end, then write end, shared by the signal handler and WaitReadable. ServeBoard fills it
// before installing the handlers and resets it to -1 at the end.
int gSignalPipe[2] = {-1, -1};

// Turns a signal into a readable pipe, using only calls permitted in a handler. The write end is
// non-blocking, so a full pipe cannot hang it. errno is restored because the interrupted code may
// be about to read it.
void OnSignal(int) {
  int saved = errno;
  char byte = 1;
  (void)!write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

// Sends all of `text`; false when the client went away.
bool SendAll(int fd, const std::string &text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error return; otherwise SIGPIPE would by default end the process and leave the socket file
    // behind.
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Waits for `fd` to be readable; false when a signal asked the server to end.
bool WaitReadable(int fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    // The pipe is tested before fd, so a stop request wins over pending input. The byte is never
    // read out, so once a signal has arrived every later call returns false too, and both the
    // client loop and the accept loop end.
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) {
      return false;
    }
    // Also taken when fd only reports a hang-up or error; the caller's next recv then sees it.
    return true;
  }
}

// Serves one client until it closes; false when the server is to end.
bool ServeClient(int client, const ServeHooks &hooks) {
  std::string line;
  bool overlong = false;
  char chunk[1024];
  for (;;) {
    if (!WaitReadable(client)) {
      return false;
    }
    ssize_t n = recv(client, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return true;
    }
    for (ssize_t i = 0; i < n; i++) {
      char c = chunk[i];
      if (c != '\n') {
        if (line.size() < kServeRequestMax) {
          line.push_back(c);
        } else {
          // A line of 4096 bytes still fits; the 4097th sets the flag and the rest is discarded up
          // to the newline. The client gets one failure for the whole line, and the next request
          // starts afresh.
          overlong = true;
        }
        continue;
      }
      bool shutdown = false;
      std::string answer = overlong ? Failure("request longer than " + std::to_string(kServeRequestMax) + " bytes")
                                    : AnswerRequest(hooks, line, &shutdown);
      line.clear();
      overlong = false;
      if (!SendAll(client, answer + "\n")) {
        return true;
      }
      if (shutdown) {
        // Reached after the answer was sent, so the client sees its shutdown confirmed. Requests
        // behind it in the same chunk are not run.
        return false;
      }
    }
  }
}

// Removes the socket file on every way out of ServeBoard.
struct SocketFile {
  std::string path;
  int fd = -1;
  ~SocketFile() {
    // fd doubles as the ownership mark: it stays -1 until bind succeeds, so an earlier return does
    // not remove a path this server did not create.
    if (fd >= 0) {
      close(fd);
      unlink(path.c_str());
    }
  }
};

}  // namespace

// The first character that is not blank picks the form: '{' means a JSON operation run through the
// protocol, anything else a tool command line passed to runCommand. Both give one line of JSON,
// since dump escapes newlines inside strings.
std::string AnswerRequest(const ServeHooks &hooks, const std::string &line, bool *shutdown) {
  *shutdown = false;
  size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) {
    return Failure("empty request");
  }
  if (line[first] == '{') {
    // The false argument turns off exceptions; malformed text yields a discarded value, which is
    // tested next.
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
      return Failure("not a JSON object");
    }
    return AnswerOperation(hooks, request);
  }
  if (line.find('\0') != std::string::npos) {
    return Failure("a NUL byte (a request is text)");
  }
  // Holds at least one word, since a character outside the separators was found above. "shutdown"
  // counts only when it stands alone; with further words it goes to runCommand.
  std::vector<std::string> words = Words(line);
  if (words.size() == 1 && words[0] == "shutdown") {
    *shutdown = true;
    return json{{"ok", true}, {"shutdown", true}}.dump();
  }
  ServedCommand result = hooks.runCommand(words);
  // Command output may hold bytes that are not valid UTF-8. By default dump throws on them; the
  // replace handler substitutes them instead.
  return json{{"ok", result.exitCode == 0},
              {"exit", result.exitCode},
              {"output", result.output},
              {"error", result.error},
              {"time_ns", hooks.now()}}
      .dump(-1, ' ', false, json::error_handler_t::replace);
}

// Sets up in a fixed order: clear a stale path, open the signal pipe, bind and listen, then
// install the handlers. Clients are served one at a time, so the board sees requests in sequence
// and further connections wait in the listen queue.
int ServeBoard(const std::string &socketPath, const ServeHooks &hooks, std::string *error) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL, which the memcpy below copies along; hence >= and
  // the "- 1" in the message.
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
    *error = "--serve: the socket path must be 1.." + std::to_string(sizeof address.sun_path - 1) + " bytes";
    return 2;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // A socket left by a server that is gone is replaced; a live server's
  // socket and any other kind of file are not.
  struct stat existing = {};
  // lstat does not follow links, so a symbolic link to a socket is itself refused as not a socket.
  if (lstat(socketPath.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      *error = socketPath + ": exists and is not a socket (not replaced)";
      return 2;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The file's presence alone does not show a running server; an accepted connection does.
    bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (probe >= 0) {
      close(probe);
    }
    if (live) {
      *error = socketPath + ": another server answers there";
      return 2;
    }
    unlink(socketPath.c_str());
  }
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("--serve: pipe: ") + std::strerror(errno);
    return 2;
  }
  SocketFile file;
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    *error = std::string("--serve: socket: ") + std::strerror(errno);
    return 2;
  }
  // Only the owner may connect: the socket drives the board.
  mode_t savedMask = umask(0077);
  // The umask applies as bind creates the file, so group and others have no access even before the
  // chmod below. It is process-wide, so it is restored at once.
  int bound = bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
  umask(savedMask);
  if (bound != 0) {
    *error = socketPath + ": cannot bind: " + std::strerror(errno);
    close(listener);
    return 2;
  }
  file.path = socketPath;
  // From here on, returning closes the listener and removes the file, which is why the listen
  // failure below has no close of its own.
  file.fd = listener;
  chmod(socketPath.c_str(), 0600);
  if (listen(listener, 16) != 0) {
    *error = socketPath + ": cannot listen: " + std::strerror(errno);
    return 2;
  }
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction oldTerm = {}, oldInt = {};
  sigaction(SIGTERM, &action, &oldTerm);
  sigaction(SIGINT, &action, &oldInt);
  for (;;) {
    if (!WaitReadable(listener)) {
      break;
    }
    int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      continue;
    }
    // A client that merely disconnects gives true and the next one is accepted; false means a
    // signal or a shutdown request.
    bool goOn = ServeClient(client, hooks);
    close(client);
    if (!goOn) {
      break;
    }
  }
  // The old handlers go back before the pipe is closed, so OnSignal cannot write to a closed or
  // reused descriptor.
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  close(gSignalPipe[0]);
  close(gSignalPipe[1]);
  gSignalPipe[0] = gSignalPipe[1] = -1;
  return 0;
}

}  // namespace smbustool
