// The mux verb and --mux on a board with an 8-channel switch, through the
// driver: connect and disconnect on the wire trace, a segment that answers
// only while connected, two channels as one bus, the switch put back after
// a scan that succeeds and one that fails, an absent switch; and smbus-sim's
// board commands and --state reaching the devices behind it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "Support/ToolFixtures.h"

namespace {

using test::Capture;
using test::Outcome;
using test::ReadFile;
using test::SmbusSimProgram;
using test::ToolOnBoard;

// An EEPROM on the main segment; behind channel 0 an EEPROM and a sensor,
// behind channel 1 an EEPROM at the same address and a scripted device.
constexpr char kBoard[] = R"({"policy": {"reserved": []},
 "devices": [
  {"kind": "eeprom", "address": "0x52", "contents": "a5"},
  {"kind": "mux8", "address": "0x70", "channels": {
    "0": [{"kind": "eeprom", "address": "0x50", "contents": "5a"},
          {"kind": "jc42", "address": "0x18", "temperature": 20}],
    "1": [{"kind": "eeprom", "address": "0x50", "contents": "3c"},
          {"kind": "scripted", "address": "0x30", "replies": {"0x01": "77"}, "receive": "42"}]
  }}
 ]})";

class MuxOnBoard : public ToolOnBoard {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(BootBoard(kBoard)); }
  // What the command put on the wire.
  std::string Wire(const std::string &line, SmbusToolResult expected, Capture *capture) {
    board_->Controller().Bus().ClearEvents();
    EXPECT_EQ(Run(line, capture), expected) << line << capture->output << capture->error;
    return board_->WireText();
  }
};

TEST_F(MuxOnBoard, ConnectAndDisconnectOnTheWire) {
  Capture shown;
  EXPECT_EQ(Wire("mux 70", SmbusToolResult::Success, &shown), "S E1 R A 00 N P");
  EXPECT_EQ(shown.output, "mux 0x70: EFI_SUCCESS (Success), control 0x00, no channel connected\n");

  // Closed: the device behind does not answer.
  Capture closed;
  EXPECT_EQ(Wire("get 30 1", SmbusToolResult::CommandFailed, &closed), "S 60 W N P");

  Capture connect;
  EXPECT_EQ(Wire("mux 70 1", SmbusToolResult::Success, &connect), "S E0 W A 02 A P\nS E1 R A 02 N P");
  EXPECT_EQ(connect.output, "mux 0x70: EFI_SUCCESS (Success), wrote 0x02, control 0x02, channel 1 connected\n");
  Capture open;
  EXPECT_EQ(Wire("get 30 1", SmbusToolResult::Success, &open), "S 60 W A 01 A Sr 61 R A 77 N P");
  EXPECT_EQ(open.output, "0x77\n");
  Capture otherChannel;
  EXPECT_EQ(Run("get 18 5 w", &otherChannel), SmbusToolResult::CommandFailed);

  Capture disconnect;
  EXPECT_EQ(Wire("mux 70 none --json", SmbusToolResult::Success, &disconnect), "S E0 W A 00 A P\nS E1 R A 00 N P");
  EXPECT_EQ(disconnect.output,
            R"({"command":"mux","address":112,"status":"EFI_SUCCESS","written":0,"control":0,"channels":[]})"
            "\n");
  Capture gone;
  EXPECT_EQ(Wire("get 30 1", SmbusToolResult::CommandFailed, &gone), "S 60 W N P");
}

TEST_F(MuxOnBoard, TwoChannelsAtOnceAreOneBus) {
  Capture both;
  ASSERT_EQ(Run("mux 70 0,1", &both), SmbusToolResult::Success);
  EXPECT_EQ(both.output, "mux 0x70: EFI_SUCCESS (Success), wrote 0x03, control 0x03, channels 0 1 connected\n");
  // Both segments and the main one answer together.
  Capture grid;
  ASSERT_EQ(Run("detect", &grid), SmbusToolResult::Success);
  EXPECT_NE(grid.output.find("\n10: -- -- -- -- -- -- -- -- 18 -- "), std::string::npos) << grid.output;
  EXPECT_NE(grid.output.find("\n30: 30 -- "), std::string::npos) << grid.output;
  EXPECT_NE(grid.output.find("\n50: 50 -- 52 -- "), std::string::npos) << grid.output;
  EXPECT_NE(grid.output.find("\n70: 70 -- "), std::string::npos) << grid.output;
  // The two EEPROMs at 0x50 drive the same read: the wired-AND bus lets the
  // lower byte win, as it would on one segment.
  Capture read;
  ASSERT_EQ(Run("get 50 0", &read), SmbusToolResult::Success);
  EXPECT_EQ(read.output, "0x3c\n");
  Capture one;
  ASSERT_EQ(Run("mux 70 0x01", &one), SmbusToolResult::Success);
  Capture alone;
  ASSERT_EQ(Run("get 50 0", &alone), SmbusToolResult::Success);
  EXPECT_EQ(alone.output, "0x5a\n");
}

