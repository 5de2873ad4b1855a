// The smbus tool on virtual boards: the detect grid and the dump layout on
// the built-in board, its SPD contents, every command's JSON parsed back,
// scripted devices and controller faults from board files, and smbus-sim
// running a script of every command, checking scripts before it runs them,
// and writing the value change dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "Support/ToolFixtures.h"
#include "Tools/Smbus/Host/BoardFile.h"
#include "Tools/Smbus/Host/SpdImage.h"

namespace {

using nlohmann::json;
using test::Capture;
using test::Outcome;
using test::ReadFile;
using test::SmbusSimProgram;
using test::ToolOnBoard;

std::vector<uint8_t> HexToBytes(const std::string &hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST_F(ToolOnBoard, DetectGridOfTheBuiltInBoard) {
  ASSERT_NO_FATAL_FAILURE(BootBoard(smbustool::DefaultBoardText()));
  Capture capture;
  EXPECT_EQ(Run("detect", &capture), SmbusToolResult::Success);
  // The BMC, the four thermal sensors, the notify source, the two ARP
  // devices that have an address, the SPD parts' commands that answer a
  // read (block protection status at 0x30, 0x31, 0x34 and 0x35 while
  // unprotected, the page at 0x36 on page 0; not 0x33 or 0x37), the
  // regulator, the four DIMMs, and every ARP device at the default address 0x61.
  EXPECT_EQ(capture.output,
            "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
            "00:                         -- -- -- -- -- -- -- -- \n"
            "10: 10 -- -- -- -- -- -- -- 18 19 1a 1b -- -- -- -- \n"
            "20: -- -- -- -- -- -- -- -- -- -- -- -- 2c -- 2e -- \n"
            "30: 30 31 -- -- 34 35 36 -- -- -- 3a -- -- -- -- -- \n"
            "40: 40 -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
            "50: 50 51 52 53 -- -- -- -- -- -- -- -- -- -- -- -- \n"
            "60: -- 61 -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
            "70: -- -- -- -- -- -- -- --                         \n");

  // A range leaves the rest blank; after ARP the dynamic device answers too,
  // at the first free address after the BMC's, which the policy keeps.
  Capture range;
  EXPECT_EQ(Run("arp", &range), SmbusToolResult::Success);
  range.output.clear();
  EXPECT_EQ(Run("detect -a 0 17", &range), SmbusToolResult::Success);
  EXPECT_EQ(range.output.substr(0, 52 + 53 + 53),
            "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
            "00: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
            "10: 10 11 -- -- -- -- -- --                         \n");
}

TEST_F(ToolOnBoard, DumpOfAnSpdAndItsCrcs) {
  ASSERT_NO_FATAL_FAILURE(BootBoard(smbustool::DefaultBoardText()));
  Capture capture;
  EXPECT_EQ(Run("dump 0x50", &capture), SmbusToolResult::Success);
  std::istringstream lines(capture.output);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) {
    rows.push_back(line);
  }
  ASSERT_EQ(rows.size(), 17u);
  EXPECT_EQ(rows[0], "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef");
  // The first DIMM: 8 Gb x8 devices, one rank, DDR4-2666 (tCKmin 0.75 ns:
  // 6 x 125 ps + 0 ps), CL 10-20, tAA 14.25 ns (0x72 x 125 ps).
  EXPECT_EQ(rows[1],
            "00: 23 11 0c 02 85 21 00 08 00 60 00 03 01 03 80 00    #???"
            "?!.?.`.????.");
  EXPECT_EQ(rows[2], "10: 00 00 06 0d f8 3f 00 00 72 72 72 11 00 72 f0 0a    ..????..rrr?.r??");

  // Each DIMM's two blocks carry the CRC of the bytes before them.
  for (const char *address : {"50", "51", "52", "53"}) {
    for (const char *block : {"0", "80"}) {
      Capture read;
      ASSERT_EQ(Run(std::string("get ") + address + " " + block + " i 80 --json", &read), SmbusToolResult::Success);
      std::vector<uint8_t> bytes = HexToBytes(json::parse(read.output)["data"].get<std::string>());
      ASSERT_EQ(bytes.size(), 128u);
      uint16_t crc = smbustool::SpdCrc16(bytes.data(), 126);
      EXPECT_EQ(bytes[126] | (bytes[127] << 8), crc) << address << " block " << block;
    }
  }
}

TEST(SpdImage, CrcIsTheSpdCrc16) {
  // The check value of this CRC (polynomial 0x1021, initial 0, no
  // reflection) over "123456789".
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(smbustool::SpdCrc16(check, sizeof(check)), 0x31C3);
  std::vector<uint8_t> spd = smbustool::SpdDdr4Image();
  ASSERT_EQ(spd.size(), 256u);
  EXPECT_EQ(spd[2], 0x0C);  // DDR4 SDRAM
}

// Every command's --json output is one JSON object with the keys that apply.
TEST_F(ToolOnBoard, JsonOfEveryCommandParsesBack) {
  ASSERT_NO_FATAL_FAILURE(BootBoard(smbustool::DefaultBoardText()));
  struct Case {
    const char *line;
    const char *status;
    std::vector<const char *> keys;
  } cases[] = {
      {"detect --json", "EFI_SUCCESS", {"addresses", "first", "last", "method"}},
      {"get 50 0 w --json", "EFI_SUCCESS", {"address", "cmd", "length", "data", "value"}},
      {"get 23 0 --json", "EFI_DEVICE_ERROR", {"address", "cmd", "length"}},
      {"set 50 80 aa --json", "EFI_SUCCESS", {"address", "cmd", "length", "data"}},
      {"dump 50 --json", "EFI_SUCCESS", {"address", "length", "data", "failed"}},
      {"quick 50 w --json", "EFI_SUCCESS", {"address", "direction"}},
      {"call 50 80 1234 --json", "EFI_SUCCESS", {"address", "cmd", "length", "data", "value"}},
      // The SPD part takes the count and the byte as data, so the reply starts
      // two bytes on: byte 0x0d (0x03) is its count.
      {"bcall 50 0b 1 --json", "EFI_SUCCESS", {"address", "cmd", "length", "data"}},
      {"exec 50 0 ReadByte --json", "EFI_SUCCESS", {"address", "cmd", "length", "data"}},
      {"arp --json", "EFI_SUCCESS", {"map"}},
      {"arp 4108c0de0303000400000000000000c3 --json", "EFI_SUCCESS", {"address"}},
      {"map --json", "EFI_SUCCESS", {"length", "map"}},
      {"watch 2c 1234 1 --json", "EFI_SUCCESS", {"notifications"}},
  };
  for (const Case &c : cases) {
    Capture capture;
    capture.wait = [this](UINT64 microseconds) { board_->GetFirmware().AdvanceTime(microseconds * 1000); };
    Run(c.line, &capture);
    json object;
    ASSERT_NO_THROW(object = json::parse(capture.output)) << c.line << "\n" << capture.output;
    std::string verb(c.line, std::string(c.line).find(' '));
    EXPECT_EQ(object["command"], verb) << c.line;
    EXPECT_EQ(object["status"], c.status) << c.line;
    for (const char *key : c.keys) {
      EXPECT_TRUE(object.contains(key)) << c.line << ": no " << key;
    }
  }

  // The values, where they are the point: the ARP devices moved as ARP
  // gave them addresses, the directed ARP gave a mapped one its recorded
  // address again and no second entry.
  Capture detect;
  Run("detect --json", &detect);
  EXPECT_EQ(json::parse(detect.output)["addresses"],
            json::array({0x10, 0x11, 0x18, 0x19, 0x1A, 0x1B, 0x2C, 0x2E, 0x30, 0x31,
                         0x34, 0x35, 0x36, 0x3A, 0x40, 0x50, 0x51, 0x52, 0x53, 0x61}));
  Capture map;
  Run("map --json", &map);
  json entries = json::parse(map.output)["map"];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["address"], 0x2E);
  EXPECT_EQ(entries[0]["udid"], "0108c0de0101000400000000000000a1");
  EXPECT_EQ(entries[1]["address"], 0x3A);
  EXPECT_EQ(entries[1]["udid"], "4108c0de0303000400000000000000c3");
  Capture dump;
  Run("dump 51 w --json", &dump);
  json words = json::parse(dump.output);
  EXPECT_EQ(words["length"], 512);
  EXPECT_EQ(words["data"].get<std::string>().substr(0, 8), "2311110c");
}

