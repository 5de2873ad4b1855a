// The simulated firmware's services that need nothing of the protocol
// database: pages, CalculateCrc32, the monotonic count, and the runtime
// services' clock (GetTime, SetTime on virtual time) and variables (kept in
// memory for the run: a non-volatile variable is gone when the board goes).
#include <sys/mman.h>

#include <cstring>
#include <list>

#include "Sim/Firmware.h"

namespace sim {

namespace {

// Must match the host's page size: block addresses from mmap are handed on as page addresses, and
// FreePages tests alignment against this value.
constexpr uint64_t kPageSize = 4096;
// Requests above this fail as real firmware fails them, instead of
// exhausting the host.
constexpr UINTN kMostPages = UINTN(1) << 18;  // 1 GiB
// mmap returns zeroed memory; filling new pages with this byte makes a read of memory the caller
// never wrote show 0xAF instead of a lucky zero.
constexpr uint8_t kFreshPagePattern = 0xAF;

// Variable attributes.
constexpr UINT32 kVariableNonVolatile = 0x01;
constexpr UINT32 kVariableBootService = 0x02;
constexpr UINT32 kVariableRuntime = 0x04;
constexpr UINT32 kVariableHardwareError = 0x08;
constexpr UINT32 kVariableAuthenticatedWrite = 0x10;
constexpr UINT32 kVariableTimeBasedAuthenticatedWrite = 0x20;
constexpr UINT32 kVariableAppendWrite = 0x40;
// The seven bits above or-ed together; SetVariable refuses a request with any bit outside them.
constexpr UINT32 kVariableKnownAttributes = 0x7F;
// Room of the in-memory store.
constexpr uint64_t kVariableStoreBytes = 64 * 1024;
// Limits a variable's data alone; its name is charged to the store but not counted here.
constexpr uint64_t kLargestVariable = 32 * 1024;
constexpr size_t kLongestVariableName = 1024;  // characters

// The board's clock reads this date at virtual time 0.
constexpr int64_t kEpochYear = 2026;
// 2047 lies outside the -1440 to 1440 that ValidTime accepts, so it cannot be mistaken for a real
// offset.
constexpr int16_t kUnspecifiedTimezone = 0x07FF;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day last, so January and February belong to
  // the year before. 2026-01-01 becomes year 2025: era 5, year 25 of the era.
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  // March is month 0 here, and (153 * m + 2) / 5 gives the days before month m: 0, 31, 61 and so
  // on. January is m = 10, so 1 January is day 306.
  unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 2026-01-01 this gives 5 * 146097 + 9437 - 719468 = 20454.
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

void CivilFromDays(int64_t days, int64_t *year, unsigned *month, unsigned *day) {
  days += 719468;
  // Integer division truncates toward zero, so negative days are moved down first; this keeps
  // dayOfEra within 0 to 146096.
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days so that dividing by 365 gives the year. Without the last term, day
  // 146096, the 29 February that closes an era, would give year 400 instead of 399.
  unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula of DaysFromCivil: day 306 gives (1530 + 2) / 153 = 10, which is
  // January, and the year then gets back the one that was taken from it.
  unsigned shifted = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  *month = shifted < 10 ? shifted + 3 : shifted - 9;
  *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2);
}

unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month indexes the table, so it must be 1 to 12; ValidTime tests the month before it calls
  // this.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool ValidTime(const EFI_TIME &time) {
  // The order matters: the day is compared with DaysInMonth only once the month is known to be in
  // range. A leap second (60) is refused.
  return time.Year >= 1900 && time.Year <= 9999 && time.Month >= 1 && time.Month <= 12 && time.Day >= 1 &&
         time.Day <= DaysInMonth(time.Year, time.Month) && time.Hour < 24 && time.Minute < 60 && time.Second < 60 &&
         time.Nanosecond < 1000000000 &&
         (time.TimeZone == kUnspecifiedTimezone || (time.TimeZone >= -1440 && time.TimeZone <= 1440)) &&
         (time.Daylight & ~3) == 0;
}

// The capabilities record GetTime fills (UEFI's EFI_TIME_CAPABILITIES).
struct TimeCapabilities {
  UINT32 Resolution;  // counts per second
  UINT32 Accuracy;    // error rate in 1e-6 parts per million
  BOOLEAN SetsToZero;
};
// Callers pass this record as an untyped pointer, so a change of layout would go unnoticed by the
// compiler: 4 + 4 + 1 bytes and 3 of padding.
static_assert(sizeof(TimeCapabilities) == 12);

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), as the UEFI
// standard's table checksums use it.
uint32_t Crc32(const uint8_t *data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) {
  // The GUID's fields fill its 16 bytes without padding, so comparing raw bytes compares the
  // values.
  return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0;
}