TEST_F(MuxOnBoard, MuxOptionPutsTheMuxBack) {
  Capture first;
  ASSERT_EQ(Run("mux 70 0", &first), SmbusToolResult::Success);

  // A scan that succeeds: the register read, channel 1 alone, the probe,
  // the value found written back.
  Capture scan;
  EXPECT_EQ(Wire("detect 30 30 --mux 70:1", SmbusToolResult::Success, &scan),
            "S E1 R A 01 N P\nS E0 W A 02 A P\nS 61 R A 42 N P\nS E0 W A 01 A P");
  EXPECT_NE(scan.output.find("\n30: 30 "), std::string::npos) << scan.output;

  // A dump whose every read fails (nothing answers at 0x55 behind channel
  // 1): the mux is put back all the same.
  Capture failed;
  EXPECT_EQ(Wire("dump 55 -r 0-1 --mux 70:1 --json", SmbusToolResult::CommandFailed, &failed),
            "S E1 R A 01 N P\nS E0 W A 02 A P\nS AA W N P\nS AA W N P\nS E0 W A 01 A P");
  nlohmann::json object = nlohmann::json::parse(failed.output);
  EXPECT_EQ(object["status"], "EFI_DEVICE_ERROR");
  EXPECT_EQ(object["mux"], nlohmann::json::parse(R"({"address":112,"channel":1,"previous":1,"restored":true,)"
                                                 R"("status":"EFI_SUCCESS"})"));
  Capture after;
  ASSERT_EQ(Run("mux 70", &after), SmbusToolResult::Success);
  EXPECT_EQ(after.output, "mux 0x70: EFI_SUCCESS (Success), control 0x01, channel 0 connected\n");

  // The channel already connected alone: nothing is written.
  Capture same;
  EXPECT_EQ(Wire("dump 50 -r 0-0 --mux 70:0", SmbusToolResult::Success, &same),
            "S E1 R A 01 N P\nS A0 W A 00 A Sr A1 R A 5A N P");

  // No mux at 0x71: the command says so and sends nothing else.
  Capture absent;
  EXPECT_EQ(Wire("detect --mux 71:0", SmbusToolResult::CommandFailed, &absent), "S E3 R N P");
  EXPECT_EQ(absent.output,
            "detect: --mux 0x71:0: EFI_DEVICE_ERROR (Device Error), the control register could not be read; "
            "nothing else was sent\n");
  Capture verb;
  EXPECT_EQ(Run("mux 71", &verb), SmbusToolResult::CommandFailed);
  EXPECT_EQ(verb.output, "mux 0x71: EFI_DEVICE_ERROR (Device Error), the control register could not be read\n");
}

// A device at the address that does not keep the byte is no mux: the write
// is reported failed.
TEST_F(MuxOnBoard, AWriteThatDoesNotStayFails) {
  // The EEPROM takes 0x09 as its offset and reads back what it holds there.
  Capture capture;
  EXPECT_EQ(Run("mux 52 0,3", &capture), SmbusToolResult::CommandFailed);
  EXPECT_EQ(capture.output,
            "mux 0x52: EFI_DEVICE_ERROR (Device Error), wrote 0x09, but the control register reads back 0xff "
            "(channels 0 1 2 3 4 5 6 7 connected)\n");
}

