// The spd and temp verbs on boards with DIMMs of several kinds, sensors at
// several readings, and devices that are neither.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Sim/Smbus/SpdEe1004.h"
#include "Support/ToolFixtures.h"
#include "Tools/Smbus/Host/BoardFile.h"
#include "Tools/Smbus/Host/SpdImage.h"

namespace {

using nlohmann::json;
using test::Capture;
using test::Hex;
using test::Lines;
using test::ToolOnBoard;

class DimmVerbs : public ToolOnBoard {
 protected:
  json RunJson(const std::string &line, SmbusToolResult expected = SmbusToolResult::Success) {
    Capture capture;
    EXPECT_EQ(Run(line + " --json", &capture), expected) << line << "\n" << capture.output << capture.error;
    return json::parse(capture.output);
  }
  // Every SPD part on the board is on page 0.
  void ExpectPageZero(const char *what) {
    for (const auto &device : board_->Devices()) {
      if (auto *spd = dynamic_cast<const sim::SpdEe1004 *>(device.get())) {
        EXPECT_EQ(spd->Page(), 0) << what << ": 0x" << std::hex << int{spd->Address()};
      }
    }
  }
};

// The four modules of the built-in board, decoded from their parts through
// the page select, against what each module is.
TEST_F(DimmVerbs, SpdOfEveryBuiltInModule) {
  ASSERT_NO_FATAL_FAILURE(BootBoard(smbustool::DefaultBoardText()));
  std::vector<smbustool::Ddr4Udimm> modules = smbustool::BuiltinDdr4Udimms();
  // The standard grades' tCKmin and the data rates' clocks (ns, rounded up
  // to the picosecond the SPD holds).
  const struct { unsigned mts, tckPs; } grades[] = {{2133, 938}, {2400, 833}, {2666, 750}, {3200, 625}};
  for (size_t i = 0; i < modules.size(); i++) {
    const smbustool::Ddr4Udimm &module = modules[i];
    SCOPED_TRACE(module.partNumber);
    json spd = RunJson("spd " + std::to_string(50 + i));
    EXPECT_EQ(spd["module_type"], "UDIMM");
    EXPECT_EQ(spd["capacity_mib"], uint64_t{module.dieGbit} * 1024 / 8 * (64 / module.deviceWidth) * module.ranks);
    EXPECT_EQ(spd["ranks"], module.ranks);
    EXPECT_EQ(spd["device_width"], module.deviceWidth);
    EXPECT_EQ(spd["ecc_width"], module.ecc ? 8 : 0);
    EXPECT_EQ(spd["speed_mts"], module.speedMts);
    for (const auto &grade : grades) {
      if (grade.mts == module.speedMts) {
        EXPECT_EQ(spd["tck_min_ps"], grade.tckPs);
      }
    }
    EXPECT_EQ(spd["module_maker"]["bank"], module.makerBank);
    EXPECT_EQ(spd["module_maker"]["code"], module.makerCode);
    EXPECT_EQ(spd["dram_maker"]["code"], module.dramCode);
    EXPECT_EQ(spd["part_number"], module.partNumber);
    EXPECT_EQ(spd["serial"], module.serial);
    EXPECT_EQ(spd["year"], module.year);
    EXPECT_EQ(spd["week"], module.week);
    EXPECT_TRUE(spd["base_crc_ok"]);
    EXPECT_TRUE(spd["module_crc_ok"]);
    ExpectPageZero("after spd");
  }

  // The text of the first: the fields in the order people read them.
  Capture text;
  EXPECT_EQ(Run("spd 50", &text), SmbusToolResult::Success);
  for (const char *line :
       {"spd 0x50: EFI_SUCCESS (Success)\n",
        "memory         DDR4 SDRAM UDIMM, SPD revision 1.1, 384 of 512 bytes used\n",
        "capacity       8192 MiB, 1 rank, x8 devices of 8192 Mb\n",
        "speed          DDR4-2666, tCKmin 0.750 ns, tCKmax 1.600 ns\n",
        "CAS latencies  10 11 12 13 14 15 16 17 18 19 20\n",
        "timings        tAA 14.250 ns, tRCD 14.250 ns, tRP 14.250 ns, tRAS 32.000 ns, tRC 46.250 ns\n",
        "at tCKmin      CL-tRCD-tRP 19-19-19\n", "module maker   Samsung (bank 1, code 0xce)\n",
        "part number    D4U8G26V1R8-CE\n", "manufactured   2020 week 14, location 0x03"}) {
    EXPECT_NE(text.output.find(line), std::string::npos) << line << "\n" << text.output;
  }

  // --hex: the dump alone, rows 000 to 1f0.
  Capture hex;
  EXPECT_EQ(Run("spd 53 --hex", &hex), SmbusToolResult::Success);
  std::vector<std::string> rows = Lines(hex.output);
  ASSERT_EQ(rows.size(), 33u);
  EXPECT_EQ(rows[0], "      0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef");
  EXPECT_EQ(rows[1].substr(0, 17), "000: 23 11 0c 02 ");
  EXPECT_EQ(rows[32].substr(0, 5), "1f0: ");
  // The manufacturer block on page 1: the bank 2 maker (one continuation
  // code: 0x01) 0x98 at 0x140.
  EXPECT_EQ(rows[21].substr(0, 11), "140: 01 98 ");
  ExpectPageZero("after --hex");
}

// A maker the table does not know, a bad CRC in each block, and devices that
// are no DDR4 SPD: each a clear status, and the bus left on page 0.
TEST_F(DimmVerbs, SpdOfUnknownMakersBadCrcsAndOtherDevices) {
  smbustool::Ddr4Udimm odd;
  odd.makerBank = 3;  // stored as 0x02: two continuation codes
  odd.makerCode = 0x1F;
  odd.partNumber = "ODD";
  std::vector<uint8_t> bad = smbustool::SpdDdr4UdimmImage(odd);
  bad[0x30] ^= 0x01;  // in the base block
  bad[0x90] ^= 0x01;  // in the module block
  ASSERT_NO_FATAL_FAILURE(BootBoard(R"({"policy": {"reserved": []}, "devices": [
    {"kind": "spd-ee1004", "address": "0x50", "contents": ")" +
                                    Hex(smbustool::SpdDdr4UdimmImage(odd)) + R"("},
    {"kind": "spd-ee1004", "address": "0x51", "contents": ")" +
                                    Hex(bad) + R"("},
    {"kind": "spd-ee1004", "address": "0x52", "contents": "23 10 12 02"},
    {"kind": "jc42", "address": "0x18"}
  ]})"));
  Capture unknown;
  EXPECT_EQ(Run("spd 50", &unknown), SmbusToolResult::Success);
  EXPECT_NE(unknown.output.find("module maker   bank 3 code 0x1f (bank 3, code 0x1f)\n"), std::string::npos)
      << unknown.output;
  json named = RunJson("spd 50");
  EXPECT_FALSE(named["module_maker"].contains("name"));

