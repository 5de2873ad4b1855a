// The simulated firmware's image services (LoadImage, StartImage, Exit,
// UnloadImage) and the consoles of its system table.
//
// An image runs on the simulator's own stack and in its own process. Exit
// returns to StartImage by longjmp: StartImage's setjmp sits in a frame of
// its own with nothing to destroy, the image's frames are skipped as the
// firmware would drop its stack, and Exit is refused where frames of the
// simulator lie between (inside an event's notify function). longjmp is the
// C library's, which the address sanitizer knows to follow.
//
// An image that faults (a privileged instruction such as port I/O, a bad
// access, a breakpoint) is stopped the same way: a handler for the fault
// signals that sees the faulting instruction inside a loaded image returns
// to the running image's StartImage with EFI_ABORTED, and the fault is
// reported. A fault anywhere else goes to the handler that was there before
// (the sanitizer's, or the default).
#include <signal.h>
#include <ucontext.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "Protocol/LoadedImage.h"
#include "Protocol/ShellParameters.h"
#include "Protocol/SimpleTextIn.h"
#include "Protocol/SimpleTextOut.h"
#include "Sim/Firmware.h"
#include "Sim/PeLoader.h"

namespace sim {

namespace {

// UTF-8 to UCS-2; what UCS-2 cannot carry (and broken sequences) becomes
// U+FFFD.
std::u16string Ucs2FromUtf8(const std::string &text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<uint8_t>(text[i]);
    unsigned length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : 0;
    uint32_t value = length == 1 ? byte : length == 2 ? (byte & 0x1F) : (byte & 0x0F);
    bool good = length != 0 && i + length <= text.size();
    for (unsigned k = 1; good && k < length; ++k) {
      auto next = static_cast<uint8_t>(text[i + k]);
      good = (next & 0xC0) == 0x80;
      value = (value << 6) | (next & 0x3F);
    }
    if (good && length == 3 && value >= 0xD800 && value <= 0xDFFF) good = false;
    out.push_back(good ? static_cast<char16_t>(value) : u'\uFFFD');
    i += good ? length : 1;
  }
  return out;
}

void AppendUtf8(std::string *out, char16_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The longest string a console takes in one call; a longer one has lost its
// terminator.
constexpr size_t kLongestConsoleString = 1 << 20;

}  // namespace

struct Firmware::ImageServices {
  struct Image {
    std::string name;
    std::unique_ptr<PeImage> pe;
    EFI_HANDLE handle = nullptr;
    EFI_LOADED_IMAGE_PROTOCOL loaded = {};
    std::u16string loadOptions;
    std::vector<std::u16string> argumentText;
    std::vector<CHAR16 *> argv;
    EFI_SHELL_PARAMETERS_PROTOCOL shell = {};
    bool shellInstalled = false;
    bool started = false;
    bool running = false;
    bool unloaded = false;
    sigjmp_buf exitTo;
    // A fault that stopped it: the signal, the image the instruction lay
    // in, its offset there, and the address the access went to.
    int faultSignal = 0;
    std::string faultImage;
    uint64_t faultRva = 0;
    uintptr_t faultAddress = 0;
    uint8_t faultOpcode = 0;
    EFI_STATUS exitStatus = EFI_SUCCESS;
    UINTN exitDataSize = 0;
    CHAR16 *exitData = nullptr;
    size_t notifiesAtStart = 0;
  };

  struct Console {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol = {};
    SIMPLE_TEXT_OUTPUT_MODE mode = {};
    std::function<void(const std::string &)> output;
    bool carriageReturnHeld = false;
  };

  Firmware &fw;
  // Every image ever loaded stays here until the firmware goes, so that the
  // retired address range of an unloaded one is not reused.
  std::vector<std::unique_ptr<Image>> images;
  std::vector<Image *> running;  // innermost last
  std::string lastRefusal;
  std::string pendingName;

