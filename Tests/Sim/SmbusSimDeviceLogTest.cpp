// What a driver did, as the board shows it: a scripted device takes writes
// (into its registers when it is a register file), it and a jc42 sensor log
// every transaction they were addressed in (device-log, text and JSON), and
// the wire trace can keep one device's transactions only.
#include <gtest/gtest.h>

#include <string>

#include "Support/ToolFixtures.h"
#include "Tools/Smbus/Host/BoardFile.h"

namespace {

using test::SmbusSimProgram;

// The built-in board with a scripted device at 0x30.
std::string BoardWithScripted(const std::string &device) {
  std::string board = smbustool::DefaultBoardText();
  size_t devices = board.find("\"devices\"");
  size_t open = board.find('[', devices);
  board.insert(open + 1, "{\"kind\": \"scripted\", \"address\": \"0x30\", " + device + "},");
  return board;
}

TEST_F(SmbusSimProgram, AScriptedDeviceLogsWhatTheDriverDidAndTakesWritesAsARegisterFile) {
  struct Case {
    const char *device;
    const char *readBack;  // what get 0x30 0x20 b reads after the write
  } cases[] = {
      {R"("register_file": true, "replies": {"0x10": "aa bb", "0x20": "01"})", "0x12"},
      {R"("replies": {"0x10": "aa bb", "0x20": "01"})", "0x01"},  // fixed replies stay
  };
  for (const Case &c : cases) {
    std::string board = WriteTemp("board.json", BoardWithScripted(c.device));
    std::string script = WriteTemp("log.smbus",
                                   "set 0x30 0x20 0x12\n"
                                   "get 0x30 0x20 b\n"
                                   "expect " +
                                       std::string(c.readBack) +
                                       "\n"
                                       "get 0x50 0 b\n"
                                       "get 0x30 0x10 w\n"
                                       "expect 0xbbaa\n"
                                       "device-log 0x30\n"
                                       "device-log 0x30 --json\n");
    std::string wire = Temp("wire.txt");
    test::Outcome run =
        Run("--board '" + board + "' --wire '" + wire + "' --wire-address 30 --script '" + script + "'");
    EXPECT_EQ(run.exitCode, 0) << c.device << "\n" << run.err;
    EXPECT_NE(run.out.find("device-log 0x30: 3 transactions\n"
                           "W 20 12\n"
                           "W 20 Sr R " +
                           std::string(c.readBack + 2) +
                           "\n"
                           "W 10 Sr R aa bb\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(R"({"command":"device-log","address":48,"transactions":[)"
                           R"([{"direction":"w","acknowledged":true,"data":"2012"}],)"),
              std::string::npos)
        << run.out;
    // Only the device's own transactions are in the wire trace.
    std::string trace = test::ReadFile(wire);
    EXPECT_EQ(trace,
              "S 60 W A 20 A 12 A P\n"
              "S 60 W A 20 A Sr 61 R A " +
                  std::string(c.readBack + 2) +
                  " N P\n"
                  "S 60 W A 10 A Sr 61 R A AA A BB N P\n");
  }
}

// --wire-address keeps one address in the trace whichever way it is written:
// streamed to a file, to standard output after the commands ("-"), or
// whole at the end to a standard stream's path.
TEST_F(SmbusSimProgram, WireAddressKeepsOneAddressWhereverTheTraceGoes) {
  const std::string file = Temp("wire.txt");
  for (const std::string &target : {file, std::string("-"), std::string("/dev/stdout")}) {
    SCOPED_TRACE(target);
    test::Outcome run = Run("--wire '" + target + "' --wire-address 18 get 0x18 5 w ';' get 0x50 0 b");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string trace = target == file ? test::ReadFile(file) : run.out;
    EXPECT_NE(trace.find("S 30 W A 05 A Sr 31 R A "), std::string::npos) << trace;
    EXPECT_EQ(trace.find("S A0"), std::string::npos) << trace;
  }
}

TEST_F(SmbusSimProgram, SensorRegulatorAndBmcModelsLogWhatTheDriverDid) {
  // On the built-in board.
  struct Case {
    const char *commands;
    const char *log;
  } cases[] = {
      // The sensor at 0x18 sees 41.25 degC (0x0294); a limit write goes
      // most significant byte first.
      {"set 0x18 0x04 0x5005 w ';' get 0x18 0x05 w ';' device-log 0x18",
       "device-log 0x18: 2 transactions\nW 04 05 50\nW 05 Sr R 02 94\n"},
      // PAGE 1, then PAGE read back.
      {"set 0x40 0x00 0x01 ';' get 0x40 0x00 ';' device-log 0x40",
       "device-log 0x40: 2 transactions\nW 00 01\nW 00 Sr R 01\n"},
      // A read with no response waiting: the BMC refuses the repeated start.
      {"get 0x10 0x03 s ';' device-log 0x10", "device-log 0x10: 1 transaction\nW 03 Sr R (nak)\n"},
  };
  for (const Case &c : cases) {
    test::Outcome run = Run(c.commands);
    EXPECT_NE(run.out.find(c.log), std::string::npos) << c.commands << "\n" << run.out << run.err;
  }
}

TEST_F(SmbusSimProgram, DeviceLogAndWireAddressErrors) {
  struct Case {
    const char *arguments;
    const char *message;
  } cases[] = {
      {"device-log 0x50",
       "smbus-sim: device-log: ADDR '0x50': the board has no device there that keeps a log (scripted, "
       "jc42, pmbus, ssif-bmc)\n"},
      {"device-log", "smbus-sim: device-log: expected ADDR (usage: device-log ADDR [--json])\n"},
      {"device-log 0x30 --text", "smbus-sim: device-log: expected ADDR (usage: device-log ADDR [--json])\n"},
      {"--wire-address 0x80 map", "smbus-sim: --wire-address: expected a 7-bit hex address 0x00..0x7f\n"},
      {"--wire-address", "smbus-sim: --wire-address: expected a 7-bit hex address 0x00..0x7f\n"},
  };
  for (const Case &c : cases) {
    test::Outcome run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, 2) << c.arguments;
    EXPECT_EQ(run.err, c.message) << c.arguments;
    EXPECT_EQ(run.out, "") << c.arguments;
  }
  std::string board = WriteTemp("bad.json", BoardWithScripted(R"("register_file": 1)"));
  test::Outcome run = Run("--board '" + board + "' map");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("register_file"), std::string::npos) << run.err;
}

}  // namespace
