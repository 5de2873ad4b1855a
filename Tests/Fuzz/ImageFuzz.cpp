// Fuzz target: the simulated firmware's PE32+ loader over arbitrary files.
// Whatever the bytes, the loader returns: a refusal carries an image status
// and a one-line reason; an image it takes has its entry inside itself on an
// executable page, and no page both writable and executable. Nothing of the
// image runs here.
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Sim/PeLoader.h"

namespace {

void Fail(const char *what) {
  std::fprintf(stderr, "image fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sim::PeRefusal refusal;
  std::unique_ptr<sim::PeImage> image = sim::PeImage::Load(data, size, &refusal);
  if (image == nullptr) {
    if (refusal.status != EFI_LOAD_ERROR && refusal.status != EFI_UNSUPPORTED &&
        refusal.status != EFI_OUT_OF_RESOURCES) {
      Fail("a refusal with a status no loader gives");
    }
    if (refusal.reason.empty() || refusal.reason.find('\n') != std::string::npos) {
      Fail("a refusal without a one-line reason");
    }
    return 0;
  }
  if (refusal.status != EFI_SUCCESS) Fail("an image taken with a refusal");
  if (!image->Contains(reinterpret_cast<const void *>(image->Entry()))) Fail("the entry point lies outside");
  uint64_t entryRva = reinterpret_cast<uintptr_t>(image->Entry()) - reinterpret_cast<uintptr_t>(image->Base());
  if ((image->ProtectionAt(entryRva) & PROT_EXEC) == 0) Fail("the entry point is not executable");
  for (uint64_t rva = 0; rva < image->Size(); rva += 4096) {
    int rights = image->ProtectionAt(rva);
    if ((rights & PROT_WRITE) && (rights & PROT_EXEC)) Fail("a page is writable and executable");
  }
  return 0;
}
