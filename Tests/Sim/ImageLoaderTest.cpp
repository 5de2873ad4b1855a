// The simulated firmware's PE32+ loader and image services: what it refuses
// and why, the page protections it maps, relocation, and LoadImage,
// StartImage, Exit and UnloadImage with the loaded-image and shell-parameters
// protocols, on a small image built here and on the project's smbus.efi.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Protocol/LoadedImage.h"
#include "Protocol/ShellParameters.h"
#include "Protocol/SimpleTextIn.h"
#include "Protocol/SimpleTextOut.h"
#include "Sim/Firmware.h"
#include "Sim/Machine.h"
#include "Sim/PeLoader.h"
#include "Support/TestPeImage.h"

namespace {

using namespace testpe;

// Returns null on a refusal, with the status and reason in `refusal`. Callers may pass a temporary
// vector: the first test uses the image after its file bytes are gone, so the result must not
// point into `file`.
std::unique_ptr<sim::PeImage> Load(const std::vector<uint8_t> &file, sim::PeRefusal *refusal) {
  return sim::PeImage::Load(file.data(), file.size(), refusal);
}

// The protections /proc/self/maps shows for the page at `address`, as
// "r-x" and the like.
std::string MappedRights(const void *address) {
  // Asks the kernel rather than the loader, so a protection the loader recorded but failed to
  // apply shows up here.
  std::ifstream maps("/proc/self/maps");
  auto at = reinterpret_cast<uintptr_t>(address);
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0, end = 0;
    char rights[5] = {};
    // Ranges are half-open: an address equal to `end` belongs to the next mapping. `%4s` fills at
    // most four characters, which with the terminator fits `rights`.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, rights) == 3 && at >= start && at < end) {
      // Drops the fourth character, which tells private from shared and is no access right.
      return std::string(rights, 3);
    }
  }
  // Kept apart from "---", so a test can tell a range that was given back from one still reserved
  // without access.
  return "unmapped";
}

// Loads the unmodified image and follows it from mapping through relocation and a call of its code
// to retirement. Most of the checks compare fixed offsets from Base(), so they hold wherever the
// image lands.
TEST(PeLoader, MapsEachSectionWithItsOwnRightsAndNeverWriteAndExecute) {
  sim::PeRefusal refusal;
  auto image = Load(Build(), &refusal);
  ASSERT_NE(image, nullptr) << refusal.reason;
  auto *base = static_cast<uint8_t *>(image->Base());
  EXPECT_EQ(MappedRights(base), "r--");                 // headers
  EXPECT_EQ(MappedRights(base + kRva[kText]), "r-x");   // code
  EXPECT_EQ(MappedRights(base + kRva[kRdata]), "r--");  // read-only data
  EXPECT_EQ(MappedRights(base + kRva[kData]), "rw-");   // data
  // The loader's own record for the page has to agree with what the kernel showed for it just
  // above.
  EXPECT_EQ(image->ProtectionAt(kRva[kData]), PROT_READ | PROT_WRITE);
  EXPECT_EQ(image->Subsystem(), sim::kPeSubsystemEfiApplication);
  EXPECT_EQ(image->Size(), kSizeOfImage);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(image->Entry()), base + kPointerEntry);

  // Relocated to where it landed: the pointer in .data, and the header's
  // ImageBase.
  uint64_t pointer = 0, headerBase = 0;
  // memcpy reads the two 64-bit fields out of raw image bytes without alignment or aliasing
  // assumptions.
  std::memcpy(&pointer, base + kRva[kData], 8);
  std::memcpy(&headerBase, base + kOptional + 24, 8);
  // The pointer sits at the start of .data and targets the byte 8 further on. Had relocation been
  // skipped, it would still be based on the address the file was built for.
  EXPECT_EQ(pointer, reinterpret_cast<uintptr_t>(base + kRva[kData] + 8));
  EXPECT_EQ(headerBase, reinterpret_cast<uintptr_t>(base));
  EXPECT_EQ(image->Entry()(nullptr, nullptr), kDataValue);  // the code reads through the relocated pointer

  // Taken before Retire, so the last check does not depend on what Base() gives afterwards.
  void *where = image->Base();
  // Retiring removes access but keeps the range, so a stale pointer into the image faults instead
  // of reaching something mapped there later.
  image->Retire();
  EXPECT_EQ(MappedRights(where), "---");  // still reserved, no longer reachable
}