  Capture crc;
  EXPECT_EQ(Run("spd 51", &crc), SmbusToolResult::Success);
  EXPECT_NE(crc.output.find(" BAD, bytes 128-253 "), std::string::npos) << crc.output;
  EXPECT_NE(crc.output.find("(computed "), std::string::npos) << crc.output;
  json bads = RunJson("spd 51");
  EXPECT_FALSE(bads["base_crc_ok"]);
  EXPECT_FALSE(bads["module_crc_ok"]);

  struct Case {
    const char *line;
    const char *output;
  } cases[] = {
      {"spd 52", "spd 0x52: EFI_UNSUPPORTED (Unsupported), byte 2 does not name DDR4 SDRAM (0x0c): not a DDR4 SPD\n"},
      {"spd 18", "spd 0x18: EFI_UNSUPPORTED (Unsupported), byte 2 does not name DDR4 SDRAM (0x0c): not a DDR4 SPD\n"},
      // Nothing at 0x57: said so, not blamed on a page select or a page.
      {"spd 57", "spd 0x57: EFI_DEVICE_ERROR (Device Error), nothing answered at 0x57\n"},
      {"spd 57 --hex", "spd 0x57: EFI_DEVICE_ERROR (Device Error), nothing answered at 0x57\n"},
  };
  for (const Case &c : cases) {
    Capture capture;
    EXPECT_EQ(Run(c.line, &capture), SmbusToolResult::CommandFailed) << c.line;
    EXPECT_EQ(capture.output, c.output) << c.line;
    ExpectPageZero(c.line);
  }
  json absent = RunJson("spd 57", SmbusToolResult::CommandFailed);
  EXPECT_EQ(absent["status"], "EFI_DEVICE_ERROR");
  EXPECT_EQ(absent["error"], "nothing answered at 0x57");
  EXPECT_FALSE(absent.contains("data"));
  // --hex dumps what is there, DDR4 or not.
  Capture ddr5;
  EXPECT_EQ(Run("spd 52 --hex", &ddr5), SmbusToolResult::Success);
  EXPECT_NE(ddr5.output.find("\n000: 23 10 12 02 ff "), std::string::npos) << ddr5.output;

