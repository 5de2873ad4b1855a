// The pmbus verb on regulators in several states: rails with negative and
// fractional readings, latched faults, an output turned off, a device
// without PEC, and devices that are no PMBus device.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "Sim/Smbus/PmbusRegulator.h"
#include "Support/ToolFixtures.h"
#include "Tools/Smbus/Decode/Pmbus.h"

namespace {

using nlohmann::json;
using test::Capture;
using test::ToolOnBoard;

constexpr char kBoard[] = R"({
  "policy": {"reserved": []},
  "devices": [
    {"kind": "pmbus", "address": "0x40", "vout_exponent": -12, "mfr_id": "ACME", "mfr_model": "BUCK3",
     "mfr_revision": "R2",
     "rails": [{"vin": 11.75, "iin": 0.25, "vout": 0.9, "iout": -2.5, "temperature": -5, "pout": 2.25},
               {"vin": 12, "vout": 1.8, "iout": 30, "temperature": 105, "status": "0x0014"},
               {"vin": 12, "vout": 3.3, "iout": 1}]},
    {"kind": "pmbus", "address": "0x41", "capability": "0x00", "pmbus_revision": "0x22", "rails": [{}]},
    {"kind": "jc42", "address": "0x18", "high_limit": 80, "critical_limit": 95},
    {"kind": "eeprom", "address": "0x50", "contents": "spd-ddr4"}
  ]
})";

class PmbusVerb : public ToolOnBoard {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(BootBoard(kBoard)); }
  const sim::PmbusRegulator &Regulator() {
    return *dynamic_cast<const sim::PmbusRegulator *>(board_->Devices()[0].get());
  }
  std::string Text(const std::string &line, SmbusToolResult expected = SmbusToolResult::Success) {
    Capture capture;
    EXPECT_EQ(Run(line, &capture), expected) << line << "\n" << capture.output << capture.error;
    return capture.output;
  }
};

TEST_F(PmbusVerb, RailsInSeveralStates) {
  // Page 0: READ_VOUT at exponent -12 (0.9 V is 3686/4096, 0.900 to the
  // millivolt), negative current and temperature in LINEAR11.
  EXPECT_EQ(Text("pmbus 40"),
            "pmbus 0x40 page 0: EFI_SUCCESS (Success), PMBus 1.3, PEC used\n"
            "identity       ACME BUCK3 R2\n"
            "output         on (OPERATION 0x80)\n"
            "vin            11.750 V\n"
            "iin            0.250 A\n"
            "vout           0.900 V (LINEAR16, exponent -12)\n"
            "iout           -2.500 A\n"
            "temperature    -5.000 degC\n"
            "pout           2.250 W\n"
            "status         0x0000 none\n");
  // Page 1's latched over-current and temperature faults by name; the
  // device goes back to page 0.
  std::string faulted = Text("pmbus 40 1");
  EXPECT_NE(faulted.find("status         0x0014 IOUT_OC_FAULT TEMPERATURE\n"), std::string::npos) << faulted;
  EXPECT_NE(faulted.find("temperature    105.000 degC\n"), std::string::npos) << faulted;
  EXPECT_EQ(Regulator().Page(), 0);

  // Page 2 turned off (PAGE 2, OPERATION immediate off): no output, OFF and
  // POWER_GOOD# set.
  Capture off;
  ASSERT_EQ(Run("set 40 0 2", &off), SmbusToolResult::Success);
  ASSERT_EQ(Run("set 40 1 0", &off), SmbusToolResult::Success);
  json rail = json::parse(Text("pmbus 40 2 --json"));
  EXPECT_EQ(rail["on"], false);
  EXPECT_EQ(rail["vout"], 0.0);
  EXPECT_EQ(rail["status_bits"], json::array({"POWER_GOOD#", "OFF", "NONE_OF_THE_ABOVE"}));
  EXPECT_EQ(rail["status_word"], 0x0841);
  EXPECT_EQ(rail["pec"], true);
  EXPECT_EQ(Regulator().Page(), 2);  // where the host left it

  // A device that does not speak PEC is read without it; PMBus 1.2.
  std::string plain = Text("pmbus 41");
  EXPECT_NE(plain.find("EFI_SUCCESS (Success), PMBus 1.2, PEC not supported\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("identity       - - -\n"), std::string::npos) << plain;
}

TEST_F(PmbusVerb, DevicesThatAreNoRegulator) {
  struct Case {
    const char *line;
    SmbusToolResult result;
    const char *output;
  } cases[] = {
      {"pmbus 18", SmbusToolResult::CommandFailed,
       "pmbus 0x18: EFI_UNSUPPORTED (Unsupported), OPERATION says off but STATUS_WORD's OFF bit is clear: not a "
       "PMBus device\n"},
      {"pmbus 50", SmbusToolResult::CommandFailed,
       "pmbus 0x50: EFI_UNSUPPORTED (Unsupported), OPERATION says off but STATUS_WORD's OFF bit is clear: not a "
       "PMBus device\n"},
      {"pmbus 42", SmbusToolResult::CommandFailed,
       "pmbus 0x42: EFI_DEVICE_ERROR (Device Error), CAPABILITY could not be read\n"},
      {"pmbus 40 3", SmbusToolResult::CommandFailed,
       "pmbus 0x40 page 3: EFI_INVALID_PARAMETER (Invalid Parameter), the device did not take that page\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Text(c.line, c.result), c.output) << c.line;
  }
  for (const char *line : {"pmbus", "pmbus 40 20", "pmbus 40 0 0"}) {
    Capture usage;
    EXPECT_EQ(Run(line, &usage), SmbusToolResult::UsageError) << line;
  }
}

TEST(PmbusDecode, LinearFormats) {
  const struct {
    uint16_t raw;
    int64_t milli;
  } linear11[] = {
      {0x0000, 0},         // zero
      {0x03FF, 1023000},   // largest mantissa, exponent 0
      {0x0400, -1024000},  // smallest mantissa
      {0xF7FF, -250},      // -1 x 2^-2
      {0x7801, 32768000},  // 1 x 2^15
      {0xD30C, 12188},     // N = 0b11010 = -6, Y = 780: 12.1875, rounded half up
  };
  for (const auto &c : linear11) {
    EXPECT_EQ(PmbusLinear11Milli(c.raw), c.milli) << std::hex << c.raw;
  }
  EXPECT_EQ(PmbusLinear16Milli(0x0180, -9), 750);
  EXPECT_EQ(PmbusLinear16Milli(0xFFFF, -16), 1000);  // 0.99998 to the thousandth
  EXPECT_EQ(PmbusVoutModeExponent(0x17), -9);
  EXPECT_EQ(PmbusVoutModeMode(0x17), 0);
  EXPECT_EQ(PmbusVoutModeMode(0x40), 2);  // direct
  EXPECT_STREQ(PmbusStatusBitName(11), "POWER_GOOD#");
}

}  // namespace
