// The Execute and GetArpMap operations as a caller reaches them through the
// installed protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Debug/Debug.h"
#include "Platform/Platform.h"
#include "Smbus/Common/PchSmbusExec.h"
#include "Smbus/Dxe/PchSmbusEntry.h"
#include "Support/BoardFixture.h"

namespace {

// Drives Execute and GetArpMap on a booted simulated board and checks their results, register
// accesses, bus traffic and console text. The constructor describes a board with one EEPROM at
// 0x50, a test may adjust that description, and BootOrFail then starts the driver from it. Tests
// that judge traces clear them after boot, so that only the accesses of the call under test
// remain.
class OperationsTest : public test::BoardFixture {
 protected:
  OperationsTest() {
    // An empty list still supplies the platform policy; leaving it unset would make start-up fail
    // with EFI_NOT_FOUND.
    description.reserved = std::vector<uint8_t>{};
    std::vector<uint8_t> contents(256);
    // Neighbouring bytes differ, so a read at a wrong offset shows up; 0x10 and 0x11 then hold
    // 0x1234, low byte first.
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<uint8_t>(0xFF - i);
    contents[0x10] = 0x34;
    contents[0x11] = 0x12;
    description.devices.push_back({sim::DeviceKind::Eeprom, 0x50, 256, contents, false});
  }

  // Whether the trace holds a configuration write to the SMBus function's
  // register `offset`.
  bool ConfigWriteSeen(uint16_t offset) {
    // Bus 0, device 31, function 3 lies 0xFB000 above the PCI Express base, so offset 0x04 is
    // sought at base + 0xFB004.
    uint64_t address = description.pcieBase + PciExpressOffset(0, 31, 3, 0);
    for (const sim::AccessRecord &record : Trace()) {
      if (record.kind == sim::AccessKind::MmioWrite && record.address >= address + offset &&
          record.address < address + offset + 4 && record.address + record.width > address + offset) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(OperationsTest, ReadWordFromEepromReturnsItsBytes) {
  BootOrFail();
  ClearTraces();
  UINTN length = 2;
  uint8_t buffer[2] = {};
  EXPECT_EQ(Execute(0x50, 0x10, EfiSmbusReadWord, false, &length, buffer), EFI_SUCCESS);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(buffer[0], 0x34);
  EXPECT_EQ(buffer[1], 0x12);
  // 0x50 goes out shifted left by one: A0 to write the command, A1 to read after the repeated
  // start. The host acknowledges 34 and ends the read with N after 12.
  EXPECT_EQ(WireText(), "S A0 W A 10 A Sr A1 R A 34 A 12 N P");
}

TEST_F(OperationsTest, PreparesTheControllerAlsoWhenTheEngineRefusesTheCall) {
  BootOrFail();
  ClearTraces();
  UINTN length = 2;
  // The null buffer is refused only after preparation, so configuration writes and the status
  // clear appear, but no Start bit and no bus traffic may follow.
  EXPECT_EQ(Execute(0x50, 0x10, EfiSmbusReadWord, false, &length, nullptr), EFI_INVALID_PARAMETER);

  EXPECT_TRUE(ConfigWriteSeen(SmbusPciConfig::PciCommand::Offset));
  EXPECT_TRUE(ConfigWriteSeen(SmbusPciConfig::HostConfiguration::Offset));
  std::vector<test::RegisterAccess> writes = test::ControllerWrites(Trace(), description.ioBase);
  EXPECT_NE(std::find(writes.begin(), writes.end(), test::W(HostStatus::Offset, HostStatus::AllStatusFlags)),
            writes.end());
  for (const test::RegisterAccess &write : writes) {
    EXPECT_FALSE(write.offset == HostControl::Offset && (write.value & HostControl::Start) != 0)
        << test::ToString(write);
  }
  EXPECT_EQ(WireText(), "");
}

TEST_F(OperationsTest, StartLineShowsTheEightBitAddressCommandAndOperation) {
  description.printLevel = DEBUG_INFO;
  BootOrFail();
  UINTN length = 1;
  uint8_t byte = 0;
  // Bits above the low seven are the caller's: not printed, and the
  // transaction still goes to 0x50.
  EFI_SMBUS_DEVICE_ADDRESS address = {};
  address.SmbusDeviceAddress = 0x50;
  address.Reserved = 0x1234;
  EXPECT_EQ(Protocol()->Execute(Protocol(), address, 0x10, EfiSmbusReadByte, FALSE, &length, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 0x34);
  std::string console = ConsoleText();
  // A0 is 0x50 << 1; the 0x1234 in Reserved must not add digits in front of it.
  EXPECT_NE(console.find("SmbusExecute() Start, SmbusDeviceAddress=A0, Command=10, Operation=4\n"), std::string::npos)
      << console;
  // Execute writes no End line.
  EXPECT_EQ(console.find("SmbusExecute() End"), std::string::npos) << console;
}

TEST_F(OperationsTest, GetArpMapHandsOutTheDriversOwnArrayWhateverLengthCameIn) {
  std::vector<sim::HandoffEntry> entries = {test::NumberedHandoffEntry(1), test::NumberedHandoffEntry(2),
                                            test::NumberedHandoffEntry(3)};
  description.handoff = entries;
  BootOrFail();
  ClearTraces();
  // Lengths below, at and above the needed 72 bytes (3 entries of 24) must behave alike.
  for (UINTN incoming : {UINTN{0}, UINTN{5}, UINTN{72}, UINTN{4096}, ~UINTN{0}}) {
    UINTN length = incoming;
    EFI_SMBUS_DEVICE_MAP *map = nullptr;
    EXPECT_EQ(Protocol()->GetArpMap(Protocol(), &length, &map), EFI_SUCCESS);
    EXPECT_EQ(length, 72u) << incoming;
    EXPECT_EQ(map, &mSmbusContext->DeviceMap[0]);
  }
  EXPECT_EQ(mSmbusContext->DeviceMap[2].SmbusDeviceUdid.DeviceId, entries[2].udid.DeviceId);
  // It reads the context only.
  EXPECT_TRUE(Trace().empty());
  EXPECT_EQ(WireText(), "");
}

TEST_F(OperationsTest, GetArpMapWithAMissingPointerWritesNothing) {
  description.handoff = std::vector<sim::HandoffEntry>{test::NumberedHandoffEntry(1)};
  BootOrFail();
  UINTN length = 0x5A5A;
  // This pointer is only compared, never dereferenced. Each call omits one argument and passes the
  // other, so a write made before the check would change the sentinel or 0x5A5A.
  EFI_SMBUS_DEVICE_MAP *sentinel = reinterpret_cast<EFI_SMBUS_DEVICE_MAP *>(uintptr_t{0x1234});
  EFI_SMBUS_DEVICE_MAP *map = sentinel;
  EXPECT_EQ(Protocol()->GetArpMap(Protocol(), nullptr, &map), EFI_INVALID_PARAMETER);
  EXPECT_EQ(map, sentinel);
  EXPECT_EQ(Protocol()->GetArpMap(Protocol(), &length, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(length, 0x5A5Au);
}

}  // namespace
