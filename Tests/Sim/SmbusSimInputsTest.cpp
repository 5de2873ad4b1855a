// What smbus-sim does with inputs it cannot use and outputs it must not
// overwrite: every refusal is one line, exit status 2, before anything runs,
// and no file of the user's is lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Support/ToolFixtures.h"
#include "Tools/Smbus/Host/BoardFile.h"
#include "Tools/Smbus/Host/InputFiles.h"

namespace {

using test::Outcome;
using test::ReadFile;
using test::SmbusSimProgram;

// One line of printable ASCII ending with its newline.
::testing::AssertionResult IsOneCleanLine(const std::string &text) {
  // The empty check has to come first, because back() on an empty string is undefined. A program
  // that printed nothing therefore fails here with a message of its own.
  if (text.empty() || text.back() != '\n') {
    return ::testing::AssertionFailure() << "no final newline: " << text.substr(0, 200);
  }
  // The loop stops one byte before the end, so the final newline is exempt. An earlier newline is
  // byte 10, below 0x20, and fails the range test, which is how a second line of output is caught.
  for (size_t i = 0; i + 1 < text.size(); i++) {
    // Plain char may be signed. Without the cast a byte such as 0xC3 would be reported as -61
    // instead of 195.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7F) {
      return ::testing::AssertionFailure() << "byte " << int(c) << " at " << i << ": " << text.substr(0, 200);
    }
  }
  return ::testing::AssertionSuccess();
}

// Hands back whatever the parser filled in and drops its bool result, so callers tell success from
// failure by the error text alone. The text is cleared first so that nothing left from an earlier
// call can look like a failure.
sim::BoardDescription Parse(const std::string &text, std::string *error) {
  sim::BoardDescription board;
  error->clear();
  smbustool::ParseBoardText(text, "b.json", &board, error);
  return board;
}

