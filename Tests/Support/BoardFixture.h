// A whole virtual board with the driver image loaded on it, for tests that
// talk to the driver as its callers do: through the installed protocol. The
// test fills the description, may adjust the board (faults, extra hand-off
// blocks) after Build(), and then boots it. The board's machine is behind the
// host backend from Build() until the fixture ends, recording its trace.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ControllerFixture.h"
#include "Platform/Host/HostBackend.h"
#include "Sim/Board.h"
#include "Uefi.h"

namespace test {

// A hand-off entry with a recognisable UDID, so that tests can tell entries
// apart after a copy.
sim::HandoffEntry NumberedHandoffEntry(unsigned number);

// A board of its own with the driver booted on it, behind the host backend
// for its life: for tables whose cases each need a fresh board.
class BootedBoard {
 public:
  explicit BootedBoard(const sim::BoardDescription &description);
  // The entry's status; the protocol is NULL when none was installed.
  EFI_STATUS Status() const { return status_; }
  EFI_SMBUS_HC_PROTOCOL *Protocol() const { return protocol_; }
  sim::Board &Board() { return board_; }

 private:
  PlatformSettingsGuard settingsGuard_;
  sim::Board board_;
  ScopedHostBackend backend_;
  EFI_STATUS status_;
  EFI_SMBUS_HC_PROTOCOL *protocol_;
};

class BoardFixture : public ::testing::Test {
 protected:
  BoardFixture();
  ~BoardFixture() override;

  // Builds the board from `description` (once); later calls return it.
  sim::Board &Build();
  // Builds the board if needed, boots the driver image on it, and returns the
  // entry's status. The protocol is then looked up the way a caller would.
  EFI_STATUS Boot();
  // Boots and expects the start-up to succeed with the protocol installed.
  void BootOrFail();

  sim::Board &Board() { return *board_; }
  sim::Machine &Machine() { return board_->GetMachine(); }
  sim::Firmware &Firmware() { return board_->GetFirmware(); }
  // The protocol found through LocateProtocol after Boot(); NULL when none.
  EFI_SMBUS_HC_PROTOCOL *Protocol() const { return protocol_; }

  // Execute with a 7-bit address, as a caller would.
  EFI_STATUS Execute(uint8_t address7, uint8_t command, EFI_SMBUS_OPERATION operation, bool pec, UINTN *length,
                     void *buffer);

  const std::vector<sim::AccessRecord> &Trace() { return board_->GetMachine().Trace(); }
  // The controller register accesses of the trace (offsets in the I/O window).
  std::vector<RegisterAccess> ControllerTrace() { return ControllerAccesses(Trace(), description.ioBase); }
  std::string WireText() const { return board_->WireText(); }
  std::string ConsoleText() const { return board_->ConsoleText(); }
  // Forgets the traces so far (e.g. those of start-up).
  void ClearTraces();

  sim::BoardDescription description;

 private:
  PlatformSettingsGuard settingsGuard_;
  std::unique_ptr<sim::Board> board_;
  std::unique_ptr<ScopedHostBackend> backend_;
  EFI_SMBUS_HC_PROTOCOL *protocol_ = nullptr;
};

}  // namespace test
