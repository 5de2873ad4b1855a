// PE32+ loading after the PE/COFF format: the DOS stub's pointer to the PE
// signature, the COFF file header, the PE32+ optional header with its data
// directories, the section table, and the base relocation blocks.
#include "Sim/PeLoader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sim {

namespace {

// DOS header.
constexpr size_t kDosHeaderSize = 64;
constexpr uint16_t kDosMagic = 0x5A4D;  // "MZ"
constexpr size_t kDosPeOffsetField = 0x3C;
// PE signature and COFF file header.
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr size_t kCoffHeaderSize = 20;
constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kFileExecutableImage = 0x0002;
constexpr unsigned kMostSections = 96;
// PE32+ optional header: field offsets from its start.
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr size_t kOptEntryPoint = 16;
constexpr size_t kOptImageBase = 24;
constexpr size_t kOptSectionAlignment = 32;
constexpr size_t kOptFileAlignment = 36;
constexpr size_t kOptSizeOfImage = 56;
constexpr size_t kOptSizeOfHeaders = 60;
constexpr size_t kOptSubsystem = 68;
constexpr size_t kOptNumberOfRvaAndSizes = 108;
constexpr size_t kOptDataDirectories = 112;
constexpr unsigned kMostDataDirectories = 16;
constexpr unsigned kDirectoryImport = 1;
constexpr unsigned kDirectoryBaseRelocation = 5;
constexpr unsigned kDirectoryDelayImport = 13;
// Section header. A section is always readable here, whatever its read flag says.
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionWrite = 0x80000000;
// Base relocations.
constexpr size_t kRelocationBlockHeader = 8;
constexpr unsigned kRelocationAbsolute = 0;
constexpr unsigned kRelocationDir64 = 10;

constexpr uint64_t kPage = 4096;

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The text is cut at 255 characters and stays terminated, so a long reason loses its tail and
// nothing is overrun.
std::string Format(const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Clearing the lowest set bit leaves 0 only for a power of two: 0x1000 & 0x0FFF is 0, while 0x1800
// & 0x17FF is 0x1000. Zero is excluded explicitly, which lets callers divide by a value that
// passed.
bool PowerOfTwo(uint64_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

// Rounds 0x1001 up to 0x2000 for a 0x1000 alignment and leaves 0x1000 as it is. The alignment must
// not be 0, and the sum must fit 64 bits; the callers pass sizes already held to at most 64 MiB.
uint64_t RoundUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Reads little-endian fields of the file; every read is checked by the
// caller against the file's size first.
struct FileView {
  const uint8_t *bytes;
  size_t size;
  // Compares the length with what is left after the offset, so no sum can overflow: in a 100-byte
  // file, offset 96 with length 8 fails because 8 > 4.
  bool Has(uint64_t offset, uint64_t length) const { return offset <= size && length <= size - offset; }
  uint16_t U16(uint64_t offset) const {
    uint16_t value;
    // A copy and not a cast, because a field in the file may sit at any alignment. The bytes are
    // taken in host order, so the host has to be little-endian.
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
  }
  uint32_t U32(uint64_t offset) const {
    uint32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
  }
  uint64_t U64(uint64_t offset) const {
    uint64_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
  }
};

// One section header. Once ReadLayout has stored it, virtualSize holds the extent the section
// really takes in memory, which can differ from the header's field. The ninth byte of name keeps
// an 8-character name terminated.
struct Section {
  char name[9];
  uint32_t virtualSize;
  uint32_t virtualAddress;
  uint32_t rawSize;
  uint32_t rawOffset;
  uint32_t characteristics;
};

int SectionProtection(uint32_t characteristics) {
  int protection = PROT_READ;
  if (characteristics & kSectionWrite) protection |= PROT_WRITE;
  if (characteristics & kSectionExecute) protection |= PROT_EXEC;
  return protection;
}

// The checked facts of an image before it is mapped.
struct Layout {
  // ReadLayout fills these fields as it goes, before it has tested them all, so they can be relied
  // on only after it has returned true.
  uint64_t imageBase = 0;
  uint32_t entryRva = 0;
  uint32_t sectionAlignment = 0;
  uint64_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  uint16_t subsystem = 0;
  bool relocsStripped = false;
  uint32_t relocRva = 0;
  uint32_t relocSize = 0;
  std::vector<Section> sections;
};

// Returns false so that a check can record its reason and leave in one statement; Load, which
// returns a pointer, ignores the result and returns null itself.
bool Refuse(PeRefusal *refusal, EFI_STATUS status, std::string reason) {
  refusal->status = status;
  refusal->reason = std::move(reason);
  return false;
}

// Each size test comes before the reads that depend on it, so the order of the checks matters.
// PlanProtections, Load's copies and Relocate index memory without testing these ranges again:
// they count on headers, sections and relocation directory lying inside the image, and on the
// copied bytes lying inside the file.
bool ReadLayout(const FileView &file, Layout *layout, PeRefusal *refusal) {
  if (!file.Has(0, kDosHeaderSize)) {
    return Refuse(refusal, EFI_LOAD_ERROR,
                  Format("truncated: %zu bytes, shorter than the 64-byte DOS header", file.size));
  }
  if (file.U16(0) != kDosMagic) return Refuse(refusal, EFI_LOAD_ERROR, "no MZ signature: not a PE image");
  uint32_t peOffset = file.U32(kDosPeOffsetField);
  // The signature's 4 bytes and the 20-byte file header are tested together: a PE offset of 0x80
  // needs a file of at least 0x98 bytes.
  if (!file.Has(peOffset, 4 + kCoffHeaderSize)) {
    return Refuse(refusal, EFI_LOAD_ERROR,
                  Format("truncated: the PE header at 0x%x lies past the file's %zu bytes", peOffset, file.size));
  }
  if (file.U32(peOffset) != kPeSignature) {
    return Refuse(refusal, EFI_LOAD_ERROR, Format("no PE signature at 0x%x: not a PE image", peOffset));
  }
  // Widened to 64 bits before adding, so that a PE offset near 4 GiB cannot wrap to a small one.
  uint64_t coff = uint64_t(peOffset) + 4;
  uint16_t machine = file.U16(coff);
  uint16_t sectionCount = file.U16(coff + 2);
  uint16_t optionalSize = file.U16(coff + 16);
  uint16_t characteristics = file.U16(coff + 18);
  if (machine != kMachineX64) {
    return Refuse(refusal, EFI_UNSUPPORTED, Format("machine 0x%04x is not x86-64 (0x8664)", machine));
  }
  if ((characteristics & kFileExecutableImage) == 0) {
    return Refuse(refusal, EFI_LOAD_ERROR, "not marked as an executable image (an object file?)");
  }
  layout->relocsStripped = (characteristics & kFileRelocsStripped) != 0;
  uint64_t optional = coff + kCoffHeaderSize;
  // Just the two magic bytes are tested and read before the header's length is judged, so a 32-bit
  // image is refused as EFI_UNSUPPORTED and not as a malformed header.
  if (!file.Has(optional, 2)) return Refuse(refusal, EFI_LOAD_ERROR, "truncated: no optional header");
  uint16_t magic = file.U16(optional);
  if (magic == kMagicPe32) return Refuse(refusal, EFI_UNSUPPORTED, "a PE32 (32-bit) image; x86-64 images are PE32+");
  if (magic != kMagicPe32Plus) {
    return Refuse(refusal, EFI_LOAD_ERROR, Format("optional-header magic 0x%04x is not PE32+ (0x20b)", magic));
  }
  // The fixed fields read below all end within these 112 bytes. This test and the next one
  // together cover those reads, so none of them is tested singly.
  if (optionalSize < kOptDataDirectories) {
    return Refuse(refusal, EFI_LOAD_ERROR,
                  Format("optional header of %u bytes, shorter than PE32+'s fixed 112", optionalSize));
  }
  if (!file.Has(optional, optionalSize)) {
    return Refuse(refusal, EFI_LOAD_ERROR, "truncated: the optional header runs past the end of the file");
  }

  layout->entryRva = file.U32(optional + kOptEntryPoint);
  layout->imageBase = file.U64(optional + kOptImageBase);
  layout->sectionAlignment = file.U32(optional + kOptSectionAlignment);
  uint32_t fileAlignment = file.U32(optional + kOptFileAlignment);
  layout->sizeOfImage = file.U32(optional + kOptSizeOfImage);
  layout->sizeOfHeaders = file.U32(optional + kOptSizeOfHeaders);
  layout->subsystem = file.U16(optional + kOptSubsystem);
  uint32_t directoryCount = file.U32(optional + kOptNumberOfRvaAndSizes);

  if (layout->subsystem != kPeSubsystemEfiApplication && layout->subsystem != kPeSubsystemEfiBootServiceDriver &&
      layout->subsystem != kPeSubsystemEfiRuntimeDriver) {
    return Refuse(refusal, EFI_UNSUPPORTED,
                  Format("subsystem %u is not a UEFI application (10), boot-service driver (11) or runtime driver (12)",
                         layout->subsystem));
  }
  // A zero alignment fails here too, which the modulo by sectionAlignment in the section loop
  // depends on.
  if (!PowerOfTwo(layout->sectionAlignment) || !PowerOfTwo(fileAlignment) || fileAlignment > layout->sectionAlignment) {
    return Refuse(refusal, EFI_LOAD_ERROR,
                  Format("alignments 0x%x (sections) and 0x%x (file): each must be a power of two, the file's "
                         "no larger",
                         layout->sectionAlignment, fileAlignment));
  }
  // The cap also bounds the page table and the mapping that Load allocates. Zero is a malformed
  // header, while too large is a limit of this loader, hence the two statuses.
  if (layout->sizeOfImage == 0 || layout->sizeOfImage > kPeLargestImage) {
    return Refuse(refusal, layout->sizeOfImage == 0 ? EFI_LOAD_ERROR : EFI_OUT_OF_RESOURCES,
                  Format("SizeOfImage 0x%llx: the simulator maps images of 1 byte to 64 MiB",
                         static_cast<unsigned long long>(layout->sizeOfImage)));
  }
  // An image without relocations is mapped at exactly this address, and a mapping can start only
  // on a page boundary.
  if (layout->imageBase % kPage != 0) {
    return Refuse(refusal, EFI_LOAD_ERROR,
                  Format("ImageBase 0x%llx is not page aligned", static_cast<unsigned long long>(layout->imageBase)));
  }
  // An entry takes 8 bytes, so the full 16 need an optional header of 112 + 128 = 240 bytes.
  if (directoryCount > kMostDataDirectories ||
      kOptDataDirectories + uint64_t(directoryCount) * 8 > uint64_t(optionalSize)) {
    return Refuse(refusal, EFI_LOAD_ERROR,
                  Format("%u data directories do not fit the %u-byte optional header", directoryCount, optionalSize));
  }
  // A directory beyond the header's count reads as absent. With a count of 5 the last index is 4,
  // so the base relocation directory, index 5, gets size 0 and the image is treated as having no
  // relocations.
  auto directory = [&](unsigned index, uint32_t *rva, uint32_t *size) {
    *rva = 0;
    *size = 0;
    if (index < directoryCount) {
      *rva = file.U32(optional + kOptDataDirectories + index * 8);
      *size = file.U32(optional + kOptDataDirectories + index * 8 + 4);
    }
  };
  uint32_t rva = 0, size = 0;
  directory(kDirectoryImport, &rva, &size);
  if (size != 0) {
    return Refuse(refusal, EFI_UNSUPPORTED,
                  "the image imports from other images; a UEFI image calls the firmware "
                  "through its tables only");
  }
  directory(kDirectoryDelayImport, &rva, &size);
  if (size != 0) return Refuse(refusal, EFI_UNSUPPORTED, "the image has delay-load imports");
  directory(kDirectoryBaseRelocation, &layout->relocRva, &layout->relocSize);

  // The section table.
  if (sectionCount == 0 || sectionCount > kMostSections) {
    return Refuse(refusal, EFI_LOAD_ERROR, Format("%u sections (an image has 1 to 96)", sectionCount));
  }
  // The table starts after the optional header's declared size, not after the last directory, so
  // extra bytes in between are skipped.
  uint64_t table = optional + optionalSize;
  uint64_t tableEnd = table + uint64_t(sectionCount) * kSectionHeaderSize;
  if (!file.Has(table, tableEnd - table)) {
    return Refuse(refusal, EFI_LOAD_ERROR, "truncated: the section table runs past the end of the file");
  }
  // Load copies sizeOfHeaders bytes from the file to the start of the mapping, so they must fit
  // both. Covering the whole table also keeps the ImageBase field, which Load rewrites, inside the
  // mapped headers.
  if (layout->sizeOfHeaders < tableEnd || layout->sizeOfHeaders > file.size ||
      layout->sizeOfHeaders > layout->sizeOfImage) {
    return Refuse(refusal, EFI_LOAD_ERROR,
                  Format("SizeOfHeaders 0x%x must cover the headers (0x%llx) and fit the file and the image",
                         layout->sizeOfHeaders, static_cast<unsigned long long>(tableEnd)));
  }
  // Sections must come in ascending order: each one has to start at or after the end of the one
  // before, and the first after the headers. That rules out overlaps without comparing every pair.
  uint64_t previousEnd = layout->sizeOfHeaders;
  for (unsigned index = 0; index < sectionCount; ++index) {
    uint64_t at = table + index * kSectionHeaderSize;
    Section section = {};
    // Eight bytes go into a zeroed nine-byte array, so the name is terminated even when the file
    // uses all eight. Unprintable bytes become '?' to keep a refusal's reason on one line.
    std::memcpy(section.name, file.bytes + at, 8);
    for (char &c : section.name) {
      if (c != 0 && (c < 0x20 || c > 0x7E)) c = '?';
    }
    section.virtualSize = file.U32(at + 8);
    section.virtualAddress = file.U32(at + 12);
    section.rawSize = file.U32(at + 16);
    section.rawOffset = file.U32(at + 20);
    section.characteristics = file.U32(at + 36);
    // A virtual size of 0 falls back to the raw size: 0 with 0x200 raw bytes occupies 0x200 bytes
    // of the image.
    uint64_t extent = section.virtualSize != 0 ? section.virtualSize : section.rawSize;
    const char *name = section.name;
    if (section.virtualAddress % layout->sectionAlignment != 0) {
      return Refuse(refusal, EFI_LOAD_ERROR,
                    Format("section %u (%s) at 0x%x is not on the 0x%x section alignment", index, name,
                           section.virtualAddress, layout->sectionAlignment));
    }
    if (section.virtualAddress < previousEnd) {
      return Refuse(refusal, EFI_LOAD_ERROR,
                    Format("section %u (%s) at 0x%x overlaps the headers or the section before it", index, name,
                           section.virtualAddress));
    }
    // Added in 64 bits: 0xFFFFF000 + 0x2000 would wrap to 0x1000 in 32 bits and pass.
    if (uint64_t(section.virtualAddress) + extent > layout->sizeOfImage) {
      return Refuse(
          refusal, EFI_LOAD_ERROR,
          Format("section %u (%s) at 0x%x+0x%llx runs past SizeOfImage 0x%llx", index, name, section.virtualAddress,
                 static_cast<unsigned long long>(extent), static_cast<unsigned long long>(layout->sizeOfImage)));
    }
    // A section without file bytes, such as zero-filled data, may carry any file offset, since
    // nothing is read from it.
    if (section.rawSize != 0 && !file.Has(section.rawOffset, section.rawSize)) {
      return Refuse(refusal, EFI_LOAD_ERROR,
                    Format("section %u (%s): its 0x%x bytes at file offset 0x%x run past the file's %zu bytes", index,
                           name, section.rawSize, section.rawOffset, file.size));
    }
    if ((section.characteristics & kSectionWrite) && (section.characteristics & kSectionExecute)) {
      return Refuse(refusal, EFI_UNSUPPORTED, Format("section %u (%s) is both writable and executable", index, name));
    }
    // The end is not rounded up to a page, so with an alignment such as 0x200 the next section may
    // start in the same page. PlanProtections deals with the rights of such a page.
    previousEnd = uint64_t(section.virtualAddress) + extent;
    section.virtualSize = static_cast<uint32_t>(extent);
    layout->sections.push_back(section);
  }

  // The entry point: inside an executable section.
  bool entryInCode = false;
  for (const Section &section : layout->sections) {
    // The start is compared first so that the subtraction cannot go below zero. An empty section
    // holds no address, so it never matches.
    if ((section.characteristics & kSectionExecute) && layout->entryRva >= section.virtualAddress &&
        layout->entryRva - section.virtualAddress < section.virtualSize) {
      entryInCode = true;
    }
  }
  if (!entryInCode) {
    return Refuse(refusal, EFI_LOAD_ERROR,
                  Format("entry point 0x%x is not inside an executable section", layout->entryRva));
  }
  // Relocate reads its blocks from the mapped image and not from the file, so the directory is
  // held to the image's size.
  if (layout->relocSize != 0 && (uint64_t(layout->relocRva) + layout->relocSize > layout->sizeOfImage)) {
    return Refuse(
        refusal, EFI_LOAD_ERROR,
        Format("the relocation directory 0x%x+0x%x runs past the image", layout->relocRva, layout->relocSize));
  }
  return true;
}

// Protection of each page: the union of what touches it (sections share
// pages when their alignment is below a page). A page that would be both
// writable and executable is refused.
bool PlanProtections(const Layout &layout, size_t pages, uint8_t *protections, PeRefusal *refusal) {
  // Pages that neither the headers nor a section touches keep PROT_NONE, so an access to a gap
  // between sections faults.
  std::memset(protections, PROT_NONE, pages);
  for (uint64_t page = 0; page < RoundUp(layout.sizeOfHeaders, kPage) / kPage; ++page) protections[page] = PROT_READ;
  for (const Section &section : layout.sections) {
    // An empty section touches no page; without this, the - 1 below would name the byte before its
    // start.
    if (section.virtualSize == 0) continue;
    uint64_t first = section.virtualAddress / kPage;
    // The page of the last byte, not of the end: a section at 0x1800 of 0x900 bytes ends with byte
    // 0x20FF and touches pages 1 and 2.
    uint64_t last = (uint64_t(section.virtualAddress) + section.virtualSize - 1) / kPage;
    for (uint64_t page = first; page <= last && page < pages; ++page) {
      protections[page] |= static_cast<uint8_t>(SectionProtection(section.characteristics));
      // Tested on the union, since two sections that are each acceptable can clash: code at 0x1000
      // and writable data at 0x1200 both land in page 1.
      if ((protections[page] & PROT_WRITE) && (protections[page] & PROT_EXEC)) {
        return Refuse(refusal, EFI_UNSUPPORTED,
                      Format("section %s shares page 0x%llx with a section of other rights, so it would be both "
                             "writable and executable; link with 4 KiB section alignment",
                             section.name, static_cast<unsigned long long>(page * kPage)));
      }
    }
  }
  return true;
}

// Applies (or with delta 0 only checks) every relocation block.
bool Relocate(const Layout &layout, uint8_t *base, uint64_t delta, PeRefusal *refusal) {
  // The sections must already be copied to `base` and still be writable. This may run once per
  // mapping, as a second pass would add delta again. A refusal can come after earlier entries were
  // applied, so the caller has to drop the image.
  uint64_t offset = 0;
  while (offset < layout.relocSize) {
    uint64_t block = uint64_t(layout.relocRva) + offset;
    if (layout.relocSize - offset < kRelocationBlockHeader) {
      return Refuse(refusal, EFI_LOAD_ERROR,
                    Format("relocation block at 0x%llx is cut short", static_cast<unsigned long long>(block)));
    }
    uint32_t pageRva, blockSize;
    std::memcpy(&pageRva, base + block, 4);
    std::memcpy(&blockSize, base + block + 4, 4);
    // The minimum of 8 keeps the loop moving, as a size of 0 would repeat the same block for ever.
    // An even size keeps the last 2-byte entry whole.
    if (blockSize < kRelocationBlockHeader || blockSize % 2 != 0 || blockSize > layout.relocSize - offset) {
      return Refuse(refusal, EFI_LOAD_ERROR,
                    Format("relocation block at 0x%llx has size %u (8 or more, even, inside the directory)",
                           static_cast<unsigned long long>(block), blockSize));
    }
    for (uint64_t entry = kRelocationBlockHeader; entry < blockSize; entry += 2) {
      uint16_t value;
      std::memcpy(&value, base + block + entry, 2);
      // The top four bits are the type and the low twelve the offset in the block's page: 0xA123
      // with page 0x2000 is type 10 at 0x2123.
      unsigned type = value >> 12;
      uint64_t target = uint64_t(pageRva) + (value & 0x0FFF);
      // ABSOLUTE entries are padding that changes nothing, so their target is not checked.
      if (type == kRelocationAbsolute) continue;
      if (type != kRelocationDir64) {
        return Refuse(refusal, EFI_UNSUPPORTED,
                      Format("relocation type %u at 0x%llx; only ABSOLUTE (0) and DIR64 (10) are applied", type,
                             static_cast<unsigned long long>(target)));
      }
      // All 8 bytes must lie in the image. Targets in the headers are refused, so relocation
      // cannot alter them.
      if (target + 8 > layout.sizeOfImage || target < layout.sizeOfHeaders) {
        return Refuse(refusal, EFI_LOAD_ERROR,
                      Format("DIR64 relocation at 0x%llx lies outside the image's sections",
                             static_cast<unsigned long long>(target)));
      }
      uint64_t word;
      std::memcpy(&word, base + target, 8);
      // Unsigned arithmetic wraps, so moving to a lower address works too. With ImageBase
      // 0x140000000 and the image at 0x150000000, delta is 0x10000000 and 0x140001010 becomes
      // 0x150001010.
      word += delta;
      std::memcpy(base + target, &word, 8);
    }
    offset += blockSize;
  }
  return true;
}

}  // namespace

std::unique_ptr<PeImage> PeImage::Load(const void *file, size_t size, PeRefusal *refusal) {
  *refusal = {};
  if (file == nullptr) {
    Refuse(refusal, EFI_INVALID_PARAMETER, "no image");
    return nullptr;
  }
  FileView view{static_cast<const uint8_t *>(file), size};
  Layout layout;
  // The checks here and in PlanProtections run before anything is mapped, so a refusal from either
  // has only heap memory to release.
  if (!ReadLayout(view, &layout, refusal)) return nullptr;

  // The constructor is private, which std::make_unique cannot reach.
  std::unique_ptr<PeImage> image(new PeImage());
  image->mapped_ = RoundUp(layout.sizeOfImage, kPage);
  size_t pages = image->mapped_ / kPage;
  image->pageProtections_ = std::make_unique<uint8_t[]>(pages);
  if (!PlanProtections(layout, pages, image->pageProtections_.get(), refusal)) return nullptr;

  // Without relocations the addresses inside the image are right only at its ImageBase, so it must
  // land exactly there or be refused. Other images go wherever the kernel finds room.
  bool mustStayPut = layout.relocSize == 0 || layout.relocsStripped;
  void *hint = mustStayPut ? reinterpret_cast<void *>(layout.imageBase) : nullptr;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | (mustStayPut ? MAP_FIXED_NOREPLACE : 0);
  // ImageBase 0 with no relocations counts as a failed mapping without asking the kernel.
  // MAP_FIXED_NOREPLACE makes mmap fail when the range is in use instead of replacing what is
  // there.
  void *base = layout.imageBase == 0 && mustStayPut ? MAP_FAILED
                                                    : mmap(hint, image->mapped_, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (base == MAP_FAILED || (mustStayPut && base != hint)) {
    // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a mere hint and may map
    // elsewhere; that mapping has no owner yet and is released here.
    if (base != MAP_FAILED) munmap(base, image->mapped_);
    Refuse(refusal, mustStayPut ? EFI_UNSUPPORTED : EFI_OUT_OF_RESOURCES,
           mustStayPut ? Format("the image has no relocations and its ImageBase 0x%llx is not free in this process",
                                static_cast<unsigned long long>(layout.imageBase))
                       : Format("cannot map 0x%zx bytes", image->mapped_));
    return nullptr;
  }
  // From here on the image owns the mapping, so the destructor unmaps it on each later early
  // return.
  image->base_ = base;
  auto *bytes = static_cast<uint8_t *>(base);
  std::memcpy(bytes, view.bytes, layout.sizeOfHeaders);
  for (const Section &section : layout.sections) {
    // Raw data may be longer than the section, through file padding, or shorter. With 0x200 raw
    // bytes and a virtual size of 0x1234, 0x200 are copied and the rest stays zero, as fresh
    // anonymous memory is.
    uint32_t copied = section.rawSize < section.virtualSize ? section.rawSize : section.virtualSize;
    if (copied != 0) std::memcpy(bytes + section.virtualAddress, view.bytes + section.rawOffset, copied);
  }
  uint64_t delta = reinterpret_cast<uintptr_t>(base) - layout.imageBase;
  // Called even when delta is 0, so that malformed blocks are refused wherever the image landed.
  // It has to come before the protections below, which can make the pages read-only.
  if (!Relocate(layout, bytes, delta, refusal)) return nullptr;
  // The mapped header says where the image now is, as loaders leave it.
  uint64_t imageBaseField = view.U32(kDosPeOffsetField) + 4 + kCoffHeaderSize + kOptImageBase;
  uint64_t actualBase = reinterpret_cast<uintptr_t>(base);
  // For a PE header at 0x80 the field is at 0x80 + 4 + 20 + 24 = 0xB0. It is written while the
  // header page is still writable.
  std::memcpy(bytes + imageBaseField, &actualBase, 8);

  for (size_t page = 0; page < pages; ++page) {
    // Set page by page because neighbours can differ; until this loop the whole mapping is
    // writable and none of it executable.
    if (mprotect(bytes + page * kPage, kPage, image->pageProtections_[page]) != 0) {
      Refuse(refusal, EFI_OUT_OF_RESOURCES, "cannot set the page protections");
      return nullptr;
    }
  }
  // The exact SizeOfImage, while mapped_ is rounded up: 0x2100 maps 0x3000 bytes, and Contains
  // rejects the last 0xF00 of them.
  image->size_ = layout.sizeOfImage;
  image->preferredBase_ = layout.imageBase;
  image->subsystem_ = layout.subsystem;
  image->entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(bytes + layout.entryRva);
  return image;
}

PeImage::~PeImage() {
  // Covers retired images too, since Retire leaves base_ and mapped_ set.
  if (base_ != nullptr) munmap(base_, mapped_);
}

int PeImage::ProtectionAt(uint64_t rva) const {
  // The bound is the mapped size, which matches the table's length of one entry per mapped page,
  // so the index below stays in range.
  if (retired_ || rva >= mapped_) return PROT_NONE;
  return pageProtections_[rva / kPage];
}

void PeImage::Retire() {
  // A second call does nothing. Base, Entry and Contains go on answering with the old addresses
  // after the first.
  if (retired_ || base_ == nullptr) return;
  mprotect(base_, mapped_, PROT_NONE);
  madvise(base_, mapped_, MADV_DONTNEED);
  retired_ = true;
}

}  // namespace sim