// Runs each text through Parse and compares the complete message. A row with an empty error is the
// counterpart: it must load, which shows that the rules against repeated keys and shared addresses
// don't reach too far.
TEST(SmbusSimBoardFile, KeysGivenTwiceSharedAddressesAndNulBytesAreErrors) {
  struct Case {
    const char *what;
    // A std::string and not a C string, because the rows with a NUL byte need an explicit length.
    // Built from a plain literal, "{}\n\0" would end after three characters and the NUL would not
    // reach the parser.
    std::string text;
    std::string error;  // empty: loads
  } cases[] = {
      {"key twice at the top", "{\"settings\": {},\n \"settings\": {}}", "b.json:2: settings: key given twice"},
      {"key twice in a device",
       "{\"devices\": [{\"kind\": \"eeprom\", \"address\": \"0x50\",\n \"address\": \"0x51\"}]}",
       "b.json:2: devices[0].address: key given twice"},
      {"key twice with one value each", "{\"settings\": {\"bus_khz\": 100, \"bus_khz\": 400}}",
       "b.json:1: settings.bus_khz: key given twice"},
      {"two EEPROMs at one address",
       "{\"devices\": [{\"kind\": \"eeprom\", \"address\": \"0x50\"},\n"
       " {\"kind\": \"eeprom\", \"address\": 80}]}",
       "b.json:2: devices[1].address: 0x50 is also the address of devices[0]"},
      {"different kinds at one address",
       "{\"devices\": [{\"kind\": \"notify-source\", \"address\": \"0x2c\"}, {\"kind\": \"eeprom\", \"address\": "
       "\"0x50\"},\n {\"kind\": \"scripted\", \"address\": \"0x2C\"}]}",
       "b.json:2: devices[2].address: 0x2c is also the address of devices[0]"},
      // DDR4 SPD EEPROMs all answer the page selects 0x36 and 0x37, an ARP
      // device has no configured address: neither is a shared address.
      {"SPD EEPROMs and ARP devices",
       "{\"policy\": null, \"devices\": [{\"kind\": \"eeprom\", \"address\": \"0x50\", \"contents\": \"spd-ddr4\"},"
       " {\"kind\": \"eeprom\", \"address\": \"0x51\", \"contents\": \"spd-ddr4\"},"
       " {\"kind\": \"arp\", \"udid\": \"0108c0de0101000400000000000000a1\"},"
       " {\"kind\": \"arp\", \"udid\": \"0108c0de0101000400000000000000a2\"}]}",
       ""},
      {"a NUL after the closing brace", std::string("{}\n\0", 4), "b.json:2: a NUL byte (a board file is text)"},
      {"a NUL in a string", std::string("{\"description\": \"a\0b\"}", 23),
       "b.json:1: a NUL byte (a board file is text)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    Parse(c.text, &error);
    EXPECT_EQ(error, c.error);
  }
}

// The rules above hold for the boards that ship and the ones tests use.
TEST(SmbusSimBoardFile, TheShippedBoardsStillLoad) {
  std::string error;
  sim::BoardDescription board = Parse(smbustool::DefaultBoardText(), &error);
  EXPECT_EQ(error, "");
  EXPECT_FALSE(board.devices.empty());
  std::vector<std::string> files = {std::string(PCH_SMBUS_SOURCE_DIR) + "/Tests/Support/memcheck-board.json"};
  // Walks the boards folder instead of listing names, so a board added there is covered without
  // touching this test. Files with another extension are passed over.
  for (const auto &entry : std::filesystem::directory_iterator(std::string(PCH_SMBUS_SOURCE_DIR) + "/boards")) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  // One path was put in by hand above, so a size above 1 proves that the folder scan found at
  // least one board. Without this check an empty folder would let the test pass having loaded
  // nothing from it.
  ASSERT_GT(files.size(), 1u);
  for (const std::string &file : files) {
    sim::BoardDescription loaded;
    EXPECT_TRUE(smbustool::LoadBoardFile(file, &loaded, &error)) << error;
  }
}

TEST_F(SmbusSimProgram, AnOutputThatNamesAnInputIsRefusedBeforeAnythingRuns) {
  const std::string board = WriteTemp("board.json", smbustool::DefaultBoardText());
  const std::string script = WriteTemp("my.smbus", "get 50 0\n");
  // The content is no loadable image, and it doesn't have to be: the clash of names must be
  // refused before the image is looked at.
  const std::string image = WriteTemp("image.efi", "not run");
  const std::string link = Temp("link.json"), hard = Temp("hard.json");
  // Creating a link fails when the name already exists, so leftovers go first. Removing a name
  // that isn't there is no error.
  std::filesystem::remove(link);
  std::filesystem::remove(hard);
  std::filesystem::create_symlink(board, link);
  // A hard link is the harder case. Resolving symbolic links turns link.json into the board's
  // path, but hard.json is a full name of its own, and only the identity of the file behind it
  // shows that both are one.
  std::filesystem::create_hard_link(board, hard);
  struct Case {
    std::string arguments;
    std::string error;
  } cases[] = {
      {"--board '" + board + "' --trace '" + board + "' map", "--trace " + board + ": is also the board file"},
      {"--board '" + board + "' --vcd '" + link + "' map", "--vcd " + link + ": is also the board file"},
      {"--board '" + board + "' --wire '" + hard + "' map", "--wire " + hard + ": is also the board file"},
      {"--script '" + script + "' --wire '" + script + "'", "--wire " + script + ": is also the script"},
      {"--load '" + image + "' ';' --trace '" + image + "' map", "--trace " + image + ": is also an image"},
      {"--input '" + script + "' --vcd '" + script + "' map", "--vcd " + script + ": is also --input"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    Outcome outcome = Run(c.arguments);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.out, "");
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // that the text starts with the expected words. The same prefix test is used throughout these
    // tests.
    EXPECT_EQ(outcome.err.rfind("smbus-sim: " + c.error, 0), 0u) << outcome.err;
    EXPECT_TRUE(IsOneCleanLine(outcome.err));
    // The inputs are read again after each case. An output opened for writing before the names
    // were compared would already have emptied the file, even though the refusal itself looked
    // right.
    EXPECT_EQ(ReadFile(board), smbustool::DefaultBoardText());
    EXPECT_EQ(ReadFile(script), "get 50 0\n");
    EXPECT_EQ(ReadFile(image), "not run");
  }
}

// An existing file is replaced only once the driver runs: a usage error, a
// board error, an output that cannot be written or a driver that does not
// start leaves every one as it was. A run that writes replaces the file
// whole, keeping its mode, through a symbolic link, and leaves nothing else
// in the folder.
TEST_F(SmbusSimProgram, ExistingOutputsAreReplacedOnlyWhenTheRunWritesThem) {
  const std::string folder = Temp("outputs");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  const std::string trace = folder + "/trace.txt", wire = folder + "/wire.txt", target = folder + "/target.txt";
  const std::string noPolicy = WriteTemp("nopolicy.json", "{\"policy\": null}");
  const std::string badBoard = WriteTemp("bad.json", "{\"settings\": {\"bus_khz\": 0}}");
  // The wire text of exec 50 0 ReadWord on the built-in board. Address 0x50 shifted left gives A0
  // for the write and A1 for the read after the repeated start, followed by the bytes 23 and 11.
  const std::string readWordWire = "S A0 W A 00 A Sr A1 R A 23 A 11 N P\n";
  struct Case {
    std::string arguments;
    int exitCode;
    std::string errorStart;
    bool replaced;
  } cases[] = {
      {"exec 50 0 Bogus", 2, "smbus-sim: exec: OP 'Bogus'", false},
      {"--board '" + badBoard + "' exec 50 0 ReadWord", 2, badBoard + ":1: settings.bus_khz", false},
      {"--vcd /nonexistent/v exec 50 0 ReadWord", 2,
       "smbus-sim: /nonexistent/v: cannot write the value change dump: No such file or directory", false},
      {"--board '" + noPolicy + "' exec 50 0 ReadWord", 1, "smbus-sim: the driver did not start", false},
      {"exec 50 0 ReadWord", 0, "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    // Each case starts from the same state. The temporary stream is closed at the end of the
    // statement, so the text is on disk before the program runs.
    std::ofstream(trace) << "OLD";
    std::ofstream(target) << "OLD";
    // The link is made anew for each case, so that a run which replaced it with a regular file
    // can't influence the next one.
    std::filesystem::remove(wire);
    std::filesystem::create_symlink(target, wire);
    // Mode 0640 differs from the 0644 that a new file gets under the common umask, so a
    // replacement that forgot to copy the mode shows up below.
    chmod(trace.c_str(), 0640);
    // Both outputs are named in every case, ahead of the case's own arguments. The row whose --vcd
    // path can't be written thus also shows that the two writable files stay untouched when a
    // third one fails.
    Outcome outcome = Run("--trace '" + trace + "' --wire '" + wire + "' " + c.arguments);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.err.rfind(c.errorStart, 0), 0u) << outcome.err;
    if (c.replaced) {
      EXPECT_EQ(ReadFile(trace).rfind("# time_ns kind width address value\n", 0), 0u);
      // Read through target and not through wire: the bytes must have landed in the file behind
      // the link, while the next check makes sure that the link is still a link.
      EXPECT_EQ(ReadFile(target), readWordWire);
      EXPECT_TRUE(std::filesystem::is_symlink(wire));
      struct stat status;
      ASSERT_EQ(stat(trace.c_str(), &status), 0);
      // st_mode also carries the file type, and the mask leaves only the nine permission bits.
      EXPECT_EQ(status.st_mode & 0777, 0640u);
    } else {
      EXPECT_EQ(ReadFile(trace), "OLD");
      EXPECT_EQ(ReadFile(target), "OLD");
    }
    // The three entries are trace.txt, wire.txt and target.txt. A fourth would be a helper file
    // that the program wrote before swapping it into place. Refused runs are counted too, since
    // they may stop halfway.
    size_t entries = 0;
    for (auto it = std::filesystem::directory_iterator(folder); it != std::filesystem::directory_iterator(); ++it) {
      entries++;
    }
    EXPECT_EQ(entries, 3u) << "a temporary file was left behind";
  }
}

// The state file is saved the same way: through a link to the file it names
// (one the first run creates too), which keeps its permissions.
TEST_F(SmbusSimProgram, AStateFileThroughALinkKeepsTheLinkAndItsPermissions) {
  const std::string folder = Temp("state-link");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  const std::string target = folder + "/target.json", link = folder + "/state.json";
  // The link text is relative, so it has to be resolved against the link's own folder and not the
  // working directory of the program. Until the first run it points to nothing.
  std::filesystem::create_symlink("target.json", link);  // nothing there before the first run
  Outcome first = Run("--state '" + link + "' set 50 10 5a");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  ASSERT_TRUE(std::filesystem::is_regular_file(target));
  // The first run created the file with default permissions, so the mode can only be changed now,
  // between two saves.
  chmod(target.c_str(), 0640);
  // The get proves that the first run's byte was loaded from the state, and the set after it
  // changes the state so that the file must be saved again over the mode just set.
  Outcome second = Run("--state '" + link + "' get 50 10 ';' set 50 10 a5");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out, "0x5a\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  struct stat status;
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  // Reading through the real name shows that the second save went into target.json and not into a
  // new file beside it.
  EXPECT_EQ(Run("--state '" + target + "' get 50 10").out, "0xa5\n");
  size_t entries = 0;
  for (auto it = std::filesystem::directory_iterator(folder); it != std::filesystem::directory_iterator(); ++it) {
    entries++;
  }
  EXPECT_EQ(entries, 2u) << "a temporary file was left behind";
}

TEST_F(SmbusSimProgram, InputsThatCannotBeReadAreOneLineErrors) {
  const std::string folder = Temp("folder");
  std::filesystem::create_directories(folder);
  // Sparse: larger than the limit without taking the space.
  const std::string huge = Temp("huge");
  std::filesystem::remove(huge);
  std::ofstream(huge) << "{}";
  // One byte over the limit, so the test sits right at the boundary. Growing the file this way
  // leaves a hole in it on file systems that support one.
  std::filesystem::resize_file(huge, smbustool::kMostInputBytes + 1);
  // The literal is split after \0 because the digit that follows would otherwise join the octal
  // escape. The explicit length carries the text past the NUL, which sits on the second line,
  // hence the ":2:" in the expected error.
  const std::string nulScript = WriteTemp("nul.smbus", std::string("get 50 0\nget 5\0"
                                                                   "0 0\n",
                                                                   18));
  struct Case {
    std::string arguments;
    // Compared with all of standard error, newline included. In this table the board file's errors
    // begin with the path, while those about the script begin with the program's name.
    std::string error;
  } cases[] = {
      {"--board /dev/zero map", "/dev/zero: the board file is a device, not a file\n"},
      {"--script /dev/zero", "smbus-sim: /dev/zero: the script is a device, not a file\n"},
      {"--board '" + folder + "' map", folder + ": the board file is a directory\n"},
      {"--script '" + folder + "'", "smbus-sim: " + folder + ": the script is a directory\n"},
      {"--script /nonexistent/s", "smbus-sim: /nonexistent/s: the script: cannot open it: No such file or directory\n"},
      {"--board '" + huge + "' map", huge + ": the board file is larger than 64 MiB\n"},
      {"--script '" + huge + "'", "smbus-sim: " + huge + ": the script is larger than 64 MiB\n"},
      {"--script '" + nulScript + "'", "smbus-sim: " + nulScript + ":2: a NUL byte (a script is text)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    Outcome outcome = Run(c.arguments);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.err, c.error);
    EXPECT_EQ(outcome.out, "");
  }
}

// Control characters and other bytes outside printable ASCII are shown
// escaped, and a long word is shortened in the middle, so that each error
// stays one line of the terminal and still says what was expected.
TEST_F(SmbusSimProgram, ErrorsAreOneLineWhateverTheWordsHold) {
  // 100,000 characters still fit into one command-line argument on Linux, where the limit is 128
  // KiB. The longer words below go in through files.
  const std::string longWord(100000, '7');
  // Ten million characters stay well under the 64 MiB limit for a script, so the line is read and
  // it is the word itself that gets refused.
  const std::string script = WriteTemp("long.smbus", "exec 50 0 ReadByte " + std::string(10000000, 'z') + "\n");
  const std::string escape = WriteTemp("escape.smbus", "get 5\x1b[2J0 0\n");
  const std::string key = WriteTemp("key.json", "{\"" + std::string(1000000, 'k') + "\": 1}");
  struct Case {
    std::string arguments;
    // Only the two ends are compared, because a long word is cut in the middle. In the rows that
    // use printf the shell turns the escapes into real control bytes, which the expected text
    // shows as \x0a, \x1b and the like.
    std::string start, end;  // of the line
  } cases[] = {
      {"get \"$(printf '5\\n0')\" 0", "smbus-sim: get: ADDR '5\\x0a0': expected a 7-bit hex address", "0x00..0x7f\n"},
      {"get " + longWord + " 0", "smbus-sim: get: ADDR '" + longWord.substr(0, 28) + "...7777",
       "7777': expected a 7-bit hex address 0x00..0x7f\n"},
      {"--script '" + script + "'", script + ":1: exec: LEN 'zzz", "zzz': expected a hex number 0x0..0xffffffff\n"},
      {"--script '" + escape + "'", escape + ":1: get: ADDR '5\\x1b[2J0': expected", "0x00..0x7f\n"},
      {"--board '" + key + "'", key + ":1: kkkk",
       "kkk: unknown key (known: description, settings, controller, "
       "policy, handoff, devices, faults, images)\n"},
      {"advance \"$(printf '\\t1\\a')\"", "smbus-sim: advance: DURATION '\\x091\\x07': expected",
       "(a bare count is milliseconds)\n"},
      {"\"$(printf -- '--\\033]0;x\\a')\"", "smbus-sim: unknown option '--\\x1b]0;x\\x07'", "(try --help)\n"},
  };
  for (const Case &c : cases) {
    // The arguments can be 100,000 characters long, and a failure message should stay readable.
    SCOPED_TRACE(c.arguments.substr(0, 80));
    Outcome outcome = Run(c.arguments);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_TRUE(IsOneCleanLine(outcome.err));
    // A fixed bound whatever the input: the longest word here has ten million characters, and its
    // error must still fit into 600.
    EXPECT_LT(outcome.err.size(), 600u);
    EXPECT_EQ(outcome.err.rfind(c.start, 0), 0u) << outcome.err.substr(0, 300);
    // Fatal on purpose. If the text were shorter than the expected end, the subtraction in the
    // next check would wrap around and substr would throw.
    ASSERT_GE(outcome.err.size(), c.end.size());
    EXPECT_EQ(outcome.err.substr(outcome.err.size() - c.end.size()), c.end) << outcome.err.substr(0, 300);
  }
}

}  // namespace
