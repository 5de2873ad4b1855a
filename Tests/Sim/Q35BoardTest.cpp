// The QEMU q35 board on the host: its policy image booted ahead of the driver,
// as the UEFI Shell loads the two on QEMU, and the board file that mirrors
// the machine for runs of the same commands on both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocol/PlatformPolicy.h"
#include "Smbus/Dxe/PchSmbusEntry.h"
#include "Support/BoardFixture.h"
#include "Tools/Smbus/Host/BoardFile.h"
#include "Tools/Smbus/Host/BoardImages.h"

namespace {

class Q35BoardTest : public test::BoardFixture {
 protected:
  // No `reserved` list: the board installs no policy of its own.
  Q35BoardTest() { description.reserved.reset(); }

  // The policy record as any consumer finds it, after the images booted.
  PLATFORM_POLICY_PROTOCOL *LocatePolicy() {
    PLATFORM_POLICY_PROTOCOL *policy = nullptr;
    EFI_STATUS status = Firmware().SystemTable()->BootServices->LocateProtocol(&gPlatformPolicyProtocolGuid, nullptr,
                                                                               reinterpret_cast<VOID **>(&policy));
    EXPECT_EQ(status, EFI_SUCCESS);
    return EFI_ERROR(status) ? nullptr : policy;
  }
};

TEST_F(Q35BoardTest, DriverTakesTheReservedEepromAddressesFromThePolicyImage) {
  sim::BootResult result = Build().Boot({smbustool::Q35PolicyImage(), smbustool::DriverImage()});
  ASSERT_EQ(result.status, EFI_SUCCESS) << result.failedImage;
  EXPECT_EQ(result.started, 2u);
  ASSERT_NE(Board().Protocol(), nullptr);

  // The SMBus part hangs at byte offset 48 of the record; the driver reads
  // its list in place.
  PLATFORM_POLICY_PROTOCOL *policy = LocatePolicy();
  ASSERT_NE(policy, nullptr);
  ASSERT_NE(policy->SmbusConfig, nullptr);
  ASSERT_NE(mSmbusContext, nullptr);
  EXPECT_EQ(mSmbusContext->PlatformReservedAddresses, policy->SmbusConfig->ReservedAddresses);
  ASSERT_EQ(mSmbusContext->PlatformReservedCount, 8);
  std::vector<uint8_t> reserved(mSmbusContext->PlatformReservedAddresses, mSmbusContext->PlatformReservedAddresses + 8);
  EXPECT_EQ(reserved, (std::vector<uint8_t>{0xA0, 0xA2, 0xA4, 0xA6, 0xA8, 0xAA, 0xAC, 0xAE}));
}

// boards/q35.json stands for the machine in the differential runs: QEMU's
// eight zeroed 256-byte EEPROMs, the q35 images' settings and the policy
// image's reserved list.
TEST_F(Q35BoardTest, BoardFileMirrorsTheMachineTheImagesAndThePolicy) {
  sim::BoardDescription file;
  std::string error;
  ASSERT_TRUE(smbustool::LoadBoardFile(std::string(PCH_SMBUS_SOURCE_DIR) + "/boards/q35.json", &file, &error)) << error;

  EXPECT_EQ(file.pcieBase, uint64_t{PCH_SMBUS_Q35_PCIE_BASE});
  EXPECT_EQ(file.printLevel, uint32_t{PCH_SMBUS_Q35_DEBUG_PRINT_LEVEL});
  EXPECT_EQ(file.propertyMask, uint8_t{PCH_SMBUS_Q35_DEBUG_PROPERTY_MASK});
  EXPECT_EQ(file.cmos6f, 0x00);    // what q35's CMOS holds there
  EXPECT_EQ(file.ioBase, 0x6000);  // where OVMF puts the controller
  EXPECT_FALSE(file.handoff.has_value());

  ASSERT_EQ(file.devices.size(), 8u);
  for (size_t i = 0; i < file.devices.size(); ++i) {
    const sim::DeviceDescription &device = file.devices[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(device.kind, sim::DeviceKind::Eeprom);
    EXPECT_EQ(device.address, 0x50 + i);
    EXPECT_EQ(device.size, 256u);
    EXPECT_EQ(device.contents, std::vector<uint8_t>(256, 0x00));
    EXPECT_FALSE(device.pec);
  }

  ASSERT_EQ(Build().Boot({smbustool::Q35PolicyImage()}).status, EFI_SUCCESS);
  PLATFORM_POLICY_PROTOCOL *policy = LocatePolicy();
  ASSERT_NE(policy, nullptr);
  const SMBUS_POLICY_CONFIG &config = *policy->SmbusConfig;
  ASSERT_TRUE(file.reserved.has_value());
  EXPECT_EQ(*file.reserved,
            std::vector<uint8_t>(config.ReservedAddresses, config.ReservedAddresses + config.ReservedCount));
}

}  // namespace
