// The ipmi verb against the SSIF BMC model: Get Device ID decoded field by
// field, requests and responses in parts, completion codes, and devices
// that are no BMC.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Sim/Smbus/SsifBmc.h"
#include "Support/ToolFixtures.h"

namespace {

using nlohmann::json;
using test::Capture;
using test::ToolOnBoard;

// A BMC with every identity field away from its default, a command whose
// response takes three blocks, one that fails with a command-specific
// completion code; a device that answers the read with no IPMI message; an
// EEPROM.
constexpr char kBoard[] = R"({
  "policy": {"reserved": []},
  "devices": [
    {"kind": "ssif-bmc", "address": "0x10", "device_id": "0x21", "device_revision": "0x83",
     "firmware_major": "0x81", "firmware_minor": "0x05", "ipmi_version": "0x51",
     "additional_support": "0xa9", "manufacturer_id": "0xABCDE", "product_id": "0x1234",
     "aux_firmware_revision": "01020304",
     "replies": [
       {"netfn": "0x0a", "command": "0x10",
        "reply": "00 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728293031323334353637383940414243444546474849"},
       {"netfn": "0x2e", "command": "0x01", "reply": "80 11"}
     ]},
    {"kind": "scripted", "address": "0x30", "replies": {"0x03": "05 01 02 03 04 05"}},
    {"kind": "eeprom", "address": "0x50"}
  ]
})";

class IpmiVerb : public ToolOnBoard {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(BootBoard(kBoard)); }
  const sim::SsifBmc &Bmc() { return *dynamic_cast<const sim::SsifBmc *>(board_->Devices()[0].get()); }
};

TEST_F(IpmiVerb, GetDeviceIdDecoded) {
  Capture text;
  EXPECT_EQ(Run("ipmi 10 info", &text), SmbusToolResult::Success) << text.error;
  // Revision 3 with device SDRs; firmware 1.05 with bit 7 set (not
  // available); IPMI 1.5 (BCD 0x51: minor in the high nibble); support bits
  // 0, 3, 5 and 7; the 20-bit manufacturer and the product low byte first.
  EXPECT_EQ(text.output,
            "ipmi 0x10 info: EFI_SUCCESS (Success), completion code 0x00 (success), 15 data bytes\n"
            "device id      0x21, revision 3, provides device SDRs\n"
            "firmware       1.05 (update or initialisation in progress)\n"
            "ipmi version   1.5\n"
            "support        sensor FRU inventory IPMB event generator chassis (0xa9)\n"
            "manufacturer   0xabcde (703710)\n"
            "product        0x1234\n"
            "aux firmware   0x01 0x02 0x03 0x04\n");
  EXPECT_EQ(Bmc().LastRequest(), (std::vector<uint8_t>{0x18, 0x01}));

  Capture raw;
  EXPECT_EQ(Run("ipmi 10 06 01 --json", &raw), SmbusToolResult::Success);
  json object = json::parse(raw.output);
  EXPECT_EQ(object["response"], "1c01002183810551a9debc0a341201020304");
  EXPECT_EQ(object["completion"], 0);
  EXPECT_EQ(object["request_parts"], 1);
  EXPECT_EQ(object["response_parts"], 1);

  Capture info;
  EXPECT_EQ(Run("ipmi 10 info --json -p", &info), SmbusToolResult::Success);
  json id = json::parse(info.output)["device_id"];
  EXPECT_EQ(id["manufacturer_id"], 0xABCDE);
  EXPECT_EQ(id["product_id"], 0x1234);
  EXPECT_EQ(id["ipmi_version"], "1.5");
  EXPECT_EQ(id["firmware_available"], false);
  EXPECT_EQ(id["aux_firmware_revision"], "01020304");
}

