// The HOB walk over well-formed and malformed lists, and list insertion.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Platform/Platform.h"

namespace {

const EFI_GUID kWanted = {0x707BE83E, 0x0BF6, 0x40A5, {0xBE, 0x64, 0x34, 0xC0, 0x3A, 0xA0, 0xB8, 0xE2}};
const EFI_GUID kOther = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Builds a HOB list in 8-byte aligned storage and remembers where each HOB
// starts.
class HobListBuilder {
 public:
  // A HOB of the given type and length; a GUID HOB gets the name at byte 8
  // when its length leaves room for it.
  HobListBuilder &Add(UINT16 type, UINT16 length, const EFI_GUID *name = nullptr) {
    size_t offset = bytes_.size();
    starts_.push_back(offset);
    bytes_.resize(offset + (length < 8 ? 8 : length), 0xEE);
    EFI_HOB_GENERIC_HEADER header = {type, length, 0};
    std::memcpy(&bytes_[offset], &header, sizeof(header));
    if (name != nullptr) std::memcpy(&bytes_[offset + 8], name, sizeof(*name));
    return *this;
  }
  HobListBuilder &Guid(const EFI_GUID &name, UINT16 length = 32) {
    return Add(EFI_HOB_TYPE_GUID_EXTENSION, length, length >= 24 ? &name : nullptr);
  }
  HobListBuilder &End() { return Add(EFI_HOB_TYPE_END_OF_HOB_LIST, 8); }

  const VOID *Start() {
    storage_.assign((bytes_.size() + 7) / 8, 0);
    std::memcpy(storage_.data(), bytes_.data(), bytes_.size());
    return storage_.data();
  }
  const VOID *Hob(size_t index) const { return reinterpret_cast<const UINT8 *>(storage_.data()) + starts_[index]; }