  Console out, err;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL in = {};
  std::function<int()> input;
  int peeked = -2;                   // -2: nothing peeked yet
  bool afterCarriageReturn = false;  // the last key was a "\r": a "\n" next is the same Enter

  explicit ImageServices(Firmware &firmware) : fw(firmware) {}

  static ImageServices &Of() {
    Firmware *firmware = Firmware::Current();
    if (firmware == nullptr) {
      std::fprintf(stderr, "image service called with no simulated firmware in place\n");
      std::abort();
    }
    return *firmware->images_;
  }

  Image *Find(EFI_HANDLE handle) {
    for (const auto &image : images) {
      if (image->handle == handle && handle != nullptr && !image->unloaded) return image.get();
    }
    return nullptr;
  }

  size_t NotifiesRunning() const {
    size_t count = 0;
    for (const auto &event : fw.events_) count += event->running ? 1 : 0;
    return count;
  }

  void Note(const std::string &line) {
    if (err.output) err.output("firmware: " + line + "\n");
  }

  // Takes the image out: what it left in the protocol database and the
  // event list goes, its handle goes, its pages become inaccessible.
  void Unload(Image &image) {
    size_t interfaces = 0, events = 0;
    fw.ForgetRange(image.pe->Base(), image.pe->Size(), &interfaces, &events);
    fw.RemoveHandle(image.handle);
    if (image.exitData != nullptr) {
      fw.bootServices_.FreePool(image.exitData);
      image.exitData = nullptr;
    }
    image.pe->Retire();
    image.unloaded = true;
    if (interfaces != 0 || events != 0) {
      Note(image.name + " left " + std::to_string(interfaces) + " protocol interface(s) and " + std::to_string(events) +
           " event(s) pointing into itself; they were removed when it was unloaded");
    }
  }

  // -- boot-services slots --------------------------------------------------
  static EFI_STATUS EFIAPI LoadImage(BOOLEAN, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL *, VOID *source, UINTN size,
                                     EFI_HANDLE *imageHandle) {
    ImageServices &self = Of();
    std::string name = self.pendingName.empty() ? "image " + std::to_string(self.images.size() + 1) : self.pendingName;
    self.pendingName.clear();
    if (imageHandle == nullptr || !self.fw.IsHandle(parent)) return EFI_INVALID_PARAMETER;
    *imageHandle = nullptr;
    if (source == nullptr) {
      self.lastRefusal = name + ": no source buffer; this firmware has no file systems, so it loads images from memory";
      return EFI_NOT_FOUND;
    }
    PeRefusal refusal;
    std::unique_ptr<PeImage> pe = PeImage::Load(source, size, &refusal);
    if (pe == nullptr) {
      self.lastRefusal = refusal.reason;
      return refusal.status;
    }
    self.lastRefusal.clear();
    auto image = std::make_unique<Image>();
    image->name = name;
    image->handle = self.fw.CreateHandle();
    EFI_LOADED_IMAGE_PROTOCOL &loaded = image->loaded;
    loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    loaded.ParentHandle = parent;
    loaded.SystemTable = self.fw.SystemTable();
    loaded.ImageBase = pe->Base();
    loaded.ImageSize = pe->Size();
    switch (pe->Subsystem()) {
      case kPeSubsystemEfiApplication:
        loaded.ImageCodeType = EfiLoaderCode;
        loaded.ImageDataType = EfiLoaderData;
        break;
      case kPeSubsystemEfiRuntimeDriver:
        loaded.ImageCodeType = EfiRuntimeServicesCode;
        loaded.ImageDataType = EfiRuntimeServicesData;
        break;
      default:
        loaded.ImageCodeType = EfiBootServicesCode;
        loaded.ImageDataType = EfiBootServicesData;
        break;
    }
    image->pe = std::move(pe);
    self.fw.Install(&image->handle, gEfiLoadedImageProtocolGuid, &image->loaded);
    *imageHandle = image->handle;
    self.images.push_back(std::move(image));
    self.EnsureKeyEvent();
    return EFI_SUCCESS;
  }

