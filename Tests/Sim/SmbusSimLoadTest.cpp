// smbus-sim running UEFI images: --load, the board file's "images" and the
// script command load. The demo's commands through the smbus.efi that the
// UEFI build makes print what they print through the linked core, byte for
// byte; refused and failing images say so and set the exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Support/TestPeImage.h"
#include "Support/ToolFixtures.h"
#include "Tools/Smbus/Host/BoardFile.h"
#include "Tools/Smbus/Host/ImageRunner.h"

namespace {

using test::SmbusSimProgram;

// The tests that use this path need the UEFI build's output to exist in that folder; they run the
// real image and not a stand-alone test image.
const std::string kSmbusEfi = std::string(PCH_SMBUS_UEFI_DIR) + "/smbus.efi";

// The demo script with each tool command run by smbus.efi instead; the
// board's own commands stay.
std::string ThroughTheImage(const std::string &script) {
  std::istringstream lines(script);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    // Cuts a trailing comment. Without a '#' find returns npos, and substr then keeps the whole
    // line.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string first;
    // Blank lines and lines that held only a comment are dropped, so line numbers in the new
    // script don't match those of the demo.
    if (!(words >> first)) continue;
    // These two act on the virtual board itself, sending a message or letting time pass, and
    // smbus.efi has no part in them. Any other line is taken for a tool command: "map" becomes
    // "load <path>/smbus.efi map".
    bool boardCommand = first == "notify-send" || first == "advance";
    out += (boardCommand ? "" : "load " + kSmbusEfi + " ") + line + "\n";
  }
  return out;
}

TEST_F(SmbusSimProgram, TheDemoThroughSmbusEfiPrintsWhatTheLinkedCorePrints) {
  std::string demo = test::ReadFile(std::string(PCH_SMBUS_SOURCE_DIR) + "/scripts/demo.smbus");
  // An empty demo would make both runs print the same nothing, and the comparison below would mean
  // little.
  ASSERT_FALSE(demo.empty());
  std::string loadedScript = WriteTemp("loaded.smbus", ThroughTheImage(demo));
  test::Outcome linked = Run("--console --script '" + std::string(PCH_SMBUS_SOURCE_DIR) + "/scripts/demo.smbus'");
  test::Outcome loaded = Run("--console --script '" + loadedScript + "'");
  EXPECT_EQ(linked.exitCode, 0) << linked.err;
  EXPECT_EQ(loaded.exitCode, 0) << loaded.err;
  EXPECT_EQ(loaded.err, "");
  EXPECT_NE(linked.out.find("0x2c 0x1234"), std::string::npos) << linked.out;  // the watch saw the message
  EXPECT_EQ(loaded.out, linked.out);

  // The same commands up to the message as --load options before the
  // commands (the message must be sent between, so the watch needs the
  // script's load).
  std::string options, commands;
  // Builds both command lines in one pass. Each image gets its arguments up to a quoted ';', and
  // the linked core gets the same commands with ';' between them, so the two outputs can be
  // compared whole.
  for (const char *command : {"detect", "arp -y", "map", "dump 0x50"}) {
    options += " --load '" + kSmbusEfi + "' " + command + " ';'";
    commands += std::string(commands.empty() ? "" : " ';' ") + command;
  }
  test::Outcome linkedCommands = Run("--console " + commands);
  test::Outcome loadedOptions = Run("--console" + options);
  EXPECT_EQ(loadedOptions.exitCode, 0) << loadedOptions.err;
  // "00:" is the label of the dump's first row. It proves that the output being compared has real
  // content.
  EXPECT_NE(linkedCommands.out.find("00:"), std::string::npos) << linkedCommands.out;
  EXPECT_EQ(loadedOptions.out, linkedCommands.out);
}

TEST_F(SmbusSimProgram, ImagesRunInOrderAfterTheDriverAndBeforeTheCommands) {
  // The board file names its image relative to its own folder.
  std::string copy = Temp("tool.efi");
  {
    std::ifstream in(kSmbusEfi, std::ios::binary);
    std::ofstream(copy, std::ios::binary) << in.rdbuf();
  }
  // Only the file name, without its folder, goes into the board file. The run can succeed only if
  // the name is looked up beside the board file, where the copy was put.
  std::string name = copy.substr(copy.rfind('/') + 1);
  std::string board = smbustool::DefaultBoardText();
  // The last '}' closes the board object. Inserting before it, with a leading comma, adds one more
  // key after those already there.
  board.insert(board.rfind('}'),
               R"(, "images": [{"file": ")" + name + R"(", "args": ["get", "0x50", "2", "b", "--json"]}])");
  std::string boardPath = WriteTemp("board.json", board);
  // Four reads of four addresses, one per place where a command can stand: the board file, two
  // --load options and the plain command at the end. JSON prints addresses in decimal, so 0x50 to
  // 0x53 appear as 80 to 83 and mark who printed what.
  test::Outcome run = Run("--board '" + boardPath + "' --load '" + kSmbusEfi + "' get 0x51 0x02 b --json ';' --load '" +
                          kSmbusEfi + "' get 0x52 2 b --json ';' get 0x53 2 b --json");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  size_t fromBoard = run.out.find(R"("address":80)");
  size_t first = run.out.find(R"("address":81)");
  size_t second = run.out.find(R"("address":82)");
  size_t command = run.out.find(R"("address":83)");
  EXPECT_LT(fromBoard, first) << run.out;
  EXPECT_LT(first, second) << run.out;
  EXPECT_LT(second, command) << run.out;
  // A text that isn't found gives npos, the largest size_t. That would satisfy the comparison just
  // above, so the last position needs this check of its own.
  EXPECT_NE(command, std::string::npos) << run.out;
}