TEST_F(ToolOnBoard, ScriptedDevicesAndControllerFaultsFromTheBoardFile) {
  ASSERT_NO_FATAL_FAILURE(BootBoard(R"({
    "policy": {"reserved": []},
    "devices": [
      {"kind": "scripted", "address": "0x40", "pec": false,
       "replies": {"0x10": "03 0a 0b 0c", "0x20": "34 12"}, "receive": "5a"},
      {"kind": "scripted", "address": "0x41", "faults": {"nak_at_byte": 1}}
    ]
  })"));
  struct Case {
    const char *line;
    SmbusToolResult result;
    const char *output;
  } cases[] = {
      {"bcall 40 10 1 2", SmbusToolResult::Success, "0x0a 0x0b 0x0c\n"},
      {"call 40 20 1", SmbusToolResult::Success, "0x1234\n"},
      {"get 40", SmbusToolResult::Success, "0x5a\n"},
      {"get 40 10 s", SmbusToolResult::Success, "0x0a 0x0b 0x0c\n"},
      // It refuses the command byte.
      {"get 41 0", SmbusToolResult::CommandFailed, "get 0x41 0x00 b: EFI_DEVICE_ERROR (Device Error)\n"},
  };
  for (const Case &c : cases) {
    Capture capture;
    EXPECT_EQ(Run(c.line, &capture), c.result) << c.line;
    EXPECT_EQ(capture.output, c.output) << c.line;
  }
}

