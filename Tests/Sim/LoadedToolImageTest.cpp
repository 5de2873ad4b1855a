// The smbus.efi that the UEFI build makes, loaded by the simulated
// firmware and started on a virtual board as the UEFI Shell starts it, says
// what the tool's core linked into the host says, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Host/HostBackend.h"
#include "Sim/Board.h"
#include "Sim/Smbus/NotifySource.h"
#include "Support/ToolCapture.h"
#include "Tools/Smbus/Host/BoardFile.h"
#include "Tools/Smbus/Host/BoardImages.h"
#include "Tools/Smbus/SmbusTool.h"

namespace {

// Runs one list of tool commands twice and compares the collected text: first by calling the
// linked core on the board's protocol, then by loading and starting the image file once per
// command. Each pass builds its own DefaultBoard, so both start from the same device state and
// virtual time. Both also send the same notify message just before the watch command, without
// which the outputs could not be compared.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The backend is built on the board's machine, so it is declared after the board and destroyed
// before it.
struct DefaultBoard {
  DefaultBoard() {
    std::string error;
    EXPECT_TRUE(smbustool::ParseBoardText(smbustool::DefaultBoardText(), "default", &description, &error)) << error;
    board = std::make_unique<sim::Board>(description);
    backend = std::make_unique<ScopedHostBackend>(board->GetMachine());
    EXPECT_EQ(board->Boot({smbustool::DriverImage()}).status, EFI_SUCCESS);
    SmbusToolForgetNotifyRegistrations();
  }
  void SendNotify(uint16_t word) {
    for (const auto &device : board->Devices()) {
      // The cast gives null for other kinds of device, which are skipped.
      if (auto *source = dynamic_cast<sim::NotifySource *>(device.get())) source->Send(word);
    }
  }
  sim::BoardDescription description;
  std::unique_ptr<sim::Board> board;
  std::unique_ptr<ScopedHostBackend> backend;
};

// The demo's tool commands, with the host-notify message sent before watch.
const std::vector<std::string> kDemo = {"detect", "arp -y", "map", "dump 0x50", "watch 0x2c 0x1234 2s"};

TEST(LoadedToolImage, SmbusEfiPrintsWhatTheLinkedCorePrints) {
  std::vector<uint8_t> file = ReadFile(std::string(PCH_SMBUS_UEFI_DIR) + "/smbus.efi");
  ASSERT_FALSE(file.empty()) << "no smbus.efi in " << PCH_SMBUS_UEFI_DIR;

  std::string linked;
  {
    // The block ends this board and its backend before the second pass attaches its own.
    DefaultBoard board;
    for (const std::string &line : kDemo) {
      if (line.rfind("watch", 0) == 0) board.SendNotify(0x1234);
      test::ToolCapture capture;
      // Waiting moves virtual time only: the 2s of watch come as 2,000,000 us and advance the
      // clock by 2,000,000,000 ns.
      capture.wait = [&](UINT64 us) { board.board->GetFirmware().AdvanceTime(us * 1000); };
      EXPECT_EQ(test::RunToolLine(board.board->Protocol(), line, &capture), SmbusToolResult::Success) << line;
      linked += capture.output;
    }
  }

  std::string loaded, errors;
  {
    DefaultBoard board;
    sim::Firmware &firmware = board.board->GetFirmware();
    firmware.SetConsoleOutput([&](const std::string &text) { loaded += text; });
    firmware.SetConsoleError([&](const std::string &text) { errors += text; });
    for (const std::string &line : kDemo) {
      if (line.rfind("watch", 0) == 0) board.SendNotify(0x1234);
      // The program name comes first, as in a shell, so "dump 0x50" becomes three arguments.
      std::vector<std::string> argv = {"smbus.efi"};
      std::istringstream words(line);
      for (std::string word; words >> word;) argv.push_back(word);
      EFI_HANDLE handle = nullptr;
      std::string reason;
      // Loaded afresh for each command, because the image is gone once it returns.
      ASSERT_EQ(firmware.LoadImage(file.data(), file.size(), "smbus.efi", &handle, &reason), EFI_SUCCESS) << reason;
      ASSERT_EQ(firmware.SetImageCommandLine(handle, argv), EFI_SUCCESS);
      EXPECT_EQ(firmware.StartImage(handle), EFI_SUCCESS) << line;
    }
    EXPECT_EQ(firmware.LoadedImageCount(), 0u);  // an application goes when it returns
    EXPECT_TRUE(firmware.UnsupportedCalls().empty());
  }
  EXPECT_EQ(errors, "");
  // Equality alone would also hold if both passes missed the message.
  EXPECT_NE(linked.find("0x2c 0x1234"), std::string::npos) << linked;  // watch saw the message
  EXPECT_EQ(loaded, linked);
}

}  // namespace