TEST(BoardFileImages, TheImagesKeyTakesNamesOrFilesWithArguments) {
  sim::BoardDescription board;
  std::string error;
  ASSERT_TRUE(smbustool::ParseBoardText(
      R"({"policy": null, "images": ["a.efi", {"file": "/b.efi", "args": ["x", "y z"]}]})", "b.json", &board, &error))
      << error;
  ASSERT_EQ(board.images.size(), 2u);
  EXPECT_EQ(board.images[0].file, "a.efi");
  EXPECT_EQ(board.images[1].arguments, (std::vector<std::string>{"x", "y z"}));
  // The board's path is only a string here, and no such file exists. A relative image name gets
  // the folder in front, an absolute one stays as it is.
  std::vector<smbustool::ImageRequest> requests = smbustool::BoardFileImages(board, "boards/b.json");
  EXPECT_EQ(requests[0].file, "boards/a.efi");  // beside the board file
  EXPECT_EQ(requests[1].file, "/b.efi");

  struct Case {
    const char *text;
    const char *error;
  };
  // None of these texts has a policy, which a board must have. The expected errors rely on a bad
  // key being reported ahead of a missing policy.
  const Case cases[] = {
      {R"({"images": [5]})", "b.json:1: images[0]: expected an object"},
      {R"({"images": [{"args": []}]})", "missing key \"file\""},
      {R"({"images": [""]})", "expected a file name"},
      {R"({"images": [{"file": "a.efi", "args": [1]}]})", "expected a string"},
      {R"({"images": [{"file": "a.efi", "flags": 1}]})", "unknown key"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(smbustool::ParseBoardText(c.text, "b.json", &board, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST_F(SmbusSimProgram, RefusedMissingAndFailingImagesAreReported) {
  std::vector<uint8_t> bad = testpe::Build();
  // Only the machine field is changed in an otherwise loadable image, so the refusal can be about
  // nothing else.
  testpe::Put16(bad, testpe::kMachine, 0xAA64);
  std::string badPath = Temp("arm.efi");
  std::ofstream(badPath, std::ios::binary).write(reinterpret_cast<const char *>(bad.data()), bad.size());
  std::string script = WriteTemp("script.smbus", "map\nload " + Temp("nowhere.efi") + "\n");
  struct Case {
    const char *what;
    std::string arguments;
    int exitCode;
    std::string error;
  };
  const Case cases[] = {
      {"refused", "--load '" + badPath + "' map", 1,
       "smbus-sim: " + badPath + ": refused (EFI_UNSUPPORTED): machine 0xaa64 is not x86-64 (0x8664)\n"},
      {"no such file", "--load '" + Temp("nowhere.efi") + "' ';' map", 2, "cannot read the image"},
      {"no file named", "--load ';' map", 2, "smbus-sim: --load: missing FILE.efi\n"},
      {"console input missing", "--input '" + Temp("no-input") + "' map", 2, "cannot open the console input\n"},
      {"a device, not a file", "--load /dev/zero ';' map", 2, "smbus-sim: --load /dev/zero: not a regular file\n"},
      {"no such file in a script", "--script '" + script + "'", 2, script + ":2: load: "},
      // smbus.efi's own failure (a NAK): reported, and the commands after
      // it still run.
      {"failing", "--load '" + kSmbusEfi + "' get 0x23 0 ';' map", 1, kSmbusEfi + ": returned 0x1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::Outcome run = Run(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    // Status 2 stands for something found before the run started, so nothing may have been
    // printed. The rows with status 1 did run and may have output.
    if (c.exitCode == 2) EXPECT_EQ(run.out, "");
  }
  // The table looks only at the exit status and standard error. This second run checks standard
  // output, where the command after the failed image must have left its result.
  test::Outcome failing = Run("--load '" + kSmbusEfi + "' get 0x23 0 ';' map");
  EXPECT_NE(failing.out.find("map: EFI_SUCCESS"), std::string::npos) << failing.out;
}

TEST_F(SmbusSimProgram, TheRunEndsWithTheServicesTheBoardLacks) {
  std::vector<uint8_t> image = testpe::Build(testpe::kWatchdogEntry);
  std::string path = Temp("watchdog.efi");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(image.data()), image.size());
  test::Outcome run = Run("--load '" + path + "' --load '" + path + "' map");
  // A missing service is only a note at the end and doesn't change the exit status. Repeated calls
  // to one service are counted on a single line.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err,
            "smbus-sim: the board lacks services that were called (each returned EFI_UNSUPPORTED): "
            "SetWatchdogTimer x2\n");
}

}  // namespace