  // The entry runs here, in a frame that holds nothing to destroy, so that
  // Exit can come back to the setjmp.
  __attribute__((noinline)) static EFI_STATUS RunEntry(Image *image, EFI_SYSTEM_TABLE *systemTable) {
    if (sigsetjmp(image->exitTo, 1) != 0) return image->exitStatus;
    return image->pe->Entry()(image->handle, systemTable);
  }

  // -- faults inside images ---------------------------------------------------
  static constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
  static inline struct sigaction previousActions[5];
  static inline bool handlersInstalled = false;

  Image *ImageAt(uintptr_t address) {
    for (const auto &image : images) {
      if (!image->unloaded && image->pe->Contains(reinterpret_cast<const void *>(address))) return image.get();
    }
    return nullptr;
  }

  static void OnFault(int signal, siginfo_t *info, void *context) {
    auto *machineContext = static_cast<ucontext_t *>(context);
    auto pc = static_cast<uintptr_t>(machineContext->uc_mcontext.gregs[REG_RIP]);
    Firmware *firmware = Firmware::Current();
    ImageServices *self = firmware != nullptr ? firmware->images_.get() : nullptr;
    if (self != nullptr && !self->running.empty()) {
      // A breakpoint reports the instruction after it.
      if (signal == SIGTRAP && self->ImageAt(pc - 1) != nullptr && *reinterpret_cast<const uint8_t *>(pc - 1) == 0xCC) {
        --pc;
      }
      Image *hit = self->ImageAt(pc);
      Image *inner = self->running.back();
      // Only where no frame of the simulator lies between the image's
      // entry and the fault (not inside a notify function).
      if (hit != nullptr && self->NotifiesRunning() == inner->notifiesAtStart) {
        inner->faultSignal = signal;
        inner->faultImage = hit->name;
        inner->faultRva = pc - reinterpret_cast<uintptr_t>(hit->pe->Base());
        inner->faultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
        inner->faultOpcode = *reinterpret_cast<const uint8_t *>(pc);
        inner->exitStatus = EFI_ABORTED;
        siglongjmp(inner->exitTo, 2);
      }
    }
    for (size_t i = 0; i < std::size(kFaultSignals); ++i) {
      if (kFaultSignals[i] != signal) continue;
      const struct sigaction &previous = previousActions[i];
      if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
      } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
      } else if (previous.sa_handler == SIG_IGN && signal == SIGTRAP) {
        // An ignored breakpoint: go on after it.
      } else {
        // The default action (a fault cannot be ignored: it would come back
        // at once): put it back and take it.
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        raise(signal);
      }
      return;
    }
  }

  static void InstallFaultHandlers() {
    if (handlersInstalled) return;
    handlersInstalled = true;
    struct sigaction action = {};
    action.sa_sigaction = &OnFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kFaultSignals); ++i) sigaction(kFaultSignals[i], &action, &previousActions[i]);
  }

  static const char *SignalName(int signal) {
    switch (signal) {
      case SIGSEGV:
        return "SIGSEGV";
      case SIGBUS:
        return "SIGBUS";
      case SIGILL:
        return "SIGILL";
      case SIGFPE:
        return "SIGFPE";
      default:
        return "SIGTRAP";
    }
  }

  void ReportFault(const Image &image) {
    bool portIo = (image.faultOpcode >= 0xE4 && image.faultOpcode <= 0xE7) ||
                  (image.faultOpcode >= 0xEC && image.faultOpcode <= 0xEF);
    const char *why = portIo                         ? " (port I/O, which an image cannot do in the simulator)"
                      : image.faultSignal == SIGTRAP ? " (a breakpoint)"
                                                     : "";
    // A string, not a fixed buffer: the names are paths of any length, and a
    // line cut short would lose what became of the image.
    char numbers[80];
    std::snprintf(numbers, sizeof numbers, "0x%llx", static_cast<unsigned long long>(image.faultRva));
    std::string text =
        image.name + ": " + SignalName(image.faultSignal) + " at offset " + numbers + " of " + image.faultImage;
    std::snprintf(numbers, sizeof numbers, "0x%llx", static_cast<unsigned long long>(image.faultAddress));
    Note(text + ", address " + numbers + why + "; it was stopped (EFI_ABORTED)");
  }

  static EFI_STATUS EFIAPI StartImage(EFI_HANDLE handle, UINTN *exitDataSize, CHAR16 **exitData) {
    ImageServices &self = Of();
    Firmware &fw = self.fw;
    Image *image = self.Find(handle);
    if (image == nullptr || image->started) return EFI_INVALID_PARAMETER;
    image->started = true;
    image->running = true;
    image->exitData = nullptr;
    image->exitDataSize = 0;
    image->notifiesAtStart = self.NotifiesRunning();
    EFI_TPL tplAtStart = fw.tpl_;
    self.running.push_back(image);
    InstallFaultHandlers();
    image->faultSignal = 0;
    EFI_STATUS status = RunEntry(image, fw.SystemTable());
    self.running.pop_back();
    image->running = false;
    if (image->faultSignal != 0) self.ReportFault(*image);
    // An image that left the priority raised gets it put back, as the
    // firmware's own caller runs at the priority it started the image at.
    if (fw.tpl_ > tplAtStart) fw.bootServices_.RestoreTPL(tplAtStart);

    if (exitDataSize != nullptr) *exitDataSize = 0;
    if (exitData != nullptr) *exitData = nullptr;
    if (image->exitData != nullptr && exitDataSize != nullptr && exitData != nullptr) {
      *exitDataSize = image->exitDataSize;
      *exitData = image->exitData;
      image->exitData = nullptr;
    }
    // An application goes when it returns; a driver stays unless it failed.
    if (image->pe->Subsystem() == kPeSubsystemEfiApplication || EFI_ERROR(status)) self.Unload(*image);
    return status;
  }

  static EFI_STATUS EFIAPI Exit(EFI_HANDLE handle, EFI_STATUS status, UINTN exitDataSize, CHAR16 *exitData) {
    ImageServices &self = Of();
    Image *image = self.Find(handle);
    if (image == nullptr) return EFI_INVALID_PARAMETER;
    if (!image->started) {
      // An image not started yet is unloaded.
      self.Unload(*image);
      return EFI_SUCCESS;
    }
    if (self.running.empty() || self.running.back() != image) return EFI_INVALID_PARAMETER;
    // From inside a notify function the firmware's own frames would be
    // skipped; the image has to return from the notify first.
    if (self.NotifiesRunning() != image->notifiesAtStart) return EFI_INVALID_PARAMETER;
    image->exitStatus = status;
    if (exitData != nullptr && exitDataSize != 0) {
      image->exitData = exitData;
      image->exitDataSize = exitDataSize;
    }
    siglongjmp(image->exitTo, 1);
  }

  static EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE handle) {
    ImageServices &self = Of();
    Image *image = self.Find(handle);
    if (image == nullptr || image->running) return EFI_INVALID_PARAMETER;
    if (image->started) {
      if (image->loaded.Unload == nullptr) return EFI_UNSUPPORTED;
      EFI_STATUS status = image->loaded.Unload(handle);
      if (EFI_ERROR(status)) return status;
    }
    self.Unload(*image);
    return EFI_SUCCESS;
  }

  // -- consoles -------------------------------------------------------------
  static Console &ConsoleOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *protocol) {
    ImageServices &self = Of();
    return protocol == &self.err.protocol ? self.err : self.out;
  }

  static EFI_STATUS EFIAPI TextReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *protocol, CHAR16 *string) {
    if (protocol == nullptr || string == nullptr) return EFI_INVALID_PARAMETER;
    Console &console = ConsoleOf(protocol);
    std::string text;
    for (size_t i = 0; string[i] != 0; ++i) {
      if (i == kLongestConsoleString) return EFI_INVALID_PARAMETER;
      char16_t c = string[i];
      if (console.carriageReturnHeld && c != u'\n') text.push_back('\r');
      console.carriageReturnHeld = c == u'\r';
      if (!console.carriageReturnHeld) AppendUtf8(&text, c);
    }
    if (!text.empty() && console.output) console.output(text);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *) { return EFI_SUCCESS; }

  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN mode, UINTN *columns, UINTN *rows) {
    if (mode != 0) return EFI_UNSUPPORTED;
    if (columns == nullptr || rows == nullptr) return EFI_INVALID_PARAMETER;
    *columns = 80;
    *rows = 25;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN mode) {
    return mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *protocol, UINTN attribute) {
    if (protocol == nullptr) return EFI_INVALID_PARAMETER;
    ConsoleOf(protocol).mode.Attribute = static_cast<INT32>(attribute & 0x7F);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) { return EFI_SUCCESS; }

  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN column, UINTN row) {
    return column < 80 && row < 25 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

  int PeekByte() {
    if (peeked == -2) peeked = input ? input() : -1;
    return peeked;
  }
  int TakeByte() {
    int byte = PeekByte();
    if (byte >= 0) peeked = -2;
    return byte;
  }

  static EFI_STATUS EFIAPI InputReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *key) {
    if (key == nullptr) return EFI_INVALID_PARAMETER;
    ImageServices &self = Of();
    self.SkipLineFeedOfEnter();
    int byte = self.TakeByte();
    if (byte < 0) return EFI_NOT_READY;
    // "\r", "\n" and "\r\n" are each one Enter. The "\n" of a pair is
    // dropped when it comes, so a lone "\r" is not held back waiting for it.
    self.afterCarriageReturn = byte == '\r';
    std::string sequence(1, static_cast<char>(byte));
    unsigned length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : 1;
    while (sequence.size() < length && (self.PeekByte() & 0xC0) == 0x80) {
      sequence.push_back(static_cast<char>(self.TakeByte()));
    }
    key->ScanCode = 0;
    key->UnicodeChar = byte == '\n' || byte == '\r' ? u'\r' : Ucs2FromUtf8(sequence)[0];
    return EFI_SUCCESS;
  }

  // WaitForKey's check: signalled while a key waits.
  static VOID EFIAPI CheckForKey(EFI_EVENT event, VOID *) {
    ImageServices &self = Of();
    self.SkipLineFeedOfEnter();
    if (self.PeekByte() >= 0) self.fw.bootServices_.SignalEvent(event);
  }

  void SkipLineFeedOfEnter() {
    if (afterCarriageReturn && PeekByte() == '\n') TakeByte();
    afterCarriageReturn = false;
  }

  // WaitForKey is made with the first image, so a firmware that runs none
  // keeps an event list of the driver's own.
  void EnsureKeyEvent() {
    if (in.WaitForKey != nullptr) return;
    EFI_EVENT event = nullptr;
    EFI_STATUS saved = fw.faults_.createEvent;
    fw.faults_.createEvent = EFI_SUCCESS;
    fw.bootServices_.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, &CheckForKey, nullptr, &event);
    fw.faults_.createEvent = saved;
    in.WaitForKey = event;
  }

  void InitialiseConsoles() {
    for (Console *console : {&out, &err}) {
      EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL &p = console->protocol;
      p.Reset = &TextReset;
      p.OutputString = &OutputString;
      p.TestString = &TestString;
      p.QueryMode = &QueryMode;
      p.SetMode = &SetMode;
      p.SetAttribute = &SetAttribute;
      p.ClearScreen = &ClearScreen;
      p.SetCursorPosition = &SetCursorPosition;
      p.EnableCursor = &EnableCursor;
      console->mode.MaxMode = 1;
      console->mode.Attribute = 0x07;
      p.Mode = &console->mode;
    }
    out.output = [](const std::string &text) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    };
    err.output = [](const std::string &text) { std::fwrite(text.data(), 1, text.size(), stderr); };
    in.Reset = &InputReset;
    in.ReadKeyStroke = &ReadKeyStroke;
  }
};

