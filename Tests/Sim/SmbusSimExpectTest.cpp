// smbus-sim scripts that check what their commands did: expect VALUE,
// status, data and wire after a command. A script whose expectations hold
// exits 0; each failed one prints its line with what it expected and got and
// makes the exit status 1 (the run goes on); a malformed one is a usage error
// that runs nothing.
#include <gtest/gtest.h>

#include <string>

#include "Support/ToolFixtures.h"

namespace {

using test::SmbusSimProgram;

TEST_F(SmbusSimProgram, ExpectationsThatHoldPass) {
  // Built-in board: the EEPROM at 0x50 holds 0x23 at offset 0, the sensor at
  // 0x18 reads its temperature word; nothing answers at 0x33.
  std::string script = WriteTemp("pass.smbus",
                                 "get 0x50 0 b\n"
                                 "expect 0x23\n"
                                 "expect status EFI_SUCCESS\n"
                                 "expect data 23\n"
                                 "expect wire \"S A0 W A 00 A Sr A1 R A 23 N P\"\n"
                                 "exec 0x50 0 ReadWord ; expect 0x1123 ; expect data 0x23 0x11\n"
                                 "get 0x50 0 i 4 ; expect data 23 11 0c 02 ; expect 0x020c1123\n"
                                 "get 0x33 0 b\n"
                                 "expect status device_error   # any case, prefix optional\n"
                                 "temp-set 0x18 30\n"
                                 "expect status EFI_SUCCESS\n"
                                 "expect wire \"\"\n");
  test::Outcome run = Run("--script '" + script + "'");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST_F(SmbusSimProgram, FailedExpectationsNameTheLineWhatWasExpectedAndWhatCame) {
  std::string script = WriteTemp("fail.smbus",
                                 "get 0x50 0 b\n"
                                 "expect 0x24\n"
                                 "expect data 0x23 0x00\n"
                                 "expect wire \"S A0 W A 01 A Sr A1 R A 23 N P\"\n"
                                 "get 0x33 0 b\n"
                                 "expect status EFI_SUCCESS\n"
                                 "expect 0x00\n"
                                 "get 0x50 0 b\n"
                                 "expect 0x23\n"
                                 "get 0x50 0 i 2\n"
                                 "expect data 0x23\n");  // the I2C-style read took two bytes
  test::Outcome run = Run("--script '" + script + "'");
  EXPECT_EQ(run.exitCode, 1);
  const std::string expected[] = {
      ":2: expect: expected 0x24, got 0x23\n",
      ":3: expect data: expected 0x23 0x00, got 0x23\n",
      ":4: expect wire: expected \"S A0 W A 01 A Sr A1 R A 23 N P\", got \"S A0 W A 00 A Sr A1 R A 23 N P\"\n",
      ":6: expect status: expected EFI_SUCCESS, got EFI_DEVICE_ERROR\n",
      ":7: expect: expected 0x0, got no value (the command read nothing)\n",
      ":11: expect data: expected 0x23, got 0x23 0x11\n",
  };
  for (const std::string &line : expected) {
    EXPECT_NE(run.err.find(script + line), std::string::npos) << line << run.err;
  }
  EXPECT_EQ(run.err.find(":9:"), std::string::npos) << run.err;  // the run went on, and that one held
  EXPECT_NE(run.out.find("0x23\n"), std::string::npos);
}

TEST_F(SmbusSimProgram, MalformedExpectationsAreUsageErrorsThatRunNothing) {
  struct Case {
    const char *line;
    const char *message;
  } cases[] = {
      {"expect", "expect: expected what to check"},
      {"expect 0xZZ", "expect: '0xZZ': expected a hex VALUE"},
      {"expect 1 2", "expect: '1': expected a hex VALUE"},
      {"expect status", "expect status: expected one status NAME"},
      {"expect status EFI_NO_SUCH", "expect status: NAME 'EFI_NO_SUCH'"},
      {"expect data", "expect data: expected one or more hex bytes"},
      {"expect data 0x100", "expect data: HEX '0x100'"},
      {"expect wire S A0 W A P", "expect wire: expected the transactions in double quotes"},
      {"expect wire \"S A0", "expect wire: expected the transactions in double quotes"},
      {"expect wire \"S \" A0\"", "expect wire: a double quote inside"},
  };
  for (const Case &c : cases) {
    std::string script = WriteTemp("bad.smbus", std::string("set 0x50 0x40 0x99\n") + c.line + "\n");
    test::Outcome run = Run("--wire '" + Temp("wire.txt") + "' --script '" + script + "'");
    EXPECT_EQ(run.exitCode, 2) << c.line;
    EXPECT_EQ(run.out, "") << c.line;  // not even the set ran
    EXPECT_EQ(run.err.rfind(script + ":2: " + c.message, 0), 0u) << c.line << "\n" << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.line << "\n" << run.err;  // one line
  }
  std::string first = WriteTemp("first.smbus", "expect 0x23\nget 0x50 0 b\n");
  test::Outcome run = Run("--script '" + first + "'");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, first + ":1: expect: no command before it to check\n");
}

}  // namespace
