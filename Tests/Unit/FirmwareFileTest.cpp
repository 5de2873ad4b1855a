// What a firmware build takes besides the driver image, read back as a
// firmware volume would: the DXE dependency section PchSmbusDxe.depex and the
// DRIVER firmware file PchSmbusDxe.ffs of both image sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Protocol/PlatformPolicy.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector and no error, so each test asserts the size
// before it indexes into the bytes.
Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Low byte first: 16 00 00 reads as 22. There is no bounds check, so the caller must know that
// offset + 2 lies inside the bytes.
uint32_t Size24(const Bytes &bytes, size_t offset) {
  return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16);
}

// Sums the half-open range [first, end) modulo 256. A range that includes its own checksum byte is
// valid when the result is 0.
uint8_t Sum8(const Bytes &bytes, size_t first, size_t end) {
  uint8_t sum = 0;
  for (size_t i = first; i < end; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

Bytes GuidBytes(const EFI_GUID &guid) {
  Bytes bytes(sizeof(EFI_GUID));
  std::memcpy(bytes.data(), &guid, sizeof(EFI_GUID));
  return bytes;
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" as an EFI_GUID is stored.
Bytes GuidBytes(const std::string &text) {
  auto hex = [&](size_t at, size_t count) { return std::stoull(text.substr(at, count), nullptr, 16); };
  EFI_GUID guid{static_cast<UINT32>(hex(0, 8)), static_cast<UINT16>(hex(9, 4)), static_cast<UINT16>(hex(14, 4)), {}};
  // The fourth group's two bytes are at characters 19 and 21; the last group's six start at 24,
  // past the dash at 23.
  for (size_t i = 0; i < 8; ++i) guid.Data4[i] = static_cast<UINT8>(hex(i < 2 ? 19 + 2 * i : 24 + 2 * (i - 2), 2));
  return GuidBytes(guid);
}

constexpr uint8_t kSectionPe32 = 0x10;
constexpr uint8_t kSectionDxeDepex = 0x13;
constexpr uint8_t kSectionUserInterface = 0x15;
constexpr uint8_t kDepexPush = 0x02;
constexpr uint8_t kDepexEnd = 0x08;
constexpr uint8_t kFileTypeDriver = 0x07;
constexpr uint8_t kAttributeChecksum = 0x40;
constexpr size_t kFileHeaderSize = 24;
// Construction, header valid and data valid, inverted as a volume of erase
// polarity 1 keeps them.
constexpr uint8_t kStateComplete = static_cast<uint8_t>(~0x07);
// The firmware file's name: fixed, and written in the README.
constexpr const char *kFileGuid = "4B0EB547-D229-47B9-840C-E0D3E2B191E1";

struct Section {
  size_t offset;  // of the section header, from the start of the file
  uint32_t size;  // header included
  uint8_t type;
};

// The parameter is the directory of one image set, so each TEST_P below runs once per set.
class FirmwareFile : public testing::TestWithParam<const char *> {
 protected:
  std::string Path(const char *file) const { return std::string(GetParam()) + "/" + file; }
};

TEST_P(FirmwareFile, DepexPushesThePolicyProtocolAndEnds) {
  Bytes depex = ReadFile(Path("PchSmbusDxe.depex"));
  // 22 bytes: section header, push opcode, GUID and end opcode. It must stop the test on a
  // mismatch, since the fixed offsets below rely on it.
  ASSERT_EQ(depex.size(), 4u + 1 + sizeof(EFI_GUID) + 1);
  EXPECT_EQ(Size24(depex, 0), depex.size());
  EXPECT_EQ(depex[3], kSectionDxeDepex);
  EXPECT_EQ(depex[4], kDepexPush);
  EXPECT_EQ(Bytes(depex.begin() + 5, depex.begin() + 21), GuidBytes(gPlatformPolicyProtocolGuid));
  EXPECT_EQ(depex.back(), kDepexEnd);
}

TEST_P(FirmwareFile, FfsIsADriverFileWithValidChecksumsAndState) {
  Bytes ffs = ReadFile(Path("PchSmbusDxe.ffs"));
  ASSERT_GT(ffs.size(), kFileHeaderSize);
  EXPECT_EQ(Bytes(ffs.begin(), ffs.begin() + 16), GuidBytes(kFileGuid));
  EXPECT_EQ(ffs[18], kFileTypeDriver);
  EXPECT_EQ(Size24(ffs, 20), ffs.size());
  // The header sums to zero with the data checksum and the state taken as zero.
  Bytes header(ffs.begin(), ffs.begin() + kFileHeaderSize);
  // Cleared in a copy, because the checks below still need the real bytes 17 and 23 of the file.
  header[17] = 0;
  header[23] = 0;
  EXPECT_EQ(Sum8(header, 0, header.size()), 0);
  // Without this attribute the data checksum byte is a fixed value and not a sum, so the next
  // check would not apply.
  ASSERT_NE(ffs[19] & kAttributeChecksum, 0) << "attributes 0x" << std::hex << int(ffs[19]);
  // The cast drops the carry: contents that sum to 0x5C need a checksum of 0xA4, and 0x100 becomes
  // 0.
  EXPECT_EQ(static_cast<uint8_t>(Sum8(ffs, kFileHeaderSize, ffs.size()) + ffs[17]), 0);
  EXPECT_EQ(ffs[23], kStateComplete);
}

TEST_P(FirmwareFile, FfsHoldsDepexImageAndNameSectionsAligned) {
  Bytes ffs = ReadFile(Path("PchSmbusDxe.ffs"));
  ASSERT_GT(ffs.size(), kFileHeaderSize);
  std::vector<Section> sections;
  size_t offset = kFileHeaderSize;
  while (offset < ffs.size()) {
    // Sections start at multiples of 4 from the file's start: a 22-byte section at 24 ends at 46,
    // so the next starts at 48.
    offset = (offset + 3) & ~size_t{3};
    ASSERT_LE(offset + 4, ffs.size()) << "padding after the last section";
    Section section{offset, Size24(ffs, offset), ffs[offset + 3]};
    // A size of 0 would leave the offset where it is and the loop would never end.
    ASSERT_GE(section.size, 4u);
    ASSERT_LE(offset + section.size, ffs.size()) << "section at " << offset << " runs past the file";
    sections.push_back(section);
    offset += section.size;
  }
  ASSERT_EQ(sections.size(), 3u);
  for (const Section &section : sections) EXPECT_EQ(section.offset % 4, 0u);
  EXPECT_EQ(sections[0].type, kSectionDxeDepex);
  EXPECT_EQ(sections[1].type, kSectionPe32);
  EXPECT_EQ(sections[2].type, kSectionUserInterface);

  auto data = [&](const Section &section, size_t header = 0) {
    return Bytes(ffs.begin() + section.offset + header, ffs.begin() + section.offset + section.size);
  };
  // The .depex file already carries its section header, so the whole section is compared; the .efi
  // file has none, so 4 bytes are skipped there.
  EXPECT_EQ(data(sections[0]), ReadFile(Path("PchSmbusDxe.depex")));
  EXPECT_EQ(data(sections[1], 4), ReadFile(Path("PchSmbusDxe.efi")));
  Bytes name;
  // The name is stored as UTF-16, low byte first, with a two-byte terminator: 11 characters make
  // 24 bytes.
  for (char c : std::string("PchSmbusDxe")) name.insert(name.end(), {static_cast<uint8_t>(c), 0});
  name.insert(name.end(), {0, 0});
  EXPECT_EQ(data(sections[2], 4), name);
}

INSTANTIATE_TEST_SUITE_P(BothImageSets, FirmwareFile, testing::Values(PCH_SMBUS_UEFI_DIR, PCH_SMBUS_Q35_UEFI_DIR),
                         [](const testing::TestParamInfo<const char *> &info) {
                           // Test names may not contain a path's slashes, so the index picks the
                           // name; it must follow the order of the directories in Values.
                           return info.index == 0 ? std::string("AsBuilt") : std::string("Q35");
                         });

TEST(FirmwareFileGuid, IsTheOneTheReadmeNames) {
  std::ifstream in(std::string(PCH_SMBUS_SOURCE_DIR) + "/README.md");
  std::stringstream readme;
  readme << in.rdbuf();
  // An unreadable README leaves the text empty, so the search fails and so does the test. The
  // match is case-sensitive.
  EXPECT_NE(readme.str().find(kFileGuid), std::string::npos);
}

}  // namespace