// Each row makes its edit to a fresh valid file and names the status and part of the reason
// expected. Damaged files, such as truncated ones, give EFI_LOAD_ERROR; readable files of a kind
// the loader does not take, such as PE32 or one with imports, give EFI_UNSUPPORTED; the oversized
// one gives EFI_OUT_OF_RESOURCES.
TEST(PeLoader, RefusesEveryBrokenOrForeignImageWithAStatusAndAReason) {
  struct Case {
    const char *what;
    // Edits the file in place, and may shrink it as well as patch fields.
    std::function<void(std::vector<uint8_t> &)> breakIt;
    EFI_STATUS status;
    const char *reason;  // a part of the reason
  };
  // Several values probe arithmetic. A PE offset of 0xFFFFFFF0 wraps if a header size is added in
  // 32 bits. A relocation entry holds its type in the top 4 bits and a page offset in the low 12:
  // 0x3000 is type 3, and 0xAFFC is type 10 at offset 0xFFC. On page 0x4000 that is 0x4FFC, and
  // its 8 bytes run to 0x5004, over the image's end. In the last row an ImageBase of 0 cannot be
  // mapped, so the image would have to move without relocations.
  const Case cases[] = {
      {"empty", [](auto &f) { f.clear(); }, EFI_LOAD_ERROR, "truncated"},
      {"cut inside the section table", [](auto &f) { f.resize(kSectionTable + 50); }, EFI_LOAD_ERROR, "section table"},
      {"cut inside a section", [](auto &f) { f.resize(kFileOffset[kData] + 10); }, EFI_LOAD_ERROR, "past the file"},
      {"no MZ", [](auto &f) { f[0] = 'X'; }, EFI_LOAD_ERROR, "MZ"},
      {"PE header past the end", [](auto &f) { Put32(f, 0x3C, 0xFFFFFFF0); }, EFI_LOAD_ERROR, "truncated"},
      {"no PE signature", [](auto &f) { f[kPeOffset + 1] = 'Q'; }, EFI_LOAD_ERROR, "PE signature"},
      {"32-bit x86", [](auto &f) { Put16(f, kMachine, 0x014C); }, EFI_UNSUPPORTED, "not x86-64"},
      {"AArch64", [](auto &f) { Put16(f, kMachine, 0xAA64); }, EFI_UNSUPPORTED, "not x86-64"},
      {"an object file", [](auto &f) { Put16(f, kCoff + 18, 0); }, EFI_LOAD_ERROR, "executable"},
      {"PE32", [](auto &f) { Put16(f, kMagic, 0x10B); }, EFI_UNSUPPORTED, "PE32"},
      {"bad magic", [](auto &f) { Put16(f, kMagic, 0x1234); }, EFI_LOAD_ERROR, "magic"},
      {"Windows console program", [](auto &f) { Put16(f, kSubsystemField, 3); }, EFI_UNSUPPORTED, "subsystem 3"},
      {"EFI ROM", [](auto &f) { Put16(f, kSubsystemField, 13); }, EFI_UNSUPPORTED, "subsystem 13"},
      {"section alignment not a power of two", [](auto &f) { Put32(f, kSectionAlignmentField, 0x3000); },
       EFI_LOAD_ERROR, "power of two"},
      {"file alignment above section alignment", [](auto &f) { Put32(f, kFileAlignmentField, 0x2000); }, EFI_LOAD_ERROR,
       "alignments"},
      {"oversized", [](auto &f) { Put32(f, kSizeOfImageField, 0x80000000); }, EFI_OUT_OF_RESOURCES, "64 MiB"},
      {"section past SizeOfImage", [](auto &f) { Put32(f, kSizeOfImageField, 0x4000); }, EFI_LOAD_ERROR,
       "past SizeOfImage"},
      {"section data past the file", [](auto &f) { Put32(f, Section(kData) + kSectionRawOffset, 0x10000); },
       EFI_LOAD_ERROR, "past the file"},
      {"sections overlapping", [](auto &f) { Put32(f, Section(kData) + kSectionRva, kRva[kRdata]); }, EFI_LOAD_ERROR,
       "overlaps"},
      {"section over the headers", [](auto &f) { Put32(f, Section(kText) + kSectionRva, 0); }, EFI_LOAD_ERROR,
       "overlaps"},
      {"section off its alignment", [](auto &f) { Put32(f, Section(kRdata) + kSectionRva, 0x2100); }, EFI_LOAD_ERROR,
       "alignment"},
      {"writable code", [](auto &f) { Put32(f, Section(kText) + kSectionFlags, 0xE0000020); }, EFI_UNSUPPORTED,
       "writable and executable"},
      {"entry in data", [](auto &f) { Put32(f, kEntryPoint, kRva[kData]); }, EFI_LOAD_ERROR, "entry point"},
      {"entry outside the image", [](auto &f) { Put32(f, kEntryPoint, 0x7FFFFFF0); }, EFI_LOAD_ERROR, "entry point"},
      {"entry past the end of code", [](auto &f) { Put32(f, kEntryPoint, kRva[kText] + kTextSize); }, EFI_LOAD_ERROR,
       "entry point"},
      {"imports", [](auto &f) { Put32(f, kDirectory + 8, kRva[kRdata]), Put32(f, kDirectory + 12, 20); },
       EFI_UNSUPPORTED, "imports"},
      {"relocation type HIGHLOW", [](auto &f) { Put16(f, kFileOffset[kReloc] + 8, 0x3000); }, EFI_UNSUPPORTED,
       "relocation type 3"},
      {"relocation outside the image", [](auto &f) { Put32(f, kFileOffset[kReloc], 0x7FFFF000); }, EFI_LOAD_ERROR,
       "outside"},
      {"relocation over the image's end",
       [](auto &f) { Put16(f, kFileOffset[kReloc] + 8, 0xAFFC), Put32(f, kFileOffset[kReloc], 0x4000); },
       EFI_LOAD_ERROR, "outside"},
      {"relocation block too short", [](auto &f) { Put32(f, kFileOffset[kReloc] + 4, 4); }, EFI_LOAD_ERROR,
       "relocation block"},
      {"relocation block past its directory", [](auto &f) { Put32(f, kFileOffset[kReloc] + 4, 16); }, EFI_LOAD_ERROR,
       "relocation block"},
      {"relocation directory past the image", [](auto &f) { Put32(f, kDirectory + 5 * 8, 0x4FFC); }, EFI_LOAD_ERROR,
       "relocation directory"},
      {"no relocations and a base this process cannot give",
       [](auto &f) { Put32(f, kDirectory + 5 * 8 + 4, 0), Put64(f, kOptional + 24, 0); }, EFI_UNSUPPORTED,
       "no relocations"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row, so the edits do not add up and a refusal belongs to this row's
    // change.
    std::vector<uint8_t> file = Build();
    c.breakIt(file);
    // Also new for each row: a status or reason left from the row before cannot satisfy the
    // checks.
    sim::PeRefusal refusal;
    EXPECT_EQ(Load(file, &refusal), nullptr);
    EXPECT_EQ(refusal.status, c.status);
    EXPECT_NE(refusal.reason.find(c.reason), std::string::npos) << refusal.reason;
    // The reason has to stay on one line, so that it can be put into a one-line message.
    EXPECT_EQ(refusal.reason.find('\n'), std::string::npos);
  }
}

// Protection works on 4 KiB pages, so sections that share a page get the union of their rights.
// The test builds one layout whose union is acceptable and one whose union would be writable and
// executable.
TEST(PeLoader, SectionsBelowPageAlignmentShareAPageOnlyWhenRightsAllow) {
  // At 0x200 alignment sections pack into pages: code and read-only data
  // may share one (read and execute), code and data may not.
  auto packed = [](uint32_t secondFlags) {
    // Headers at 0, .text at 0x200 and .rdata at 0x400 fall in page 0; .data at 0x1000 and .reloc
    // at 0x1200 fall in page 1.
    uint32_t rdataRva = 0x400, dataRva = 0x1000, relocRva = 0x1200;
    std::vector<uint8_t> file = Build(kPointerEntry);
    Put32(file, kSectionAlignmentField, 0x200);
    // The last section starts at 0x1200 and takes one 0x200 unit, which ends the image at 0x1400.
    Put32(file, kSizeOfImageField, 0x1400);
    Put32(file, Section(kText) + kSectionRva, 0x200);
    Put32(file, Section(kRdata) + kSectionRva, rdataRva);
    Put32(file, Section(kData) + kSectionRva, dataRva);
    Put32(file, Section(kReloc) + kSectionRva, relocRva);
    // The addresses that refer to moved sections have to move too: the entry point with .text, the
    // relocation directory with .reloc, and the block's page with .data. Left behind, they would
    // get the file refused or the wrong bytes patched, and the test would not reach the page
    // check.
    Put32(file, kEntryPoint, 0x200);
    Put32(file, kDirectory + 5 * 8, relocRva);
    Put32(file, kFileOffset[kReloc], dataRva);  // the relocation block's page
    Put32(file, Section(kRdata) + kSectionFlags, secondFlags);
    return file;
  };
  sim::PeRefusal refusal;
  auto shared = Load(packed(0x40000040), &refusal);
  ASSERT_NE(shared, nullptr) << refusal.reason;
  // .rdata asks for read alone, but it becomes executable because the code in the same page needs
  // that.
  EXPECT_EQ(shared->ProtectionAt(0), PROT_READ | PROT_EXEC);  // headers, code, read-only data
  EXPECT_EQ(shared->ProtectionAt(0x1000), PROT_READ | PROT_WRITE);
  EXPECT_EQ(MappedRights(shared->Base()), "r-x");

  // Writable data beside the code.
  EXPECT_EQ(Load(packed(0xC0000040), &refusal), nullptr);
  // .text itself is not writable here; the refusal comes from the write right its neighbour would
  // bring into page 0. The reason names the alignment that would put the two on separate pages.
  EXPECT_EQ(refusal.status, EFI_UNSUPPORTED);
  EXPECT_NE(refusal.reason.find("4 KiB section alignment"), std::string::npos) << refusal.reason;
}

// Fixture for the image services, with both console streams captured as text. Tests call the
// firmware's own methods where they need a name or a reason string, and the boot services table
// where they act as an image would.
class ImageServices : public ::testing::Test {
 protected:
  ImageServices() {
    firmware.SetConsoleOutput([this](const std::string &text) { out += text; });
    firmware.SetConsoleError([this](const std::string &text) { err += text; });
  }
  // Builds an image that starts at `entry` and loads it. The file bytes are gone on return, so the
  // firmware cannot rely on them later. A failed load is recorded as a test failure and gives a
  // null handle; `name` is what console reports call the image.
  EFI_HANDLE LoadBuilt(uint32_t entry, uint16_t subsystem = sim::kPeSubsystemEfiApplication,
                       const std::string &name = "test.efi") {
    std::vector<uint8_t> file = Build(entry, subsystem);
    EFI_HANDLE handle = nullptr;
    std::string reason;
    EXPECT_EQ(firmware.LoadImage(file.data(), file.size(), name.c_str(), &handle, &reason), EFI_SUCCESS) << reason;
    return handle;
  }
  // Declaration order matters: the firmware is constructed on the machine, and `bs` is fetched
  // from the firmware.
  sim::Machine machine;
  sim::Firmware firmware{machine};
  EFI_BOOT_SERVICES *bs = firmware.BootServices();
  std::string out, err;
};

TEST_F(ImageServices, LoadImageGivesAHandleWithTheLoadedImageProtocol) {
  EFI_HANDLE handle = LoadBuilt(kPointerEntry, sim::kPeSubsystemEfiBootServiceDriver);
  void *interface = nullptr;
  ASSERT_EQ(bs->HandleProtocol(handle, &gEfiLoadedImageProtocolGuid, &interface), EFI_SUCCESS);
  auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(interface);
  EXPECT_EQ(loaded->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
  EXPECT_EQ(loaded->ParentHandle, firmware.ImageHandle());
  EXPECT_EQ(loaded->SystemTable, firmware.SystemTable());
  EXPECT_EQ(loaded->ImageSize, kSizeOfImage);
  // The memory types go with the boot service driver subsystem this image was built with.
  EXPECT_EQ(loaded->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(loaded->ImageDataType, EfiBootServicesData);

  // A driver whose entry succeeds stays loaded; it has no Unload routine.
  EXPECT_EQ(firmware.StartImage(handle), kDataValue);  // not an error status: a warning value
  EXPECT_EQ(firmware.LoadedImageCount(), 1u);
  // The handle is still valid, as the count shows; it is refused because an image can be started
  // once.
  EXPECT_EQ(bs->StartImage(handle, nullptr, nullptr), EFI_INVALID_PARAMETER);  // started already
  // Once started, a driver can be removed only through its own Unload routine. An image that was
  // not started needs none, as a later test shows.
  EXPECT_EQ(bs->UnloadImage(handle), EFI_UNSUPPORTED);
}

// The calls with a bad argument pass a good file, so the argument alone causes the refusal. The
// count at the end shows that none of them left an image behind.
TEST_F(ImageServices, BadCallsAndBadImagesAreRefused) {
  std::vector<uint8_t> file = Build();
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(bs->LoadImage(false, firmware.ImageHandle(), nullptr, file.data(), file.size(), nullptr),
            EFI_INVALID_PARAMETER);
  // A non-null pointer the firmware did not hand out: it has to be recognised as unknown by
  // lookup, not by reading what it points to.
  int notAHandle = 0;
  EXPECT_EQ(bs->LoadImage(false, &notAHandle, nullptr, file.data(), file.size(), &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LoadImage(false, firmware.ImageHandle(), nullptr, nullptr, 0, &handle), EFI_NOT_FOUND);
  // The boot service has no parameter for a text, so the reason is fetched from the firmware
  // afterwards.
  EXPECT_NE(firmware.LastImageRefusal().find("from memory"), std::string::npos);
  file.resize(100);
  std::string reason;
  EXPECT_EQ(firmware.LoadImage(file.data(), file.size(), "cut.efi", &handle, &reason), EFI_LOAD_ERROR);
  // Still null from its initialisation: the refused loads did not write to it.
  EXPECT_EQ(handle, nullptr);
  EXPECT_NE(reason.find("truncated"), std::string::npos);
  EXPECT_EQ(bs->StartImage(&notAHandle, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The firmware's own image handle is real and served as a parent above, but it is not a loaded
  // image that can be unloaded.
  EXPECT_EQ(bs->UnloadImage(firmware.ImageHandle()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->Exit(&notAHandle, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(firmware.LoadedImageCount(), 0u);
}

TEST_F(ImageServices, ExitReturnsToStartImageAndAnApplicationIsUnloaded) {
  EFI_HANDLE handle = LoadBuilt(kExitEntry);
  // Fetched before the run, because afterwards the handle no longer leads to the protocol.
  void *base = nullptr;
  {
    void *interface = nullptr;
    ASSERT_EQ(bs->HandleProtocol(handle, &gEfiLoadedImageProtocolGuid, &interface), EFI_SUCCESS);
    base = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(interface)->ImageBase;
  }
  // Exit leaves the image without returning through its code, so StartImage has to bring the task
  // priority level back to what it was.
  EFI_TPL before = firmware.CurrentTpl();
  EXPECT_EQ(firmware.StartImage(handle), EFI_ABORTED);  // not 0x77: Exit did not come back
  EXPECT_EQ(firmware.CurrentTpl(), before);
  EXPECT_EQ(firmware.LoadedImageCount(), 0u);
  void *interface = nullptr;
  EXPECT_EQ(bs->HandleProtocol(handle, &gEfiLoadedImageProtocolGuid, &interface), EFI_INVALID_PARAMETER);
  // Unloading ends in the same state as Retire: reserved, without access.
  EXPECT_EQ(MappedRights(base), "---");

  // Twice in a row, so the jump target of the first run is not reused.
  EXPECT_EQ(firmware.StartImage(LoadBuilt(kExitEntry)), EFI_ABORTED);
}

// An image that faults is abandoned and unloaded, and its StartImage returns EFI_ABORTED. The
// signal, the offset within the image and the image's name go to the error console.
TEST_F(ImageServices, AFaultingImageIsStoppedAndReportedNotTheProcess) {
  struct Case {
    uint32_t entry;
    const char *report;
  };
  // The processor refuses port I/O in user mode with a general protection fault, which Linux
  // delivers as SIGSEGV with address 0. That is why the first report gives address 0x0 and
  // explains it. The second row checks just the start of its line.
  const Case cases[] = {
      {kPortEntry,
       "test.efi: SIGSEGV at offset 0x1100 of test.efi, address 0x0 (port I/O, which an image cannot do in "
       "the simulator); it was stopped (EFI_ABORTED)\n"},
      {kBreakpointEntry, "test.efi: SIGTRAP at offset 0x1110 of test.efi"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.report);
    // Emptied so that a report from the row before cannot match.
    err.clear();
    EFI_TPL before = firmware.CurrentTpl();
    EXPECT_EQ(firmware.StartImage(LoadBuilt(c.entry)), EFI_ABORTED);
    EXPECT_NE(err.find(c.report), std::string::npos) << err;
    EXPECT_EQ(firmware.CurrentTpl(), before);
    EXPECT_EQ(firmware.LoadedImageCount(), 0u);
  }
  // A long path, named twice in the report, still gets the whole line.
  err.clear();
  // The path is 68 + 80 + 14 = 162 characters, so two copies take 324 before the fixed text is
  // added. A report cut to a small fixed buffer would lose its end, which the check below includes
  // down to the newline.
  const std::string path =
      "/home/someone/a/long/path/to/the/client/team's/build/tree/x64/DEBUG/" + std::string(80, 'd') + "/ClientDxe.efi";
  EXPECT_EQ(firmware.StartImage(LoadBuilt(kPortEntry, sim::kPeSubsystemEfiApplication, path)), EFI_ABORTED);
  EXPECT_NE(err.find(path + ": SIGSEGV at offset 0x1100 of " + path +
                     ", address 0x0 (port I/O, which an image cannot do in the simulator); it was stopped "
                     "(EFI_ABORTED)\n"),
            std::string::npos)
      << err;
  // Loading and running go on as before.
  EXPECT_EQ(firmware.StartImage(LoadBuilt(kPrintEntry)), EFI_SUCCESS);
  // Equality, not a search: the images that faulted put nothing on the normal console.
  EXPECT_EQ(out, "hi\n");
}

// Volatile, so the compiler has to load the address at run time and cannot treat the store below
// as a known null write and drop or replace it.
volatile uintptr_t gNowhere = 0;

// Running a faulting image first makes sure the firmware's signal handler is installed. The store
// after it comes from test code, so the handler has to pass the signal on instead of treating it
// as an image's fault. EXPECT_DEATH runs it in a child process, whose error output must contain
// "SEGV".
TEST_F(ImageServices, AFaultOutsideEveryImageStillGoesToTheHandlerBefore) {
  EXPECT_EQ(firmware.StartImage(LoadBuilt(kPortEntry)), EFI_ABORTED);  // the handler is in place
  EXPECT_DEATH(*reinterpret_cast<volatile int *>(gNowhere) = 1, "SEGV");
}

TEST_F(ImageServices, WhatAnApplicationLeavesPointingIntoItselfGoesWithIt) {
  EXPECT_EQ(firmware.StartImage(LoadBuilt(kEventEntry)), EFI_SUCCESS);
  // Its event would call into pages that are gone: it is closed, and said.
  const sim::SimEvent &left = *firmware.Events().back();
  // The type confirms that the newest event is the one the image created. Its record stays in the
  // list after closing, which is what lets the test inspect it.
  EXPECT_EQ(left.type, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  EXPECT_TRUE(left.closed);
  // The closed event is refused like an unknown one, so its notify function in the unloaded pages
  // cannot be reached through it.
  EXPECT_EQ(bs->SignalEvent(const_cast<sim::SimEvent *>(&left)), EFI_INVALID_PARAMETER);
  EXPECT_NE(err.find("test.efi left 0 protocol interface(s) and 1 event(s) pointing into itself"), std::string::npos)
      << err;
}

// Neither way needs an Unload routine here, because no code of the images has run.
TEST_F(ImageServices, AnImageNotStartedIsUnloadedByUnloadImageOrExit) {
  EFI_HANDLE first = LoadBuilt(kPointerEntry);
  EFI_HANDLE second = LoadBuilt(kPointerEntry);
  EXPECT_EQ(firmware.LoadedImageCount(), 2u);
  EXPECT_EQ(bs->UnloadImage(first), EFI_SUCCESS);
  // With no StartImage in progress there is nothing to jump back to, so this Exit returns to its
  // caller.
  EXPECT_EQ(bs->Exit(second, EFI_SUCCESS, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(firmware.LoadedImageCount(), 0u);
  EXPECT_EQ(bs->StartImage(first, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ImageServices, ConOutCarriesTheTextWithLineEndsAsNewlines) {
  EFI_HANDLE handle = LoadBuilt(kPrintEntry);
  EXPECT_EQ(firmware.StartImage(handle), EFI_SUCCESS);
  EXPECT_EQ(out, "hi\n");

  // Straight through the table: a lone carriage return stays, one split
  // from its line feed across two calls does not.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *conOut = firmware.SystemTable()->ConOut;
  out.clear();
  // The trailing carriage return cannot be written yet: whether it stands alone depends on the
  // first character of the next call.
  conOut->OutputString(conOut, const_cast<CHAR16 *>(u"a\rb\r"));
  // The line feed completes the pair, so "\r" and "\n" come out as one newline. U+00E9 becomes the
  // two UTF-8 bytes C3 A9.
  conOut->OutputString(conOut, const_cast<CHAR16 *>(u"\n\u00e9"));
  EXPECT_EQ(out, "a\rb\n\xc3\xa9");
}

TEST_F(ImageServices, ConInGivesTheInputAsKeysWithEnterAsCarriageReturn) {
  // "\r\n", "\n" and a lone "\r" (an answer typed as "y\r") are each one Enter.
  const struct {
    // Raw input bytes in UTF-8, against UTF-16 keys. In the last row the final "\r\r\n" gives two
    // Enters: the first "\r" is alone and the second pairs with the "\n". In "y\r" the input ends
    // right after the "\r", which must still count.
    std::string input;
    std::u16string keys;
  } cases[] = {
      {"a\xc3\xa9\r\nz", u"a\u00e9\rz"},
      {"y\r", u"y\r"},
      {"a\rb\n\nc\r\r\n", u"a\rb\r\rc\r\r"},
  };
  LoadBuilt(kPointerEntry);  // the key event comes with the first image
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *conIn = firmware.SystemTable()->ConIn;
  ASSERT_NE(conIn->WaitForKey, nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    size_t next = 0;
    // The cast keeps bytes such as 0xC3 positive, so they cannot be confused with the -1 that
    // marks the end of input.
    firmware.SetConsoleInput([&]() { return next < c.input.size() ? static_cast<uint8_t>(c.input[next++]) : -1; });
    std::u16string keys;
    EFI_INPUT_KEY key;
    // Checking the event reports whether a key is ready, so the loop ends when the input is used
    // up. The ASSERT inside stops the test if a promised key cannot be read, which could otherwise
    // loop forever.
    while (bs->CheckEvent(conIn->WaitForKey) == EFI_SUCCESS) {
      ASSERT_EQ(conIn->ReadKeyStroke(conIn, &key), EFI_SUCCESS);
      keys.push_back(key.UnicodeChar);
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(conIn->ReadKeyStroke(conIn, &key), EFI_NOT_READY);
  }
  EXPECT_EQ(conIn->ReadKeyStroke(conIn, nullptr), EFI_INVALID_PARAMETER);
}

// One call supplies both forms: separate arguments in the shell parameters, and a single string in
// the loaded image's options.
TEST_F(ImageServices, TheCommandLineArrivesAsLoadOptionsAndShellParameters) {
  EFI_HANDLE handle = LoadBuilt(kPointerEntry);
  ASSERT_EQ(firmware.SetImageCommandLine(handle, {"smbus.efi", "get", "0x50", "two words"}), EFI_SUCCESS);
  void *interface = nullptr;
  ASSERT_EQ(bs->HandleProtocol(handle, &gEfiShellParametersProtocolGuid, &interface), EFI_SUCCESS);
  auto *shell = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(interface);
  ASSERT_EQ(shell->Argc, 4u);
  EXPECT_EQ(std::u16string(shell->Argv[0]), u"smbus.efi");
  EXPECT_EQ(std::u16string(shell->Argv[3]), u"two words");
  ASSERT_EQ(bs->HandleProtocol(handle, &gEfiLoadedImageProtocolGuid, &interface), EFI_SUCCESS);
  auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(interface);
  // Built from a bare pointer, so this relies on the options ending in a null character.
  std::u16string options(static_cast<const char16_t *>(loaded->LoadOptions));
  // The argument with a space is quoted in the joined string, while Argv[3] above holds it without
  // quotes.
  EXPECT_EQ(options, u"smbus.efi get 0x50 \"two words\"");
  // The size is in bytes and includes the terminator: 30 characters here, so (30 + 1) * 2 = 62.
  EXPECT_EQ(loaded->LoadOptionsSize, (options.size() + 1) * 2);
  // A handle takes its command line once; a second one is refused, not swapped in.
  EXPECT_EQ(firmware.SetImageCommandLine(handle, {"again"}), EFI_ACCESS_DENIED);
}

}  // namespace
