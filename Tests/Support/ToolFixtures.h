// Fixtures of the smbus tool's tests: the core on a booted virtual board,
// and the smbus-sim program run with arguments.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Sim/Board.h"
#include "Support/ControllerFixture.h"
#include "Support/ToolCapture.h"
#include "Tools/Smbus/Host/BoardFile.h"
#include "Tools/Smbus/Host/BoardImages.h"
#include "Tools/Smbus/SmbusTool.h"

namespace test {

using Capture = ToolCapture;

// A board booted from board-file text, with the core run on it.
class ToolOnBoard : public ::testing::Test {
 protected:
  void BootBoard(const std::string &text) {
    std::string error;
    ASSERT_TRUE(smbustool::ParseBoardText(text, "test.json", &description_, &error)) << error;
    board_ = std::make_unique<sim::Board>(description_);
    backend_ = std::make_unique<ScopedHostBackend>(board_->GetMachine());
    ASSERT_EQ(board_->Boot({smbustool::DriverImage()}).status, EFI_SUCCESS);
    SmbusToolForgetNotifyRegistrations();  // a fresh driver holds none of them
    protocol_ = board_->Protocol();
    ASSERT_NE(protocol_, nullptr);
  }

  SmbusToolResult Run(const std::string &line, Capture *capture) { return RunToolLine(protocol_, line, capture); }

  test::PlatformSettingsGuard settings_;
  sim::BoardDescription description_;
  std::unique_ptr<sim::Board> board_;
  std::unique_ptr<ScopedHostBackend> backend_;  // released before the board goes
  EFI_SMBUS_HC_PROTOCOL *protocol_ = nullptr;
};

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Bytes as a board file's "contents" and the tool's JSON "data" write them:
// two lower-case hex digits each.
inline std::string Hex(const std::vector<uint8_t> &bytes) {
  std::ostringstream out;
  out << std::hex;
  for (uint8_t byte : bytes) {
    out.width(2);
    out.fill('0');
    out << static_cast<unsigned>(byte);
  }
  return out.str();
}

// A command's output as its lines, without their ends.
inline std::vector<std::string> Lines(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SmbusSimProgram : public ::testing::Test {
 protected:
  // A file of this test's own: the process id keeps runs of the same test in
  // other build trees on the machine from writing over it.
  std::string Temp(const std::string &name) {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path = ::testing::TempDir() + "smbus-sim-" + std::to_string(getpid()) + "-" + info->test_suite_name() +
                       "-" + info->name() + "-" + name;
    temps_.push_back(path);
    return path;
  }
  void TearDown() override {
    for (const std::string &path : temps_) std::remove(path.c_str());
  }
  std::string WriteTemp(const std::string &name, const std::string &text) {
    std::string path = Temp(name);
    std::ofstream(path) << text;
    return path;
  }
  Outcome Run(const std::string &arguments) {
    std::string out = Temp("stdout"), err = Temp("stderr");
    std::string command = std::string("'") + PCH_SMBUS_SMBUS_SIM + "' " + arguments + " >'" + out + "' 2>'" + err + "'";
    int status = std::system(command.c_str());
    Outcome outcome;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadFile(out);
    outcome.err = ReadFile(err);
    return outcome;
  }

 private:
  std::vector<std::string> temps_;
};

}  // namespace test