 private:
  std::vector<UINT8> bytes_;
  std::vector<size_t> starts_;
  std::vector<UINT64> storage_;
};

TEST(PlatformHob, FindsTheFirstGuidHobWithTheName) {
  HobListBuilder list;
  list.Add(EFI_HOB_TYPE_HANDOFF, 56)
      .Guid(kOther)
      .Add(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48, &kWanted)  // right name, wrong type
      .Guid(kWanted, 40)
      .Guid(kWanted)
      .End();
  const VOID *start = list.Start();
  EXPECT_EQ(GetNextGuidHob(&kWanted, start), list.Hob(3));
  // Searching on after the first match finds the second.
  const UINT8 *afterFirst = static_cast<const UINT8 *>(list.Hob(3)) + 40;
  EXPECT_EQ(GetNextGuidHob(&kWanted, afterFirst), list.Hob(4));
  EXPECT_EQ(GetNextGuidHob(&kOther, start), list.Hob(1));

  mHobList = const_cast<VOID *>(start);
  EXPECT_EQ(GetFirstGuidHob(&kWanted), list.Hob(3));
  mHobList = nullptr;
  EXPECT_EQ(GetFirstGuidHob(&kWanted), nullptr);
}

TEST(PlatformHob, WalkEndsWithoutAMatch) {
  struct Case {
    const char *name;
    HobListBuilder list;
  };
  std::vector<Case> cases;
  cases.push_back({"no such HOB", HobListBuilder().Add(EFI_HOB_TYPE_HANDOFF, 56).Guid(kOther).End()});
  cases.push_back({"empty list", HobListBuilder().End()});
  // A length below the header would walk in place or backwards for ever: the
  // walk stops there, even with a match behind it.
  cases.push_back({"length 0", HobListBuilder().Add(EFI_HOB_TYPE_HANDOFF, 0).Guid(kWanted).End()});
  cases.push_back({"length 4", HobListBuilder().Add(EFI_HOB_TYPE_HANDOFF, 4).Guid(kWanted).End()});
  // HOBs are 8-byte aligned: a length off that grid is malformed too.
  cases.push_back({"length 20", HobListBuilder().Add(EFI_HOB_TYPE_HANDOFF, 20).Guid(kWanted).End()});
  cases.push_back({"GUID HOB of length 7", HobListBuilder().Add(EFI_HOB_TYPE_GUID_EXTENSION, 7).Guid(kWanted).End()});
  // A GUID HOB too short to hold a name cannot match.
  cases.push_back({"GUID HOB of length 16", HobListBuilder().Guid(kWanted, 16).End()});
  for (Case &c : cases) {
    EXPECT_EQ(GetNextGuidHob(&kWanted, c.list.Start()), nullptr) << c.name;
  }
  EXPECT_EQ(GetNextGuidHob(&kWanted, nullptr), nullptr);
}

TEST(PlatformHob, ShortGuidHobIsSteppedOver) {
  HobListBuilder list;
  list.Guid(kWanted, 16).Guid(kWanted).End();
  EXPECT_EQ(GetNextGuidHob(&kWanted, list.Start()), list.Hob(1));
}

TEST(PlatformHob, LengthOffTheEightByteGridEndsTheWalkAfterThatHob) {
  // The HOB asked for is found whatever its length; the walk only refuses to
  // step on from it.
  HobListBuilder found;
  found.Add(EFI_HOB_TYPE_HANDOFF, 56).Guid(kWanted, 28).End();
  EXPECT_EQ(GetNextGuidHob(&kWanted, found.Start()), found.Hob(1));

  HobListBuilder beyond;
  beyond.Guid(kOther, 28).Guid(kWanted).End();
  EXPECT_EQ(GetNextGuidHob(&kWanted, beyond.Start()), nullptr);
}

struct Item {
  int value;
  LIST_ENTRY link;
};

// The hand-off HOB that starts a list records where the list ends; the walk
// stays below that whatever the HOBs' lengths say and whether or not an end
// HOB follows. Each list lies in a block of exactly its size, so a read past
// it is an AddressSanitizer report.
TEST(PlatformHob, WalkStaysWithinTheEndTheHandoffHobRecords) {
  struct Case {
    const char *name;
    UINT16 guidLength;  // of a GUID HOB with the wanted name after the hand-off HOB; 0: none
    bool found;
  };
  const Case cases[] = {
      {"no end HOB, no match", 0, false},
      {"a match within the list", 32, true},
      {"a match whose length runs past the list", 0x400, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t guidBytes = c.guidLength == 0 ? 0 : 32;
    const size_t size = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + guidBytes;
    std::unique_ptr<UINT8[]> list(new UINT8[size]);
    EFI_HOB_HANDOFF_INFO_TABLE handoff = {};
    handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(handoff), 0};
    handoff.EfiEndOfHobList = reinterpret_cast<UINTN>(list.get()) + size;  // where an end HOB would go
    std::memcpy(list.get(), &handoff, sizeof(handoff));
    if (guidBytes != 0) {
      EFI_HOB_GENERIC_HEADER header = {EFI_HOB_TYPE_GUID_EXTENSION, c.guidLength, 0};
      std::memcpy(&list[sizeof(handoff)], &header, sizeof(header));
      std::memcpy(&list[sizeof(handoff) + sizeof(header)], &kWanted, sizeof(kWanted));
      std::memset(&list[sizeof(handoff) + 24], 0, 8);
    }
    VOID *found = GetNextGuidHob(&kWanted, list.get());
    EXPECT_EQ(found, c.found ? static_cast<VOID *>(&list[sizeof(handoff)]) : nullptr);
    EXPECT_EQ(GetNextGuidHob(&kOther, list.get()), nullptr);
  }
}

TEST(PlatformList, InsertTailKeepsOrderAndLinks) {
  LIST_ENTRY head;
  EXPECT_EQ(InitializeListHead(&head), &head);
  EXPECT_TRUE(IsListEmpty(&head));
  EXPECT_TRUE(IsNull(&head, GetFirstNode(&head)));

  Item items[3] = {{1, {}}, {2, {}}, {3, {}}};
  for (Item &item : items) {
    EXPECT_EQ(InsertTailList(&head, &item.link), &head);
  }
  EXPECT_FALSE(IsListEmpty(&head));

  std::vector<int> forward;
  for (LIST_ENTRY *node = GetFirstNode(&head); !IsNull(&head, node); node = GetNextNode(&head, node)) {
    forward.push_back(BASE_CR(node, Item, link)->value);
  }
  EXPECT_EQ(forward, (std::vector<int>{1, 2, 3}));

  std::vector<int> backward;
  for (LIST_ENTRY *node = head.BackLink; node != &head; node = node->BackLink) {
    backward.push_back(BASE_CR(node, Item, link)->value);
  }
  EXPECT_EQ(backward, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(items[2].link.ForwardLink, &head);
  EXPECT_EQ(items[0].link.BackLink, &head);
}

}  // namespace