  for (const char *line : {"spd", "spd 50 51", "spd 50 --hexx", "spd 80"}) {
    Capture usage;
    EXPECT_EQ(Run(line, &usage), SmbusToolResult::UsageError) << line;
  }
}

// An SPD EEPROM without page select (a 256-byte part): nothing answers at 0x37.
TEST_F(DimmVerbs, SpdWithoutPageSelect) {
  ASSERT_NO_FATAL_FAILURE(BootBoard(R"({"policy": {"reserved": []}, "devices": [
    {"kind": "eeprom", "address": "0x50", "contents": "spd-ddr4"}]})"));
  Capture capture;
  EXPECT_EQ(Run("spd 50", &capture), SmbusToolResult::CommandFailed);
  EXPECT_EQ(capture.output,
            "spd 0x50: EFI_DEVICE_ERROR (Device Error), no SPD page select answers at 0x37: not a DDR4 SPD bus\n");
}

// Sensors at several readings: the flags follow the limits, the reading its
// resolution; temp-set moves it; a device that is no sensor is told apart.
TEST_F(DimmVerbs, TempAtSeveralReadings) {
  ASSERT_NO_FATAL_FAILURE(BootBoard(R"({"policy": {"reserved": []}, "devices": [
    {"kind": "jc42", "address": "0x18", "temperature": 25.0625, "resolution": 0.0625,
     "high_limit": 80, "low_limit": 10, "critical_limit": 95.5},
    {"kind": "jc42", "address": "0x19", "temperature": -20.3, "high_limit": 80, "low_limit": -10.25,
     "critical_limit": 95},
    {"kind": "jc42", "address": "0x1a", "temperature": 97.4, "resolution": 0.5, "high_limit": 80,
     "critical_limit": 95, "manufacturer_id": "0x1b09", "device_id": "0x0803"},
    {"kind": "spd-ee1004", "address": "0x50", "contents": "spd-ddr4"}
  ]})"));
  struct Case {
    const char *address;
    const char *head;
    const char *flags;
    const char *limits;
  } cases[] = {
      {"18", "25.0625 degC (resolution 0.0625 degC)", "none", "high 80.0, low 10.0, critical 95.5 degC"},
      // -20.3 read at 0.25 degC: the register drops the low bits of its two's
      // complement sixteenths, towards minus infinity: -20.5.
      {"19", "-20.5 degC (resolution 0.25 degC)", "below-low", "high 80.0, low -10.25, critical 95.0 degC"},
      {"1a", "97.0 degC (resolution 0.5 degC)", "critical above-high", "high 80.0, low 0.0, critical 95.0 degC"},
  };
  for (const Case &c : cases) {
    Capture capture;
    EXPECT_EQ(Run(std::string("temp ") + c.address, &capture), SmbusToolResult::Success) << c.address;
    EXPECT_NE(capture.output.find(std::string("EFI_SUCCESS (Success), ") + c.head + "\n"), std::string::npos)
        << capture.output;
    EXPECT_NE(capture.output.find(std::string("flags          ") + c.flags + "\n"), std::string::npos)
        << capture.output;
    EXPECT_NE(capture.output.find(std::string("limits         ") + c.limits + "\n"), std::string::npos)
        << capture.output;
  }
  json sensor = RunJson("temp 1a");
  EXPECT_EQ(sensor["celsius"], 97.0);
  EXPECT_TRUE(sensor["critical"]);
  EXPECT_EQ(sensor["manufacturer_id"], 0x1B09);
  EXPECT_EQ(sensor["device_id"], 0x0803);

  struct Other {
    const char *line;
    const char *output;
  } others[] = {
      {"temp 50",
       "temp 0x50: EFI_UNSUPPORTED (Unsupported), the registers are not a JC-42.4 sensor's (reserved bits "
       "set)\n"},
      {"temp 1f", "temp 0x1f: EFI_DEVICE_ERROR (Device Error), nothing answered at 0x1f\n"},
      // Where SPD hubs answer, but none does.
      {"temp 57", "temp 0x57: EFI_DEVICE_ERROR (Device Error), nothing answered at 0x57\n"},
  };
  for (const Other &o : others) {
    Capture capture;
    EXPECT_EQ(Run(o.line, &capture), SmbusToolResult::CommandFailed) << o.line;
    EXPECT_EQ(capture.output, o.output) << o.line;
  }
  EXPECT_EQ(RunJson("temp 1f", SmbusToolResult::CommandFailed)["error"], "nothing answered at 0x1f");
}

}  // namespace