TEST_F(IpmiVerb, RequestsAndResponsesInParts) {
  // 2 + 40 bytes: a start of 32 and an end of 10. The 65-byte response
  // (62 data bytes): a start of 30, middle block 0 of 31 and the end block
  // of 4.
  std::string line = "ipmi 10 0a 10";
  std::vector<uint8_t> request = {0x28, 0x10};
  for (int i = 0; i < 40; i++) {
    line += " " + std::to_string(10 + i % 10);
    request.push_back(static_cast<uint8_t>(0x10 + i % 10));
  }
  Capture capture;
  EXPECT_EQ(Run(line + " --json", &capture), SmbusToolResult::Success) << capture.error;
  json object = json::parse(capture.output);
  EXPECT_EQ(object["request_parts"], 2);
  EXPECT_EQ(object["response_parts"], 3);
  std::string data = object["data"];
  ASSERT_EQ(data.size(), 124u);
  EXPECT_EQ(data.substr(0, 6), "000102");
  EXPECT_EQ(data.substr(118), "474849");
  EXPECT_EQ(Bmc().LastRequest(), request);

  // Exactly 32 bytes still go in one write; 64 as a start and an end.
  for (const auto &[count, parts] : {std::pair{30, 1}, std::pair{62, 2}, std::pair{253, 8}}) {
    std::string many = "ipmi 10 06 01";
    for (int i = 0; i < count; i++) many += " 0";
    Capture sent;
    EXPECT_EQ(Run(many + " --json", &sent), SmbusToolResult::Success) << count;
    EXPECT_EQ(json::parse(sent.output)["request_parts"], parts) << count;
    EXPECT_EQ(Bmc().LastRequest().size(), 2u + count);
  }
}

TEST_F(IpmiVerb, CompletionCodesAndDevicesThatAreNoBmc) {
  struct Case {
    const char *line;
    SmbusToolResult result;
    const char *output;
  } cases[] = {
      {"ipmi 10 0a 11", SmbusToolResult::Success,
       "ipmi 0x10 0x0a 0x11: EFI_SUCCESS (Success), completion code 0xc1 (invalid command), 0 data bytes\n"},
      {"ipmi 10 2e 01", SmbusToolResult::Success,
       "ipmi 0x10 0x2e 0x01: EFI_SUCCESS (Success), completion code 0x80 (command-specific), 1 data bytes\n"
       "0x11\n"},
      {"ipmi 30 06 01", SmbusToolResult::CommandFailed,
       "ipmi 0x30 0x06 0x01: EFI_PROTOCOL_ERROR (Protocol Error), the response does not answer the request: not an "
       "IPMI BMC\n0x01 0x02 0x03 0x04 0x05\n"},
      {"ipmi 31 info", SmbusToolResult::CommandFailed,
       "ipmi 0x31 info: EFI_DEVICE_ERROR (Device Error), the request was not taken\n"},
  };
  for (const Case &c : cases) {
    Capture capture;
    EXPECT_EQ(Run(c.line, &capture), c.result) << c.line;
    EXPECT_EQ(capture.output, c.output) << c.line;
  }

  // A request at an EEPROM's address would be written into it: refused
  // unless forced, and nothing reaches the part.
  std::string wireBefore = board_->WireText();
  Capture refused;
  EXPECT_EQ(Run("ipmi 50 06 01", &refused), SmbusToolResult::UsageError);
  EXPECT_EQ(refused.error,
            "ipmi: ADDR '50': 0x50-0x57 are EEPROM addresses (SPD), where a request would be written into the "
            "memory; -f sends it anyway\n");
  EXPECT_EQ(board_->WireText(), wireBefore);
  Capture forced;
  EXPECT_EQ(Run("ipmi 50 06 01 -f", &forced), SmbusToolResult::CommandFailed);
  EXPECT_NE(forced.output.find("not an IPMI"), std::string::npos) << forced.output;

  for (const char *line : {"ipmi 10", "ipmi 10 06", "ipmi 10 info 1", "ipmi 10 40 01", "ipmi 10 06 100"}) {
    Capture usage;
    EXPECT_EQ(Run(line, &usage), SmbusToolResult::UsageError) << line;
    EXPECT_EQ(usage.output, "") << line;
  }
  std::string tooMany = "ipmi 10 06 01";
  for (int i = 0; i < 254; i++) tooMany += " 0";
  Capture usage;
  EXPECT_EQ(Run(tooMany, &usage), SmbusToolResult::UsageError);
  EXPECT_EQ(usage.error.rfind("ipmi: 254 DATA bytes: at most 253 fit in a request", 0), 0u) << usage.error;
}

}  // namespace