void Firmware::ImageServicesDeleter::operator()(ImageServices *services) const {
  delete services;
}

void Firmware::InstallImageServices() {
  images_.reset(new ImageServices(*this));
  bootServices_.LoadImage = &ImageServices::LoadImage;
  bootServices_.StartImage = &ImageServices::StartImage;
  bootServices_.Exit = &ImageServices::Exit;
  bootServices_.UnloadImage = &ImageServices::UnloadImage;
  images_->InitialiseConsoles();
  systemTable_.ConOut = &images_->out.protocol;
  systemTable_.StdErr = &images_->err.protocol;
  systemTable_.ConIn = &images_->in;
}

EFI_STATUS Firmware::LoadImage(const void *file, size_t size, const std::string &name, EFI_HANDLE *image,
                               std::string *reason) {
  images_->pendingName = name;
  EFI_STATUS status = bootServices_.LoadImage(false, imageHandle_, nullptr, const_cast<void *>(file), size, image);
  if (reason != nullptr) *reason = EFI_ERROR(status) ? images_->lastRefusal : std::string();
  return status;
}

EFI_STATUS Firmware::SetImageCommandLine(EFI_HANDLE handle, const std::vector<std::string> &argv) {
  ImageServices::Image *image = images_->Find(handle);
  if (image == nullptr) return EFI_INVALID_PARAMETER;
  if (image->started) return EFI_ACCESS_DENIED;
  if (image->shellInstalled) return EFI_ACCESS_DENIED;
  image->argumentText.clear();
  image->loadOptions.clear();
  for (const std::string &word : argv) {
    image->argumentText.push_back(Ucs2FromUtf8(word));
    bool quote = word.empty() || word.find_first_of(" \t") != std::string::npos;
    if (!image->loadOptions.empty()) image->loadOptions.push_back(u' ');
    if (quote) image->loadOptions.push_back(u'"');
    image->loadOptions += image->argumentText.back();
    if (quote) image->loadOptions.push_back(u'"');
  }
  image->argv.clear();
  for (std::u16string &text : image->argumentText) image->argv.push_back(reinterpret_cast<CHAR16 *>(text.data()));
  image->argv.push_back(nullptr);
  image->loaded.LoadOptions = image->loadOptions.data();
  image->loaded.LoadOptionsSize = static_cast<UINT32>((image->loadOptions.size() + 1) * sizeof(CHAR16));
  image->shell.Argv = image->argv.data();
  image->shell.Argc = argv.size();
  image->shellInstalled = true;
  return Install(&image->handle, gEfiShellParametersProtocolGuid, &image->shell);
}

EFI_STATUS Firmware::StartImage(EFI_HANDLE image) {
  return bootServices_.StartImage(image, nullptr, nullptr);
}

const std::string &Firmware::LastImageRefusal() const {
  return images_->lastRefusal;
}

size_t Firmware::LoadedImageCount() const {
  size_t count = 0;
  for (const auto &image : images_->images) count += image->unloaded ? 0 : 1;
  return count;
}

void Firmware::Note(const std::string &line) {
  images_->Note(line);
}

void Firmware::SetConsoleOutput(std::function<void(const std::string &)> output) {
  images_->out.output = std::move(output);
}

void Firmware::SetConsoleError(std::function<void(const std::string &)> output) {
  images_->err.output = std::move(output);
}

void Firmware::SetConsoleInput(std::function<int()> input) {
  images_->input = std::move(input);
  images_->peeked = -2;
  images_->afterCarriageReturn = false;
}

}  // namespace sim
