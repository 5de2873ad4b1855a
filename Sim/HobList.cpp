/*
 * Collects HOBs as raw bytes and, on Build, copies them between a hand-off HOB and an optional end
 * HOB in a fresh zeroed block. The adding calls all go through Append, which separates a HOB's
 * stated length from the bytes really written, so malformed lists stay in bounds. Build leaves the
 * collected bytes alone, so more HOBs can be added and the list built again.
 */
#include "Sim/HobList.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr uint32_t kPhitVersion = 0x0009;
// Zeros after the built list: a walk that follows any 16-bit length field
// stays in memory and meets a zero-length HOB.
constexpr size_t kHobListTail = 0x10000 + 64;

}  // namespace

void HobListBuilder::Append(uint16_t type, uint16_t hobLength, const uint8_t *body, size_t bodySize, size_t written) {
  size_t start = bytes_.size();
  // written includes the header. With 29 bytes written, a length field of 8 still takes 32 bytes,
  // and one of 100 takes 104.
  size_t extent = std::max<size_t>(written, hobLength);
  extent = (extent + 7) & ~size_t(7);
  bytes_.resize(start + extent, 0);
  EFI_HOB_GENERIC_HEADER header = {type, hobLength, 0};
  std::memcpy(bytes_.data() + start, &header, sizeof(header));
  if (bodySize != 0) std::memcpy(bytes_.data() + start + sizeof(header), body, bodySize);
}

HobListBuilder &HobListBuilder::AddGuidHob(const EFI_GUID &name, const std::vector<uint8_t> &data, uint16_t hobLength) {
  std::vector<uint8_t> body(sizeof(EFI_GUID) + data.size());
  std::memcpy(body.data(), &name, sizeof(EFI_GUID));
  if (!data.empty()) std::memcpy(body.data() + sizeof(EFI_GUID), data.data(), data.size());
  size_t written = sizeof(EFI_HOB_GUID_TYPE) + data.size();
  // Five data bytes make 24 + 5 = 29, rounded to 32. A length field of 0 needs AddRawHob, which
  // takes it literally.
  if (hobLength == 0) hobLength = static_cast<uint16_t>((written + 7) & ~size_t(7));
  Append(EFI_HOB_TYPE_GUID_EXTENSION, hobLength, body.data(), body.size(), written);
  return *this;
}

HobListBuilder &HobListBuilder::AddRawHob(uint16_t type, uint16_t hobLength, const std::vector<uint8_t> &body) {
  Append(type, hobLength, body.data(), body.size(), sizeof(EFI_HOB_GENERIC_HEADER) + body.size());
  return *this;
}

HobListBuilder &HobListBuilder::OmitEnd() {
  omitEnd_ = true;
  return *this;
}

void *HobListBuilder::Build() {
  constexpr size_t kHandoffSize = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  // The hand-off HOB is 56 bytes, so one 32-byte HOB puts the end HOB at 88 and makes the list 96
  // bytes.
  size_t endOffset = kHandoffSize + bytes_.size();
  size_t listSize = endOffset + (omitEnd_ ? 0 : sizeof(EFI_HOB_GENERIC_HEADER));
  size_t allocation = listSize + kHobListTail;
  auto memory = std::make_unique<uint8_t[]>(allocation);  // zeroed
  auto base = reinterpret_cast<uintptr_t>(memory.get());

  EFI_HOB_HANDOFF_INFO_TABLE handoff = {};
  handoff.Header = {EFI_HOB_TYPE_HANDOFF, static_cast<UINT16>(kHandoffSize), 0};
  handoff.Version = kPhitVersion;
  handoff.BootMode = 0;
  handoff.EfiMemoryTop = base + allocation;
  handoff.EfiMemoryBottom = base;
  handoff.EfiFreeMemoryTop = base + allocation;
  handoff.EfiFreeMemoryBottom = base + listSize;
  // With the end HOB omitted this points at the first zero byte of the tail.
  handoff.EfiEndOfHobList = base + endOffset;
  std::memcpy(memory.get(), &handoff, kHandoffSize);
  if (!bytes_.empty()) std::memcpy(memory.get() + kHandoffSize, bytes_.data(), bytes_.size());
  if (!omitEnd_) {
    EFI_HOB_GENERIC_HEADER end = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
    std::memcpy(memory.get() + endOffset, &end, sizeof(end));
  }
  builtSize_ = listSize;
  // Moving the pointer doesn't move the block, so the addresses stored in the hand-off HOB and
  // earlier results stay valid.
  builds_.push_back(std::move(memory));
  return builds_.back().get();
}

}  // namespace sim
