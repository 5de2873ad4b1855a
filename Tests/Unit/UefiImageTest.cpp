// The UEFI build's images: PE32+ images for x64 of the right subsystem, which
// the firmware's loader can place anywhere.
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
};

// Every image the build ships: the as-built images and the q35 variants.
const ImageCase kImages[] = {
    {"PchSmbusDxe", PCH_SMBUS_UEFI_DIR, "PchSmbusDxe.efi", kEfiBootServiceDriver},
    {"Q35PolicyDxe", PCH_SMBUS_UEFI_DIR, "Q35PolicyDxe.efi", kEfiBootServiceDriver},
    {"PchSmbusDxeQ35", PCH_SMBUS_Q35_UEFI_DIR, "PchSmbusDxe.efi", kEfiBootServiceDriver},
    {"Q35PolicyDxeQ35", PCH_SMBUS_Q35_UEFI_DIR, "Q35PolicyDxe.efi", kEfiBootServiceDriver},
    {"SmbusShellApplication", PCH_SMBUS_UEFI_DIR, "smbus.efi", kEfiApplication},
    {"SmbusShellApplicationQ35", PCH_SMBUS_Q35_UEFI_DIR, "smbus.efi", kEfiApplication},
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

TEST_P(UefiImage, CarriesBaseRelocations) {
  PeImage image = Load();
  uint32_t directories = Get<uint32_t>(image.bytes, image.optional + 108);
  ASSERT_GT(directories, 5u);
  // Data directory 5 is the base-relocation table; without it the loader
  // could only place the image at its preferred base.
  uint32_t relocSize = Get<uint32_t>(image.bytes, image.optional + 112 + 5 * 8 + 4);
  EXPECT_GT(relocSize, 0u);
  uint16_t characteristics = Get<uint16_t>(image.bytes, image.coff + 18);
  EXPECT_EQ(characteristics & 0x0001, 0) << "relocations stripped";
}

INSTANTIATE_TEST_SUITE_P(Images, UefiImage, ::testing::ValuesIn(kImages),
                         [](const ::testing::TestParamInfo<ImageCase> &info) { return info.param.label; });

}  // namespace
