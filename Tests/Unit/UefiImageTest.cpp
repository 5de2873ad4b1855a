// The UEFI build's images: PE32+ images for x64 of the right subsystem, which
// the firmware's loader can place anywhere, laid out as cmake/Uefi.cmake links
// them, with no section both writable and executable.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
T Get(const std::vector<uint8_t> &bytes, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

struct PeImage {
  std::vector<uint8_t> bytes;
  size_t coff = 0;      // offset of the COFF file header
  size_t optional = 0;  // offset of the optional header
};

PeImage LoadImage(const std::string &path) {
  PeImage image;
  image.bytes = ReadFile(path);
  uint32_t peOffset = Get<uint32_t>(image.bytes, 0x3C);
  image.coff = peOffset + 4;
  image.optional = image.coff + 20;
  return image;
}

constexpr uint16_t kEfiApplication = 10;
constexpr uint16_t kEfiBootServiceDriver = 11;

struct ImageCase {
  const char *label;  // the test's name
  const char *directory;
  const char *file;
  uint16_t subsystem;
  // Whether the image holds absolute addresses, which the loader must fix up.
  // The as-built driver has none today (its code addresses everything
  // relative to itself, and no datum holds a pointer), so it may carry no
  // relocation table; the QEMU tests load it at another base.
  bool relocations;
};

// Every image the build ships: the as-built images and the q35 variants.
const ImageCase kImages[] = {
    {"PchSmbusDxe", PCH_SMBUS_UEFI_DIR, "PchSmbusDxe.efi", kEfiBootServiceDriver, false},
    {"Q35PolicyDxe", PCH_SMBUS_UEFI_DIR, "Q35PolicyDxe.efi", kEfiBootServiceDriver, true},
    {"PchSmbusDxeQ35", PCH_SMBUS_Q35_UEFI_DIR, "PchSmbusDxe.efi", kEfiBootServiceDriver, true},
    {"Q35PolicyDxeQ35", PCH_SMBUS_Q35_UEFI_DIR, "Q35PolicyDxe.efi", kEfiBootServiceDriver, true},
    {"SmbusShellApplication", PCH_SMBUS_UEFI_DIR, "smbus.efi", kEfiApplication, true},
    {"SmbusShellApplicationQ35", PCH_SMBUS_Q35_UEFI_DIR, "smbus.efi", kEfiApplication, true},
    {"PchSmbusDxeQ35Debug", PCH_SMBUS_Q35_DEBUG_UEFI_DIR, "PchSmbusDxe.efi", kEfiBootServiceDriver, true},
    {"Q35PolicyDxeQ35Debug", PCH_SMBUS_Q35_DEBUG_UEFI_DIR, "Q35PolicyDxe.efi", kEfiBootServiceDriver, true},
    {"SmbusShellApplicationQ35Debug", PCH_SMBUS_Q35_DEBUG_UEFI_DIR, "smbus.efi", kEfiApplication, true},
};

class UefiImage : public ::testing::TestWithParam<ImageCase> {
 protected:
  PeImage Load() const { return LoadImage(std::string(GetParam().directory) + "/" + GetParam().file); }
};

TEST_P(UefiImage, IsAPe32PlusImageOfItsSubsystem) {
  PeImage image = Load();
  ASSERT_GT(image.bytes.size(), 0x200u) << GetParam().file << " missing: build the uefi_images targets";
  EXPECT_EQ(Get<uint16_t>(image.bytes, 0), 0x5A4D);                    // "MZ"
  EXPECT_EQ(Get<uint32_t>(image.bytes, image.coff - 4), 0x00004550u);  // "PE\0\0"
  EXPECT_EQ(Get<uint16_t>(image.bytes, image.coff), 0x8664);           // x64
  EXPECT_EQ(Get<uint16_t>(image.bytes, image.optional), 0x20B);        // PE32+
  EXPECT_NE(Get<uint32_t>(image.bytes, image.optional + 16), 0u);      // entry point
  EXPECT_EQ(Get<uint16_t>(image.bytes, image.optional + 68), GetParam().subsystem);
}

TEST_P(UefiImage, CanBePlacedAnywhere) {
  PeImage image = Load();
  uint32_t directories = Get<uint32_t>(image.bytes, image.optional + 108);
  ASSERT_GT(directories, 5u);
  // Data directory 5 is the base-relocation table: an image with absolute
  // addresses and without it could only be placed at its preferred base.
  uint32_t relocSize = Get<uint32_t>(image.bytes, image.optional + 112 + 5 * 8 + 4);
  if (GetParam().relocations) {
    EXPECT_GT(relocSize, 0u);
  }
  uint16_t characteristics = Get<uint16_t>(image.bytes, image.coff + 18);
  EXPECT_EQ(characteristics & 0x0001, 0) << "relocations stripped";
}

// cmake/Uefi.cmake's link settings: sections packed at 32 bytes in the file
// (the QEMU tests prove the firmware's loader takes that), a page each in
// memory so that code and data can be protected apart.
constexpr uint32_t kFileAlignment = 32;
constexpr uint32_t kSectionAlignment = 4096;
constexpr uint32_t kSectionWritable = 0x80000000;
constexpr uint32_t kSectionExecutable = 0x20000000;

TEST_P(UefiImage, SectionsAreAlignedAndNeverBothWritableAndExecutable) {
  PeImage image = Load();
  ASSERT_GT(image.bytes.size(), 0x200u) << GetParam().file << " missing: build the uefi_images targets";
  EXPECT_EQ(Get<uint32_t>(image.bytes, image.optional + 32), kSectionAlignment);
  EXPECT_EQ(Get<uint32_t>(image.bytes, image.optional + 36), kFileAlignment);
  EXPECT_EQ(Get<uint32_t>(image.bytes, image.optional + 60) % kFileAlignment, 0u) << "SizeOfHeaders";

  uint16_t count = Get<uint16_t>(image.bytes, image.coff + 2);
  size_t table = image.optional + Get<uint16_t>(image.bytes, image.coff + 16);
  ASSERT_GT(count, 0);
  ASSERT_LE(table + 40u * count, image.bytes.size());
  for (uint16_t index = 0; index < count; index++) {
    size_t entry = table + 40u * index;
    std::string name(reinterpret_cast<const char *>(image.bytes.data() + entry), 8);
    name = name.substr(0, name.find('\0'));
    uint32_t virtualAddress = Get<uint32_t>(image.bytes, entry + 12);
    uint32_t rawSize = Get<uint32_t>(image.bytes, entry + 16);
    uint32_t rawOffset = Get<uint32_t>(image.bytes, entry + 20);
    uint32_t characteristics = Get<uint32_t>(image.bytes, entry + 36);
    EXPECT_EQ(virtualAddress % kSectionAlignment, 0u) << name;
    EXPECT_EQ(rawOffset % kFileAlignment, 0u) << name;
    EXPECT_EQ(rawSize % kFileAlignment, 0u) << name;
    EXPECT_LE(uint64_t{rawOffset} + rawSize, image.bytes.size()) << name;
    EXPECT_NE(characteristics & (kSectionWritable | kSectionExecutable), kSectionWritable | kSectionExecutable)
        << name << " is writable and executable";
  }
}

// The as-built driver image (print level 0) within 8 KiB: what it would lose
// first is the assertion report's independence from the general formatter,
// which alone brings back some 2.5 KB of formatting code and status names.
TEST(UefiImageSize, AsBuiltDriverFitsInEightKiB) {
  PeImage image = LoadImage(std::string(PCH_SMBUS_UEFI_DIR) + "/PchSmbusDxe.efi");
  ASSERT_GT(image.bytes.size(), 0x200u) << "PchSmbusDxe.efi missing: build the uefi_images targets";
  EXPECT_LE(image.bytes.size(), 8192u);
}

// The q35 set is what an integrator ships, where the debug console and the
// shell share the serial line: error lines only, no Start or End line over
// the prompt. The debug set has them, for the QEMU tests that check them.
TEST(UefiImageSize, OnlyTheDebugSetCarriesTheStartAndEndLines) {
  struct Case {
    const char *directory;
    bool lines;
  } cases[] = {{PCH_SMBUS_UEFI_DIR, false}, {PCH_SMBUS_Q35_UEFI_DIR, false}, {PCH_SMBUS_Q35_DEBUG_UEFI_DIR, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.directory);
    PeImage image = LoadImage(std::string(c.directory) + "/PchSmbusDxe.efi");
    ASSERT_GT(image.bytes.size(), 0x200u) << "PchSmbusDxe.efi missing: build the uefi_images targets";
    std::string bytes(image.bytes.begin(), image.bytes.end());
    for (const char *line : {"SmbusExecute() Start", "PollSmbusNotify() Start", "InitializePchSmbus() End"}) {
      EXPECT_EQ(bytes.find(line) != std::string::npos, c.lines) << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Images, UefiImage, ::testing::ValuesIn(kImages),
                         [](const ::testing::TestParamInfo<ImageCase> &info) { return info.param.label; });

}  // namespace