// Board commands and --state reach the devices behind the mux: a bare
// address the first listed, MUX:CH:ADDR the one named.
TEST_F(SmbusSimProgram, BoardCommandsReachDevicesBehindAMux) {
  std::string board = WriteTemp("board.json", R"({"policy": {"reserved": []},
 "devices": [
  {"kind": "mux8", "address": "0x70", "channels": {
    "0": [{"kind": "jc42", "address": "0x18", "high_limit": 80, "critical_limit": 95},
          {"kind": "eeprom", "address": "0x50"}],
    "1": [{"kind": "jc42", "address": "0x18", "high_limit": 80, "critical_limit": 95},
          {"kind": "eeprom", "address": "0x50"},
          {"kind": "scripted", "address": "0x30"}, {"kind": "nvme-mi-basic", "address": "0x6a"}]
  }}
 ]})");
  std::string state = Temp("state.json");
  // JC-42.4 words travel most significant byte first: 40 degC is 0x0280,
  // 50 degC 0x0320.
  Outcome outcome =
      Run("--board '" + board + "' --state '" + state +
          "' temp-set 18 40 ';' temp-set 0x70:1:0x18 50 ';' mux 70 0 ';' get 18 5 w ';' set 50 0 aa ';' "
          "mux 70 1 ';' get 18 5 w ';' set 50 0 bb ';' get 30 1 ';' device-log 70:1:30 ';' nvme-set 70:1:6a used 42");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("channel 0 connected\n0x8002\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("channel 1 connected\n0x2003\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("device-log 0x30: 1 transaction\nW 01 Sr R ff\n"), std::string::npos) << outcome.out;

  // The two memories at 0x50 are kept apart by where they sit.
  nlohmann::json saved = nlohmann::json::parse(ReadFile(state));
  ASSERT_EQ(saved["memories"].size(), 2u) << saved;
  EXPECT_EQ(saved["memories"][0]["behind"], "0x70:0");
  EXPECT_EQ(saved["memories"][0]["contents"].get<std::string>().substr(0, 4), "aaff");
  EXPECT_EQ(saved["memories"][1]["behind"], "0x70:1");
  EXPECT_EQ(saved["memories"][1]["contents"].get<std::string>().substr(0, 4), "bbff");
  ASSERT_EQ(saved["devices"].size(), 1u) << saved;
  EXPECT_EQ(saved["devices"][0]["behind"], "0x70:1");
  EXPECT_EQ(saved["devices"][0]["percentage_used"], 42);
  Outcome again = Run("--board '" + board + "' --state '" + state +
                      "' mux 70 0 ';' get 50 0 ';' mux 70 1 ';' get 50 0 ';' nvme 6a --json");
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("channel 0 connected\n0xaa\n"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("channel 1 connected\n0xbb\n"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("\"percentage_used\":42"), std::string::npos) << again.out;

  // A saved place that is not text is refused, and the board is not run.
  std::string broken = WriteTemp("broken.json", R"({"memories": [{"kind": "eeprom", "address": 80, "behind": 112,
    "contents": "00"}]})");
  Outcome refused = Run("--board '" + board + "' --state '" + broken + "' mux 70");
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("\"behind\": expected the muxes in front of the device as text"), std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, "");

  // A place that holds no such device, and one that is no place.
  struct Case {
    const char *command;
    const char *error;
  } cases[] = {
      {"temp-set 70:2:18 1", "smbus-sim: temp-set: ADDR '70:2:18': the board has no jc42 sensor or spd5-hub there\n"},
      {"device-log 71:1:30",
       "smbus-sim: device-log: ADDR '71:1:30': the board has no device there that keeps a log (scripted, jc42, "
       "pmbus, ssif-bmc)\n"},
      {"temp-set 70:8:18 1",
       "smbus-sim: temp-set: ADDR '70:8:18': expected a 7-bit hex address 0x00..0x7f, behind a mux MUX:CH:ADDR (MUX "
       "a hex address, CH 0..7)\n"},
      {"pmbus-fault 70:1 0 1",
       "smbus-sim: pmbus-fault: ADDR '70:1': expected a 7-bit hex address 0x00..0x7f, "
       "behind a mux MUX:CH:ADDR (MUX a hex address, CH 0..7)\n"},
  };
  for (const Case &c : cases) {
    Outcome bad = Run("--board '" + board + "' " + c.command);
    EXPECT_EQ(bad.exitCode, 2) << c.command;
    EXPECT_EQ(bad.err, c.error) << c.command;
  }
}

}  // namespace
