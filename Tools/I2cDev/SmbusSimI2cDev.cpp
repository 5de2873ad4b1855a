// libsmbus-sim-i2cdev.so: makes /dev/i2c-N of one chosen N reach a board
// served by `smbus-sim --serve`, so that programs written for Linux's i2c-dev
// interface (ioctl I2C_SMBUS, I2C_RDWR, read and write) run against the
// virtual board through the driver's EFI_SMBUS_HC_PROTOCOL.
//
//   LD_PRELOAD=libsmbus-sim-i2cdev.so SMBUS_SIM_SOCKET=/tmp/board.sock \
//   SMBUS_SIM_I2C_BUS=0 i2cdetect -y 0
//
// Only the device path of that bus is served; every other path, descriptor
// and request goes to the C library untouched. A served descriptor is a real
// descriptor of /dev/null, so its number is one the process owns.
//
// Errors are the errno values Linux's SMBus drivers give for the same cause
// (docs/serve.md lists them).
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace {

// What the controller and its driver run: every SMBus transfer except the
// I2C block write (the controller's block write always sends a count byte),
// PEC, and a few plain I2C message shapes (see Rdwr).
constexpr unsigned long kFunctionality = I2C_FUNC_I2C | I2C_FUNC_SMBUS_PEC | I2C_FUNC_SMBUS_QUICK |
                                         I2C_FUNC_SMBUS_BYTE | I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA |
                                         I2C_FUNC_SMBUS_PROC_CALL | I2C_FUNC_SMBUS_BLOCK_DATA |
                                         I2C_FUNC_SMBUS_BLOCK_PROC_CALL | I2C_FUNC_SMBUS_READ_I2C_BLOCK;

constexpr int kMaxFd = 4096;
constexpr size_t kI2cReadMax = 256;        // the longest I2C-style read the driver runs
constexpr unsigned kRdwrMaxMessages = 42;  // what the kernel accepts in one I2C_RDWR

struct Served {
  bool open = false;
  int address = -1;
  bool pec = false;
};

Served gServed[kMaxFd];
int gConnection = -1;
pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;

using OpenFn = int (*)(const char *, int, ...);
using OpenatFn = int (*)(int, const char *, int, ...);
using Open2Fn = int (*)(const char *, int);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using ReadFn = ssize_t (*)(int, void *, size_t);
using WriteFn = ssize_t (*)(int, const void *, size_t);

template <typename T>
T Next(const char *name) {
  return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

// Whether `path` names the served bus: /dev/i2c-N or /dev/i2c/N.
bool IsServedPath(const char *path) {
  if (path == nullptr || getenv("SMBUS_SIM_SOCKET") == nullptr) {
    return false;
  }
  const char *bus = getenv("SMBUS_SIM_I2C_BUS");
  std::string number = (bus != nullptr && *bus != '\0') ? bus : "0";
  return strcmp(path, ("/dev/i2c-" + number).c_str()) == 0 || strcmp(path, ("/dev/i2c/" + number).c_str()) == 0;
}

bool IsServedFd(int fd) {
  return fd >= 0 && fd < kMaxFd && gServed[fd].open;
}

// A descriptor for the served bus, or -1 with errno set.
int OpenServed() {
  static OpenFn realOpen = Next<OpenFn>("open");
  int fd = realOpen("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  if (fd >= kMaxFd) {
    static CloseFn realClose = Next<CloseFn>("close");
    realClose(fd);
    errno = EMFILE;
    return -1;
  }
  pthread_mutex_lock(&gLock);
  gServed[fd] = Served{true, -1, false};
  pthread_mutex_unlock(&gLock);
  return fd;
}

// The connection to the server, made on first use and shared by the
// process's descriptors (the server takes one client at a time).
bool Connect() {
  if (gConnection >= 0) {
    return true;
  }
  const char *path = getenv("SMBUS_SIM_SOCKET");
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path == nullptr || strlen(path) >= sizeof address.sun_path) {
    return false;
  }
  strcpy(address.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    static CloseFn realClose = Next<CloseFn>("close");
    realClose(fd);
    return false;
  }
  gConnection = fd;
  return true;
}

void Disconnect() {
  static CloseFn realClose = Next<CloseFn>("close");
  if (gConnection >= 0) {
    realClose(gConnection);
    gConnection = -1;
  }
}

// The errno for a driver status, as Linux's SMBus drivers report the cause.
int ErrnoFor(const std::string &status) {
  if (status == "EFI_DEVICE_ERROR") {
    return ENXIO;  // no acknowledge (or a bus error)
  }
  if (status == "EFI_TIMEOUT") {
    return ETIMEDOUT;
  }
  if (status == "EFI_CRC_ERROR") {
    return EBADMSG;
  }
  if (status == "EFI_UNSUPPORTED") {
    return EOPNOTSUPP;
  }
  if (status == "EFI_INVALID_PARAMETER" || status == "EFI_BUFFER_TOO_SMALL") {
    return EINVAL;
  }
  return EIO;
}

// One Execute on the served board. Returns 0 and the bytes read, or -1 with
// errno set.
int Execute(const char *op, int address, int command, bool pec, const unsigned char *data, size_t count, size_t length,
            unsigned char *out, size_t *outCount) {
  std::string request = std::string("{\"op\":\"") + op + "\",\"address\":" + std::to_string(address) +
                        ",\"command\":" + std::to_string(command) + ",\"pec\":" + (pec ? "true" : "false");
  if (data != nullptr) {
    request += ",\"data\":[";
    for (size_t i = 0; i < count; i++) {
      request += (i != 0 ? "," : "") + std::to_string(data[i]);
    }
    request += "]";
  }
  if (length != 0) {
    request += ",\"length\":" + std::to_string(length);
  }
  request += "}\n";
  static WriteFn realWrite = Next<WriteFn>("write");
  static ReadFn realRead = Next<ReadFn>("read");
  pthread_mutex_lock(&gLock);
  std::string answer;
  bool ok = Connect();
  for (size_t sent = 0; ok && sent < request.size();) {
    ssize_t n = realWrite(gConnection, request.data() + sent, request.size() - sent);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    ok = n > 0;
    sent += ok ? static_cast<size_t>(n) : 0;
  }
  while (ok && (answer.empty() || answer.back() != '\n')) {
    char chunk[512];
    ssize_t n = realRead(gConnection, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    ok = n > 0;
    answer.append(chunk, ok ? static_cast<size_t>(n) : 0);
  }
  if (!ok) {
    Disconnect();
  }
  pthread_mutex_unlock(&gLock);
  if (!ok) {
    errno = EIO;  // the server is gone
    return -1;
  }
  size_t at = answer.find("\"status\":\"");
  if (at == std::string::npos) {
    errno = EINVAL;  // the server refused the request's form
    return -1;
  }
  at += 10;
  std::string status = answer.substr(at, answer.find('"', at) - at);
  if (status != "EFI_SUCCESS") {
    errno = ErrnoFor(status);
    return -1;
  }
  size_t got = 0;
  at = answer.find("\"data\":[");
  if (at != std::string::npos) {
    const char *p = answer.c_str() + at + 8;
    while (*p != ']' && *p != '\0') {
      char *end = nullptr;
      unsigned long value = strtoul(p, &end, 10);
      if (end == p) {
        break;
      }
      if (out != nullptr && got < kI2cReadMax) {
        out[got++] = static_cast<unsigned char>(value);
      }
      p = *end == ',' ? end + 1 : end;
    }
  }
  if (outCount != nullptr) {
    *outCount = got;
  }
  return 0;
}

// I2C_SMBUS: one SMBus transfer of any size.
int Smbus(Served &served, i2c_smbus_ioctl_data *request) {
  if (request == nullptr) {
    errno = EFAULT;
    return -1;
  }
  bool read = request->read_write == I2C_SMBUS_READ;
  if (request->read_write != I2C_SMBUS_READ && request->read_write != I2C_SMBUS_WRITE) {
    errno = EINVAL;
    return -1;
  }
  if (served.address < 0) {
    errno = ENXIO;  // no I2C_SLAVE yet
    return -1;
  }
  i2c_smbus_data *data = request->data;
  if (data == nullptr && request->size != I2C_SMBUS_QUICK && !(request->size == I2C_SMBUS_BYTE && !read)) {
    errno = EINVAL;
    return -1;
  }
  int a = served.address, cmd = request->command;
  bool pec = served.pec;
  unsigned char out[kI2cReadMax];
  size_t got = 0;
  switch (request->size) {
    case I2C_SMBUS_QUICK:
      return Execute(read ? "QuickRead" : "QuickWrite", a, 0, false, nullptr, 0, 0, out, &got);
    case I2C_SMBUS_BYTE:
      if (read) {
        if (Execute("ReceiveByte", a, 0, pec, nullptr, 0, 0, out, &got) != 0) return -1;
        data->byte = got > 0 ? out[0] : 0;
        return 0;
      } else {
        unsigned char byte = static_cast<unsigned char>(cmd);
        return Execute("SendByte", a, cmd, pec, &byte, 1, 0, out, &got);
      }
    case I2C_SMBUS_BYTE_DATA:
      if (read) {
        if (Execute("ReadByte", a, cmd, pec, nullptr, 0, 0, out, &got) != 0) return -1;
        data->byte = got > 0 ? out[0] : 0;
        return 0;
      }
      return Execute("WriteByte", a, cmd, pec, &data->byte, 1, 0, out, &got);
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL: {
      unsigned char word[2] = {static_cast<unsigned char>(data->word & 0xFF),
                               static_cast<unsigned char>(data->word >> 8)};
      if (request->size == I2C_SMBUS_WORD_DATA && !read) {
        return Execute("WriteWord", a, cmd, pec, word, 2, 0, out, &got);
      }
      int rc = request->size == I2C_SMBUS_PROC_CALL ? Execute("ProcessCall", a, cmd, pec, word, 2, 0, out, &got)
                                                    : Execute("ReadWord", a, cmd, pec, nullptr, 0, 0, out, &got);
      if (rc != 0) return -1;
      data->word = static_cast<__u16>(out[0] | (got > 1 ? out[1] << 8 : 0));
      return 0;
    }
    case I2C_SMBUS_BLOCK_DATA:
    case I2C_SMBUS_BLOCK_PROC_CALL:
      if (request->size == I2C_SMBUS_BLOCK_DATA && read) {
        if (Execute("ReadBlock", a, cmd, pec, nullptr, 0, 0, out, &got) != 0) return -1;
      } else {
        if (data->block[0] == 0 || data->block[0] > I2C_SMBUS_BLOCK_MAX) {
          errno = EINVAL;
          return -1;
        }
        const char *op = request->size == I2C_SMBUS_BLOCK_DATA ? "WriteBlock" : "BWBRProcessCall";
        if (Execute(op, a, cmd, pec, data->block + 1, data->block[0], 0, out, &got) != 0) return -1;
        if (request->size == I2C_SMBUS_BLOCK_DATA) return 0;
      }
      if (got > I2C_SMBUS_BLOCK_MAX) {
        errno = EPROTO;
        return -1;
      }
      data->block[0] = static_cast<__u8>(got);
      memcpy(data->block + 1, out, got);
      return 0;
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_I2C_BLOCK_DATA: {
      if (!read) {
        errno = EOPNOTSUPP;  // the controller has no block write without a count
        return -1;
      }
      size_t length = request->size == I2C_SMBUS_I2C_BLOCK_BROKEN ? I2C_SMBUS_BLOCK_MAX : data->block[0];
      if (length == 0 || length > I2C_SMBUS_BLOCK_MAX) {
        errno = EINVAL;
        return -1;
      }
      // Linux sends no PEC with I2C block transfers.
      if (Execute("ReadByte", a, cmd, false, nullptr, 0, length, out, &got) != 0) return -1;
      data->block[0] = static_cast<__u8>(got);
      memcpy(data->block + 1, out, got);
      return 0;
    }
    default:
      errno = EOPNOTSUPP;
      return -1;
  }
}

// A plain I2C write of `count` bytes: the shapes the controller has.
ssize_t PlainWrite(int address, const unsigned char *bytes, size_t count) {
  unsigned char out[kI2cReadMax];
  size_t got = 0;
  int rc = 0;
  switch (count) {
    case 0:
      rc = Execute("QuickWrite", address, 0, false, nullptr, 0, 0, out, &got);
      break;
    case 1:
      rc = Execute("SendByte", address, bytes[0], false, bytes, 1, 0, out, &got);
      break;
    case 2:
      rc = Execute("WriteByte", address, bytes[0], false, bytes + 1, 1, 0, out, &got);
      break;
    case 3:
      rc = Execute("WriteWord", address, bytes[0], false, bytes + 1, 2, 0, out, &got);
      break;
    default:
      errno = EOPNOTSUPP;
      return -1;
  }
  return rc == 0 ? static_cast<ssize_t>(count) : -1;
}

// I2C_RDWR: a write of 0..3 bytes, a read of one byte, or a one-byte write
// then a read of 1..256 bytes after a repeated start (the controller's
// I2C-style read), all to one address with no special flags. Others are
// refused with EOPNOTSUPP, as the kernel refuses what an adapter cannot do.
int Rdwr(i2c_rdwr_ioctl_data *request) {
  if (request == nullptr || request->msgs == nullptr) {
    errno = EFAULT;
    return -1;
  }
  if (request->nmsgs == 0 || request->nmsgs > kRdwrMaxMessages) {
    errno = EINVAL;
    return -1;
  }
  i2c_msg *m = request->msgs;
  for (unsigned i = 0; i < request->nmsgs; i++) {
    if ((m[i].flags & ~I2C_M_RD) != 0 || m[i].addr > 0x7F || (m[i].len != 0 && m[i].buf == nullptr)) {
      errno = (m[i].flags & I2C_M_TEN) != 0 || m[i].addr > 0x7F ? EINVAL : EOPNOTSUPP;
      return -1;
    }
  }
  unsigned char out[kI2cReadMax];
  size_t got = 0;
  if (request->nmsgs == 1 && (m[0].flags & I2C_M_RD) == 0) {
    return PlainWrite(m[0].addr, m[0].buf, m[0].len) < 0 ? -1 : 1;
  }
  if (request->nmsgs == 1 && m[0].len == 1) {
    if (Execute("ReceiveByte", m[0].addr, 0, false, nullptr, 0, 0, out, &got) != 0) return -1;
    m[0].buf[0] = out[0];
    return 1;
  }
  if (request->nmsgs == 2 && (m[0].flags & I2C_M_RD) == 0 && m[0].len == 1 && (m[1].flags & I2C_M_RD) != 0 &&
      m[0].addr == m[1].addr && m[1].len >= 1 && m[1].len <= kI2cReadMax) {
    if (Execute("ReadByte", m[0].addr, m[0].buf[0], false, nullptr, 0, m[1].len, out, &got) != 0) return -1;
    memcpy(m[1].buf, out, got < m[1].len ? got : m[1].len);
    return 2;
  }
  errno = EOPNOTSUPP;
  return -1;
}

int ServedIoctl(int fd, unsigned long request, void *arg) {
  Served &served = gServed[fd];
  switch (request) {
    case I2C_FUNCS:
      if (arg == nullptr) {
        errno = EFAULT;
        return -1;
      }
      *static_cast<unsigned long *>(arg) = kFunctionality;
      return 0;
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: {
      unsigned long address = reinterpret_cast<unsigned long>(arg);
      if (address > 0x7F) {
        errno = EINVAL;
        return -1;
      }
      served.address = static_cast<int>(address);
      return 0;
    }
    case I2C_TENBIT:
      if (arg != nullptr) {
        errno = EINVAL;  // no ten-bit addresses on this controller
        return -1;
      }
      return 0;
    case I2C_PEC:
      served.pec = arg != nullptr;
      return 0;
    case I2C_RETRIES:
    case I2C_TIMEOUT:
      return 0;
    case I2C_SMBUS:
      return Smbus(served, static_cast<i2c_smbus_ioctl_data *>(arg));
    case I2C_RDWR:
      return Rdwr(static_cast<i2c_rdwr_ioctl_data *>(arg));
    default:
      errno = ENOTTY;
      return -1;
  }
}

bool NeedsMode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (NeedsMode(flags)) {
    va_list list;
    va_start(list, flags);
    mode = va_arg(list, mode_t);
    va_end(list);
  }
  if (IsServedPath(path)) {
    return OpenServed();
  }
  static OpenFn real = Next<OpenFn>("open");
  return real(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...) {
  mode_t mode = 0;
  if (NeedsMode(flags)) {
    va_list list;
    va_start(list, flags);
    mode = va_arg(list, mode_t);
    va_end(list);
  }
  if (IsServedPath(path)) {
    return OpenServed();
  }
  static OpenFn real = Next<OpenFn>("open64");
  return real(path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  if (NeedsMode(flags)) {
    va_list list;
    va_start(list, flags);
    mode = va_arg(list, mode_t);
    va_end(list);
  }
  if (IsServedPath(path)) {
    return OpenServed();
  }
  static OpenatFn real = Next<OpenatFn>("openat");
  return real(dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char *path, int flags, ...) {
  mode_t mode = 0;
  if (NeedsMode(flags)) {
    va_list list;
    va_start(list, flags);
    mode = va_arg(list, mode_t);
    va_end(list);
  }
  if (IsServedPath(path)) {
    return OpenServed();
  }
  static OpenatFn real = Next<OpenatFn>("openat64");
  return real(dirfd, path, flags, mode);
}

// The fortified entries that programs built with _FORTIFY_SOURCE call.
__attribute__((visibility("default"))) int __open_2(const char *path, int flags) {
  if (IsServedPath(path)) {
    return OpenServed();
  }
  static Open2Fn real = Next<Open2Fn>("__open_2");
  return real(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char *path, int flags) {
  if (IsServedPath(path)) {
    return OpenServed();
  }
  static Open2Fn real = Next<Open2Fn>("__open64_2");
  return real(path, flags);
}

__attribute__((visibility("default"))) int close(int fd) {
  static CloseFn real = Next<CloseFn>("close");
  if (IsServedFd(fd)) {
    pthread_mutex_lock(&gLock);
    gServed[fd] = Served{};
    bool last = true;
    for (const Served &other : gServed) {
      last = last && !other.open;
    }
    if (last) {
      Disconnect();  // let the server take its next client
    }
    pthread_mutex_unlock(&gLock);
  }
  return real(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
  va_list list;
  va_start(list, request);
  void *arg = va_arg(list, void *);
  va_end(list);
  if (IsServedFd(fd)) {
    return ServedIoctl(fd, request, arg);
  }
  static IoctlFn real = Next<IoctlFn>("ioctl");
  return real(fd, request, arg);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void *buffer, size_t count) {
  static ReadFn real = Next<ReadFn>("read");
  if (!IsServedFd(fd)) {
    return real(fd, buffer, count);
  }
  if (gServed[fd].address < 0) {
    errno = ENXIO;
    return -1;
  }
  if (count != 1) {
    errno = EOPNOTSUPP;  // the controller reads one byte without a command first
    return -1;
  }
  unsigned char out[kI2cReadMax];
  size_t got = 0;
  if (Execute("ReceiveByte", gServed[fd].address, 0, false, nullptr, 0, 0, out, &got) != 0) {
    return -1;
  }
  *static_cast<unsigned char *>(buffer) = out[0];
  return 1;
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void *buffer, size_t count) {
  static WriteFn real = Next<WriteFn>("write");
  if (!IsServedFd(fd)) {
    return real(fd, buffer, count);
  }
  if (gServed[fd].address < 0) {
    errno = ENXIO;
    return -1;
  }
  return PlainWrite(gServed[fd].address, static_cast<const unsigned char *>(buffer), count);
}

}  // extern "C"