// A NUL-terminated UCS-2 name, or false when it runs on too long.
bool ReadName(const CHAR16 *name, std::u16string *out) {
  out->clear();
  // A name of exactly 1024 characters passes if the NUL follows; at most 1025 characters are read.
  // After a failure *out holds the first 1024.
  for (size_t i = 0; name[i] != 0; ++i) {
    if (i == kLongestVariableName) return false;
    out->push_back(name[i]);
  }
  return true;
}

}  // namespace

// State behind the services, one per Firmware. The services are static because the tables hold
// plain function pointers without a context argument; each one that needs state reaches it through
// Of().
struct Firmware::OwnServices {
  Firmware &fw;
  struct Pages {
    UINTN count;
    size_t bytes;
  };
  // Keyed by base address. An entry exists exactly as long as its mapping: AllocatePages adds it,
  // and FreePages or the destructor unmaps it.
  std::map<uint64_t, Pages> pages;
  uint64_t monotonicCount = 0;
  __int128 clockOffsetNs = 0;  // SetTime's change to the board's clock (years 1900-9999 overflow 64 bits)
  // Kept as SetTime received them and returned by GetTime; neither shifts the clock reading.
  int16_t timeZone = kUnspecifiedTimezone;
  uint8_t daylight = 0;
  struct Variable {
    std::u16string name;
    EFI_GUID guid;
    UINT32 attributes;
    std::vector<uint8_t> data;
  };
  // A list also keeps the pointers FindVariable returns valid while other variables come and go.
  std::list<Variable> variables;  // in creation order, which GetNextVariableName walks

  explicit OwnServices(Firmware &firmware) : fw(firmware) {}
  ~OwnServices() {
    // Returns what the images never freed; FreePages has already erased the rest, so nothing is
    // unmapped twice.
    for (const auto &[base, block] : pages) munmap(reinterpret_cast<void *>(base), block.bytes);
  }

  // Needs a current Firmware on which InstallOwnServices has run.
  static OwnServices &Of() { return *Firmware::Current()->own_; }

  uint64_t VariableBytes() const {
    uint64_t total = 0;
    // The name is charged at two bytes a character plus its terminator: a 4-character name with 10
    // bytes of data costs 20.
    for (const Variable &variable : variables) total += variable.data.size() + variable.name.size() * 2 + 2;
    return total;
  }

  Variable *FindVariable(const std::u16string &name, const EFI_GUID &guid) {
    for (Variable &variable : variables) {
      if (variable.name == name && SameGuid(variable.guid, guid)) return &variable;
    }
    return nullptr;
  }

