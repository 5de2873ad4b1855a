// The smbus tool's i2c-tools verbs against a recording protocol: what each
// command line turns into (the Execute calls, in order), every usage error as
// one line with no call made, and the layouts of results that a real board
// cannot easily produce (partial failures, a failing controller).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Support/RecordingProtocol.h"
#include "Support/ToolCapture.h"
#include "Tools/Smbus/SmbusTool.h"

namespace {

using test::ExecuteCall;
using test::RecordingProtocol;
using test::ToolCapture;

// Shared entry for the tests: the command line goes in as one string, what the tool prints lands
// in capture, and what it sends lands in the recorder behind protocol. The protocol may be null,
// which HelpAndAMissingProtocol uses to run the tool without a controller. The result is returned
// unchanged so that a test can check it separately from the printed text.
SmbusToolResult RunTool(EFI_SMBUS_HC_PROTOCOL *protocol, const std::string &line, ToolCapture *capture) {
  return test::RunToolLine(protocol, line, capture);
}

// Turns a call list into text with one line per call, so comparing two lists checks their count,
// order and described content at once, and a failed EXPECT_EQ prints both sequences readably. An
// empty list gives an empty string.
std::string Describe(const std::vector<ExecuteCall> &calls) {
  std::string text;
  for (const ExecuteCall &call : calls) {
    text += test::Describe(call) + "\n";
  }
  return text;
}

// The numbers on a command line are hex with or without 0x, so 50 and 0x50 give the same address.
// Words travel low byte first: 1234 becomes 0x34, 0x12. A mux channel becomes one bit of the
// control byte: channel 2 is 1 << 2 = 0x04 and channel 7 is 0x80. An I2C-style range is cut into
// 32-byte reads: 0x10-0x3f is 0x30 bytes, so 0x20 at 0x10 and then 0x10 at 0x30.
TEST(SmbusToolVerbs, CommandLinesBecomeTheseCalls) {
  struct Case {
    const char *line;
    // Each entry holds address, command, operation, PEC flag, length and the bytes sent, in that
    // order. Reads and quick commands have an empty byte list. The quick verb expects length 0,
    // while a quick write sent by detect expects length 1.
    std::vector<ExecuteCall> calls;
  } cases[] = {
      // get: receive byte without CMD, byte data by default, the modes.
      {"get 50", {{0x50, 0, EfiSmbusReceiveByte, false, 1, {}}}},
      {"get 0x50 0x10", {{0x50, 0x10, EfiSmbusReadByte, false, 1, {}}}},
      {"get 50 10 b", {{0x50, 0x10, EfiSmbusReadByte, false, 1, {}}}},
      {"get 50 10 w", {{0x50, 0x10, EfiSmbusReadWord, false, 2, {}}}},
      {"get 50 10 s", {{0x50, 0x10, EfiSmbusReadBlock, false, 32, {}}}},
      {"get 50 10 i 20", {{0x50, 0x10, EfiSmbusReadByte, false, 0x20, {}}}},
      {"get 50 10 i 0x100", {{0x50, 0x10, EfiSmbusReadByte, false, 0x100, {}}}},
      {"get 50 10 c", {{0x50, 0, EfiSmbusSendByte, false, 1, {0x10}}, {0x50, 0, EfiSmbusReceiveByte, false, 1, {}}}},
      // PEC by suffix or option, options anywhere.
      {"get 50 10 wp", {{0x50, 0x10, EfiSmbusReadWord, true, 2, {}}}},
      // Verbs, options and modes in any case, as the shell takes commands.
      {"GET 50 10 W", {{0x50, 0x10, EfiSmbusReadWord, false, 2, {}}}},
      {"Get -P 50 10 sP", {{0x50, 0x10, EfiSmbusReadBlock, true, 32, {}}}},
      {"SET 50 10 aa BP", {{0x50, 0x10, EfiSmbusWriteByte, true, 1, {0xAA}}}},
      {"get -p 50 10", {{0x50, 0x10, EfiSmbusReadByte, true, 1, {}}}},
      {"get 50 --json 10 sp", {{0x50, 0x10, EfiSmbusReadBlock, true, 32, {}}}},
      // set: one value is a send byte; a trailing mode letter is the mode.
      {"set 50 aa", {{0x50, 0, EfiSmbusSendByte, false, 1, {0xAA}}}},
      {"set 50 aa c", {{0x50, 0, EfiSmbusSendByte, false, 1, {0xAA}}}},
      {"set 50 10 aa", {{0x50, 0x10, EfiSmbusWriteByte, false, 1, {0xAA}}}},
      {"set 50 10 0b", {{0x50, 0x10, EfiSmbusWriteByte, false, 1, {0x0B}}}},
      {"set 50 10 aa bp", {{0x50, 0x10, EfiSmbusWriteByte, true, 1, {0xAA}}}},
      {"set 50 10 1234 w", {{0x50, 0x10, EfiSmbusWriteWord, false, 2, {0x34, 0x12}}}},
      {"set 50 10 1 2 3 s", {{0x50, 0x10, EfiSmbusWriteBlock, false, 3, {1, 2, 3}}}},
      {"set 50 10 1 s -p", {{0x50, 0x10, EfiSmbusWriteBlock, true, 1, {1}}}},
      // quick, call, bcall.
      {"quick 50 r", {{0x50, 0, EfiSmbusQuickRead, false, 0, {}}}},
      {"quick 77 w", {{0x77, 0, EfiSmbusQuickWrite, false, 0, {}}}},
      {"quick -a 7f w", {{0x7F, 0, EfiSmbusQuickWrite, false, 0, {}}}},
      {"get 0 0 -a", {{0x00, 0, EfiSmbusReadByte, false, 1, {}}}},
      // get i without N reads 0x20 bytes.
      {"get 50 10 i", {{0x50, 0x10, EfiSmbusReadByte, false, 0x20, {}}}},
      // set i: byte data at consecutive command codes; -r reads back.
      {"set 50 fe 1 2 i",
       {{0x50, 0xFE, EfiSmbusWriteByte, false, 1, {1}}, {0x50, 0xFF, EfiSmbusWriteByte, false, 1, {2}}}},
      {"set 50 10 1 2 i -r",
       {{0x50, 0x10, EfiSmbusWriteByte, false, 1, {1}},
        {0x50, 0x11, EfiSmbusWriteByte, false, 1, {2}},
        {0x50, 0x10, EfiSmbusReadByte, false, 2, {}}}},
      {"set 50 10 1 -r",
       {{0x50, 0x10, EfiSmbusWriteByte, false, 1, {1}}, {0x50, 0x10, EfiSmbusReadByte, false, 1, {}}}},
      // dump -r: FIRST to LAST, mode i in reads of up to 32 bytes.
      {"dump 50 -r 10-12",
       {{0x50, 0x10, EfiSmbusReadByte, false, 1, {}},
        {0x50, 0x11, EfiSmbusReadByte, false, 1, {}},
        {0x50, 0x12, EfiSmbusReadByte, false, 1, {}}}},
      {"dump 50 i -r 0x10-0x3f",
       {{0x50, 0x10, EfiSmbusReadByte, false, 0x20, {}}, {0x50, 0x30, EfiSmbusReadByte, false, 0x10, {}}}},
      {"call 50 10 1234", {{0x50, 0x10, EfiSmbusProcessCall, false, 2, {0x34, 0x12}}}},
      {"call 50 10 0 -p", {{0x50, 0x10, EfiSmbusProcessCall, true, 2, {0, 0}}}},
      {"bcall 50 10 1 2", {{0x50, 0x10, EfiSmbusBWBRProcessCall, false, 2, {1, 2}}}},
      // Probing a range: receive byte in 0x50-0x5f, quick write elsewhere.
      {"detect 4e 51",
       {{0x4E, 0, EfiSmbusQuickWrite, false, 1, {}},
        {0x4F, 0, EfiSmbusQuickWrite, false, 1, {}},
        {0x50, 0, EfiSmbusReceiveByte, false, 1, {}},
        {0x51, 0, EfiSmbusReceiveByte, false, 1, {}}}},
      {"detect -q 50 50", {{0x50, 0, EfiSmbusQuickWrite, false, 1, {}}}},
      {"detect -r 10 10", {{0x10, 0, EfiSmbusReceiveByte, false, 1, {}}}},
      {"detect -a 0 0", {{0x00, 0, EfiSmbusQuickWrite, false, 1, {}}}},
      // mux: the control register by receive byte; a write is a send byte
      // read back (the protocol answers 0x01, channel 0 alone).
      {"mux 70", {{0x70, 0, EfiSmbusReceiveByte, false, 1, {}}}},
      {"mux 70 0", {{0x70, 0, EfiSmbusSendByte, false, 1, {0x01}}, {0x70, 0, EfiSmbusReceiveByte, false, 1, {}}}},
      {"MUX 77 0x01", {{0x77, 0, EfiSmbusSendByte, false, 1, {0x01}}, {0x77, 0, EfiSmbusReceiveByte, false, 1, {}}}},
      // --mux: the register read, channel CH alone connected, the scan, and
      // the value found written back; none of it when CH is connected alone.
      {"detect 50 50 --mux 71:2",
       {{0x71, 0, EfiSmbusReceiveByte, false, 1, {}},
        {0x71, 0, EfiSmbusSendByte, false, 1, {0x04}},
        {0x50, 0, EfiSmbusReceiveByte, false, 1, {}},
        {0x71, 0, EfiSmbusSendByte, false, 1, {0x01}}}},
      {"dump 50 -r 7-8 --MUX 0x74:7",
       {{0x74, 0, EfiSmbusReceiveByte, false, 1, {}},
        {0x74, 0, EfiSmbusSendByte, false, 1, {0x80}},
        {0x50, 0x07, EfiSmbusReadByte, false, 1, {}},
        {0x50, 0x08, EfiSmbusReadByte, false, 1, {}},
        {0x74, 0, EfiSmbusSendByte, false, 1, {0x01}}}},
      {"detect 50 50 --mux 71:0",
       {{0x71, 0, EfiSmbusReceiveByte, false, 1, {}}, {0x50, 0, EfiSmbusReceiveByte, false, 1, {}}}},
  };
  for (const Case &c : cases) {
    // A fresh recorder per case keeps the calls of one command line out of the next comparison.
    RecordingProtocol recorder;
    ToolCapture capture;
    // Success depends on the recorder's default answers as well as on the parsing. Unless a reply
    // is set, reads return 0x01, 0x02 and so on, so the -r cases write 1 and 2 and the mux cases
    // write 0x01. Another value would read back differently and turn the result into
    // CommandFailed. Writes also pass a confirmation, which ToolCapture answers with yes by
    // default.
    EXPECT_EQ(RunTool(recorder.Protocol(), c.line, &capture), SmbusToolResult::Success) << c.line << capture.error;
    EXPECT_EQ(Describe(recorder.calls), Describe(c.calls)) << c.line;
    // The error text is reserved for usage errors, so a line that was accepted must leave it
    // empty.
    EXPECT_EQ(capture.error, "") << c.line;
  }
}

// Checks the long scans by count and by their two ends instead of listing every call. The default
// detect range is 0x08 to 0x77, 112 addresses, and -a widens it to 128. A dump makes 256 reads in
// modes b and w, one per command code. Mode i covers the same 256 bytes in 256 / 32 = 8 reads, the
// last of them starting at 7 * 32 = 0xE0.
TEST(SmbusToolVerbs, ScansCoverTheirWholeRange) {
  struct Case {
    const char *line;
    size_t calls;
    // For detect the address moves and the command stays 0; for dump it is the other way round, so
    // each row pins the end that must not move as well as the one that does.
    UINT8 firstAddress, lastAddress;
    UINT8 firstCommand, lastCommand;
  } cases[] = {
      {"detect", 0x77 - 0x08 + 1, 0x08, 0x77, 0, 0}, {"detect -a", 0x80, 0x00, 0x7F, 0, 0},
      {"dump 50", 256, 0x50, 0x50, 0x00, 0xFF},      {"dump 50 w", 256, 0x50, 0x50, 0x00, 0xFF},
      {"dump 50 i", 8, 0x50, 0x50, 0x00, 0xE0},
  };
  for (const Case &c : cases) {
    RecordingProtocol recorder;
    ToolCapture capture;
    EXPECT_EQ(RunTool(recorder.Protocol(), c.line, &capture), SmbusToolResult::Success) << c.line;
    // This has to be an ASSERT: front() and back() below are undefined on an empty vector, so a
    // scan that sent nothing must end the test here.
    ASSERT_EQ(recorder.calls.size(), c.calls) << c.line;
    EXPECT_EQ(recorder.calls.front().address, c.firstAddress) << c.line;
    EXPECT_EQ(recorder.calls.back().address, c.lastAddress) << c.line;
    EXPECT_EQ(recorder.calls.front().command, c.firstCommand) << c.line;
    EXPECT_EQ(recorder.calls.back().command, c.lastCommand) << c.line;
  }
}

// Arguments are checked completely before the first call goes out, so a rejected line leaves the
// bus untouched even when only its last argument is at fault. The table pairs limits with their
// first value outside: 0x80 for a 7-bit address, 0x101 for a count, 0x78 for the address range
// without -a, and channel 8 for a mux.
TEST(SmbusToolVerbs, UsageErrorsAreOneLineAndSendNothing) {
  // Builds a block write with 33 data bytes, one above the 32 that mode s accepts. The first byte
  // over the limit is the argument the message must name.
  std::string longBlock = "set 50 10";
  for (int i = 0; i < 33; i++) {
    longBlock += " 00";
  }
  // The mode letter comes last, since set takes a trailing letter as the mode and the arguments
  // before it as data.
  longBlock += " s";
  struct Case {
    // A std::string rather than a pointer, because one of the lines is put together at run time
    // above.
    std::string line;
    const char *message;  // the start of the one line
  } cases[] = {
      {"get", "get: expected ADDR [CMD [MODE]] (usage: get ADDR"},
      {"get 80", "get: ADDR '80': expected a 7-bit hex address 0x00..0x7f"},
      {"get 50 100", "get: CMD '100': expected a hex byte 0x00..0xff"},
      {"get 50 10 x", "get: MODE 'x': expected b, w, c, s or i N"},
      {"get 50 10 bq", "get: MODE 'bq'"},
      {"get 0 50", "get: ADDR '0': expected an address 0x08..0x77 (-a for 0x00..0x7f)"},
      {"set 0 50 10", "set: ADDR '0': expected an address 0x08..0x77 (-a for 0x00..0x7f)"},
      {"dump 78", "dump: ADDR '78': expected an address 0x08..0x77"},
      {"quick 7 w", "quick: ADDR '7': expected an address 0x08..0x77"},
      {"call 3 0 0", "call: ADDR '3'"},
      {"bcall 7f 0 0", "bcall: ADDR '7f'"},
      {"watch 0 180", "watch: ADDR '0': expected an address 0x08..0x77"},
      {"get 50 10 ip", "get: MODE i: an I2C-style read carries no PEC"},
      {"get 50 10 i 8 -p", "get: MODE i: an I2C-style read carries no PEC"},
      {"dump 50 ip", "dump: MODE i: an I2C-style read carries no PEC"},
      {"dump 50 -r", "dump: -r: missing its value"},
      {"dump 50 -r 10", "dump: -r '10': expected FIRST-LAST"},
      {"dump 50 -r 10-100", "dump: -r '10-100': expected FIRST-LAST"},
      {"dump 50 -r 20-10", "dump: -r '20-10': LAST below FIRST"},
      {"get 50 10 i 0", "get: N '0': expected a hex count 0x01..0x100"},
      {"get 50 10 i 101", "get: N '101'"},
      {"get 50 10 b 5", "get: unexpected '5' after MODE b"},
      {"get 50 10 -q", "get: unknown option '-q'"},
      {"get 50 10 --pec", "get: unknown option '--pec'"},
      {"set", "set: expected ADDR [CMD] VALUE... [MODE]"},
      {"set 50", "set: expected ADDR [CMD] VALUE... [MODE]"},
      {"set 50 10 b", "set: expected ADDR CMD VALUE"},
      // The argument at fault is named.
      {"set 50 10 1 2", "set: unexpected '2' after VALUE '1' (mode b writes one byte; a block ends in s or i)"},
      {"set 50 90 1 2 3", "set: unexpected '2' after VALUE '1'"},
      {"set 50 80 aa x", "set: MODE 'x': expected b, w, c, s or i"},
      {"set 50 80 aa bb w", "set: unexpected 'bb' after VALUE 'aa' (mode w writes one word)"},
      {"set 50 1 2 c", "set: unexpected '2' after BYTE '1' (mode c sends one byte)"},
      {"set 50 10 s", "set: expected ADDR CMD BYTE... (1 to 32) for a block"},
      {longBlock, "set: unexpected '00' (mode s writes 1 to 32 bytes)"},
      {"set 50 10 1 ip", "set: MODE i: an I2C block write carries no PEC"},
      {"set 50 ff 1 2 i", "set: BYTE '2': past command code 0xff"},
      {"set 50 aa -r", "set: -r: a send byte has nothing to read back"},
      {"set 50 10 100", "set: VALUE '100': expected a hex byte 0x00..0xff"},
      {"set 50 10 12345 w", "set: VALUE '12345': expected a hex word 0x00..0xffff"},
      {"set 50 10 1 zz s", "set: BYTE 'zz': expected a hex byte"},
      {"set 50 zz", "set: BYTE 'zz': expected a hex byte"},
      {"set 80 10 1", "set: ADDR '80'"},
      {"dump", "dump: expected ADDR [MODE]"},
      {"dump 50 s", "dump: MODE 's': expected b, w or i"},
      {"dump 50 b 1", "dump: expected ADDR [MODE]"},
      {"quick 50", "quick: expected ADDR r|w"},
      {"quick 50 x", "quick: direction 'x': expected r or w"},
      {"call 50 10", "call: expected ADDR CMD WORD"},
      {"call 50 10 10000", "call: WORD '10000': expected a hex word 0x00..0xffff"},
      {"bcall 50 10", "bcall: expected ADDR CMD BYTE... (1 to 32)"},
      {"bcall 50 10 1ff", "bcall: BYTE '1ff'"},
      {"detect 8", "detect: expected FIRST LAST or no range"},
      {"detect 3 77", "detect: FIRST '3': expected an address 0x08..0x77 (-a for 0x00..0x7f)"},
      {"detect 8 78", "detect: LAST '78': expected an address 0x08..0x77 (-a for 0x00..0x7f)"},
      {"detect -a 0 80", "detect: LAST '80': expected an address 0x00..0x7f"},
      {"detect 50 40", "detect: LAST '40': below FIRST"},
      {"detect -q -r", "detect: -q and -r exclude each other"},
      {"detect -x", "detect: unknown option '-x'"},
      {"map x", "map: unexpected argument 'x'"},
      {"spd", "spd: expected ADDR"},
      {"spd 50 --hexx", "spd: unknown option '--hexx'"},
      {"temp 50 51", "temp: expected ADDR"},
      {"nvme", "nvme: expected ADDR (usage: nvme ADDR [-a] [--json])"},
      {"nvme 6a 6b", "nvme: expected ADDR"},
      {"nvme 80", "nvme: ADDR '80'"},
      {"nvme 6a -p", "nvme: unknown option '-p'"},
      {"mux", "mux: expected ADDR [CHANNELS] (usage: mux ADDR [CHANNELS]"},
      {"mux 70 0 1", "mux: unexpected argument '1'"},
      {"mux 78", "mux: ADDR '78': expected an address 0x08..0x77"},
      // A channel is 0 to 7; a bare number is a channel, a byte needs its 0x.
      {"mux 70 8", "mux: CHANNELS '8': expected channels 0-7 as a list (0,3), none, all, or the control byte"},
      {"mux 70 09", "mux: CHANNELS '09'"},
      {"mux 70 0,", "mux: CHANNELS '0,'"},
      {"mux 70 ,1", "mux: CHANNELS ',1'"},
      {"mux 70 0,,1", "mux: CHANNELS '0,,1'"},
      {"mux 70 0x100", "mux: CHANNELS '0x100'"},
      {"mux 70 some", "mux: CHANNELS 'some'"},
      {"detect --mux", "detect: --mux: missing its value"},
      {"detect --mux 70", "detect: --mux '70': expected ADDR:CH, the mux's hex address 0x70..0x77 and a channel 0..7"},
      {"detect --mux 40:0", "detect: --mux '40:0': expected ADDR:CH, the mux's hex address 0x70..0x77"},
      {"dump 50 --mux 6f:1", "dump: --mux '6f:1': expected ADDR:CH"},
      {"detect --mux 70:8", "detect: --mux '70:8': expected ADDR:CH"},
      {"detect --mux 70:", "detect: --mux '70:': expected ADDR:CH"},
      {"detect --mux :1", "detect: --mux ':1': expected ADDR:CH"},
      {"detect --mux 78:1", "detect: --mux '78:1': expected ADDR:CH"},
      {"dump 50 --mux 70:1:2", "dump: --mux '70:1:2': expected ADDR:CH"},
      {"dump 50 --mux zz:1", "dump: --mux 'zz:1': expected ADDR:CH"},
      {"get 50 0 --mux 70:1", "get: unknown option '--mux'"},
      {"detect --muxes 70:1", "detect: unknown option '--muxes'"},
  };
  for (const Case &c : cases) {
    RecordingProtocol recorder;
    ToolCapture capture;
    // UsageError is distinct from CommandFailed, which the other tests expect once a well-formed
    // command has been refused, declined or answered with an error.
    EXPECT_EQ(RunTool(recorder.Protocol(), c.line, &capture), SmbusToolResult::UsageError) << c.line;
    // rfind with position 0 can match only at the start of the text, so this is a prefix test. The
    // table can leave out the rest of a long message, such as the usage hint, and still pin the
    // verb, the argument and the reason.
    EXPECT_EQ(capture.error.rfind(c.message, 0), 0u) << c.line << "\ngave: " << capture.error;
    // Counts newlines, so a message without its line end fails just like one that spills onto a
    // second line.
    EXPECT_EQ(std::count(capture.error.begin(), capture.error.end(), '\n'), 1) << capture.error;
    // Usage errors go to the error text alone; a script that reads the output sees nothing.
    EXPECT_EQ(capture.output, "") << c.line;
    EXPECT_TRUE(recorder.calls.empty()) << c.line;
  }
}

// Covers the commands that work without a bus, then the order of checks when there is no
// controller: help and version succeed, a bad argument is still a usage error, and only a
// well-formed command gets as far as EFI_NOT_FOUND.
TEST(SmbusToolVerbs, HelpAndAMissingProtocol) {
  // One recorder serves all the help and version runs, so the single check that its calls are
  // empty, further down, covers every run made with it.
  RecordingProtocol recorder;
  ToolCapture table;
  EXPECT_EQ(RunTool(recorder.Protocol(), "-h", &table), SmbusToolResult::Success);
  for (const char *synopsis :
       {"detect [-q|-r] [-a] [FIRST LAST]", "get ADDR [CMD [MODE]]", "set ADDR [CMD] VALUE...", "dump ADDR [MODE]",
        "quick ADDR r|w", "call ADDR CMD WORD", "bcall ADDR CMD BYTE...", "exec ADDR CMD OP", "map"}) {
    // The two leading spaces are part of the match, which ties each synopsis to the table's indent
    // and not to a mention elsewhere in the text.
    EXPECT_NE(table.output.find("  " + std::string(synopsis)), std::string::npos) << synopsis;
  }
  // -? (the shell's own) and --help in any case give the same table.
  for (const char *asked : {"-?", "--HELP", "HELP"}) {
    ToolCapture again;
    EXPECT_EQ(RunTool(recorder.Protocol(), asked, &again), SmbusToolResult::Success);
    // Compared with the first table in full, so a new spelling of the help option cannot drift
    // into a text of its own.
    EXPECT_EQ(again.output, table.output) << asked;
  }
  // The version, and whether there is a protocol to talk to.
  for (const char *asked : {"-v", "--version", "--VERSION"}) {
    ToolCapture found, missing;
    EXPECT_EQ(RunTool(recorder.Protocol(), asked, &found), SmbusToolResult::Success);
    // SMBUS_TOOL_VERSION is joined to its neighbours by the compiler, so it has to be a string
    // literal macro.
    EXPECT_EQ(found.output, "smbus " SMBUS_TOOL_VERSION "\nEFI_SMBUS_HC_PROTOCOL: installed\n");
    // A null protocol is a finding to report here and not a failure, hence Success with "not
    // installed".
    EXPECT_EQ(RunTool(nullptr, asked, &missing), SmbusToolResult::Success);
    EXPECT_EQ(missing.output, "smbus " SMBUS_TOOL_VERSION "\nEFI_SMBUS_HC_PROTOCOL: not installed\n");
  }
  // -h after a verb: its own lines only, and nothing is sent.
  ToolCapture one;
  EXPECT_EQ(RunTool(recorder.Protocol(), "dump 50 -h", &one), SmbusToolResult::Success);
  // With position 0 this requires the verb's synopsis to be the first thing printed, so the
  // general table's heading may not come before it.
  EXPECT_EQ(one.output.rfind("  dump ADDR [MODE]", 0), 0u) << one.output;
  EXPECT_EQ(one.output.find("get ADDR"), std::string::npos);
  EXPECT_TRUE(recorder.calls.empty());

  // No protocol: arguments are still checked first; then the command reports
  // EFI_NOT_FOUND in its usual form.
  ToolCapture bad;
  // Address 0x80 is out of range, and that outranks the absent controller: the result is
  // UsageError even though no call could have been made.
  EXPECT_EQ(RunTool(nullptr, "get 80", &bad), SmbusToolResult::UsageError);
  ToolCapture json;
  // The same null protocol with valid arguments now gets past the parser and fails as a command.
  EXPECT_EQ(RunTool(nullptr, "get 50 0 --json", &json), SmbusToolResult::CommandFailed);
  // JSON numbers are decimal, so address 0x50 shows as 80. The object has no data key, as nothing
  // was read, while length still holds the 1 byte that was asked for.
  EXPECT_EQ(json.output, R"({"command":"get","address":80,"cmd":0,"mode":"b","pec":false,)"
                         R"("status":"EFI_NOT_FOUND","length":1})"
                         "\n");
  ToolCapture text;
  // For a scan, EFI_NOT_FOUND counts as a controller failure: detect gives up at its first
  // address, 0x08, instead of marking the whole range as silent.
  EXPECT_EQ(RunTool(nullptr, "detect", &text), SmbusToolResult::CommandFailed);
  EXPECT_NE(text.output.find("detect: stopped at 0x08: EFI_NOT_FOUND (Not Found)\n"), std::string::npos) << text.output;
}

// Runs each line once as text and once with --json against the recorder's default answers. JSON
// data is hex in the order of the bytes on the bus, while value is the assembled number in
// decimal: bytes 01 02 give word 0x0201 = 513, and 34 12 give 0x1234 = 4660. Commands without a
// command code leave out cmd, and I2C-style and block results carry no value.
TEST(SmbusToolVerbs, ResultsInTextAndJson) {
  struct Case {
    const char *line;
    // The exact output as text. A plain set that worked prints nothing, so its entry is empty.
    const char *text;
    // The object without its line end; the newline is added where it is compared. Key order
    // matters, as the comparison is between strings.
    const char *json;
  } cases[] = {
      {"get 50 10", "0x01\n",
       R"({"command":"get","address":80,"cmd":16,"mode":"b","pec":false,"status":"EFI_SUCCESS","length":1,)"
       R"("data":"01","value":1})"},
      {"get 50 10 w", "0x0201\n",
       R"({"command":"get","address":80,"cmd":16,"mode":"w","pec":false,"status":"EFI_SUCCESS","length":2,)"
       R"("data":"0102","value":513})"},
      {"get 50", "0x01\n",
       R"({"command":"get","address":80,"mode":"c","pec":false,"status":"EFI_SUCCESS","length":1,)"
       R"("data":"01","value":1})"},
      {"get 50 0 i 3", "0x01 0x02 0x03\n",
       R"({"command":"get","address":80,"cmd":0,"mode":"i","pec":false,"status":"EFI_SUCCESS","length":3,)"
       R"("data":"010203"})"},
      {"set 50 10 aa", "",
       R"({"command":"set","address":80,"cmd":16,"mode":"b","pec":false,"status":"EFI_SUCCESS","length":1,)"
       R"("data":"aa"})"},
      {"set 50 aa", "",
       R"({"command":"set","address":80,"mode":"c","pec":false,"status":"EFI_SUCCESS","length":1,"data":"aa"})"},
      {"quick 50 w", "quick 0x50 w: EFI_SUCCESS (Success)\n",
       R"({"command":"quick","address":80,"direction":"w","pec":false,"status":"EFI_SUCCESS"})"},
      {"call 50 10 1234", "0x1234\n",
       R"({"command":"call","address":80,"cmd":16,"pec":false,"status":"EFI_SUCCESS","length":2,)"
       R"("data":"3412","value":4660})"},
      {"bcall 50 10 1 2", "0x01 0x02\n",
       R"({"command":"bcall","address":80,"cmd":16,"pec":false,"status":"EFI_SUCCESS","length":2,)"
       R"("data":"0102"})"},
  };
  for (const Case &c : cases) {
    RecordingProtocol textRecorder;
    ToolCapture text;
    EXPECT_EQ(RunTool(textRecorder.Protocol(), c.line, &text), SmbusToolResult::Success) << c.line;
    EXPECT_EQ(text.output, c.text) << c.line;
    // The JSON run gets its own recorder, so both runs start from the same state.
    RecordingProtocol jsonRecorder;
    ToolCapture json;
    // The option is appended at the end, after a mode or a data byte, which relies on options
    // being accepted anywhere on the line.
    EXPECT_EQ(RunTool(jsonRecorder.Protocol(), std::string(c.line) + " --json", &json), SmbusToolResult::Success);
    EXPECT_EQ(json.output, std::string(c.json) + "\n") << c.line;
    // The string comparison would also pass if the expected text were itself malformed, so the
    // output is parsed as well.
    EXPECT_NO_THROW((void)nlohmann::json::parse(json.output)) << json.output;
  }

  // A failed command says so in one line, with the status's name.
  RecordingProtocol failing;
  // Refuses every call whatever it is, leaving length and buffer as they were.
  failing.reply = [](const ExecuteCall &, UINTN *, UINT8 *) { return EFI_DEVICE_ERROR; };
  // Goes through reads, a write and both process calls, with and without a command code, so that
  // the failure line has the same shape for each of them.
  for (const char *line : {"get 23 0 w", "set 23 10 1", "call 23 1 2", "bcall 23 1 2", "get 23"}) {
    ToolCapture capture;
    EXPECT_EQ(RunTool(failing.Protocol(), line, &capture), SmbusToolResult::CommandFailed) << line;
    // A command that failed on the bus reports in the output, unlike a usage error, which goes to
    // the error text.
    EXPECT_NE(capture.output.find(": EFI_DEVICE_ERROR (Device Error)\n"), std::string::npos) << capture.output;
    EXPECT_EQ(std::count(capture.output.begin(), capture.output.end(), '\n'), 1) << capture.output;
  }
}

// Commands 0x02 and 0x13 fail with a NAK, the rest answer with the command
// code; a CRC error is a failed cell too.
EFI_STATUS PartlyFailing(const ExecuteCall &call, UINTN *length, UINT8 *buffer) {
  if (call.command == 0x02 || call.command == 0x13) {
    return EFI_DEVICE_ERROR;
  }
  if (call.command == 0x14) {
    return EFI_CRC_ERROR;
  }
  // The length on entry is what the caller asked for, so one loop serves byte, word and 32-byte
  // reads.
  for (UINTN i = 0; i < *length; i++) {
    // The cast wraps at 8 bits: a word read at 0xff returns ff 00.
    buffer[i] = static_cast<UINT8>(call.command + i);
  }
  return EFI_SUCCESS;
}

// A device that refuses some commands does not end the dump. All 256 reads are made, the refused
// ones show as XX, and the command as a whole still fails.
TEST(SmbusToolVerbs, DumpMarksFailedReads) {
  RecordingProtocol recorder;
  recorder.reply = PartlyFailing;
  ToolCapture capture;
  EXPECT_EQ(RunTool(recorder.Protocol(), "dump 50", &capture), SmbusToolResult::CommandFailed);
  // Checked before the JSON and word dumps below, which run against the same recorder and add
  // their own calls to it.
  EXPECT_EQ(recorder.calls.size(), 256u);
  std::istringstream lines(capture.output);
  std::vector<std::string> rows;
  // getline drops the line ends, so the rows below are compared without them.
  for (std::string line; std::getline(lines, line);) {
    rows.push_back(line);
  }
  // A header, sixteen rows of sixteen cells and the summary. An ASSERT, because the checks below
  // index into rows.
  ASSERT_EQ(rows.size(), 1u + 16u + 1u) << capture.output;
  EXPECT_EQ(rows[0], "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef");
  // In the character column a zero byte is a dot, a failed cell is X, and the other bytes of this
  // row, none of them printable, are question marks.
  EXPECT_EQ(rows[1], "00: 00 01 XX 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f    .?X?????????????");
  // Commands 0x13 and 0x14 fail with different statuses but are marked alike; the status is told
  // apart only in the summary.
  EXPECT_EQ(rows[2], "10: 10 11 12 XX XX 15 16 17 18 19 1a 1b 1c 1d 1e 1f    ???XX???????????");
  // Bytes from 0x20 are printable and stand for themselves, the first being the space that seems
  // to widen the gap.
  EXPECT_EQ(rows[3], "20: 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f     !\"#$%&'()*+,-./");
  // 0xff gets a dot, like 0x00, though its neighbours get question marks.
  EXPECT_EQ(rows[16], "f0: f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff    ???????????????.");
  // Three failures: 0x02, 0x13 and 0x14. The line quotes the status of the first, so the CRC error
  // at 0x14 does not appear by name.
  EXPECT_EQ(rows[17], "dump 0x50 b: 3 of 256 reads failed, the first with: EFI_DEVICE_ERROR (Device Error)");

  ToolCapture json;
  EXPECT_EQ(RunTool(recorder.Protocol(), "dump 50 --json", &json), SmbusToolResult::CommandFailed);
  nlohmann::json object = nlohmann::json::parse(json.output);
  // The overall status follows the same rule as the text: the first failure's, not the last one's.
  EXPECT_EQ(object["status"], "EFI_DEVICE_ERROR");
  EXPECT_EQ(object["failed"], 3);
  EXPECT_FALSE(object.contains("stopped_at"));  // a device's refusals do not stop it
  // Length counts the cells covered, failed ones included, so a position in data still maps to a
  // command code.
  EXPECT_EQ(object["length"], 256);
  // Twelve characters are six cells of two characters each. A failed cell keeps its width as XX,
  // so data is not pure hex once a read has failed.
  EXPECT_EQ(object["data"].get<std::string>().substr(0, 12), "0001XX030405");

  ToolCapture words;
  EXPECT_EQ(RunTool(recorder.Protocol(), "dump 50 w", &words), SmbusToolResult::CommandFailed);
  // The lengths are the header's 43 characters and a newline, then twice a 4-character row label,
  // 8 cells of 5 characters and a newline. Each cell ends in a space, so the rows have a trailing
  // one. A failed word takes four X, to keep the columns in line.
  EXPECT_EQ(words.output.substr(0, 44 + 45 + 45),
            "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n"
            "00: 0100 0201 XXXX 0403 0504 0605 0706 0807 \n"
            "08: 0908 0a09 0b0a 0c0b 0d0c 0e0d 0f0e 100f \n");
}

// Separates the two kinds of failure in a scan. EFI_DEVICE_ERROR means that one address or command
// gave no answer, and the scan goes on; EFI_TIMEOUT ends it at once, and the output has to say
// where.
TEST(SmbusToolVerbs, ScansStopWhenTheControllerFails) {
  // A time-out is the controller's failure, not the device's: the scan stops
  // there instead of waiting it out at every address.
  RecordingProtocol recorder;
  // Addresses 0x08 and 0x09 merely do not answer; 0x0a makes the controller time out.
  recorder.reply = [](const ExecuteCall &call, UINTN *, UINT8 *) {
    return call.address == 0x0A ? EFI_TIMEOUT : EFI_DEVICE_ERROR;
  };
  ToolCapture capture;
  EXPECT_EQ(RunTool(recorder.Protocol(), "detect", &capture), SmbusToolResult::CommandFailed);
  // Calls for 0x08, 0x09 and 0x0a, and none after. In the comparison below, the header is 51
  // characters and a newline, and the row is a 4-character label, 16 cells of 3 characters and a
  // newline. The address that timed out gets a blank cell like those never tried, not the dashes
  // of a silent device.
  EXPECT_EQ(recorder.calls.size(), 3u);
  // Row 00: eight cells not in the range, two without answer, the stop.
  EXPECT_EQ(capture.output.substr(0, 52 + 53),
            "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
            "00: " +
                std::string(8 * 3, ' ') + "-- -- " + std::string(6 * 3, ' ') + "\n");
  EXPECT_NE(capture.output.find("\ndetect: stopped at 0x0a: EFI_TIMEOUT (Time out)\n"), std::string::npos)
      << capture.output;

  // A dump counts only the reads it tried and says where it stopped; the
  // status is the first failure's, the stop's is on the line that says so.
  struct DumpCase {
    const char *line;
    // 0xff can stand for none because these dumps stop long before they would read that command.
    UINT8 refused;  // answers EFI_DEVICE_ERROR (0xff: none)
    // The command at which the controller gives up, and so also the expected stopped_at.
    UINT8 timesOut;
    // Calls up to and including the one that timed out: commands 0x00 to 0x10 make 17.
    size_t calls;
    const char *ending;  // the text's last lines
    // The first failure's status. In the word case that is the refusal at 0x02, although the dump
    // was ended by the time-out at 0x10.
    const char *status;
    // Counts the refused read and the one that timed out, but not the reads left undone.
    int failed;
  } dumps[] = {
      {"dump 50 i", 0xFF, 0x00, 1,
       "dump 0x50 i: 1 of 1 reads failed, the first with: EFI_TIMEOUT (Time out)\n"
       "dump 0x50 i: stopped at 0x00 after 1 of 8 reads: EFI_TIMEOUT (Time out)\n",
       "EFI_TIMEOUT", 1},
      {"dump 50", 0xFF, 0x01, 2,
       "dump 0x50 b: 1 of 2 reads failed, the first with: EFI_TIMEOUT (Time out)\n"
       "dump 0x50 b: stopped at 0x01 after 2 of 256 reads: EFI_TIMEOUT (Time out)\n",
       "EFI_TIMEOUT", 1},
      {"dump 50 w", 0x02, 0x10, 17,
       "dump 0x50 w: 2 of 17 reads failed, the first with: EFI_DEVICE_ERROR (Device Error)\n"
       "dump 0x50 w: stopped at 0x10 after 17 of 256 reads: EFI_TIMEOUT (Time out)\n",
       "EFI_DEVICE_ERROR", 2},
  };
  for (const DumpCase &c : dumps) {
    SCOPED_TRACE(c.line);
    RecordingProtocol dumping;
    // The time-out is tested first, so it wins if both fields name the same command. Successful
    // reads leave the buffer untouched, so this test makes no claim about the values shown in good
    // cells.
    dumping.reply = [&c](const ExecuteCall &call, UINTN *, UINT8 *) {
      return call.command == c.timesOut ? EFI_TIMEOUT : call.command == c.refused ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    };
    ToolCapture text;
    EXPECT_EQ(RunTool(dumping.Protocol(), c.line, &text), SmbusToolResult::CommandFailed);
    // Has to come before the JSON run, which uses the same recorder and adds as many calls again.
    EXPECT_EQ(dumping.calls.size(), c.calls);
    // Guards the subtraction in the next line: with shorter output the unsigned difference would
    // wrap, and substr would throw instead of reporting a plain mismatch.
    ASSERT_GE(text.output.size(), strlen(c.ending));
    EXPECT_EQ(text.output.substr(text.output.size() - strlen(c.ending)), c.ending);
    // The cells not read are marked like failed ones.
    EXPECT_NE(text.output.find(c.line[7] == 'w' ? "f8: XXXX" : "f0: XX"), std::string::npos) << text.output;

    ToolCapture json;
    EXPECT_EQ(RunTool(dumping.Protocol(), std::string(c.line) + " --json", &json), SmbusToolResult::CommandFailed);
    nlohmann::json object = nlohmann::json::parse(json.output);
    EXPECT_EQ(object["status"], c.status);
    EXPECT_EQ(object["failed"], c.failed);
    EXPECT_EQ(object["stopped_at"], c.timesOut);
    // Reads is the number tried, the stopping one included, so it equals the call count and not
    // the size of the range.
    EXPECT_EQ(object["reads"], c.calls);
  }
}

// --mux puts the mux back as it found it (0x01, channel 0) whatever the scan
// did, and a selection that fails stops the command with a line that says
// which step failed and how the mux was left.
TEST(SmbusToolVerbs, MuxSelectionIsPutBackWhateverHappens) {
  const ExecuteCall read = {0x71, 0, EfiSmbusReceiveByte, false, 1, {}};
  // Channel 2 alone is 1 << 2 = 0x04.
  const ExecuteCall select = {0x71, 0, EfiSmbusSendByte, false, 1, {0x04}};
  // The value is the one the register read returned, not a fixed default; here the replies make it
  // 0x01.
  const ExecuteCall restore = {0x71, 0, EfiSmbusSendByte, false, 1, {0x01}};
  const ExecuteCall probe = {0x50, 0, EfiSmbusReceiveByte, false, 1, {}};
  struct Case {
    const char *line;
    // In the full sequence 0 is the register read, 1 the select, 2 the scan's first call, and 3
    // the restore when the scan makes a single call.
    size_t failingCall;  // the call (from 0) that fails
    EFI_STATUS status;
    std::vector<ExecuteCall> calls;
    const char *ending;  // the text's last line
  } cases[] = {
      // The scan stops at a controller failure; the mux is still put back.
      {"dump 50 -r 0-3 --mux 71:2",
       2,
       EFI_TIMEOUT,
       {read, select, {0x50, 0, EfiSmbusReadByte, false, 1, {}}, restore},
       "dump 0x50 b: stopped at 0x00 after 1 of 4 reads: EFI_TIMEOUT (Time out)\n"},
      // A device that refuses fails the dump; the mux is put back.
      {"dump 50 -r 5-5 --mux 71:2",
       2,
       EFI_DEVICE_ERROR,
       {read, select, {0x50, 5, EfiSmbusReadByte, false, 1, {}}, restore},
       "dump 0x50 b: 1 of 1 reads failed, the first with: EFI_DEVICE_ERROR (Device Error)\n"},
      {"detect 50 50 --mux 71:2",
       0,
       EFI_DEVICE_ERROR,
       {read},
       "detect: --mux 0x71:2: EFI_DEVICE_ERROR (Device Error), the control register could not be read; nothing "
       "else was sent\n"},
      {"detect 50 50 --mux 71:2",
       1,
       EFI_TIMEOUT,
       {read, select, restore},
       "detect: --mux 0x71:2: EFI_TIMEOUT (Time out), channel 2 could not be selected; put back 0x01 (channel 0 "
       "connected)\n"},
      {"detect 50 50 --mux 71:2",
       3,
       EFI_DEVICE_ERROR,
       {read, select, probe, restore},
       "detect: --mux 0x71:2: EFI_DEVICE_ERROR (Device Error), the control register could not be put back to 0x01 "
       "(channel 0 connected)\n"},
      {"dump 50 -r 0-0 --mux 71:2",
       0,
       EFI_DEVICE_ERROR,
       {read},
       "dump: --mux 0x71:2: EFI_DEVICE_ERROR (Device Error), the control register could not be read; nothing else "
       "was sent\n"},
      // Nothing found, nothing put back: not "restored".
      {"detect 50 50 --mux 71:2 --json",
       0,
       EFI_DEVICE_ERROR,
       {read},
       R"({"command":"detect","first":80,"last":80,"method":"auto","status":"EFI_DEVICE_ERROR","addresses":[],)"
       R"("mux":{"address":113,"channel":2,"restored":false,"status":"EFI_DEVICE_ERROR","failed":"read"}})"
       "\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line + std::string(" failing call ") + std::to_string(c.failingCall));
    RecordingProtocol recorder;
    recorder.reply = [&](const ExecuteCall &call, UINTN *length, UINT8 *buffer) {
      // The recorder stores a call before it asks for the reply, so the call being answered is the
      // last one and its index is size() - 1.
      if (recorder.calls.size() - 1 == c.failingCall) return c.status;
      // Only reads may fill the buffer; for a send it holds the tool's outgoing byte. The 0x01
      // makes the mux report channel 0 connected, which differs from the channel 2 asked for and
      // so forces a select and a restore.
      if (!RecordingProtocol::Sends(call.operation)) buffer[0] = 0x01;
      return EFI_SUCCESS;
    };
    ToolCapture capture;
    EXPECT_EQ(RunTool(recorder.Protocol(), c.line, &capture), SmbusToolResult::CommandFailed);
    // The calls are compared even when the command fails, since what was sent after the failure is
    // the point of the test.
    EXPECT_EQ(Describe(recorder.calls), Describe(c.calls));
    // Keeps the subtraction below from wrapping when the output is shorter than the expected
    // ending.
    ASSERT_GE(capture.output.size(), std::string(c.ending).size());
    EXPECT_EQ(capture.output.substr(capture.output.size() - std::string(c.ending).size()), c.ending) << capture.output;
    // A selection that fails shows nothing of the scan.
    if (c.calls.size() < 4) EXPECT_EQ(capture.output, c.ending);
  }

  // The same in JSON: the scan's object says how the mux was left.
  RecordingProtocol recorder;
  recorder.reply = [&](const ExecuteCall &call, UINTN *, UINT8 *buffer) {
    // The call is already in the list when the reply runs, so a size of 4 means the fourth: read,
    // select, probe, restore.
    if (recorder.calls.size() == 4) return EFI_DEVICE_ERROR;  // the restore
    if (!RecordingProtocol::Sends(call.operation)) buffer[0] = 0x01;
    return EFI_SUCCESS;
  };
  ToolCapture json;
  EXPECT_EQ(RunTool(recorder.Protocol(), "detect 50 50 --mux 71:2 --json", &json), SmbusToolResult::CommandFailed);
  // The scan itself worked, so address 80 is still listed, yet the overall status is the restore's
  // error. The key previous tells the reader which value the register should hold; the object for
  // a failed read has no such key, as none was learned.
  EXPECT_EQ(json.output, R"({"command":"detect","first":80,"last":80,"method":"auto","status":"EFI_DEVICE_ERROR",)"
                         R"("addresses":[80],"mux":{"address":113,"channel":2,"previous":1,"restored":false,)"
                         R"("status":"EFI_DEVICE_ERROR","failed":"restore"}})"
                         "\n");
}

// A read back that differs makes the command fail even though both transfers succeeded, and the
// text shows both values. If the read back itself fails, readback is left out and readback_matches
// is false.
TEST(SmbusToolVerbs, SetReadsBackAndCompares) {
  // The device keeps what it was sent, except that command 0x20 reads back
  // 0xee (a read-only or self-clearing register) and 0x30 refuses reads.
  struct Device {
    // One byte per command code. A word or block fills consecutive cells, so the I2C-style read
    // back of several single-byte writes finds them side by side.
    UINT8 memory[256] = {};
    // Size of the last write, which a block read reports as the device's own count.
    UINT8 blockCount = 0;
  } device;
  RecordingProtocol recorder;
  // The device outlives the recorder's use of it and is shared by all the cases. Old contents do
  // no harm, as every case writes its cells before it reads them.
  recorder.reply = [&device](const ExecuteCall &call, UINTN *length, UINT8 *buffer) {
    switch (call.operation) {
      case EfiSmbusWriteByte:
      case EfiSmbusWriteWord:
      case EfiSmbusWriteBlock:
        std::memcpy(&device.memory[call.command], call.written.data(), call.written.size());
        device.blockCount = static_cast<UINT8>(call.written.size());
        return EFI_SUCCESS;
      default:
        // Only the read path refuses, so the write to 0x30 succeeds and the failure shows up in
        // the read back.
        if (call.command == 0x30) {
          return EFI_DEVICE_ERROR;
        }
        // A block read learns its length from the device, while the other reads keep the length
        // the caller asked for. Without this the 3-byte block would read back as 32 bytes and not
        // match.
        if (call.operation == EfiSmbusReadBlock) {
          *length = device.blockCount;
        }
        std::memcpy(buffer, &device.memory[call.command], *length);
        // Done after the copy and to the first byte only, so writing 1 2 at 0x20 reads back as ee
        // 02.
        if (call.command == 0x20) {
          buffer[0] = 0xEE;
        }
        return EFI_SUCCESS;
    }
  };
  struct Case {
    const char *line;
    SmbusToolResult result;
    const char *text;
    const char *json;  // the keys after "data"
  } cases[] = {
      {"set 50 10 aa -r", SmbusToolResult::Success, "set 0x50 0x10 b: read back 0xaa, as written\n",
       R"("readback_status":"EFI_SUCCESS","readback":"aa","readback_matches":true)"},
      {"set 50 10 1234 w -r", SmbusToolResult::Success, "set 0x50 0x10 w: read back 0x1234, as written\n",
       R"("readback_status":"EFI_SUCCESS","readback":"3412","readback_matches":true)"},
      {"set 50 10 1 2 3 s -r", SmbusToolResult::Success, "set 0x50 0x10 s: read back 0x01 0x02 0x03, as written\n",
       R"("readback_status":"EFI_SUCCESS","readback":"010203","readback_matches":true)"},
      {"set 50 20 aa -r", SmbusToolResult::CommandFailed, "set 0x50 0x20 b: read back 0xee, wrote 0xaa\n",
       R"("readback_status":"EFI_SUCCESS","readback":"ee","readback_matches":false)"},
      {"set 50 20 1 2 i -r", SmbusToolResult::CommandFailed, "set 0x50 0x20 i: read back 0xee 0x02, wrote 0x01 0x02\n",
       R"("readback_status":"EFI_SUCCESS","readback":"ee02","readback_matches":false)"},
      {"set 50 30 aa -r", SmbusToolResult::CommandFailed,
       "set 0x50 0x30 b: read back: EFI_DEVICE_ERROR (Device Error)\n",
       R"("readback_status":"EFI_DEVICE_ERROR","readback_matches":false)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    ToolCapture text;
    // The expected result varies by row: Success only when what was read back equals what was
    // written.
    EXPECT_EQ(RunTool(recorder.Protocol(), c.line, &text), c.result);
    EXPECT_EQ(text.output, c.text);
    ToolCapture json;
    EXPECT_EQ(RunTool(recorder.Protocol(), std::string(c.line) + " --json", &json), c.result);
    size_t keys = json.output.find("\"readback_status\"");
    // An ASSERT, because substr with npos as its start would throw.
    ASSERT_NE(keys, std::string::npos) << json.output;
    // Compares from the first read-back key to the end of the line, so no further key may follow
    // readback_matches.
    EXPECT_EQ(json.output.substr(keys), std::string(c.json) + "}\n");
    EXPECT_NO_THROW((void)nlohmann::json::parse(json.output)) << json.output;
  }

  // A write that fails is not read back; mode i says how far it got.
  RecordingProtocol failing;
  failing.reply = [](const ExecuteCall &call, UINTN *, UINT8 *) {
    return call.command == 0x12 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  };
  ToolCapture stopped;
  EXPECT_EQ(RunTool(failing.Protocol(), "set 50 10 1 2 3 4 i -r", &stopped), SmbusToolResult::CommandFailed);
  // Bytes go to 0x10 and 0x11, and 0x12 fails. The fourth byte is not sent, and neither is the
  // read that -r asks for.
  EXPECT_EQ(failing.calls.size(), 3u);
  // The count is of bytes written before the failure, 2, and the code named is the one that
  // failed. A device may thus be left partly written, and this line is how the user learns how
  // far.
  EXPECT_EQ(stopped.output, "set 0x50 0x10 i: stopped at 0x12 after 2 of 4 bytes: EFI_DEVICE_ERROR (Device Error)\n");
}

// A partial range keeps the full table's columns: cells outside it are blank and not XX, so unread
// and failed stay distinct.
TEST(SmbusToolVerbs, DumpOfARange) {
  RecordingProtocol recorder;
  recorder.reply = PartlyFailing;
  ToolCapture text;
  // 0x0e to 0x13 is six reads across two rows, of which only 0x13 fails in PartlyFailing. The
  // characters on the right keep their columns too, which is why they are indented.
  EXPECT_EQ(RunTool(recorder.Protocol(), "dump 50 -r 0e-13", &text), SmbusToolResult::CommandFailed);
  EXPECT_EQ(text.output,
            "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"
            "00:                                           0e 0f                  ??\n"
            "10: 10 11 12 XX                                        ???X\n"
            "dump 0x50 b: 1 of 6 reads failed, the first with: EFI_DEVICE_ERROR (Device Error)\n");
  ToolCapture words;
  // The commands 6 to 9 avoid the failing ones, so this dump succeeds and prints no summary. A
  // word row holds eight cells, so the range splits into 06-07 and 08-09, and the blank cells are
  // padded to full width.
  EXPECT_EQ(RunTool(recorder.Protocol(), "dump 50 w -r 6-9", &words), SmbusToolResult::Success);
  EXPECT_EQ(words.output,
            "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n"
            "00:                               0706 0807 \n"
            "08: 0908 0a09                               \n");
  ToolCapture json;
  // First and last are decimal, 16 and 19, and data starts at first and not at command 0. Its four
  // cells hold 10 11 12 and the failed XX.
  EXPECT_EQ(RunTool(recorder.Protocol(), "dump 50 -r 10-13 --json", &json), SmbusToolResult::CommandFailed);
  EXPECT_EQ(json.output, R"({"command":"dump","address":80,"mode":"b","pec":false,"status":"EFI_DEVICE_ERROR",)"
                         R"("first":16,"last":19,"length":4,"data":"101112XX","failed":1})"
                         "\n");
}

// A write asks once, before anything is sent, naming the address and what
// would be written; a no sends nothing and reports EFI_ABORTED; -y asks
// nothing.
TEST(SmbusToolVerbs, WritesAskFirst) {
  // The sink is given a pointer to this array and a count, so the array has to live as long as the
  // runs that use it.
  const UINT8 reserved[] = {0x44};
  struct Case {
    const char *line;
    const char *question;
    // Calls after one yes: three writes and a read back make 4, and a mux write with its read back
    // makes 2.
    size_t callsAfterYes;
  } cases[] = {
      {"set 48 10 aa", "set: write byte 0xaa at command 0x10 to 0x48? [y/N] ", 1},
      {"set 48 10 1234 w", "set: write word 0x1234 at command 0x10 to 0x48? [y/N] ", 1},
      {"set 48 aa", "set: write send byte 0xaa to 0x48? [y/N] ", 1},
      {"set 48 10 1 2 3 s", "set: write a block of 3 bytes at command 0x10 to 0x48? [y/N] ", 1},
      // Once per command: three writes and a read back, one question.
      {"set 50 10 1 2 3 i -r", "set: write 3 bytes at command codes 0x10-0x12 to 0x50 (a DIMM's SPD EEPROM)? [y/N] ",
       4},
      {"set 37 0 c", "set: write send byte 0x00 to 0x37 (the SPD page select of every DIMM)? [y/N] ", 1},
      {"set 44 0 1", "set: write byte 0x01 at command 0x00 to 0x44 (reserved by the platform)? [y/N] ", 1},
      {"quick 48 w", "quick: write a quick write to 0x48? [y/N] ", 1},
      {"call 48 10 1234", "call: write a process call with word 0x1234 at command 0x10 to 0x48? [y/N] ", 1},
      {"bcall 48 10 1 2", "bcall: write a block process call with 2 bytes at command 0x10 to 0x48? [y/N] ", 1},
      {"exec 48 10 WriteWord 34 12", "exec: write EfiSmbusWriteWord at command 0x10 (2 bytes) to 0x48? [y/N] ", 1},
      {"exec 57 0 QuickWrite",
       "exec: write EfiSmbusQuickWrite at command 0x00 (0 bytes) to 0x57 (a DIMM's SPD EEPROM)? [y/N] ", 1},
      // The write and its read back, one question.
      {"mux 70 0", "mux: write control byte 0x01 (channel 0) to 0x70? [y/N] ", 2},
      {"mux 44 0x01", "mux: write control byte 0x01 (channel 0) to 0x44 (reserved by the platform)? [y/N] ", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // No: nothing is sent, the command fails with EFI_ABORTED.
    RecordingProtocol refused;
    ToolCapture no;
    no.sink.ReservedAddresses = reserved;
    no.sink.ReservedCount = 1;
    no.answer = false;
    EXPECT_EQ(RunTool(refused.Protocol(), c.line, &no), SmbusToolResult::CommandFailed);
    // Comparing against a one-element vector checks the wording and that it was asked exactly
    // once.
    EXPECT_EQ(no.questions, std::vector<std::string>{c.question});
    EXPECT_TRUE(refused.calls.empty());
    // A refusal is reported in the output as a failed command, in the same form as an error from
    // the bus.
    EXPECT_NE(no.output.find(": EFI_ABORTED (Aborted)\n"), std::string::npos) << no.output;
    // Yes: asked once, then written.
    RecordingProtocol allowed;
    ToolCapture yes;
    yes.sink.ReservedAddresses = reserved;
    yes.sink.ReservedCount = 1;
    EXPECT_EQ(RunTool(allowed.Protocol(), c.line, &yes), SmbusToolResult::Success) << yes.output;
    // One question even where the command makes several calls, as asking between the writes could
    // leave a job half done.
    EXPECT_EQ(yes.questions.size(), 1u);
    EXPECT_EQ(allowed.calls.size(), c.callsAfterYes);
    // -y: not asked at all.
    RecordingProtocol told;
    ToolCapture given;
    // Set to no on purpose: if -y still asked, the command would be refused and the Success below
    // would fail.
    given.answer = false;
    EXPECT_EQ(RunTool(told.Protocol(), std::string(c.line) + " -y", &given), SmbusToolResult::Success);
    EXPECT_TRUE(given.questions.empty());
    EXPECT_EQ(told.calls.size(), c.callsAfterYes);
  }

  // Reads never ask; a front with no way to ask writes only with -y.
  RecordingProtocol reader;
  ToolCapture reads;
  // With no as the standing answer, a read that asked for permission would fail with EFI_ABORTED
  // rather than pass unnoticed.
  reads.answer = false;
  // --mux selects and puts back a channel around a read: it does not ask.
  for (const char *line : {"get 50 0", "quick 50 r", "exec 50 0 ReadByte", "dump 50 -r 0-1", "detect 50 50", "mux 70",
                           "detect 50 50 --mux 70:3"}) {
    // The last of these lines does send bytes to the mux, to select a channel and put the old one
    // back, yet counts as a read.
    EXPECT_EQ(RunTool(reader.Protocol(), line, &reads), SmbusToolResult::Success) << line;
  }
  EXPECT_TRUE(reads.questions.empty());
  RecordingProtocol silent;
  ToolCapture mute;
  // Models a caller that cannot ask. The tool has to take that as a no and must not call through
  // the null pointer.
  mute.sink.Confirm = nullptr;
  EXPECT_EQ(RunTool(silent.Protocol(), "set 48 0 1 --json", &mute), SmbusToolResult::CommandFailed);
  // Length 0 says that nothing was written, while data still shows the byte that would have been.
  EXPECT_EQ(mute.output, R"({"command":"set","address":72,"cmd":0,"mode":"b","pec":false,"status":"EFI_ABORTED",)"
                         R"("length":0,"data":"01"})"
                         "\n");
  EXPECT_TRUE(silent.calls.empty());
}

// "smbus -?" in the UEFI Shell is the shell's own: it shows smbus.man,
// which the build writes beside smbus.efi, whose description is the help
// table word for word.
TEST(SmbusToolVerbs, TheShellsHelpFileIsTheUsageTable) {
  RecordingProtocol recorder;
  ToolCapture help;
  ASSERT_EQ(RunTool(recorder.Protocol(), "help", &help), SmbusToolResult::Success);
  // PCH_SMBUS_UEFI_DIR comes from the build and must be the directory that holds the generated
  // file. Binary mode keeps line ends as they are on disk, so the comparison is byte for byte.
  std::ifstream file(std::string(PCH_SMBUS_UEFI_DIR) + "/smbus.man", std::ios::binary);
  std::string man((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that could not be opened reads as an empty string, so it is caught here before its
  // contents are searched.
  ASSERT_EQ(man.rfind(".TH smbus 0 ", 0), 0u) << man.substr(0, 80);
  const std::string description = ".SH DESCRIPTION\n";
  size_t body = man.find(description);
  ASSERT_NE(body, std::string::npos);
  // Takes everything after the heading to the end of the file, so the description has to be the
  // last section, with nothing after the table.
  EXPECT_EQ(man.substr(body + description.size()), help.output);
}

// EFI_BUFFER_TOO_SMALL alone does not say what was too small: a block read
// names the count the device announced (which Execute leaves in Length),
// and a block process call the empty reply.
TEST(SmbusToolVerbs, ABlockRefusedSaysWhy) {
  struct Case {
    const char *line;
    // What the reply leaves in the length on failure. For the bcall it equals the 2 bytes sent,
    // and the text names an empty reply.
    UINTN lengthBack;
    const char *text;
  } cases[] = {
      {"get 50 0 s", 0x23,
       "get 0x50 0x00 s: EFI_BUFFER_TOO_SMALL (Buffer Too Small): the device's block count 0x23 is above the "
       "32-byte block limit\n"},
      {"get 50 0 sp", 0xFF,
       "get 0x50 0x00 s: EFI_BUFFER_TOO_SMALL (Buffer Too Small): the device's block count 0xff is above the "
       "32-byte block limit\n"},
      // A protocol that leaves Length alone: nothing to tell.
      {"get 50 0 s", 32, "get 0x50 0x00 s: EFI_BUFFER_TOO_SMALL (Buffer Too Small)\n"},
      {"bcall 50 10 1 2", 2,
       "bcall 0x50 0x10: EFI_BUFFER_TOO_SMALL (Buffer Too Small): the device's reply has a block "
       "count of 0\n"},
  };
  for (const Case &c : cases) {
    RecordingProtocol recorder;
    recorder.reply = [&c](const ExecuteCall &, UINTN *length, UINT8 *) {
      *length = c.lengthBack;
      return EFI_BUFFER_TOO_SMALL;
    };
    ToolCapture capture;
    EXPECT_EQ(RunTool(recorder.Protocol(), c.line, &capture), SmbusToolResult::CommandFailed) << c.line;
    // The whole output is compared, so the plain case also proves that no guess is added. The PEC
    // variant sp is still shown as s.
    EXPECT_EQ(capture.output, c.text) << c.line;
  }
}

// Mode s, bcall and exec share the same two-line form here. Without it an empty result would look
// like a command that did nothing.
TEST(SmbusToolVerbs, AnEmptyBlockSaysSo) {
  // A block read that worked and returned no bytes shows its status and
  // length as exec does, rather than nothing at all.
  RecordingProtocol recorder;
  // Succeeds with length 0, which the tool must take as a result in its own right and not as a
  // failure.
  recorder.reply = [](const ExecuteCall &, UINTN *length, UINT8 *) {
    *length = 0;
    return EFI_SUCCESS;
  };
  struct Case {
    const char *line;
    const char *text;
  } cases[] = {
      {"get 50 10 s", "get 0x50 0x10 s: EFI_SUCCESS (Success)\nlength: 0\n"},
      {"bcall 50 10 1", "bcall 0x50 0x10: EFI_SUCCESS (Success)\nlength: 0\n"},
      {"exec 50 10 ReadBlock", "exec 0x50 0x10 EfiSmbusReadBlock: EFI_SUCCESS (Success)\nlength: 0\n"},
  };
  for (const Case &c : cases) {
    ToolCapture capture;
    EXPECT_EQ(RunTool(recorder.Protocol(), c.line, &capture), SmbusToolResult::Success) << c.line;
    EXPECT_EQ(capture.output, c.text) << c.line;
  }
  ToolCapture json;
  // JSON needs no special form: the usual keys appear with length 0 and an empty data string, and
  // value is absent as for other blocks.
  EXPECT_EQ(RunTool(recorder.Protocol(), "get 50 10 s --json", &json), SmbusToolResult::Success);
  EXPECT_EQ(json.output,
            R"({"command":"get","address":80,"cmd":16,"mode":"s","pec":false,"status":"EFI_SUCCESS","length":0,)"
            R"("data":""})"
            "\n");
}

}  // namespace

// A DDR4 module whose page 1 cannot be read, though its page selects answer:
// spd names the page and selects page 0 again before it returns.
TEST(SmbusToolVerbs, SpdSaysWhichPageCouldNotBeRead) {
  RecordingProtocol recorder;
  bool page1 = false;
  // The return type is written out, so all the returns convert to EFI_STATUS without relying on
  // deduction.
  recorder.reply = [&page1](const ExecuteCall &call, UINTN *length, UINT8 *buffer) -> EFI_STATUS {
    if (call.address == 0x36 || call.address == 0x37) {
      // The selects themselves succeed, so the error can come only from the reads that follow on
      // page 1.
      page1 = call.address == 0x37;
      return EFI_SUCCESS;
    }
    // Applies to every address other than the two selects, while page 0 stays readable.
    if (page1) {
      return EFI_DEVICE_ERROR;
    }
    for (UINTN i = 0; i < *length; i++) {
      buffer[i] = 0x23;  // not an SPD hub's device type
    }
    return EFI_SUCCESS;
  };
  ToolCapture capture;
  EXPECT_EQ(RunTool(recorder.Protocol(), "spd 50", &capture), SmbusToolResult::CommandFailed);
  // The one line is the entire output: nothing decoded from page 0 is shown when page 1 cannot be
  // read.
  EXPECT_EQ(capture.output, "spd 0x50: EFI_DEVICE_ERROR (Device Error), page 1 could not be read\n");
  // Guards back() below, which needs at least one recorded call.
  ASSERT_FALSE(recorder.calls.empty());
  // The page select acts on every DIMM at once, so leaving page 1 selected would mislead the next
  // reader of the bus. Putting page 0 back has to be the final call, even on the error path.
  EXPECT_EQ(recorder.calls.back().address, 0x36) << "page 0 selected again last";
  EXPECT_FALSE(page1);
}
