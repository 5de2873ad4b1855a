/*
 * Puts a simulated board behind the host backend and boots the driver image on it. BootedBoard
 * does all of this in its constructor; BoardFixture goes in steps, so a test can change the board
 * between Build() and Boot(). Boot() also fetches the protocol that Execute() calls through, so
 * Execute() needs a boot that installed one, and ClearTraces() needs a built board.
 */
#include "BoardFixture.h"

#include "Sim/Smbus/SmbusController.h"
#include "Tools/Smbus/Host/BoardImages.h"

namespace test {

sim::HandoffEntry NumberedHandoffEntry(unsigned number) {
  sim::HandoffEntry entry;
  // Stays within 0x08 to 0x77. Numbers 0 and 0x70 share address 0x08 and differ only in their
  // UDIDs.
  entry.address = 0x08 + number % 0x70;
  entry.udid.VendorSpecificId = 0xA5000000u | number;
  entry.udid.SubsystemDeviceId = static_cast<UINT16>(number);
  entry.udid.SubsystemVendorId = 0x1AB4;
  entry.udid.Interface = 0x0004;
  entry.udid.DeviceId = static_cast<UINT16>(0x2000 + number);
  entry.udid.VendorId = 0x8086;
  entry.udid.VendorRevision = 1;
  entry.udid.DeviceCapabilities = 0xC1;
  return entry;
}

// Members initialise in their declared order: the backend must be in place before Boot() runs the
// driver, and the protocol exists only after it.
BootedBoard::BootedBoard(const sim::BoardDescription &description)
    : board_(description),
      backend_(board_.GetMachine()),
      status_(board_.Boot({smbustool::DriverImage()}).status),
      protocol_(board_.Protocol()) {}

BoardFixture::BoardFixture() = default;

BoardFixture::~BoardFixture() {
  // The board goes first (after leaving the host backend); the settings guard
  // then restores gPlatformSettings.
  backend_.reset();
  board_.reset();
}

sim::Board &BoardFixture::Build() {
  if (!board_) {
    board_ = std::make_unique<sim::Board>(description);
    backend_ = std::make_unique<ScopedHostBackend>(board_->GetMachine());
    board_->GetMachine().EnableTrace(true);  // tests read it
  }
  return *board_;
}

EFI_STATUS BoardFixture::Boot() {
  Build();
  EFI_STATUS status = board_->Boot({smbustool::DriverImage()}).status;
  protocol_ = board_->Protocol();
  return status;
}

void BoardFixture::BootOrFail() {
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  ASSERT_NE(protocol_, nullptr);
}

EFI_STATUS BoardFixture::Execute(uint8_t address7, uint8_t command, EFI_SMBUS_OPERATION operation, bool pec,
                                 UINTN *length, void *buffer) {
  EFI_SMBUS_DEVICE_ADDRESS address = {};
  // Drops bit 7, so 0xAC is sent as 0x2C.
  address.SmbusDeviceAddress = address7 & 0x7F;
  return protocol_->Execute(protocol_, address, command, operation, pec ? TRUE : FALSE, length, buffer);
}

void BoardFixture::ClearTraces() {
  board_->GetMachine().ClearTrace();
  board_->Controller().Bus().ClearEvents();
}

}  // namespace test
