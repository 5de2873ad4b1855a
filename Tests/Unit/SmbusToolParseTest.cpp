// The smbus tool core's argument parsing: numbers, operation names, the exec
// command line and its usage errors, and the UDID wire order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Support/ToolCapture.h"
#include "Tools/Smbus/SmbusTool.h"

namespace {

using Capture = test::ToolCapture;

// Splits at white space, and a run of blanks counts as one separator. An empty argument therefore
// cannot be written in a command line of these tables.
std::vector<std::string> Words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

// The pointers borrow the strings' storage: the vector passed in must outlive the result and stay
// unchanged. The callers keep both as locals of the same loop pass for this reason.
std::vector<const CHAR8 *> Pointers(const std::vector<std::string> &words) {
  std::vector<const CHAR8 *> pointers;
  for (const std::string &word : words) {
    pointers.push_back(word.c_str());
  }
  return pointers;
}

// The digits are hexadecimal with or without 0x, and the whole text must be a number, so a
// trailing blank or a sign is refused. Overflow is checked apart from the maximum: 17 digits, a
// one and sixteen zeros, make 2^64, which must be refused even though the maximum is UINT64_MAX.
TEST(SmbusToolParse, HexNumbers) {
  struct Case {
    const char *text;
    // Inclusive: with 0x7F the text "0X7f" passes and "80" does not.
    uint64_t maximum;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"50", 0x7F, true, 0x50},
      {"0x50", 0x7F, true, 0x50},
      {"0X7f", 0x7F, true, 0x7F},
      {"0", 0x7F, true, 0},
      {"80", 0x7F, false, 0},  // above the maximum
      {"5", 0, false, 0},      // a digit above a small maximum
      {"", 0xFF, false, 0},
      {"0x", 0xFF, false, 0},
      {"g1", 0xFF, false, 0},
      {"1 ", 0xFF, false, 0},
      {"-1", 0xFF, false, 0},
      {"ffffffffffffffff", UINT64_MAX, true, UINT64_MAX},
      {"10000000000000000", UINT64_MAX, false, 0},  // overflow
  };
  for (const Case &c : cases) {
    UINT64 value = 0;
    EXPECT_EQ(SmbusToolParseHex(c.text, c.maximum, &value), c.ok) << c.text;
    // The value is compared for accepted texts alone; what a refused text leaves in it is not part
    // of the test.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// Unlike the other numbers, an operation without 0x is decimal, so "11" and "0xb" name the same
// one. Names match in any case and with or without the EfiSmbus prefix, but must be complete:
// "Read" and "ReadBytes" are both refused although "ReadByte" is known.
TEST(SmbusToolParse, Operations) {
  struct Case {
    const char *text;
    int operation;  // -1: refused
  } cases[] = {
      {"0", 0},
      {"4", 4},
      {"11", 11},  // decimal, as the operations are numbered
      {"0xb", 11},
      {"12", -1},
      {"0xc", -1},
      {"EfiSmbusQuickRead", 0},
      {"EfiSmbusBWBRProcessCall", 11},
      {"readbyte", 4},
      {"ReadByte", 4},
      {"EFISMBUSREADWORD", 6},
      {"efismbusprocesscall", 10},
      {"bwbrprocesscall", 11},
      {"EfiSmbus", -1},
      {"Read", -1},
      {"ReadBytes", -1},
      {"", -1},
      {"-1", -1},
  };
  for (const Case &c : cases) {
    EFI_SMBUS_OPERATION operation = EfiSmbusQuickRead;
    BOOLEAN ok = SmbusToolParseOperation(c.text, &operation);
    EXPECT_EQ(ok, c.operation >= 0) << c.text;
    if (ok) {
      EXPECT_EQ(static_cast<int>(operation), c.operation) << c.text;
    }
  }
  EXPECT_STREQ(SmbusToolOperationName(EfiSmbusBWBRProcessCall), "EfiSmbusBWBRProcessCall");
  // One past the last operation, 11, there is no name, and a caller gets null instead of a text.
  EXPECT_EQ(SmbusToolOperationName(12), nullptr);
}

// Shows how a first value after the operation is told apart as LEN or data. "WriteBlock 3 01 02
// 03" has three values after the 3, so 3 is LEN; with a 2 in front the count does not fit, so all
// four are data and the length is 4. "WriteWord 01 05" has just the two bytes it needs, so neither
// is LEN, while "WriteByte 7 aa" has one value too many and 7 becomes LEN.
TEST(SmbusToolParse, ExecCommandLines) {
  struct Case {
    const char *line;
    uint8_t address;
    uint8_t command;
    EFI_SMBUS_OPERATION operation;
    // The length asked for, which may differ from the number of bytes given: "ReadBlock 20 aa bb"
    // asks for 0x20 with two bytes in the buffer.
    UINTN length;
    std::vector<uint8_t> bytes;
    bool pec;
    bool json;
  } cases[] = {
      // Natural lengths.
      {"exec 50 10 ReadWord", 0x50, 0x10, EfiSmbusReadWord, 2, {}, false, false},
      {"exec 50 0 ReadByte", 0x50, 0, EfiSmbusReadByte, 1, {}, false, false},
      {"exec 50 0 ReceiveByte", 0x50, 0, EfiSmbusReceiveByte, 1, {}, false, false},
      {"exec 50 0 ReadBlock", 0x50, 0, EfiSmbusReadBlock, 32, {}, false, false},
      {"exec 50 0 QuickWrite", 0x50, 0, EfiSmbusQuickWrite, 0, {}, false, false},
      {"exec 50 0 ProcessCall 34 12", 0x50, 0, EfiSmbusProcessCall, 2, {0x34, 0x12}, false, false},
      {"exec 2c 5 WriteBlock 01 02 03", 0x2C, 5, EfiSmbusWriteBlock, 3, {1, 2, 3}, false, false},
      {"exec 2c 5 BWBRProcessCall aa", 0x2C, 5, EfiSmbusBWBRProcessCall, 1, {0xAA}, false, false},
      {"exec 50 0 SendByte ab", 0x50, 0, EfiSmbusSendByte, 1, {0xAB}, false, false},
      // LEN given: first value of a reading operation, or -l for any.
      {"exec 50 10 ReadByte 10", 0x50, 0x10, EfiSmbusReadByte, 0x10, {}, false, false},
      {"exec 50 0 4 101", 0x50, 0, EfiSmbusReadByte, 0x101, {}, false, false},
      {"exec 50 0 ReadBlock 20 aa bb", 0x50, 0, EfiSmbusReadBlock, 0x20, {0xAA, 0xBB}, false, false},
      {"exec 2c 5 WriteBlock -l 0 01", 0x2C, 5, EfiSmbusWriteBlock, 0, {1}, false, false},
      // A sending operation's first value is LEN only where it cannot be data.
      {"exec 2c 5 WriteBlock 3 01 02 03", 0x2C, 5, EfiSmbusWriteBlock, 3, {1, 2, 3}, false, false},
      {"exec 2c 5 WriteBlock 2 01 02 03", 0x2C, 5, EfiSmbusWriteBlock, 4, {2, 1, 2, 3}, false, false},
      {"exec 50 0 WriteByte 7 aa", 0x50, 0, EfiSmbusWriteByte, 7, {0xAA}, false, false},
      {"exec 50 0 WriteWord 2 34 12", 0x50, 0, EfiSmbusWriteWord, 2, {0x34, 0x12}, false, false},
      {"exec 50 0 WriteWord 01 05", 0x50, 0, EfiSmbusWriteWord, 2, {0x01, 0x05}, false, false},
      {"exec 50 0 ReadWord -l 1", 0x50, 0, EfiSmbusReadWord, 1, {}, false, false},
      // Options anywhere after the verb; 0x forms.
      {"exec 0x50 0x10 6 -p --json", 0x50, 0x10, EfiSmbusReadWord, 2, {}, true, true},
      {"exec -p 77 ff 0xb 1", 0x77, 0xFF, EfiSmbusBWBRProcessCall, 1, {1}, true, false},
      // -a reaches the reserved addresses.
      {"exec -a 0 0 QuickWrite", 0x00, 0, EfiSmbusQuickWrite, 0, {}, false, false},
      {"exec 7f 0 ReadByte -a", 0x7F, 0, EfiSmbusReadByte, 1, {}, false, false},
  };
  for (const Case &c : cases) {
    std::vector<std::string> words = Words(c.line);
    std::vector<const CHAR8 *> argv = Pointers(words);
    Capture capture;
    SmbusToolExecRequest request;
    // A refused line ends the test here, because the request's fields mean nothing to the checks
    // below after a failure.
    ASSERT_TRUE(SmbusToolParseExec(argv.size(), argv.data(), &request, &capture.sink)) << c.line << capture.error;
    EXPECT_EQ(request.Address, c.address) << c.line;
    EXPECT_EQ(request.Command, c.command) << c.line;
    EXPECT_EQ(request.Operation, c.operation) << c.line;
    EXPECT_EQ(request.Length, c.length) << c.line;
    // Comparing whole vectors checks ByteCount and the contents together.
    EXPECT_EQ(std::vector<uint8_t>(request.Buffer, request.Buffer + request.ByteCount), c.bytes) << c.line;
    EXPECT_EQ(request.Buffer[request.ByteCount], 0) << c.line;  // the rest stays zero
    EXPECT_EQ(request.PecCheck != 0, c.pec) << c.line;
    EXPECT_EQ(request.Json != 0, c.json) << c.line;
    EXPECT_EQ(capture.error, "") << c.line;
  }
}

// A refusal must leave one complete line in the error text and nothing in the output, so a script
// that reads the output never gets half a result.
TEST(SmbusToolParse, ExecUsageErrorsAreOneLine) {
  std::string tooMany = "exec 50 0 WriteBlock";  // one BYTE more than the buffer holds
  // The bound is inclusive on purpose: the loop adds SMBUS_TOOL_BUFFER_SIZE + 1 values.
  for (UINTN i = 0; i <= SMBUS_TOOL_BUFFER_SIZE; i++) {
    tooMany += " 00";
  }
  struct Case {
    std::string line;
    // The start of the expected error. The rest of the line may be reworded without a change here,
    // as in the ADDR '80' case, which stops after the quoted argument.
    const char *message;
  } cases[] = {
      {"exec", "exec: expected ADDR CMD OP"},
      {"exec 50 0", "exec: expected ADDR CMD OP"},
      {"exec 80 0 ReadByte", "exec: ADDR '80'"},
      {"exec 0 0 QuickWrite", "exec: ADDR '0': expected an address 0x08..0x77 (-a for 0x00..0x7f)"},
      {"exec 78 0 ReadByte", "exec: ADDR '78': expected an address 0x08..0x77 (-a for 0x00..0x7f)"},
      // A write whose data is missing would send zeros.
      {"exec 50 0 WriteByte", "exec: EfiSmbusWriteByte sends 1 BYTE: 0 given"},
      {"exec 50 0 SendByte", "exec: EfiSmbusSendByte sends 1 BYTE: 0 given"},
      {"exec 50 0 WriteWord", "exec: EfiSmbusWriteWord sends 2 BYTEs: 0 given"},
      {"exec 50 0 WriteWord 34", "exec: EfiSmbusWriteWord sends 2 BYTEs: 1 given"},
      {"exec 50 0 ProcessCall 1", "exec: EfiSmbusProcessCall sends 2 BYTEs: 1 given"},
      {"exec 50 0 WriteBlock", "exec: EfiSmbusWriteBlock sends 1 BYTE: 0 given"},
      {"exec 50 0 WriteBlock -l 3 1 2", "exec: EfiSmbusWriteBlock sends 3 BYTEs: 2 given"},
      {"exec 50 0 BWBRProcessCall", "exec: EfiSmbusBWBRProcessCall sends 1 BYTE: 0 given"},
      {"exec zz 0 ReadByte", "exec: ADDR 'zz'"},
      {"exec 50 100 ReadByte", "exec: CMD '100'"},
      {"exec 50 0 Foo", "exec: OP 'Foo'"},
      {"exec 50 0 12", "exec: OP '12'"},
      {"exec 50 0 ReadByte zz", "exec: LEN 'zz'"},
      {"exec 50 0 ReadByte 100000000", "exec: LEN '100000000'"},
      {"exec 50 0 WriteByte 1ff", "exec: BYTE '1ff'"},
      {"exec 50 0 ReadBlock 20 x", "exec: BYTE 'x'"},
      {"exec 50 0 ReadByte -x", "exec: unknown option '-x'"},
      {"exec 50 0 WriteBlock -l", "exec: -l: missing LEN"},
      {tooMany, "exec: too many BYTEs"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> words = Words(c.line);
    std::vector<const CHAR8 *> argv = Pointers(words);
    Capture capture;
    SmbusToolExecRequest request;
    EXPECT_FALSE(SmbusToolParseExec(argv.size(), argv.data(), &request, &capture.sink)) << c.line;
    // Searching backwards from position 0 can match at the start alone, so this is a starts-with
    // test; the checks further down use the same form.
    EXPECT_EQ(capture.error.rfind(c.message, 0), 0u) << c.line << " gave: " << capture.error;
    EXPECT_EQ(std::count(capture.error.begin(), capture.error.end(), '\n'), 1) << capture.error;
    EXPECT_EQ(capture.error.back(), '\n');
    EXPECT_EQ(capture.output, "") << c.line;
  }
}

// The first argument of SmbusToolRun is null in these calls, so usage errors and help have to be
// settled before anything needs it.
TEST(SmbusToolParse, VerbsAndUsage) {
  Capture capture;
  const CHAR8 *unknown[] = {"frobnicate"};
  EXPECT_EQ(SmbusToolRun(nullptr, 1, unknown, &capture.sink), SmbusToolResult::UsageError);
  EXPECT_EQ(capture.error, "frobnicate: unknown command (try: help)\n");
  // An empty command line is a usage error too, and its null argument array must not be read.
  EXPECT_EQ(SmbusToolRun(nullptr, 0, nullptr, &capture.sink), SmbusToolResult::UsageError);

  // map takes nothing but --json; no protocol call is made on a usage error.
  Capture map;
  const CHAR8 *mapArgs[] = {"map", "extra"};
  EXPECT_EQ(SmbusToolRun(nullptr, 2, mapArgs, &map.sink), SmbusToolResult::UsageError);
  EXPECT_EQ(map.error.rfind("map: unexpected argument 'extra'", 0), 0u) << map.error;

  Capture help;
  const CHAR8 *helpArgs[] = {"help"};
  EXPECT_EQ(SmbusToolRun(nullptr, 1, helpArgs, &help.sink), SmbusToolResult::Success);
  // Fragments are searched for, not the whole text, so new verbs or explanations do not break this
  // test.
  EXPECT_NE(help.output.find("exec ADDR CMD OP [LEN] [BYTE...]"), std::string::npos);
  EXPECT_NE(help.output.find("map [--json]"), std::string::npos);
}

TEST(SmbusToolParse, StatusTextUsesEfiNames) {
  EXPECT_STREQ(SmbusToolStatusText(EFI_SUCCESS), "EFI_SUCCESS");
  EXPECT_STREQ(SmbusToolStatusText(EFI_DEVICE_ERROR), "EFI_DEVICE_ERROR");
  EXPECT_STREQ(SmbusToolStatusText(EFI_CRC_ERROR), "EFI_CRC_ERROR");
  EXPECT_STREQ(SmbusToolStatusText(EFI_BUFFER_TOO_SMALL), "EFI_BUFFER_TOO_SMALL");
  // A status without a name gives null, so a caller needs its own fallback. StatusName differs
  // here: for the same value, 99 or 0x63, it still returns a string.
  EXPECT_EQ(SmbusToolStatusText(EncodeError(99)), nullptr);
}

// The sixteen bytes all differ, so two swapped fields or a field sent in the wrong byte order show
// up. VendorId 0x1234, for example, must appear as 12 34 in wire[2] and wire[3].
TEST(SmbusToolParse, UdidWireOrderIsCapabilitiesFirstEachFieldMostSignificantFirst) {
  EFI_SMBUS_UDID udid = {};
  udid.DeviceCapabilities = 0xC1;
  udid.VendorRevision = 0x08;
  udid.VendorId = 0x1234;
  udid.DeviceId = 0x5678;
  udid.Interface = 0x9ABC;
  udid.SubsystemVendorId = 0xDEF0;
  udid.SubsystemDeviceId = 0x1122;
  udid.VendorSpecificId = 0x33445566;
  UINT8 wire[16];
  SmbusToolUdidToWire(&udid, wire);
  const UINT8 expected[16] = {0xC1, 0x08, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                              0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  EXPECT_EQ(std::vector<UINT8>(wire, wire + 16), std::vector<UINT8>(expected, expected + 16));
  // It is the record's bytes reversed.
  const UINT8 *record = reinterpret_cast<const UINT8 *>(&udid);
  // This holds because the record is little-endian and its last wire field comes first in memory:
  // VendorSpecificId 0x33445566 begins with the byte 66 in record[0], which is wire[15].
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(wire[i], record[15 - i]) << i;
  }
  EFI_SMBUS_UDID back = {};
  // The way back must restore the record byte for byte, which shows that the two conversions are
  // inverses for this value.
  SmbusToolUdidFromWire(wire, &back);
  EXPECT_EQ(std::memcmp(&back, &udid, sizeof(udid)), 0);
}

// The man pages' text as it reads: font changes and the escapes that keep
// a line from being a request dropped, minus signs and backslashes as typed.
std::string ManText(std::string line) {
  std::string text;
  for (size_t at = 0; at < line.size(); at++) {
    // The size test comes before any look at the next character; a backslash that ends the line is
    // kept as it is.
    if (line[at] != '\\' || at + 1 == line.size()) {
      text += line[at];
    } else if (line[at + 1] == 'f' && at + 2 < line.size()) {
      // Skips the letter f and a one-letter font name, and the loop's own step takes the
      // backslash's place. "\fBmap\fR [\-\-json]" thus reads "map [--json]".
      at += 2;
    } else if (line[at + 1] == '&') {
      at += 1;
    } else if (line[at + 1] == '-') {
      text += '-';
      at += 1;
    } else if (line[at + 1] == 'e') {
      text += '\\';
      at += 1;
    } else {
      // Another escape is not interpreted: its backslash is kept here and the next pass copies the
      // character after it.
      text += line[at];
    }
  }
  return text;
}

// A file that cannot be opened gives an empty vector and no error, so the callers must notice the
// missing lines themselves.
std::vector<std::string> ReadLines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The README's command table, the man pages and the usage table cannot drift
// apart: every verb of the usage has a README row and an entry in smbus(1)
// and nothing else has; each word of a row's synopsis (its code spans) stands
// in the verb's usage line; smbus(1) gives each verb its usage line and its
// explanation word for word, and smbus-sim(1) lists the usage lines in order.
// (The pages are the build's: scripts/make-man-pages.py writes them from
// smbus-sim's help.)
TEST(SmbusToolParse, TheReadmeTableAndTheManPagesAgreeWithTheUsage) {
  Capture help;
  const CHAR8 *helpArgs[] = {"help"};
  ASSERT_EQ(SmbusToolRun(nullptr, 1, helpArgs, &help.sink), SmbusToolResult::Success);
  std::map<std::string, std::string> usage;                 // verb -> its usage line
  std::map<std::string, std::vector<std::string>> explain;  // verb -> the words of its explanation
  std::vector<std::string> order;                           // the usage lines as listed
  // A usage line is indented by two and followed by its explanation,
  // indented by six.
  std::istringstream lines(help.output);
  std::string previous, verb;
  for (std::string line; std::getline(lines, line); previous = line) {
    // A usage line is known only once the line after it is seen, so the previous one is kept. When
    // "  map [--json]" is followed by a line indented by six, the verb is "map". On a second line
    // of explanation previous[2] is a blank, so no new verb starts. The test for two leading
    // blanks must come first, as it makes sure that index 2 can be read.
    if (line.rfind("      ", 0) == 0 && previous.rfind("  ", 0) == 0 && previous[2] != ' ') {
      std::string synopsis = previous.substr(2);
      verb = synopsis.substr(0, synopsis.find(' '));
      usage[verb] = synopsis;
      order.push_back(synopsis);
    }
    // Runs after the verb is set, so the first explanation line already counts for the new verb.
    // Words are stored instead of lines because the man page may wrap the text elsewhere.
    if (line.rfind("      ", 0) == 0) {
      for (const std::string &word : Words(line)) explain[verb].push_back(word);
    }
  }
  // Proves that the scan above found verbs at all; with empty tables the loops over the usage
  // below would pass without checking anything.
  ASSERT_TRUE(usage.count("get") && usage.count("watch")) << help.output;

  std::ifstream in(std::string(PCH_SMBUS_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in);
  std::map<std::string, std::vector<std::string>> rows;  // verb -> the words of its code spans
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "| Command | What it does |") {
      inTable = true;
      continue;
    }
    // The table ends at the first line that does not start with a bar, so later tables of the
    // README are not read.
    if (inTable && line.rfind("|", 0) != 0) break;
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    // Takes the first cell without its leading bar. An escaped bar inside the cell does not end
    // it, since the backslash stands where the search wants a blank.
    std::string cell = line.substr(1, line.find(" | ") - 1);
    // Markdown writes a bar inside a cell as "\|", while the usage has it plain. Each pass removes
    // one backslash, so the search from the start comes to an end.
    for (size_t at = cell.find("\\|"); at != std::string::npos; at = cell.find("\\|")) cell.replace(at, 2, "|");
    std::vector<std::string> words;
    // The step finds the closing backquote and then the next opening one, so text between code
    // spans is passed over. It relies on the backquotes coming in pairs.
    for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', cell.find('`', open + 1) + 1)) {
      std::istringstream span(cell.substr(open + 1, cell.find('`', open + 1) - open - 1));
      for (std::string word; span >> word;) words.push_back(word);
    }
    // Must stop the test, because the row is filed under words[0].
    ASSERT_FALSE(words.empty()) << line;
    rows[words[0]] = words;
  }
  for (const auto &[verb, line] : usage) {
    EXPECT_TRUE(rows.count(verb)) << verb << " has no row in the README's table";
  }
  for (const auto &[verb, words] : rows) {
    SCOPED_TRACE(verb);
    // Checked before usage[verb] is read, since the map's index operator would add an empty entry
    // for an unknown verb.
    ASSERT_TRUE(usage.count(verb)) << "the README's table has a row for a verb the usage does not know";
    std::istringstream usageWords(usage[verb]);
    std::vector<std::string> known;
    for (std::string word; usageWords >> word;) known.push_back(word);
    // This goes one way: a row may leave out parts of the usage line, but a word it does show must
    // stand there in exactly the same form.
    for (const std::string &word : words) {
      EXPECT_NE(std::find(known.begin(), known.end(), word), known.end())
          << "'" << word << "' is not in the usage line '" << usage[verb] << "'";
    }
  }

  // smbus(1): in COMMANDS, each ".TP" is a usage line followed by its
  // explanation.
  const std::string smbusPage = std::string(PCH_SMBUS_MAN_DIR) + "/smbus.1";
  std::vector<std::string> page = ReadLines(smbusPage);
  ASSERT_FALSE(page.empty()) << smbusPage;
  std::map<std::string, std::vector<std::string>> entries;  // verb -> its usage line's words, then its explanation's
  std::string section, entry;
  for (size_t at = 0; at < page.size(); at++) {
    if (page[at].rfind(".SH ", 0) == 0) {
      section = page[at].substr(4);
      entry.clear();
    } else if (section == "COMMANDS" && page[at] == ".TP" && at + 1 < page.size()) {
      // Moves on to the line after ".TP", so that the synopsis is not read again as the first line
      // of the explanation.
      std::string synopsis = ManText(page[++at]);
      entry = synopsis.substr(0, synopsis.find(' '));
      EXPECT_FALSE(entries.count(entry)) << entry << " has two entries in smbus(1)";
      EXPECT_EQ(synopsis, usage[entry]) << entry << " in smbus(1)";
      // Creates the entry even if no text follows, so a verb without an explanation fails in the
      // comparison of words and not as a missing entry.
      entries[entry];
    } else if (!entry.empty() && page[at].rfind(".", 0) != 0) {
      for (const std::string &word : Words(ManText(page[at]))) entries[entry].push_back(word);
    } else {
      entry.clear();
    }
  }
  for (const auto &[verb, line] : usage) {
    SCOPED_TRACE(verb);
    ASSERT_TRUE(entries.count(verb)) << "no entry in smbus(1)";
    // Both sides are word lists, so a different line wrap passes but a changed, missing or moved
    // word does not.
    EXPECT_EQ(entries[verb], explain[verb]) << "smbus(1) explains it otherwise than the usage";
  }
  for (const auto &[verb, words] : entries) {
    EXPECT_TRUE(usage.count(verb)) << "smbus(1) has an entry for a verb the usage does not know: " << verb;
  }

  // smbus-sim(1) lists the usage lines after "described there:".
  std::vector<std::string> listed;
  bool inList = false;
  for (const std::string &line : ReadLines(std::string(PCH_SMBUS_MAN_DIR) + "/smbus-sim.1")) {
    // The marker must be a line of its own. If it or the whole page is missing, the list stays
    // empty and cannot equal the usage lines, of which there are some by the check above.
    if (line == "described there:") {
      inList = true;
    } else if (inList && line == ".RE") {
      break;
    } else if (inList && line.rfind(".", 0) != 0) {
      listed.push_back(ManText(line));
    }
  }
  // Comparing the vectors also covers the order and any line listed twice.
  EXPECT_EQ(listed, order) << "smbus-sim(1)'s list of the tool's commands";
}

}  // namespace
