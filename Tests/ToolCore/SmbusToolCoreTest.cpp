// The tool core on the base alone: this program links the core and the base
// and no part of the driver, so it builds only while the core needs nothing
// else, as a UEFI Shell application of the two would. A stand-in protocol
// answers GetArpMap.
#include <gtest/gtest.h>

#include <string>

#include "Support/ToolCapture.h"
#include "Tools/Smbus/SmbusTool.h"

namespace {

EFI_SMBUS_DEVICE_MAP gMap[1] = {};
EFI_STATUS gMapStatus = EFI_SUCCESS;

EFI_STATUS EFIAPI StubGetArpMap(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN OUT UINTN *Length,
                                IN OUT EFI_SMBUS_DEVICE_MAP **Map) {
  *Length = gMapStatus == EFI_SUCCESS ? sizeof(gMap) : 0;
  *Map = gMap;
  return gMapStatus;
}

// Both columns of the one status-name table reach the tool's output: the
// code's own name and the name %r prints.
TEST(SmbusToolCore, MapNamesTheStatusBothWays) {
  EFI_SMBUS_HC_PROTOCOL protocol = {};
  protocol.GetArpMap = StubGetArpMap;
  const CHAR8 *argv[] = {"map"};
  struct Case {
    EFI_STATUS status;
    SmbusToolResult result;
    std::string firstLine;
  };
  const Case cases[] = {
      {EFI_SUCCESS, SmbusToolResult::Success, "map: EFI_SUCCESS (Success), 1 device"},
      {EFI_OUT_OF_RESOURCES, SmbusToolResult::CommandFailed, "map: EFI_OUT_OF_RESOURCES (Out of Resources)"},
      {EFI_TIMEOUT, SmbusToolResult::CommandFailed, "map: EFI_TIMEOUT (Time out)"},
  };
  for (const Case &c : cases) {
    gMapStatus = c.status;
    test::ToolCapture capture;
    EXPECT_EQ(SmbusToolRun(&protocol, 1, argv, &capture.sink), c.result);
    EXPECT_EQ(capture.output.substr(0, capture.output.find('\n')), c.firstLine);
    EXPECT_EQ(capture.error, "");
  }
}

}  // namespace

// A word as usage errors show it: escaped, and past 63 characters shown
// cut in the middle, never through an escape.
TEST(SmbusToolCore, WordsInErrorsAreEscapedAndShortened) {
  const std::string sixtyThree(63, 'a'), sixtyFour(64, 'b');
  std::string controls(40, '\x01');
  struct Case {
    std::string word, shown;
  } cases[] = {
      {"5\n0", "5\\x0a0"},
      {"\x1b[2J\x7f\xff", "\\x1b[2J\\x7f\\xff"},
      {sixtyThree, sixtyThree},
      {sixtyFour, std::string(28, 'b') + "..." + std::string(28, 'b')},
      {controls, "\\x01\\x01\\x01\\x01\\x01\\x01\\x01...\\x01\\x01\\x01\\x01\\x01\\x01\\x01"},
      {std::string(30, 'c') + "\n" + std::string(40, 'd'), std::string(28, 'c') + "..." + std::string(28, 'd')},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(std::string(ToolShown(c.word.c_str()).Text), c.shown) << c.word;
  }
}
