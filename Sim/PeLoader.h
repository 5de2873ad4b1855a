// The simulated firmware's image loader: PE32+ images for x86-64 UEFI
// (applications, boot-service drivers, runtime drivers) checked, mapped into
// the simulator's process with write-xor-execute page protections and
// relocated to where they landed.
//
// Every file is taken as hostile: a file that is not such an image, or whose
// headers disagree with themselves, is refused with a status and a one-line
// reason before anything of it runs; nothing is read outside the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Uefi.h"

namespace sim {

// Image subsystems the loader takes (the optional header's Subsystem field).
constexpr uint16_t kPeSubsystemEfiApplication = 10;
constexpr uint16_t kPeSubsystemEfiBootServiceDriver = 11;
constexpr uint16_t kPeSubsystemEfiRuntimeDriver = 12;

// The largest SizeOfImage mapped; client images are far smaller.
constexpr uint64_t kPeLargestImage = uint64_t(64) << 20;

// Why an image was refused: EFI_LOAD_ERROR for a file that is not a
// well-formed PE32+ image, EFI_UNSUPPORTED for a well-formed image this
// firmware does not run (another machine, a PE32 image, a subsystem other
// than the three above, imports, a relocation type other than ABSOLUTE and
// DIR64, a section both writable and executable), EFI_OUT_OF_RESOURCES for an
// image larger than kPeLargestImage or one the host cannot map.
struct PeRefusal {
  EFI_STATUS status = EFI_SUCCESS;
  std::string reason;  // one line, no newline
};

class PeImage {
 public:
  // Checks the file, maps it and applies its relocations. Null on refusal,
  // with `refusal` saying why. The file is only read.
  static std::unique_ptr<PeImage> Load(const void *file, size_t size, PeRefusal *refusal);
  ~PeImage();  // unmaps
  PeImage(const PeImage &) = delete;
  PeImage &operator=(const PeImage &) = delete;

  void *Base() const { return base_; }
  uint64_t Size() const { return size_; }  // SizeOfImage
  EFI_IMAGE_ENTRY_POINT Entry() const { return entry_; }
  uint16_t Subsystem() const { return subsystem_; }
  uint64_t PreferredBase() const { return preferredBase_; }
  bool Contains(const void *address) const {
    auto at = reinterpret_cast<uintptr_t>(address);
    auto start = reinterpret_cast<uintptr_t>(base_);
    return at >= start && at - start < size_;
  }
  // The page protection the loader gave the byte at `rva`: a combination of
  // PROT_READ, PROT_WRITE and PROT_EXEC, or 0 (PROT_NONE) outside headers and
  // sections.
  int ProtectionAt(uint64_t rva) const;

  // Makes every page inaccessible and gives its memory back, keeping the
  // address range reserved: a call into an image that was unloaded then
  // faults at once instead of running whatever came to live there.
  void Retire();
  bool Retired() const { return retired_; }

 private:
  PeImage() = default;
  void *base_ = nullptr;
  size_t mapped_ = 0;  // bytes mapped (SizeOfImage rounded up to pages)
  uint64_t size_ = 0;
  uint64_t preferredBase_ = 0;
  EFI_IMAGE_ENTRY_POINT entry_ = nullptr;
  uint16_t subsystem_ = 0;
  bool retired_ = false;
  std::unique_ptr<uint8_t[]> pageProtections_;
};

}  // namespace sim