TEST_F(ToolOnBoard, AScanStopsAtAControllerThatNeverCompletes) {
  ASSERT_NO_FATAL_FAILURE(BootBoard(R"({"policy": {"reserved": []}, "faults": {"never_complete": true}})"));
  Capture capture;
  EXPECT_EQ(Run("detect --json", &capture), SmbusToolResult::CommandFailed);
  EXPECT_EQ(capture.output, R"({"command":"detect","first":8,"last":119,"method":"auto","status":"EFI_TIMEOUT",)"
                            R"("addresses":[],"stopped_at":8})"
                            "\n");
}

TEST(SmbusSimBoardFile, ScriptedDevicesFaultsAndSpdContents) {
  sim::BoardDescription board;
  std::string error;
  ASSERT_TRUE(smbustool::ParseBoardText(R"({
    "policy": {"reserved": []},
    "faults": {"collisions": [1, 3], "never_complete": true, "host_busy_stuck": true, "in_use_held": true},
    "devices": [
      {"kind": "scripted", "address": "0x40", "replies": {"0x10": "0102", "0xFF": ""}, "receive": "aa",
       "pec": false, "faults": {"nak_at_byte": 2, "stall_at_byte": 5, "wrong_pec": true}},
      {"kind": "eeprom", "address": "0x50", "size": 512, "contents": "spd-ddr4"}
    ]
  })",
                                        "all.json", &board, &error))
      << error;
  EXPECT_EQ(board.controllerFaults.collisionStarts, (std::set<unsigned>{1, 3}));
  EXPECT_TRUE(board.controllerFaults.neverComplete);
  EXPECT_TRUE(board.controllerFaults.hostBusyStuck);
  EXPECT_TRUE(board.controllerFaults.inUseHeld);
  const sim::DeviceDescription &scripted = board.devices[0];
  EXPECT_EQ(scripted.kind, sim::DeviceKind::Scripted);
  EXPECT_EQ(scripted.replies.at(0x10), (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(scripted.replies.at(0xFF).empty());
  EXPECT_EQ(scripted.receiveReply, (std::vector<uint8_t>{0xAA}));
  EXPECT_FALSE(scripted.scriptPec);
  EXPECT_EQ(scripted.nakAtByte, 2u);
  EXPECT_EQ(scripted.stallAtByte, 5u);
  EXPECT_TRUE(scripted.wrongPec);
  EXPECT_EQ(board.devices[1].contents, smbustool::SpdDdr4Image());

  struct Case {
    const char *text;
    const char *error;
  } cases[] = {
      {"{\n  \"devices\": [{\"kind\": \"scripted\", \"address\": 64,\n    \"replies\": {\"16\": \"00\"}}]\n}\n",
       "board.json:3: devices[0].replies.16: expected a command code 0x00..0xff as the key"},
      {"{\n  \"devices\": [{\"kind\": \"scripted\", \"address\": 64,\n    \"replies\": {\"0x10\": 1}}]\n}\n",
       "board.json:3: devices[0].replies.0x10: expected a string of hex digits"},
      {"{\n  \"devices\": [{\"kind\": \"scripted\", \"address\": 64,\n    \"replies\": []}]\n}\n",
       "board.json:3: devices[0].replies: expected an object of command codes (\"0x10\") and replies (hex strings)"},
      {"{\n  \"devices\": [{\"kind\": \"scripted\", \"address\": 64,\n    \"faults\": {\"nak_at\": 1}}]\n}\n",
       "board.json:3: devices[0].faults.nak_at: unknown key (known: nak_at_byte, stall_at_byte, wrong_pec)"},
      {"{\n  \"devices\": [{\"kind\": \"eeprom\", \"address\": 80, \"size\": 128,\n    \"contents\": "
       "\"spd-ddr4\"}]\n}\n",
       "board.json:3: devices[0].contents: \"spd-ddr4\" needs a size of at least 256"},
      {"{\n  \"devices\": [{\"kind\": \"eeprom\", \"address\": 80,\n    \"contents\": \"spd-ddr5\"}]\n}\n",
       "board.json:3: devices[0].contents: expected a string of hex digits"},
      {"{\n  \"faults\": {\"collisions\": [0]}\n}\n",
       "board.json:2: faults.collisions[0]: expected a number 0x1..0xffffffff"},
      {"{\n  \"faults\": {\n    \"never_complete\": 1\n  }\n}\n",
       "board.json:3: faults.never_complete: expected true or false"},
      {"{\n  \"faults\": {\"stuck\": true}\n}\n",
       "board.json:2: faults.stuck: unknown key (known: collisions, never_complete, host_busy_stuck, in_use_held)"},
  };
  for (const Case &c : cases) {
    sim::BoardDescription bad;
    EXPECT_FALSE(smbustool::ParseBoardText(c.text, "board.json", &bad, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// One script with every command of the tool and of the board, run by the
// program on a board that answers each of them.
TEST_F(SmbusSimProgram, AScriptOfEveryCommand) {
  std::string board = WriteTemp("board.json", R"({
    "policy": {"reserved": ["0xA0"]},
    "devices": [
      {"kind": "eeprom", "address": "0x50", "contents": "spd-ddr4"},
      {"kind": "arp", "udid": "c1081234567890abdef0112233445566", "function": "registers"},
      {"kind": "scripted", "address": "0x40", "pec": false, "replies": {"0x10": "02 0a 0b", "0x20": "34 12"}},
      {"kind": "notify-source", "address": "0x2C"}
    ]
  })");
  std::string script = WriteTemp("every.smbus",
                                 "help\n"
                                 "detect -q 8 77\n"
                                 "detect -r -a 50 57\n"
                                 "get 50\n"
                                 "get 50 0\n"
                                 "get 50 0 w\n"
                                 "get 50 2 c\n"
                                 "get 50 0 i 4\n"
                                 "get 40 10 s\n"
                                 "set 50 80 aa\n"
                                 "set 50 80 1234 w\n"
                                 "set 50 90 1 2 3 s\n"
                                 "set 50 80 c\n"
                                 "dump 50 b\n"
                                 "dump 50 w\n"
                                 "dump 50 i\n"
                                 "quick 50 w\n"
                                 "quick 50 r\n"
                                 "call 40 20 1\n"
                                 "bcall 40 10 1\n"
                                 "exec 50 0 ReadWord\n"
                                 "arp\n"
                                 "arp c1081234567890abdef0112233445566\n"
                                 "map\n"
                                 "notify-send 2c 5a5a\n"
                                 "watch 2c 5a5a 2\n"
                                 "advance 1000\n");
  Outcome outcome = Run("--board '" + board + "' --script '" + script + "'");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.err, "");
  for (const char *line : {"0x23\n", "0x1123\n", "0x0c\n", "0x23 0x11 0x0c 0x02\n", "0x0a 0x0b\n", "0x1234\n",
                           "quick 0x50 r: EFI_SUCCESS (Success)\n", "arp: EFI_SUCCESS (Success), map of 1 device\n",
                           ", address 0x10\n", "map: EFI_SUCCESS (Success), 1 device\n", "notify 0x2c 0x5a5a\n",
                           "\n80: 34 12 01 00 00 00", "\n90: 03 01 02 03 00 00"}) {
    EXPECT_NE(outcome.out.find(line), std::string::npos) << line << "\n" << outcome.out;
  }
}

// make demo's script, on the built-in board.
TEST_F(SmbusSimProgram, TheDemoScriptRuns) {
  Outcome outcome = Run(std::string("--console --script '") + PCH_SMBUS_SOURCE_DIR + "/scripts/demo.smbus'");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  for (const char *line :
       {"50: 50 51 52 53 -- ", "arp: EFI_SUCCESS (Success), map of 3 devices\n",
        "00: 23 11 0c 02 85 21 00 08 00 60 00 03 01 03 80 00 ", "notify-send 0x2c 0x1234: delivered\n",
        "notify 0x2c 0x1234\n", "watch 0x2c 0x1234: 1 notification in 2 s\n",
        "ipmi 0x10 info: EFI_SUCCESS (Success), completion code 0x00 (success), 11 data bytes\n",
        "capacity       8192 MiB, 1 rank, x8 devices of 8192 Mb\n",
        "temp 0x18: EFI_SUCCESS (Success), 41.25 degC (resolution 0.25 degC)\n",
        "pmbus 0x40 page 1: EFI_SUCCESS (Success), PMBus 1.3, PEC used\n"}) {
    EXPECT_NE(outcome.out.find(line), std::string::npos) << line;
  }
}

// The demo's second part, on the shipped server board: the mux connects one
// channel at a time, and the DIMM and the drive behind them answer.
TEST_F(SmbusSimProgram, TheServerDemoScriptRuns) {
  Outcome outcome = Run(std::string("--board '") + PCH_SMBUS_SOURCE_DIR + "/boards/server.json' --script '" +
                        PCH_SMBUS_SOURCE_DIR + "/scripts/demo-server.smbus'");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.err, "");
  for (const char *line :
       {"mux 0x70: EFI_SUCCESS (Success), wrote 0x01, control 0x01, channel 0 connected\n",
        "spd 0x50: EFI_SUCCESS (Success), DDR5 SPD hub, page pointer 0 put back\n",
        "memory         DDR5 SDRAM RDIMM, SPD revision 1.0, 1024 bytes\n", "CRC            bytes 0-509 0xbfca good\n",
        "mux 0x70: EFI_SUCCESS (Success), wrote 0x02, control 0x02, channel 1 connected\n",
        "nvme 0x6a: EFI_SUCCESS (Success)\n", "temperature    38 degC (code 0x26)\n",
        "serial number  SIMNVME0000000000001\n"}) {
    EXPECT_NE(outcome.out.find(line), std::string::npos) << line << "\n" << outcome.out;
  }
}

TEST_F(SmbusSimProgram, AScriptIsCheckedBeforeAnyOfItRuns) {
  struct Case {
    const char *script;
    const char *error;  // after "PATH:"
  } cases[] = {
      {"set 50 0 aa\nget 50 0\nfrobnicate\n", "3: frobnicate: unknown command (try: help)\n"},
      {"set 50 0 aa\n\n# a comment\nget 50 zz\n", "4: get: CMD 'zz': expected a hex byte 0x00..0xff\n"},
      {"set 50 0 aa\nadvance soon\n", "2: advance: DURATION 'soon': expected a decimal count with s or ms, 0ms..3600000ms (a bare count is milliseconds)\n"},
      {"set 50 0 aa\nnotify-send 2d 1\n", "2: notify-send: ADDR '2d': the board has no notify-source device there\n"},
      {"set 50 0 aa ; watch 2c\n", "1: watch: expected ADDR WORD (usage: watch ADDR WORD [DURATION] [-a] [--json])\n"},
      {"set 50 0 aa\ntemp-set 1c 50\n", "2: temp-set: ADDR '1c': the board has no jc42 sensor or spd5-hub there\n"},
      {"nvme-set 6a used 1\n", "1: nvme-set: ADDR '6a': the board has no nvme-mi-basic drive there\n"},
      {"nvme 6a 6b\n", "1: nvme: expected ADDR (usage: nvme ADDR [-a] [--json])\n"},
      {"temp-set 18 hot\n", "1: temp-set: CELSIUS 'hot': expected a decimal number -256..255.9375\n"},
      {"temp-set 18 256\n", "1: temp-set: CELSIUS '256': expected a decimal number -256..255.9375\n"},
      {"temp-set 18\n", "1: temp-set: expected ADDR CELSIUS (usage: temp-set ADDR CELSIUS)\n"},
      {"pmbus-set 50 0 vin 1\n", "1: pmbus-set: ADDR '50': the board has no pmbus regulator there\n"},
      {"pmbus-set 40 2 vin 1\n", "1: pmbus-set: PAGE '2': expected a page 0x00..0x01\n"},
      {"pmbus-set 40 0 volts 1\n", "1: pmbus-set: NAME 'volts': expected vin, iin, vout, iout, temperature or pout\n"},
      {"pmbus-set 40 0 vin 1.2.3\n", "1: pmbus-set: VALUE '1.2.3': expected a decimal number 0..1000\n"},
      {"pmbus-fault 40 0 10000\n", "1: pmbus-fault: BITS '10000': expected a hex word 0x0000..0xffff\n"},
  };
  for (const Case &c : cases) {
    std::string script = WriteTemp("bad.smbus", c.script);
    std::string wire = Temp("wire.txt");
    std::remove(wire.c_str());
    Outcome outcome = Run("--script '" + script + "' --wire '" + wire + "'");
    EXPECT_EQ(outcome.exitCode, 2) << c.script;
    EXPECT_EQ(outcome.err, script + ":" + c.error) << c.script;
    EXPECT_EQ(outcome.out, "") << c.script;
    // Nothing reached the bus, not even the first line's write.
    EXPECT_EQ(ReadFile(wire), "") << c.script;
  }
}

// The board commands change what the sensor and the regulator report.
TEST_F(SmbusSimProgram, BoardCommandsSetTheSensorAndTheRegulator) {
  // JC-42.4 words travel most significant byte first, so get's word (low
  // byte first) shows them swapped: 41.25 degC is 0x0294; -12.5 degC is
  // 0x1f38 with the below-low flag (bit 13). READ_VOUT at exponent -9:
  // 0.75 V is 384 (0x0180). IOUT_OC latched on page 1 shows in its
  // STATUS_WORD.
  Outcome outcome =
      Run("get 18 5 w ';' temp-set 18 -12.5 ';' get 18 5 w ';' pmbus-set 40 1 vout 0.75 ';' pmbus-fault 40 1 10 ';' "
          "set 40 0 1 ';' get 40 8b w ';' get 40 79 w");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "0x9402\n0x383f\n0x0180\n0x0010\n");
}

TEST_F(SmbusSimProgram, ValueChangeDumpOfTheWire) {
  std::string vcd = Temp("wire.vcd");
  Outcome outcome = Run("--vcd '" + vcd + "' get 50 0");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  std::string text = ReadFile(vcd);
  EXPECT_EQ(text.rfind("$timescale 1ns $end\n", 0), 0u) << text.substr(0, 200);
  EXPECT_NE(text.find("$var wire 1 c SCL $end\n"), std::string::npos);
  EXPECT_NE(text.find("$var wire 1 d SDA $end\n"), std::string::npos);
  EXPECT_NE(text.find("\n0d\n"), std::string::npos);  // a start: SDA falls
  EXPECT_EQ(Run("--vcd").exitCode, 2);
}

}  // namespace
