// A small PE32+ image built byte by byte for the loader's tests: headers,
// .text, .rdata, .data and .reloc at 4 KiB section alignment, with a few
// entry routines in .text (see the k...Entry constants). A test takes the
// good image and breaks one field to see the loader refuse it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Uefi.h"

namespace testpe {

// File layout.
constexpr uint32_t kPeOffset = 0x40;
constexpr uint32_t kCoff = kPeOffset + 4;
constexpr uint32_t kOptional = kCoff + 20;
constexpr uint32_t kOptionalSize = 112 + 16 * 8;
constexpr uint32_t kSectionTable = kOptional + kOptionalSize;
constexpr uint32_t kSectionCount = 4;
constexpr uint32_t kHeadersSize = 0x200;
constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint64_t kImageBase = 0x10000000;
// Sections: index, RVA, file offset.
enum SectionIndex { kText, kRdata, kData, kReloc };
constexpr uint32_t kRva[] = {0x1000, 0x2000, 0x3000, 0x4000};
constexpr uint32_t kFileOffset[] = {0x200, 0x400, 0x600, 0x800};
constexpr uint32_t kSizeOfImage = 0x5000;
constexpr uint32_t kFileSize = 0xA00;
constexpr uint32_t kTextSize = 0x200;  // .text's virtual size (the other sections: 0x100)
// Header field offsets.
constexpr uint32_t kMachine = kCoff;
constexpr uint32_t kMagic = kOptional;
constexpr uint32_t kEntryPoint = kOptional + 16;
constexpr uint32_t kSectionAlignmentField = kOptional + 32;
constexpr uint32_t kFileAlignmentField = kOptional + 36;
constexpr uint32_t kSizeOfImageField = kOptional + 56;
constexpr uint32_t kSubsystemField = kOptional + 68;
constexpr uint32_t kDirectory = kOptional + 112;  // 8 bytes each: RVA, size
constexpr uint32_t Section(unsigned index) {
  return kSectionTable + index * 40;
}
constexpr uint32_t kSectionVirtualSize = 8, kSectionRva = 12, kSectionRawSize = 16, kSectionRawOffset = 20,
                   kSectionFlags = 36;

// The entry routines in .text.
// Returns the 64-bit value that the relocated pointer at .data+0 points at
// (.data+8, kDataValue): right only if the DIR64 relocation was applied.
constexpr uint32_t kPointerEntry = 0x1000;
constexpr uint64_t kDataValue = 0x5EC0DE5EC0DE0001ull;
// Calls gBS->Exit(ImageHandle, EFI_ABORTED, 0, NULL); returns 0x77 if Exit
// came back.
constexpr uint32_t kExitEntry = 0x1040;
// Writes the .rdata text L"hi\r\n" to ConOut and returns EFI_SUCCESS.
constexpr uint32_t kPrintEntry = 0x1080;
// Calls gBS->SetWatchdogTimer(0, 0, 0, NULL), a service the simulated
// firmware lacks, and returns EFI_SUCCESS.
constexpr uint32_t kWatchdogEntry = 0x10C0;
// Reads a port (in al, dx): privileged, so it faults in the simulator.
constexpr uint32_t kPortEntry = 0x1100;
// Executes a breakpoint (int3).
constexpr uint32_t kBreakpointEntry = 0x1110;
// Creates a timer event whose notify function (kNotifyRoutine, a ret) lies
// in the image, and returns EFI_SUCCESS leaving the event behind.
constexpr uint32_t kEventEntry = 0x1120;
constexpr uint32_t kNotifyRoutine = 0x1180;

inline void Put16(std::vector<uint8_t> &bytes, size_t at, uint16_t value) {
  std::memcpy(&bytes[at], &value, 2);
}
inline void Put32(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
  std::memcpy(&bytes[at], &value, 4);
}
inline void Put64(std::vector<uint8_t> &bytes, size_t at, uint64_t value) {
  std::memcpy(&bytes[at], &value, 8);
}
inline void PutBytes(std::vector<uint8_t> &bytes, size_t at, std::initializer_list<uint8_t> code) {
  std::copy(code.begin(), code.end(), bytes.begin() + at);
}

// The image with entry point `entry` and subsystem `subsystem`.
inline std::vector<uint8_t> Build(uint32_t entry = kPointerEntry, uint16_t subsystem = 10) {
  std::vector<uint8_t> image(kFileSize, 0);
  Put16(image, 0, 0x5A4D);
  Put32(image, 0x3C, kPeOffset);
  Put32(image, kPeOffset, 0x00004550);
  Put16(image, kMachine, 0x8664);
  Put16(image, kCoff + 2, kSectionCount);
  Put16(image, kCoff + 16, kOptionalSize);
  Put16(image, kCoff + 18, 0x0022);  // executable, large-address aware
  Put16(image, kMagic, 0x20B);
  Put32(image, kEntryPoint, entry);
  Put64(image, kOptional + 24, kImageBase);
  Put32(image, kSectionAlignmentField, kSectionAlignment);
  Put32(image, kFileAlignmentField, kFileAlignment);
  Put32(image, kSizeOfImageField, kSizeOfImage);
  Put32(image, kOptional + 60, kHeadersSize);
  Put16(image, kSubsystemField, subsystem);
  Put32(image, kOptional + 108, 16);
  Put32(image, kDirectory + 5 * 8, kRva[kReloc]);
  Put32(image, kDirectory + 5 * 8 + 4, 12);

  const char *names[] = {".text", ".rdata", ".data", ".reloc"};
  const uint32_t flags[] = {0x60000020, 0x40000040, 0xC0000040, 0x42000040};
  for (unsigned index = 0; index < kSectionCount; ++index) {
    uint32_t at = Section(index);
    std::memcpy(&image[at], names[index], std::strlen(names[index]));
    Put32(image, at + kSectionVirtualSize, index == kText ? kTextSize : 0x100);
    Put32(image, at + kSectionRva, kRva[index]);
    Put32(image, at + kSectionRawSize, kFileAlignment);
    Put32(image, at + kSectionRawOffset, kFileOffset[index]);
    Put32(image, at + kSectionFlags, flags[index]);
  }

  // kPointerEntry: mov rax, [rip + (0x3000 - 0x1007)]; mov rax, [rax]; ret
  PutBytes(image, kFileOffset[kText], {0x48, 0x8B, 0x05, 0xF9, 0x1F, 0x00, 0x00, 0x48, 0x8B, 0x00, 0xC3});
  // kExitEntry: sub rsp, 40; mov rax, [rdx + 96] (BootServices);
  // mov rdx, EFI_ABORTED; xor r8d, r8d; xor r9d, r9d; call [rax + Exit];
  // add rsp, 40; mov eax, 0x77; ret
  uint32_t exitSlot = offsetof(EFI_BOOT_SERVICES, Exit);
  size_t at = kFileOffset[kText] + (kExitEntry - kRva[kText]);
  PutBytes(image, at, {0x48, 0x83, 0xEC, 0x28, 0x48, 0x8B, 0x42, 0x60, 0x48, 0xBA});
  Put64(image, at + 10, EFI_ABORTED);
  PutBytes(image, at + 18, {0x45, 0x31, 0xC0, 0x45, 0x31, 0xC9, 0xFF, 0x90});
  Put32(image, at + 26, exitSlot);
  PutBytes(image, at + 30, {0x48, 0x83, 0xC4, 0x28, 0xB8, 0x77, 0x00, 0x00, 0x00, 0xC3});
  // kPrintEntry: sub rsp, 40; mov rcx, [rdx + 64] (ConOut);
  // lea rdx, [rip + (0x2000 - 0x108F)]; call [rcx + 8] (OutputString);
  // xor eax, eax; add rsp, 40; ret
  at = kFileOffset[kText] + (kPrintEntry - kRva[kText]);
  PutBytes(image, at, {0x48, 0x83, 0xEC, 0x28, 0x48, 0x8B, 0x4A, 0x40, 0x48, 0x8D, 0x15});
  Put32(image, at + 11, kRva[kRdata] - (kPrintEntry + 15));
  PutBytes(image, at + 15, {0xFF, 0x51, 0x08, 0x31, 0xC0, 0x48, 0x83, 0xC4, 0x28, 0xC3});

  // kWatchdogEntry: sub rsp, 40; mov rax, [rdx + 96]; xor ecx, ecx;
  // xor edx, edx; xor r8d, r8d; xor r9d, r9d; call [rax + SetWatchdogTimer];
  // xor eax, eax; add rsp, 40; ret
  at = kFileOffset[kText] + (kWatchdogEntry - kRva[kText]);
  PutBytes(image, at, {0x48, 0x83, 0xEC, 0x28, 0x48, 0x8B, 0x42, 0x60, 0x31, 0xC9,
                       0x31, 0xD2, 0x45, 0x31, 0xC0, 0x45, 0x31, 0xC9, 0xFF, 0x90});
  Put32(image, at + 20, offsetof(EFI_BOOT_SERVICES, SetWatchdogTimer));
  PutBytes(image, at + 24, {0x31, 0xC0, 0x48, 0x83, 0xC4, 0x28, 0xC3});

  // kPortEntry: in al, dx; ret. kBreakpointEntry: int3; ret.
  PutBytes(image, kFileOffset[kText] + (kPortEntry - kRva[kText]), {0xEC, 0xC3});
  PutBytes(image, kFileOffset[kText] + (kBreakpointEntry - kRva[kText]), {0xCC, 0xC3});

  // kEventEntry: sub rsp, 56; mov rax, [rdx + 96]; mov ecx, 0x80000200;
  // mov edx, TPL_CALLBACK; lea r8, [rip + kNotifyRoutine]; xor r9d, r9d;
  // lea r10, [rsp + 48]; mov [rsp + 32], r10 (the event goes there);
  // call [rax + CreateEvent]; xor eax, eax; add rsp, 56; ret
  at = kFileOffset[kText] + (kEventEntry - kRva[kText]);
  PutBytes(image, at, {0x48, 0x83, 0xEC, 0x38, 0x48, 0x8B, 0x42, 0x60, 0xB9, 0x00, 0x02,
                       0x00, 0x80, 0xBA, 0x08, 0x00, 0x00, 0x00, 0x4C, 0x8D, 0x05});
  Put32(image, at + 21, kNotifyRoutine - (kEventEntry + 25));
  PutBytes(image, at + 25,
           {0x45, 0x31, 0xC9, 0x4C, 0x8D, 0x54, 0x24, 0x30,
            0x4C, 0x89, 0x54, 0x24, 0x20, 0xFF, 0x50, static_cast<uint8_t>(offsetof(EFI_BOOT_SERVICES, CreateEvent)),
            0x31, 0xC0, 0x48, 0x83, 0xC4, 0x38, 0xC3});
  PutBytes(image, kFileOffset[kText] + (kNotifyRoutine - kRva[kText]), {0xC3});

  // .rdata: L"hi\r\n".
  const char16_t text[] = u"hi\r\n";
  std::memcpy(&image[kFileOffset[kRdata]], text, sizeof text);
  // .data: a pointer to .data+8 at the preferred base, and the value there.
  Put64(image, kFileOffset[kData], kImageBase + kRva[kData] + 8);
  Put64(image, kFileOffset[kData] + 8, kDataValue);
  // .reloc: one block for the .data page, a DIR64 at offset 0 and padding.
  Put32(image, kFileOffset[kReloc], kRva[kData]);
  Put32(image, kFileOffset[kReloc] + 4, 12);
  Put16(image, kFileOffset[kReloc] + 8, 0xA000);
  Put16(image, kFileOffset[kReloc] + 10, 0x0000);
  return image;
}

}  // namespace testpe
