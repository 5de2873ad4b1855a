// The HOB list a board hands to the images: built in firmware-owned memory
// from the blocks a board or a test adds, malformed on request.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Uefi.h"

namespace sim {

// Builds a HOB list in firmware-owned memory: a hand-off HOB first, then what
// the test adds, then the end HOB (unless the list is made malformed).
//
// Each HOB's bytes are written in full whatever its length field says. The
// next HOB starts after those bytes, or after the length field's extent when
// that is longer (the gap is zero), rounded up to 8 bytes as HOBs are aligned.
// The built list is followed by 64 KiB of zeros, so a walk that follows any
// 16-bit length field stays in memory and meets a zero-length HOB.
class HobListBuilder {
 public:
  // A GUID-extension HOB with `data` after its 24-byte header. `hobLength`
  // overrides the length field (0 = 24 + data size, rounded up to a multiple
  // of 8 with zero padding); a short length still writes the data, so a walk
  // that trusts it would read garbage.
  HobListBuilder &AddGuidHob(const EFI_GUID &name, const std::vector<uint8_t> &data, uint16_t hobLength = 0);
  // Any HOB: type, the length field, and the bytes after the 8-byte header.
  HobListBuilder &AddRawHob(uint16_t type, uint16_t hobLength, const std::vector<uint8_t> &body);
  // Omit the end-of-list HOB (the bytes after the last HOB are zero).
  HobListBuilder &OmitEnd();
  // The finished list; stable until the builder (the firmware) is destroyed,
  // also when Build is called again.
  void *Build();
  // Bytes of the last built list, up to and including the end HOB (or the last
  // HOB when the end is omitted).
  size_t BuiltSize() const { return builtSize_; }

 private:
  void Append(uint16_t type, uint16_t hobLength, const uint8_t *body, size_t bodySize, size_t defaultLength);
  std::vector<uint8_t> bytes_;
  bool omitEnd_ = false;
  std::vector<std::unique_ptr<uint8_t[]>> builds_;
  size_t builtSize_ = 0;
};

}  // namespace sim