  // -- boot services --------------------------------------------------------
  static EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN count,
                                         EFI_PHYSICAL_ADDRESS *memory) {
    OwnServices &self = Of();
    if (memory == nullptr || type >= MaxAllocateType) return EFI_INVALID_PARAMETER;
    auto kind = static_cast<uint32_t>(memoryType);
    // Types from 0x70000000 up are open to OEMs and OS loaders in UEFI; the gap between them and
    // the defined types is refused.
    if ((kind >= EfiMaxMemoryType && kind < 0x70000000u) || memoryType == EfiConventionalMemory ||
        memoryType == EfiPersistentMemory) {
      return EFI_INVALID_PARAMETER;
    }
    if (type == AllocateAddress && *memory % kPageSize != 0) return EFI_NOT_FOUND;
    // Bounding count here also keeps the multiplication below from overflowing: at most 2^18 pages
    // of 2^12 bytes.
    if (count == 0 || count > kMostPages || self.fw.faults_.failAllAllocations) return EFI_OUT_OF_RESOURCES;
    size_t bytes = count * kPageSize;
    bool code =
        memoryType == EfiLoaderCode || memoryType == EfiBootServicesCode || memoryType == EfiRuntimeServicesCode;
    int protection = PROT_READ | PROT_WRITE | (code ? PROT_EXEC : 0);
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    void *hint = nullptr;
    if (type == AllocateAddress) {
      hint = reinterpret_cast<void *>(*memory);
      // Fails when the range is already in use, whereas MAP_FIXED would silently replace the
      // host's own mappings there. Kernels that don't know the flag treat the address as a mere
      // hint, hence the comparison with *memory below.
      flags |= MAP_FIXED_NOREPLACE;
    } else if (type == AllocateMaxAddress && *memory < UINT64_C(0xFFFFFFFF)) {
      flags |= MAP_32BIT;  // the low 2 GiB, the host's only way below a limit
    }
    void *block = mmap(hint, bytes, protection, flags, -1, 0);
    if (block == MAP_FAILED) return type == AllocateAnyPages ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
    auto base = reinterpret_cast<uint64_t>(block);
    // The limit is the highest address the block's last byte may have: two pages at 0x10000000 end
    // at 0x10001FFF, so that limit is met and 0x10001FFE is not.
    bool misplaced =
        (type == AllocateAddress && base != *memory) || (type == AllocateMaxAddress && base + bytes - 1 > *memory);
    if (misplaced) {
      munmap(block, bytes);
      return EFI_NOT_FOUND;
    }
    std::memset(block, kFreshPagePattern, bytes);
    // Recorded only after every check has passed, so a failed request leaves neither a mapping nor
    // an entry.
    self.pages[base] = Pages{count, bytes};
    *memory = base;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN count) {
    OwnServices &self = Of();
    if (memory % kPageSize != 0) return EFI_INVALID_PARAMETER;
    // Only bases are keys, so an address inside a block is not found either.
    auto found = self.pages.find(memory);
    // Only a whole allocation is given back: the firmware keeps no
    // partial ranges.
    if (found == self.pages.end() || found->second.count != count) return EFI_NOT_FOUND;
    munmap(reinterpret_cast<void *>(memory), found->second.bytes);
    self.pages.erase(found);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *count) {
    // The first call yields 0, since the count is raised after it is read.
    if (count == nullptr) return EFI_INVALID_PARAMETER;
    *count = Of().monotonicCount++;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CalculateCrc32(VOID *data, UINTN size, UINT32 *crc) {
    // The sum is complete before *crc is written, so crc may point into the data; the bytes there
    // count as they stood before the call.
    if (data == nullptr || crc == nullptr || size == 0) return EFI_INVALID_PARAMETER;
    *crc = Crc32(static_cast<const uint8_t *>(data), size);
    return EFI_SUCCESS;
  }

  // -- runtime services -----------------------------------------------------
  __int128 NowNs() const { return static_cast<__int128>(fw.machine_.Clock().Now()) + clockOffsetNs; }

  static EFI_STATUS EFIAPI GetTime(EFI_TIME *time, VOID *capabilities) {
    OwnServices &self = Of();
    if (time == nullptr) return EFI_INVALID_PARAMETER;
    // Floor division: before the epoch the day still starts at midnight.
    __int128 ns = self.NowNs();
    // One nanosecond before the epoch, ns = -1 gives seconds = -1 and nanosecond = 999999999;
    // dayCount is then -1 and secondOfDay 86399, which reads 23:59:59 on 31 December 2025.
    __int128 seconds = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
    int64_t nanosecond = static_cast<int64_t>(ns - seconds * 1000000000);
    __int128 dayCount = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t days = DaysFromCivil(kEpochYear, 1, 1) + static_cast<int64_t>(dayCount);
    int64_t secondOfDay = static_cast<int64_t>(seconds - dayCount * 86400);
    int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, &year, &month, &day);
    *time = {};
    time->Year = static_cast<UINT16>(year);
    time->Month = static_cast<UINT8>(month);
    time->Day = static_cast<UINT8>(day);
    time->Hour = static_cast<UINT8>(secondOfDay / 3600);
    time->Minute = static_cast<UINT8>(secondOfDay / 60 % 60);
    time->Second = static_cast<UINT8>(secondOfDay % 60);
    time->Nanosecond = static_cast<UINT32>(nanosecond);
    time->TimeZone = self.timeZone;
    time->Daylight = self.daylight;
    if (capabilities != nullptr) {
      auto *caps = static_cast<TimeCapabilities *>(capabilities);
      caps->Resolution = 1000000000;  // the virtual clock counts nanoseconds
      caps->Accuracy = 0;             // and never drifts
      caps->SetsToZero = 0;
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetTime(EFI_TIME *time) {
    OwnServices &self = Of();
    if (time == nullptr || !ValidTime(*time)) return EFI_INVALID_PARAMETER;
    // Validation has to come first: DaysFromCivil checks nothing itself.
    int64_t days = DaysFromCivil(time->Year, time->Month, time->Day) - DaysFromCivil(kEpochYear, 1, 1);
    __int128 ns =
        static_cast<__int128>(days * 86400 + time->Hour * 3600 + time->Minute * 60 + time->Second) * 1000000000 +
        time->Nanosecond;
    // Storing a difference lets the clock run on from the new time. Setting 2 January 2026,
    // 00:00:00, at virtual second 5 stores 86395 s; one second later GetTime sees 86401 s, which
    // is 00:00:01.
    self.clockOffsetNs = ns - static_cast<__int128>(self.fw.machine_.Clock().Now());
    self.timeZone = time->TimeZone;
    self.daylight = time->Daylight;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetVariable(CHAR16 *name, EFI_GUID *guid, UINT32 *attributes, UINTN *dataSize, VOID *data) {
    OwnServices &self = Of();
    std::u16string key;
    if (name == nullptr || guid == nullptr || dataSize == nullptr || !ReadName(name, &key)) {
      return EFI_INVALID_PARAMETER;
    }
    Variable *variable = self.FindVariable(key, *guid);
    if (variable == nullptr) return EFI_NOT_FOUND;
    // Tested before data, so a caller may ask for the size with a null buffer and size 0.
    // SetVariable never stores an empty value, so that question always gets its answer here.
    if (*dataSize < variable->data.size()) {
      *dataSize = variable->data.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    if (data == nullptr) return EFI_INVALID_PARAMETER;
    std::memcpy(data, variable->data.data(), variable->data.size());
    *dataSize = variable->data.size();
    if (attributes != nullptr) *attributes = variable->attributes;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetNextVariableName(UINTN *nameSize, CHAR16 *name, EFI_GUID *guid) {
    OwnServices &self = Of();
    if (nameSize == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
    // The name given must end within the buffer given.
    size_t characters = *nameSize / sizeof(CHAR16);
    size_t length = 0;
    while (length < characters && name[length] != 0) ++length;
    // No NUL was found within the buffer; a *nameSize below one character ends here too.
    if (length == characters) return EFI_INVALID_PARAMETER;
    std::u16string current(reinterpret_cast<const char16_t *>(name), length);
    auto next = self.variables.begin();
    // An empty name starts the walk at the oldest variable, and the GUID passed with it is
    // ignored.
    if (!current.empty()) {
      while (next != self.variables.end() && !(next->name == current && SameGuid(next->guid, *guid))) ++next;
      // Deleting a variable in the middle of a walk leads here when its name is passed back, so
      // the caller has to start over.
      if (next == self.variables.end()) return EFI_INVALID_PARAMETER;  // not a variable's name
      ++next;
    }
    if (next == self.variables.end()) return EFI_NOT_FOUND;
    UINTN needed = (next->name.size() + 1) * sizeof(CHAR16);
    // Name and GUID stay untouched, so the caller can repeat the call with a larger buffer and the
    // same position.
    if (*nameSize < needed) {
      *nameSize = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(name, next->name.c_str(), needed);
    *nameSize = needed;
    *guid = next->guid;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetVariable(CHAR16 *name, EFI_GUID *guid, UINT32 attributes, UINTN dataSize, VOID *data) {
    OwnServices &self = Of();
    std::u16string key;
    // An empty name is refused because GetNextVariableName takes it as the start of the walk.
    if (name == nullptr || guid == nullptr || !ReadName(name, &key) || key.empty()) return EFI_INVALID_PARAMETER;
    if ((attributes & ~kVariableKnownAttributes) != 0) return EFI_INVALID_PARAMETER;
    if ((attributes & kVariableRuntime) && !(attributes & kVariableBootService)) return EFI_INVALID_PARAMETER;
    if ((attributes & kVariableHardwareError) && !(attributes & kVariableNonVolatile)) return EFI_INVALID_PARAMETER;
    // Authenticated writes carry signatures this store cannot check; they
    // are refused rather than taken unchecked.
    if (attributes & (kVariableAuthenticatedWrite | kVariableTimeBasedAuthenticatedWrite)) return EFI_UNSUPPORTED;
    if (dataSize != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
    Variable *variable = self.FindVariable(key, *guid);
    bool append = (attributes & kVariableAppendWrite) != 0;
    // Append describes this write, not the variable, so it is neither stored nor compared.
    UINT32 kept = attributes & ~kVariableAppendWrite;

    if (!append && (dataSize == 0 || kept == 0)) {  // delete
      if (variable == nullptr) return EFI_NOT_FOUND;
      // Compares addresses, so exactly this entry goes; variable dangles afterwards.
      self.variables.remove_if([&](const Variable &entry) { return &entry == variable; });
      return EFI_SUCCESS;
    }
    // Attributes are fixed at creation; changing them takes a delete first.
    if (variable != nullptr && variable->attributes != kept) return EFI_INVALID_PARAMETER;
    if (append && dataSize == 0) return variable != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
    size_t newSize = (append && variable != nullptr ? variable->data.size() : 0) + dataSize;
    // The variable's old size is left out, so a replacement isn't charged twice. With 65000 bytes
    // in others and a 4-character name (10 bytes), 526 bytes of data just fit.
    uint64_t others = self.VariableBytes() - (variable != nullptr ? variable->data.size() + key.size() * 2 + 2 : 0);
    if (newSize > kLargestVariable || others + newSize + key.size() * 2 + 2 > kVariableStoreBytes) {
      return EFI_OUT_OF_RESOURCES;
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    // Created only after the room check, so a refused write leaves no empty variable behind.
    if (variable == nullptr) {
      self.variables.push_back(Variable{key, *guid, kept, {}});
      variable = &self.variables.back();
    }
    if (!append) variable->data.clear();
    variable->data.insert(variable->data.end(), bytes, bytes + dataSize);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI QueryVariableInfo(UINT32 attributes, UINT64 *maximumStorage, UINT64 *remainingStorage,
                                             UINT64 *maximumVariable) {
    OwnServices &self = Of();
    // The figures describe one store shared by all variables, so the attributes are only checked,
    // not used to pick a storage class.
    if (maximumStorage == nullptr || remainingStorage == nullptr || maximumVariable == nullptr ||
        (attributes & (kVariableBootService | kVariableRuntime)) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    *maximumStorage = kVariableStoreBytes;
    *remainingStorage = kVariableStoreBytes - self.VariableBytes();
    *maximumVariable = kLargestVariable;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *highCount) {
    if (highCount == nullptr) return EFI_INVALID_PARAMETER;
    OwnServices &self = Of();
    // Clears the low half and steps the high one: 0x100000005 becomes 0x200000000, and *highCount
    // is 2. GetNextMonotonicCount continues from there.
    self.monotonicCount = (self.monotonicCount & 0xFFFFFFFF00000000ull) + (uint64_t(1) << 32);
    *highCount = static_cast<UINT32>(self.monotonicCount >> 32);
    return EFI_SUCCESS;
  }
};

std::string Firmware::UnsupportedSummary() const {
  if (unsupported_.empty()) return "";
  std::string line = "the board lacks services that were called (each returned EFI_UNSUPPORTED):";
  const char *separator = " ";
  // Two entries come out as "A x2, B x1" after the heading; the separator becomes a comma after
  // the first.
  for (const auto &[name, count] : unsupported_) {
    line += separator + name + " x" + std::to_string(count);
    separator = ", ";
  }
  return line + "\n";
}

void Firmware::OwnServicesDeleter::operator()(OwnServices *services) const {
  // OwnServices is defined in this file, so the delete must be compiled here, where its
  // destructor, which unmaps the pages, is known.
  delete services;
}

void Firmware::InstallOwnServices() {
  // Set before the table entries, since the services dereference own_. The state starts fresh: no
  // variables, count 0, clock unshifted.
  own_.reset(new OwnServices(*this));
  bootServices_.AllocatePages = &OwnServices::AllocatePages;
  bootServices_.FreePages = &OwnServices::FreePages;
  bootServices_.GetNextMonotonicCount = &OwnServices::GetNextMonotonicCount;
  bootServices_.CalculateCrc32 = &OwnServices::CalculateCrc32;
  runtimeServices_.GetTime = &OwnServices::GetTime;
  runtimeServices_.SetTime = &OwnServices::SetTime;
  runtimeServices_.GetVariable = &OwnServices::GetVariable;
  runtimeServices_.GetNextVariableName = &OwnServices::GetNextVariableName;
  runtimeServices_.SetVariable = &OwnServices::SetVariable;
  runtimeServices_.QueryVariableInfo = &OwnServices::QueryVariableInfo;
  runtimeServices_.GetNextHighMonotonicCount = &OwnServices::GetNextHighMonotonicCount;
}

}  // namespace sim
