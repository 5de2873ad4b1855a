// smbus-sim and the tool core on a booted virtual board: the output of exec
// and map (text and JSON), board files and their error messages, and the
// program's exit codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Host/HostBackend.h"
#include "Sim/Board.h"
#include "Sim/Smbus/SmbusController.h"
#include "Support/ToolFixtures.h"
#include "Tools/Smbus/Host/BoardFile.h"
#include "Tools/Smbus/Host/BoardImages.h"
#include "Tools/Smbus/Host/SpdImage.h"
#include "Tools/Smbus/Host/TraceFiles.h"
#include "Tools/Smbus/SmbusTool.h"

namespace {

using Capture = test::ToolCapture;

// One EEPROM at 0x50 that starts like an SPD header and carries a name at
// 0x10, for the exec cases.
constexpr const char *kNamedEepromBoard = R"({
  "policy": {"reserved": []},
  "devices": [{"kind": "eeprom", "address": "0x50",
    "contents": "23 11 0C 02 85 21 00 08 00 60 00 03 01 0B 80 00 50 43 48 20 53 4D 42 55 53 20 56 49 52 54 55 41 4C 20 42 4F 41 52 44 00"}]
})";

using test::ToolOnBoard;

TEST_F(ToolOnBoard, ExecJsonOnAnEeprom) {
  // A fatal assertion inside BootBoard returns only from BootBoard. The wrapper makes it end the
  // test too, so no command runs on a board that didn't start.
  ASSERT_NO_FATAL_FAILURE(BootBoard(kNamedEepromBoard));
  struct Case {
    // Numbers on the tool's command line are hexadecimal: the last 10 in "exec 50 10 ReadByte 10"
    // asks for 16 bytes.
    const char *line;
    SmbusToolResult result;
    // The complete line without its newline. JSON shows numbers in decimal, so address 50 and
    // command 10 come back as 80 and 16, while the data stays a string of hex digits in wire
    // order.
    const char *json;
  } cases[] = {
      {"exec 50 0 ReadWord --json", SmbusToolResult::Success,
       R"({"command":"exec","address":80,"cmd":0,"operation":"EfiSmbusReadWord","pec":false,)"
       R"("status":"EFI_SUCCESS","length":2,"data":"2311"})"},
      // The I2C-style read of 16 bytes: the board's name.
      {"exec 50 10 ReadByte 10 --json", SmbusToolResult::Success,
       R"({"command":"exec","address":80,"cmd":16,"operation":"EfiSmbusReadByte","pec":false,)"
       R"("status":"EFI_SUCCESS","length":16,"data":"50434820534d42555320564952545541"})"},
      // Nobody at 0x23: a NAK, no data.
      {"exec 23 0 ReadByte --json", SmbusToolResult::CommandFailed,
       R"({"command":"exec","address":35,"cmd":0,"operation":"EfiSmbusReadByte","pec":false,)"
       R"("status":"EFI_DEVICE_ERROR","length":1})"},
      // The EEPROM answers a block read with its first byte (0x23) as count.
      {"exec 50 0 ReadBlock --json", SmbusToolResult::CommandFailed,
       R"({"command":"exec","address":80,"cmd":0,"operation":"EfiSmbusReadBlock","pec":false,)"
       R"("status":"EFI_BUFFER_TOO_SMALL","length":35})"},
      // Quick operations have no length; PEC with them is refused.
      {"exec 50 0 QuickWrite -p --json", SmbusToolResult::CommandFailed,
       R"({"command":"exec","address":80,"cmd":0,"operation":"EfiSmbusQuickWrite","pec":true,)"
       R"("status":"EFI_UNSUPPORTED"})"},
  };
  for (const Case &c : cases) {
    // A new capture for each line, since the whole output is compared and not just its end.
    Capture capture;
    EXPECT_EQ(Run(c.line, &capture), c.result) << c.line;
    EXPECT_EQ(capture.output, std::string(c.json) + "\n") << c.line;
    // A bus error is a result and belongs to the output, in the status field. The error text stays
    // empty even for the rows that fail.
    EXPECT_EQ(capture.error, "");
  }
}

TEST_F(ToolOnBoard, ExecTextShowsStatusLengthAndDump) {
  ASSERT_NO_FATAL_FAILURE(BootBoard(kNamedEepromBoard));
  Capture capture;
  // The four bytes start at 0x0e, so they are the last two of the header, 80 00, and the first two
  // of the name, 50 43. The dump numbers its rows from the start of the data, not from the command
  // byte, and its text column shows 0x80 as '?' and 0x00 as '.'.
  EXPECT_EQ(Run("exec 0x50 0x0e ReadByte 4", &capture), SmbusToolResult::Success);
  EXPECT_EQ(capture.output,
            "exec 0x50 0x0e EfiSmbusReadByte: EFI_SUCCESS (Success)\n"
            "length: 4\n"
            "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"
            "00: 80 00 50 43                                        ?.PC\n");

  Capture failed;
  // Nobody answers at 0x23. The length shown is the 2 bytes that were asked for, and no dump
  // follows because none arrived.
  EXPECT_EQ(Run("exec 23 0 ReadWord", &failed), SmbusToolResult::CommandFailed);
  EXPECT_EQ(failed.output, "exec 0x23 0x00 EfiSmbusReadWord: EFI_DEVICE_ERROR (Device Error)\nlength: 2\n");
}

TEST_F(ToolOnBoard, WritesReachTheDevice) {
  ASSERT_NO_FATAL_FAILURE(BootBoard(smbustool::DefaultBoardText()));
  Capture capture;
  // The bytes are given in the order they go on the wire, low byte first, so this writes the word
  // 0x1234.
  EXPECT_EQ(Run("exec 50 80 WriteWord 34 12", &capture), SmbusToolResult::Success) << capture.output;
  Capture readBack;
  EXPECT_EQ(Run("exec 50 80 ReadWord --json", &readBack), SmbusToolResult::Success);
  // The data is printed in the same wire order, "3412", which makes a write and its read directly
  // comparable.
  EXPECT_NE(readBack.output.find(R"("data":"3412")"), std::string::npos) << readBack.output;
}

TEST_F(ToolOnBoard, MapShowsTheHandoffEntriesInWireOrder) {
  ASSERT_NO_FATAL_FAILURE(BootBoard(R"({
    "policy": {"reserved": []},
    "handoff": [
      {"address": "0x61", "udid": "c1081234567890abdef0112233445566"},
      {"address": 16, "udid": "0102030405060708090a0b0c0d0e0f10"}
    ]
  })"));
  Capture json;
  // The length of 48 is two records of 24 bytes: an 8-byte address and a 16-byte UDID each. The
  // second address, given as the plain number 16, shows that the board file takes both notations.
  EXPECT_EQ(Run("map --json", &json), SmbusToolResult::Success);
  EXPECT_EQ(json.output, R"({"command":"map","status":"EFI_SUCCESS","length":48,"map":[)"
                         R"({"address":97,"udid":"c1081234567890abdef0112233445566"},)"
                         R"({"address":16,"udid":"0102030405060708090a0b0c0d0e0f10"}]})"
                         "\n");
  // The record itself holds the fields as the standard lays them out.
  UINTN length = 0;
  EFI_SMBUS_DEVICE_MAP *map = nullptr;
  ASSERT_EQ(protocol_->GetArpMap(protocol_, &length, &map), EFI_SUCCESS);
  // On the wire the UDID has its multi-byte fields high byte first: c1, 08, then 12 34 for the
  // vendor. The record must hold them as native integers, so the driver's or the board's
  // conversion is what these three checks cover.
  EXPECT_EQ(map[0].SmbusDeviceUdid.VendorId, 0x1234);
  EXPECT_EQ(map[0].SmbusDeviceUdid.VendorSpecificId, 0x33445566u);
  EXPECT_EQ(map[0].SmbusDeviceUdid.DeviceCapabilities, 0xC1);

  Capture text;
  // The type comes from the top two bits of the capabilities byte: 0xc1 has both set and is a
  // random address, 0x01 has neither and is fixed. Bit 0, set in both, gives the "PEC" at the end.
  EXPECT_EQ(Run("map", &text), SmbusToolResult::Success);
  EXPECT_EQ(text.output,
            "map: EFI_SUCCESS (Success), 2 devices\n"
            "addr  type        vendor device intf   subven subdev specific   rev  caps\n"
            "0x61  random      0x1234 0x5678 0x90ab 0xdef0 0x1122 0x33445566 0x08 0xc1 PEC\n"
            "0x10  fixed       0x0304 0x0506 0x0708 0x090a 0x0b0c 0x0d0e0f10 0x02 0x01 PEC\n");
}

TEST_F(ToolOnBoard, ArpFullAndDirected) {
  // 0x10 is the platform's; the fixed-address device keeps 0x30.
  ASSERT_NO_FATAL_FAILURE(BootBoard(R"({
    "policy": {"reserved": ["0x20"]},
    "devices": [
      {"kind": "arp", "udid": "c1021234567890abdef0112233445566", "function": "registers"},
      {"kind": "arp", "udid": "01021234567890abdef0112233440001", "reported_address": "0x30",
       "contents": "dead"}
    ]
  })"));
  Capture full;
  // The reserved 0x20 is the 8-bit form of 0x10, so the first free address for the random device
  // is 0x11, printed as 17. The fixed device comes first in the map although the board file lists
  // it second.
  EXPECT_EQ(Run("arp --json", &full), SmbusToolResult::Success);
  EXPECT_EQ(full.output, R"({"command":"arp","status":"EFI_SUCCESS","map":[)"
                         R"({"address":48,"udid":"01021234567890abdef0112233440001"},)"
                         R"({"address":17,"udid":"c1021234567890abdef0112233445566"}]})"
                         "\n");
  Capture read;
  // Reading from 0x30 shows that the address in the map is live: the device with the contents
  // "dead" really answers there.
  EXPECT_EQ(Run("exec 30 0 ReadWord --json", &read), SmbusToolResult::Success);
  EXPECT_NE(read.output.find(R"("data":"dead")"), std::string::npos) << read.output;

  // Prepare to ARP makes both answer again; each is assigned the address its
  // entry records, and the map is the one a single run gives. So is it after
  // a directed ARP for a mapped UDID.
  const std::string once =
      "arp: EFI_SUCCESS (Success), map of 2 devices\n"
      "addr  type        vendor device intf   subven subdev specific   rev  caps\n"
      "0x30  fixed       0x1234 0x5678 0x90ab 0xdef0 0x1122 0x33440001 0x02 0x01 PEC\n"
      "0x11  random      0x1234 0x5678 0x90ab 0xdef0 0x1122 0x33445566 0x02 0xc1 PEC\n";
  Capture again;
  EXPECT_EQ(Run("arp", &again), SmbusToolResult::Success);
  EXPECT_EQ(again.output, once);

  Capture directed;
  // Upper-case digits are accepted. The answer carries only the address, 17 for 0x11, because a
  // directed ARP concerns one device.
  EXPECT_EQ(Run("arp C1021234567890ABDEF0112233445566 --json", &directed), SmbusToolResult::Success);
  EXPECT_EQ(directed.output, R"({"command":"arp","status":"EFI_SUCCESS","address":17})"
                             "\n");
  Capture map;
  EXPECT_EQ(Run("map", &map), SmbusToolResult::Success);
  // The status lines of map and arp are worded differently, so both texts are compared from their
  // first newline on, which leaves the table.
  EXPECT_EQ(map.output.substr(map.output.find('\n')), once.substr(once.find('\n')));
  Capture absent;
  // No device on this board has this UDID. That is a failed command with its status on the output,
  // unlike the malformed lines below, which are usage errors.
  EXPECT_EQ(Run("arp 00000000000000000000000000000000", &absent), SmbusToolResult::CommandFailed);
  EXPECT_EQ(absent.output, "arp 00000000000000000000000000000000: EFI_DEVICE_ERROR (Device Error)\n");
  Capture text;
  EXPECT_EQ(Run("arp c1021234567890abdef0112233445566", &text), SmbusToolResult::Success);
  EXPECT_EQ(text.output, "arp c1021234567890abdef0112233445566: EFI_SUCCESS (Success), address 0x11\n");

  // Each line breaks one rule: too few digits, a 0x prefix, a digit that isn't hexadecimal, a word
  // too many, an unknown option. The prefixed one is 32 characters long in all, so counting
  // characters alone would let it through.
  for (const char *line : {"arp 1234", "arp 0xc1021234567890abdef01122334455", "arp c1021234567890abdef011223344556g",
                           "arp c1021234567890abdef0112233445566 extra", "arp --bogus"}) {
    Capture usage;
    EXPECT_EQ(Run(line, &usage), SmbusToolResult::UsageError) << line;
    EXPECT_EQ(usage.output, "") << line;
    EXPECT_NE(usage.error.find("arp: "), std::string::npos) << line;
  }
}

TEST_F(ToolOnBoard, ArpThatFailsStillShowsWhatWasCommitted) {
  ASSERT_NO_FATAL_FAILURE(BootBoard(R"({
    "policy": {"reserved": []},
    "devices": [
      {"kind": "arp", "udid": "c1000000000000000000000000000001"},
      {"kind": "arp", "udid": "c1000000000000000000000000000002", "faults": {"fail_assign": true}}
    ]
  })"));
  Capture capture;
  // The first device gets 0x10, the lowest address handed out here with nothing reserved, before
  // the second refuses its own. The command fails, yet the map must still list the address that is
  // already in use.
  EXPECT_EQ(Run("arp --json", &capture), SmbusToolResult::CommandFailed);
  EXPECT_EQ(capture.output, R"({"command":"arp","status":"EFI_DEVICE_ERROR","map":[)"
                            R"({"address":16,"udid":"c1000000000000000000000000000001"}]})"
                            "\n");
}

TEST(SmbusSimBoardFile, DefaultBoard) {
  sim::BoardDescription board;
  std::string error;
  ASSERT_TRUE(smbustool::ParseBoardText(smbustool::DefaultBoardText(), "default", &board, &error)) << error;
  std::vector<sim::DeviceKind> kinds;
  for (const sim::DeviceDescription &device : board.devices) {
    // Only the kinds are collected, so that one comparison covers both the number of devices and
    // their order. The checks by index further down depend on that order.
    kinds.push_back(device.kind);
  }
  using Kind = sim::DeviceKind;
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::SpdEe1004, Kind::SpdEe1004, Kind::SpdEe1004, Kind::SpdEe1004, Kind::Jc42,
                                      Kind::Jc42, Kind::Jc42, Kind::Jc42, Kind::Pmbus, Kind::SsifBmc, Kind::Arp,
                                      Kind::Arp, Kind::Arp, Kind::NotifySource}));
  // Four different modules, each with the sensor its SPD announces.
  std::vector<smbustool::Ddr4Udimm> modules = smbustool::BuiltinDdr4Udimms();
  // Has to hold before the loop indexes the list. The module at i belongs to the EEPROM at 0x50 +
  // i.
  ASSERT_EQ(modules.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(board.devices[i].address, 0x50 + i);
    // Compares the complete image, so the board text and the built-in module list can't drift
    // apart. Entry 4 + i is the sensor of the same module, at 0x18 + i.
    EXPECT_EQ(board.devices[i].contents, smbustool::SpdDdr4UdimmImage(modules[i]));
    EXPECT_EQ(board.devices[4 + i].address, 0x18 + i);
  }
  EXPECT_EQ(board.devices[8].address, 0x40);
  EXPECT_EQ(board.devices[8].pmbus.pages, 2);
  EXPECT_EQ(board.devices[9].address, 0x10);
  // One ARP device of each sort: fixed at its address, dynamic without one,
  // dynamic reporting a free one.
  EXPECT_EQ(board.devices[10].udid[0] >> 6, 0);
  EXPECT_EQ(board.devices[10].reportedAddress, 0x2E);
  // The shift leaves the two address-type bits of the UDID's first byte, where 0 means a fixed
  // address.
  EXPECT_NE(board.devices[11].udid[0] >> 6, 0);
  EXPECT_EQ(board.devices[11].reportedAddress, 0x7F);
  EXPECT_NE(board.devices[12].udid[0] >> 6, 0);
  EXPECT_EQ(board.devices[12].reportedAddress, 0x3A);
  EXPECT_EQ(board.devices[13].address, 0x2C);
  // The policy keeps ARP off every fixed address (8-bit form): the BMC, the
  // sensors, the SPD parts' commands 0x30-0x37 and the SPD addresses 0x50-0x57.
  EXPECT_EQ(*board.reserved, (std::vector<uint8_t>{0x20, 0x30, 0x32, 0x34, 0x36, 0x60, 0x62, 0x64, 0x66, 0x68, 0x6A,
                                                   0x6C, 0x6E, 0xA0, 0xA2, 0xA4, 0xA6, 0xA8, 0xAA, 0xAC, 0xAE}));
  // An absent key leaves the optional empty, which differs from a handoff list that is present
  // with no entries.
  EXPECT_FALSE(board.handoff.has_value());
}

TEST(SmbusSimBoardFile, EveryKeyIsRead) {
  sim::BoardDescription board;
  std::string error;
  ASSERT_TRUE(smbustool::ParseBoardText(R"({
    "description": "all keys",
    "settings": {"print_level": "0x80000040", "property_mask": 3, "pcie_base": "0xB0000000",
                 "bus_khz": 400, "cmos_6f": "0x02"},
    "controller": {"io_base": "0xEFA0"},
    "policy": {"reserved": ["0xA0", 194]},
    "handoff": [{"address": 8, "udid": "00000000000000000000000000000001"}],
    "devices": [{"kind": "eeprom", "address": "0x51", "size": 128, "contents": "0102", "pec": true},
                {"kind": "notify-source", "address": "0x2C"}]
  })",
                                        "all.json", &board, &error))
      << error;
  EXPECT_EQ(board.printLevel, 0x80000040u);
  EXPECT_EQ(board.propertyMask, 3);
  EXPECT_EQ(board.pcieBase, 0xB0000000u);
  EXPECT_EQ(board.busKhz, 400u);
  EXPECT_EQ(board.cmos6f, 2);
  EXPECT_EQ(board.ioBase, 0xEFA0);
  // The list mixes both notations, and the decimal 194 is 0xC2. These are 8-bit addresses, so they
  // lie above the 0x77 that ends the range for device addresses.
  EXPECT_EQ(*board.reserved, (std::vector<uint8_t>{0xA0, 0xC2}));
  // Fatal, because the next two lines index the list.
  ASSERT_EQ(board.handoff->size(), 1u);
  EXPECT_EQ((*board.handoff)[0].address, 8u);
  // The last four bytes of the UDID, 00 00 00 01, read high byte first.
  EXPECT_EQ((*board.handoff)[0].udid.VendorSpecificId, 1u);
  ASSERT_EQ(board.devices.size(), 2u);
  EXPECT_EQ(board.devices[1].kind, sim::DeviceKind::NotifySource);
  EXPECT_EQ(board.devices[1].address, 0x2C);
  EXPECT_EQ(board.devices[0].address, 0x51);
  EXPECT_EQ(board.devices[0].size, 128u);
  EXPECT_EQ(board.devices[0].contents, (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(board.devices[0].pec);

  // An ARP device and its faults.
  sim::BoardDescription arp;
  ASSERT_TRUE(smbustool::ParseBoardText(R"({"policy": {"reserved": []}, "devices": [
    {"kind": "arp", "udid": "c1021234567890abdef0112233445566", "reported_address": "0x30",
     "function": "registers", "contents": "0102",
     "faults": {"fail_assign": 2, "reply_length": 16, "wrong_pec": true}},
    {"kind": "arp", "udid": "0102030405060708090a0b0c0d0e0f10", "faults": {"fail_assign": true}}
  ]})",
                                        "arp.json", &arp, &error))
      << error;
  ASSERT_EQ(arp.devices.size(), 2u);
  const sim::DeviceDescription &first = arp.devices[0];
  EXPECT_EQ(first.kind, sim::DeviceKind::Arp);
  // The array keeps the order of the hex string: index 0 is the capabilities byte and index 15 the
  // last byte sent.
  EXPECT_EQ(first.udid[0], 0xC1);
  EXPECT_EQ(first.udid[15], 0x66);
  EXPECT_EQ(first.reportedAddress, 0x30);
  EXPECT_EQ(first.function, sim::ArpDevice::Function::Registers);
  EXPECT_EQ(first.contents, (std::vector<uint8_t>{1, 2}));
  // A number means that this many assignments fail before one succeeds, here 2. The second device
  // has true instead, which is stored as UINT32_MAX and so lasts for any practical run.
  EXPECT_EQ(first.assignFailures, 2u);
  EXPECT_EQ(first.udidReplyLength, 16);
  EXPECT_TRUE(first.wrongPec);
  const sim::DeviceDescription &second = arp.devices[1];
  // The second device leaves out every optional key except the fault, so from here on the defaults
  // are checked. 0x7F is how a device says that it has no address yet.
  EXPECT_EQ(second.reportedAddress, 0x7F);
  EXPECT_EQ(second.function, sim::ArpDevice::Function::Eeprom);
  EXPECT_EQ(second.assignFailures, UINT32_MAX);
  // The normal reply is 17 bytes, 16 of UDID and one of address. The first device's 16 is
  // therefore one byte short.
  EXPECT_EQ(second.udidReplyLength, 17);

  // The policy is the one key a board must have: without it the driver
  // cannot start. Missing, it is named (after any error in the keys that are
  // there); null installs no policy protocol; an empty list keeps nothing.
  struct PolicyCase {
    const char *text;
    bool parses;
    bool installed;
  } policies[] = {
      {"{}", false, false},
      {R"({"policy": null})", true, false},
      {R"({"policy": {}})", true, true},
      {R"({"policy": {"reserved": []}})", true, true},
  };
  for (const PolicyCase &c : policies) {
    SCOPED_TRACE(c.text);
    sim::BoardDescription bare;
    std::string why;
    // Fatal for both outcomes, since the checks below read either the error or the board,
    // whichever belongs to the expected result.
    ASSERT_EQ(smbustool::ParseBoardText(c.text, "bare.json", &bare, &why), c.parses) << why;
    if (!c.parses) {
      EXPECT_EQ(why,
                "bare.json:1: missing key \"policy\": the driver needs a platform policy "
                "(\"policy\": {\"reserved\": []} keeps no address)");
      continue;
    }
    // Whether the optional holds a list decides if a policy gets installed. An empty object and an
    // empty list both count as present; only null leaves it out.
    EXPECT_EQ(bare.reserved.has_value(), c.installed);
    EXPECT_TRUE(bare.devices.empty());
  }
}

// The keys of the DIMM, regulator and BMC kinds reach the models' settings.
TEST(SmbusSimBoardFile, EveryKeyOfTheDeviceKindsIsRead) {
  sim::BoardDescription board;
  std::string error;
  ASSERT_TRUE(smbustool::ParseBoardText(R"({"policy": null, "devices": [
    {"kind": "spd-ee1004", "address": "0x57", "contents": "ddr4-udimm-4", "protected_blocks": "0x3"},
    {"kind": "spd-ee1004", "address": "0x56", "contents": "23 11"},
    {"kind": "jc42", "address": "0x1F", "temperature": -12.5, "high_limit": 70.25, "low_limit": -20,
     "critical_limit": 85.5, "resolution": 0.0625, "capabilities": "0x0001", "manufacturer_id": "0x1234",
     "device_id": "0x2201"},
    {"kind": "eeprom16", "address": "0x54", "size": 32768, "page_size": 64, "contents": "0102"},
    {"kind": "pmbus", "address": "0x41", "vout_exponent": -12, "capability": "0x20", "pmbus_revision": "0x22",
     "mfr_id": "ACME", "mfr_model": "X1", "mfr_revision": "B",
     "rails": [{"vin": 11.5, "iin": 2, "vout": 0.9, "iout": 20.5, "temperature": -5, "pout": 18.45,
                "status": "0x0010"}, {}, {"vout": 3.3}]},
    {"kind": "ssif-bmc", "address": "0x12", "device_id": "0x21", "device_revision": "0x83",
     "firmware_major": 1, "firmware_minor": "0x42", "ipmi_version": "0x51", "additional_support": "0x3f",
     "manufacturer_id": "0xABCDE", "product_id": "0x1234", "aux_firmware_revision": "01020304",
     "guid": "000102030405060708090a0b0c0d0e0f", "self_test": "5701",
     "replies": [{"netfn": "0x0A", "command": "0x10", "reply": "00 01 02"}]}
  ]})",
                                        "kinds.json", &board, &error))
      << error;
  ASSERT_EQ(board.devices.size(), 6u);
  const sim::DeviceDescription &spd = board.devices[0];
  EXPECT_EQ(spd.kind, sim::DeviceKind::SpdEe1004);
  // The names count from 1 and the list from 0, so "ddr4-udimm-4" is entry 3.
  EXPECT_EQ(spd.contents, smbustool::SpdDdr4UdimmImage(smbustool::BuiltinDdr4Udimms()[3]));
  EXPECT_EQ(spd.protectedBlocks, 3);
  // Spaces between the bytes are allowed in hex contents.
  EXPECT_EQ(board.devices[1].contents, (std::vector<uint8_t>{0x23, 0x11}));
  const sim::Jc42Sensor::Config &sensor = board.devices[2].jc42;
  EXPECT_EQ(board.devices[2].address, 0x1F);
  EXPECT_EQ(sensor.celsius, -12.5);
  EXPECT_EQ(sensor.highLimit, 70.25);
  EXPECT_EQ(sensor.lowLimit, -20);
  EXPECT_EQ(sensor.criticalLimit, 85.5);
  // The resolution is kept as a code and not in degrees. 0.0625 is the last of the four accepted
  // steps 0.5, 0.25, 0.125 and 0.0625, and has the code 3.
  EXPECT_EQ(sensor.resolution, 3);
  EXPECT_EQ(sensor.capabilities, 0x0001);
  EXPECT_EQ(sensor.manufacturerId, 0x1234);
  EXPECT_EQ(sensor.deviceIdRevision, 0x2201);
  const sim::DeviceDescription &eeprom = board.devices[3];
  EXPECT_EQ(eeprom.kind, sim::DeviceKind::Eeprom16);
  EXPECT_EQ(eeprom.size, 32768u);
  EXPECT_EQ(eeprom.pageSize, 64u);
  EXPECT_EQ(eeprom.contents, (std::vector<uint8_t>{1, 2}));
  const sim::PmbusRegulator::Config &regulator = board.devices[4].pmbus;
  EXPECT_EQ(regulator.voutExponent, -12);
  EXPECT_EQ(regulator.capability, 0x20);
  EXPECT_EQ(regulator.pmbusRevision, 0x22);
  EXPECT_EQ(regulator.mfrId, "ACME");
  EXPECT_EQ(regulator.mfrModel, "X1");
  EXPECT_EQ(regulator.mfrRevision, "B");
  // The number of pages isn't a key of its own but follows from the rails in the list. The middle
  // one is an empty object and still counts.
  ASSERT_EQ(regulator.pages, 3);
  EXPECT_EQ(regulator.telemetry[0].vin, 11.5);
  EXPECT_EQ(regulator.telemetry[0].iout, 20.5);
  EXPECT_EQ(regulator.telemetry[0].temperature, -5);
  // 18.45 has no exact binary form, but the board text and this line are rounded to the same
  // nearest double, so comparing for equality works.
  EXPECT_EQ(regulator.telemetry[0].pout, 18.45);
  // Compared with a default-constructed record and not with a number, so a changed default needs
  // no change here.
  EXPECT_EQ(regulator.telemetry[1].vout, sim::PmbusRegulator::Telemetry{}.vout);
  EXPECT_EQ(regulator.telemetry[2].vout, 3.3);
  // The status of each rail is gathered in a list beside the telemetry, one entry per rail, with 0
  // where the key is missing. Without those zeros later entries would slip to the wrong page.
  EXPECT_EQ(board.devices[4].pmbusFaults, (std::vector<uint16_t>{0x0010, 0, 0}));
  const sim::SsifBmc::Identity &identity = board.devices[5].bmc.identity;
  EXPECT_EQ(identity.deviceId, 0x21);
  EXPECT_EQ(identity.deviceRevision, 0x83);
  EXPECT_EQ(identity.firmwareMajor, 1);
  EXPECT_EQ(identity.firmwareMinor, 0x42);
  EXPECT_EQ(identity.ipmiVersion, 0x51);
  EXPECT_EQ(identity.additionalSupport, 0x3F);
  EXPECT_EQ(identity.manufacturerId, 0xABCDEu);
  EXPECT_EQ(identity.productId, 0x1234);
  // The revision is optional, and reading it through the pointer form below requires that it is
  // there.
  ASSERT_TRUE(identity.auxFirmwareRevision.has_value());
  EXPECT_EQ((*identity.auxFirmwareRevision)[3], 4);
  EXPECT_EQ(identity.guid[15], 0x0F);
  EXPECT_EQ(identity.selfTest[0], 0x57);
  ASSERT_EQ(board.devices[5].bmc.replies.size(), 1u);
  EXPECT_EQ(board.devices[5].bmc.replies[0].netFn, 0x0A);
  // The reply begins with the completion code, here 0, so a scripted reply can't be empty.
  EXPECT_EQ(board.devices[5].bmc.replies[0].reply, (std::vector<uint8_t>{0, 1, 2}));
}

TEST(SmbusSimBoardFile, ErrorsNameFileLineAndKey) {
  struct Case {
    const char *text;
    // Where a range has decimals, its upper end is the last value that can be stored: 255.9375 is
    // one step of 0.0625 below 256, 255.75 is one step of 0.25 below it, and 127.9980469 is
    // 65535/512 rounded.
    const char *error;  // the whole message, or its start for syntax errors
  } cases[] = {
      {"{\n  \"devices\": [\n    {\"kind\": \"eeprom\",\n     \"address\": 2}\n  ]\n}\n",
       "board.json:4: devices[0].address: expected a number 0x03..0x77"},
      {"{\n  \"devices\": [\n    {\"kind\": \"eeprom\", \"address\": \"0x78\"}\n  ]\n}\n",
       "board.json:3: devices[0].address: expected a number 0x03..0x77"},
      {"{\n  \"devices\": [\n    {\"kind\": \"eeprom\", \"address\": \"80\"}\n  ]\n}\n",
       "board.json:3: devices[0].address: expected a number 0x03..0x77 (a string must be hexadecimal with 0x)"},
      {"{\n  \"devices\": [\n    {\"kind\": \"eeprom\", \"address\": -1}\n  ]\n}\n",
       "board.json:3: devices[0].address: expected a number 0x03..0x77"},
      {"{\n  \"devices\": [{\"kind\": \"eeprom\"}]\n}\n", "board.json:2: devices[0]: missing key \"address\""},
      {"{\n  \"devices\": [\n    {\"kind\": \"notify\", \"address\": 97}\n  ]\n}\n",
       "board.json:3: devices[0].kind: expected \"eeprom\", \"arp\", \"notify-source\", \"scripted\", "
       "\"spd-ee1004\", \"jc42\", \"eeprom16\", \"pmbus\", \"ssif-bmc\", \"spd5-hub\", \"nvme-mi-basic\" or \"mux8\""},
      // The newer device kinds: each bad value a one-line error.
      {"{\n  \"devices\": [{\"kind\": \"spd-ee1004\", \"address\": \"0x58\"}]\n}\n",
       "board.json:2: devices[0].address: expected a number 0x50..0x57"},
      {"{\n  \"devices\": [{\"kind\": \"spd-ee1004\", \"address\": \"0x50\", \"contents\": \"ddr4-udimm-9\"}]\n}\n",
       "board.json:2: devices[0].contents: expected hex bytes or a built-in image: \"spd-ddr4\", \"ddr4-udimm-1\" .. "
       "\"ddr4-udimm-4\""},
      {"{\n  \"devices\": [{\"kind\": \"spd-ee1004\", \"address\": \"0x50\", \"protected_blocks\": 16}]\n}\n",
       "board.json:2: devices[0].protected_blocks: expected a number 0x0..0xf"},
      {"{\n  \"devices\": [{\"kind\": \"spd-ee1004\", \"address\": \"0x50\", \"size\": 512}]\n}\n",
       "board.json:2: devices[0].size: unknown key (known: kind, address, contents, protected_blocks)"},
      {"{\n  \"devices\": [{\"kind\": \"jc42\", \"address\": \"0x20\"}]\n}\n",
       "board.json:2: devices[0].address: expected a number 0x18..0x1f"},
      {"{\n  \"devices\": [{\"kind\": \"jc42\", \"address\": \"0x18\", \"temperature\": 300}]\n}\n",
       "board.json:2: devices[0].temperature: expected a number -256..255.9375"},
      {"{\n  \"devices\": [{\"kind\": \"jc42\", \"address\": \"0x18\", \"temperature\": \"hot\"}]\n}\n",
       "board.json:2: devices[0].temperature: expected a number -256..255.9375"},
      {"{\n  \"devices\": [{\"kind\": \"jc42\", \"address\": \"0x18\", \"high_limit\": 80.1}]\n}\n",
       "board.json:2: devices[0].high_limit: expected a multiple of 0.25 degC"},
      {"{\n  \"devices\": [{\"kind\": \"jc42\", \"address\": \"0x18\", \"resolution\": 0.3}]\n}\n",
       "board.json:2: devices[0].resolution: expected 0.5, 0.25, 0.125 or 0.0625"},
      {"{\n  \"devices\": [{\"kind\": \"eeprom16\", \"address\": \"0x54\", \"size\": 5000}]\n}\n",
       "board.json:2: devices[0].size: expected 4096, 8192, 16384, 32768 or 65536"},
      {"{\n  \"devices\": [{\"kind\": \"eeprom16\", \"address\": \"0x54\", \"size\": 256}]\n}\n",
       "board.json:2: devices[0].size: expected a number 0x1000..0x10000"},
      {"{\n  \"devices\": [{\"kind\": \"eeprom16\", \"address\": \"0x54\", \"page_size\": 48}]\n}\n",
       "board.json:2: devices[0].page_size: expected a power of two 1..256"},
      // DDR5 hubs, NVMe drives and muxes.
      {"{\n  \"devices\": [{\"kind\": \"spd5-hub\", \"address\": \"0x4f\"}]\n}\n",
       "board.json:2: devices[0].address: expected a number 0x50..0x57"},
      {"{\n  \"devices\": [{\"kind\": \"spd5-hub\", \"address\": \"0x50\", \"contents\": \"ddr4-udimm-1\"}]\n}\n",
       "board.json:2: devices[0].contents: expected hex bytes or a built-in image: \"ddr5-rdimm\" or \"ddr5-udimm\""},
      {"{\n  \"devices\": [{\"kind\": \"spd5-hub\", \"address\": \"0x50\", \"temperature\": 256}]\n}\n",
       "board.json:2: devices[0].temperature: expected a number -256..255.75"},
      {"{\n  \"devices\": [{\"kind\": \"nvme-mi-basic\", \"serial\": \"123456789012345678901\"}]\n}\n",
       "board.json:2: devices[0].serial: longer than 20 characters"},
      {"{\n  \"devices\": [{\"kind\": \"nvme-mi-basic\", \"temperature\": \"hot\"}]\n}\n",
       "board.json:2: devices[0].temperature: expected a whole number of degC, \"no-data\" or \"sensor-failure\""},
      {"{\n  \"devices\": [{\"kind\": \"nvme-mi-basic\", \"warnings\": \"0x20\"}]\n}\n",
       "board.json:2: devices[0].warnings: expected a number 0x00..0x1f"},
      {"{\n  \"devices\": [{\"kind\": \"nvme-mi-basic\", \"not_ready\": 1}]\n}\n",
       "board.json:2: devices[0].not_ready: expected true or false"},
      // Two drives at the default address collide.
      {"{\n  \"devices\": [{\"kind\": \"nvme-mi-basic\"},\n {\"kind\": \"nvme-mi-basic\"}]\n}\n",
       "board.json:3: devices[1]: 0x6a is also the address of devices[0]"},
      {"{\n  \"devices\": [{\"kind\": \"mux8\", \"address\": \"0x6f\"}]\n}\n",
       "board.json:2: devices[0].address: expected a number 0x70..0x77"},
      {"{\n  \"devices\": [{\"kind\": \"mux8\", \"address\": \"0x70\", \"channels\": {\"8\": []}}]\n}\n",
       "board.json:2: devices[0].channels.8: expected a channel \"0\"..\"7\" as the key"},
      {"{\n  \"devices\": [{\"kind\": \"mux8\", \"address\": \"0x70\", \"channels\": [[]]}]\n}\n",
       "board.json:2: devices[0].channels: expected an object of channels (\"0\"..\"7\") and their devices"},
      {"{\"devices\": [{\"kind\": \"mux8\", \"address\": \"0x70\", \"channels\": {\"3\": [\n"
       "  {\"kind\": \"eeprom\", \"address\": \"0x50\"}, {\"kind\": \"eeprom\", \"address\": \"0x50\"}]}}]}\n",
       "board.json:2: devices[0].channels.3[1].address: 0x50 is also the address of devices[0].channels.3[0]"},
      {"{\"devices\": [{\"kind\": \"mux8\", \"address\": \"0x70\", \"channels\": {\"0\": [\n"
       "  {\"kind\": \"notify-source\", \"address\": \"0x2c\"}]}}]}\n",
       "board.json:2: devices[0].channels.0[0].kind: a device behind a mux cannot send host-notify messages"},
      {"{\"devices\": [{\"kind\": \"mux8\", \"address\": \"0x70\", \"channels\": {\"0\": [\n"
       "  {\"kind\": \"jc42\", \"address\": \"0x30\"}]}}]}\n",
       "board.json:2: devices[0].channels.0[0].address: expected a number 0x18..0x1f"},
      {"{\n  \"devices\": [{\"kind\": \"pmbus\", \"address\": \"0x40\", \"vout_exponent\": 1.5}]\n}\n",
       "board.json:2: devices[0].vout_exponent: expected a whole number -16..15"},
      {"{\n  \"devices\": [{\"kind\": \"pmbus\", \"address\": \"0x40\", \"mfr_id\": "
       "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456\"}]\n}\n",
       "board.json:2: devices[0].mfr_id: longer than 32 characters"},
      {"{\n  \"devices\": [{\"kind\": \"pmbus\", \"address\": \"0x40\", \"mfr_model\": \"a\\tb\"}]\n}\n",
       "board.json:2: devices[0].mfr_model: expected printable ASCII characters"},
      {"{\n  \"devices\": [{\"kind\": \"pmbus\", \"address\": \"0x40\", \"rails\": []}]\n}\n",
       "board.json:2: devices[0].rails: expected 1 to 32 rails"},
      {"{\n  \"devices\": [{\"kind\": \"pmbus\", \"address\": \"0x40\", \"rails\": [{\"vout\": 200}]}]\n}\n",
       "board.json:2: devices[0].rails[0].vout: expected a number 0..127.9980469"},
      {"{\n  \"devices\": [{\"kind\": \"pmbus\", \"address\": \"0x40\", \"rails\": [{\"status\": \"0x10000\"}]}]\n}\n",
       "board.json:2: devices[0].rails[0].status: expected a number 0x0000..0xffff"},
      {"{\n  \"devices\": [{\"kind\": \"pmbus\", \"address\": \"0x40\", \"rails\": [{\"volts\": 1}]}]\n}\n",
       "board.json:2: devices[0].rails[0].volts: unknown key (known: vin, iin, vout, iout, temperature, pout, status)"},
      {"{\n  \"devices\": [{\"kind\": \"ssif-bmc\", \"address\": \"0x10\", \"guid\": \"00\"}]\n}\n",
       "board.json:2: devices[0].guid: expected 32 hex digits (16 bytes)"},
      {"{\n  \"devices\": [{\"kind\": \"ssif-bmc\", \"address\": \"0x10\", \"manufacturer_id\": \"0x100000\"}]\n}\n",
       "board.json:2: devices[0].manufacturer_id: expected a number 0x00000..0xfffff"},
      {"{\n  \"devices\": [{\"kind\": \"ssif-bmc\", \"address\": \"0x10\", \"replies\": [{\"netfn\": \"0x40\", "
       "\"command\": 1, \"reply\": \"00\"}]}]\n}\n",
       "board.json:2: devices[0].replies[0].netfn: expected a number 0x00..0x3f"},
      {"{\n  \"devices\": [{\"kind\": \"ssif-bmc\", \"address\": \"0x10\", \"replies\": [{\"netfn\": 6, \"command\": "
       "1, \"reply\": \"\"}]}]\n}\n",
       "board.json:2: devices[0].replies[0].reply: expected at least the completion code"},
      // An ARP device gets its address by ARP.
      {"{\n  \"devices\": [\n    {\"kind\": \"arp\", \"udid\": \"00000000000000000000000000000001\",\n"
       "     \"address\": 97}\n  ]\n}\n",
       "board.json:4: devices[0].address: unknown key (known: kind, udid, reported_address, function, size, "
       "contents, pec, faults)"},
      {"{\n  \"devices\": [{\"kind\": \"arp\"}]\n}\n", "board.json:2: devices[0]: missing key \"udid\""},
      {"{\n  \"devices\": [{\"kind\": \"arp\", \"udid\": \"00\"}]\n}\n",
       "board.json:2: devices[0].udid: expected 32 hex digits (16 bytes, wire order)"},
      {"{\n  \"devices\": [{\"kind\": \"arp\", \"udid\": \"00000000000000000000000000000001\",\n"
       "    \"function\": \"rom\"}]\n}\n",
       "board.json:3: devices[0].function: expected \"eeprom\" or \"registers\""},
      {"{\n  \"devices\": [{\"kind\": \"arp\", \"udid\": \"00000000000000000000000000000001\",\n"
       "    \"function\": \"registers\", \"size\": 16}]\n}\n",
       "board.json:3: devices[0].size: only for \"function\": \"eeprom\""},
      {"{\n  \"devices\": [{\"kind\": \"arp\", \"udid\": \"00000000000000000000000000000001\",\n"
       "    \"faults\": {\"reply_length\": 33}}]\n}\n",
       "board.json:3: devices[0].faults.reply_length: expected a number 0x1..0x20"},
      {"{\n  \"devices\": [\n    {\"kind\": \"notify-source\", \"address\": 44, \"size\": 2}\n  ]\n}\n",
       "board.json:3: devices[0].size: unknown key (known: kind, address)"},
      {"{\n  \"settings\": {\n    \"print_level\": 64,\n    \"bus_khx\": 100\n  }\n}\n",
       "board.json:4: settings.bus_khx: unknown key (known: print_level, property_mask, pcie_base, bus_khz, "
       "cmos_6f)"},
      {"{\n  \"polcy\": {}\n}\n",
       "board.json:2: polcy: unknown key (known: description, settings, controller, policy, handoff, devices, "
       "faults, images)"},
      {"{\n  \"controller\": {\"io_base\": \"0xF010\"}\n}\n",
       "board.json:2: controller.io_base: expected a multiple of 0x20 (the window is 32 bytes)"},
      {"{\n  \"policy\": {\"reserved\": [\n    160,\n    256\n  ]}\n}\n",
       "board.json:4: policy.reserved[1]: expected a number 0x00..0xff"},
      {"{\n  \"handoff\": [\n    {\"address\": 97,\n     \"udid\": \"c108\"}\n  ]\n}\n",
       "board.json:4: handoff[0].udid: expected 32 hex digits (16 bytes, wire order)"},
      {"{\n  \"devices\": [{\"kind\": \"eeprom\", \"address\": 80, \"size\": 2,\n    \"contents\": \"010203\"}]\n}\n",
       "board.json:3: devices[0].contents: longer than 2 bytes"},
      {"{\n  \"devices\": [{\"kind\": \"eeprom\", \"address\": 80, \"contents\": \"0g\"}]\n}\n",
       "board.json:2: devices[0].contents: expected a string of hex digits"},
      {"{\n  \"settings\": {\"bus_khz\": 1.5}\n}\n", "board.json:2: settings.bus_khz: expected a number 0x1..0x3e8"},
      {"[]\n", "board.json:1: expected an object"},
      // A key written with escapes is found on its own line.
      {"{\n  \"settings\": {\n    \"\\u00e9t\\u00e9\": 1\n  }\n}\n",
       "board.json:3: settings.\u00e9t\u00e9: unknown key (known: print_level, property_mask, pcie_base, bus_khz, "
       "cmos_6f)"},
      // A control character in a key is shown escaped: the error stays one line.
      {"{\n  \"polcy\\n\": {}\n}\n",
       "board.json:2: polcy\\x0a: unknown key (known: description, settings, controller, policy, handoff, devices, "
       "faults, images)"},
      // Numbers too large for the library, anywhere: the line where they stand.
      {"{\n  \"devices\": [\n    {\"kind\": \"eeprom\", \"address\": 80,\n     \"size\": 1e999}\n  ]\n}\n",
       "board.json:4: number overflow parsing '1e999'"},
      {"{\"settings\": {\"bus_khz\": -1e999\n}}", "board.json:1: number overflow parsing '-1e999'"},
      // Syntax errors: the parser's position, turned into a line.
      {"{\n  \"devices\": [\n    {\"kind\": \"eeprom\",}\n  ]\n}\n", "board.json:3: "},
      {"{\n  \"settings\": {}\n", "board.json:3: "},
  };
  for (const Case &c : cases) {
    sim::BoardDescription board;
    std::string error;
    EXPECT_FALSE(smbustool::ParseBoardText(c.text, "board.json", &board, &error)) << c.text;
    std::string expected = c.error;
    // A trailing space in the table marks a message of which only the start is fixed. What follows
    // is the JSON library's own wording, and comparing it would tie the test to one version of the
    // library.
    if (expected.back() == ' ') {
      EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
      // The library's text may not bring a line break with it; each board error is one line.
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    } else {
      // Everything else is compared whole, so a changed list of known keys or kinds has to be
      // changed in this table too.
      EXPECT_EQ(error, expected) << c.text;
    }
  }
}

// The line of an error comes from a scan that steps over every token before
// it: strings with escaped quotes and brackets, numbers, literals, keys with
// escapes, empty containers, any whitespace. "faults" stands first in these
// texts but is read after "settings", so whatever it holds is stepped over
// and never judged.
TEST(SmbusSimBoardFile, ErrorLinesSurviveEveryKindOfToken) {
  // The same mistake in every text: a bus speed of 0 where 1 to 1000 is allowed. As the message
  // doesn't change, a failure can only come from the line number or from the scan stopping early.
  const char *const kBadSpeed = "settings.bus_khz: expected a number 0x1..0x3e8";
  struct Case {
    const char *what;
    std::string text;
    // The newlines before the value 0, plus one. CR LF counts once, so the text with two of them
    // expects 3, and a byte order mark doesn't count at all.
    size_t line;
  } cases[] = {
      {"string with escapes and brackets",
       "{\n  \"faults\": {\"x\": \"a \\\"}], :b\\\\\", \"y\": \"\\\\\"},\n  \"settings\": {\"bus_khz\": 0}\n}\n", 3},
      {"numbers, literals, empty containers",
       "{\"faults\": {\"x\": [true, false, null, -1.5e+3, 0, 12E-1, {}, []],\n\n  \"y\": {\"z\": [[], {}]}},\n"
       "  \"settings\": {\"bus_khz\": 0}}",
       4},
      {"key with an escaped quote",
       "{\"faults\": {\"a\\\"b\": 1, \"\\u00e9\": 2},\n\n\n \"settings\": {\"bus_khz\": 0}}", 4},
      {"unicode escapes", "{\"faults\": {\"x\": \"\\u00e9\\ud83d\\ude00\"},\n \"settings\": {\"bus_khz\": 0}}", 2},
      {"tabs and CR LF", "{\r\n\t\"settings\"\t:\r\n\t{ \"bus_khz\"\t:\t0 } }", 3},
      {"byte order mark", "\xEF\xBB\xBF{\n  \"settings\":\n  {\"bus_khz\":\n  0}}", 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sim::BoardDescription board;
    std::string error;
    EXPECT_FALSE(smbustool::ParseBoardText(c.text, "board.json", &board, &error));
    EXPECT_EQ(error, "board.json:" + std::to_string(c.line) + ": " + kBadSpeed);
  }
}

// Arrays and objects nest 32 levels at most; deeper is an error at the line
// of the bracket that goes too deep, found without reading the rest.
TEST(SmbusSimBoardFile, NestingHasALimit) {
  const std::string kTooDeep = "more than 32 levels of nested arrays and objects";
  // Writes all the opening pieces and then all the closing ones: nested(2, "[", "]") gives "[[]]".
  // With "{\"a\":" the innermost object is left without a value, which is a syntax error, so that
  // row also shows that the depth is judged first.
  auto nested = [](size_t depth, const char *open, const char *close) {
    std::string text;
    for (size_t i = 0; i < depth; i++) text += open;
    for (size_t i = 0; i < depth; i++) text += close;
    return text;
  };
  struct Case {
    const char *what;
    std::string text;
    std::string error;
  } cases[] = {
      {"32 levels", "{\"description\": " + nested(31, "[", "]") + "}", "board.json:1: description: expected a string"},
      {"33 levels", "{\"description\":\n" + nested(30, "[", "]").insert(30, "\n[[]]") + "}",
       "board.json:3: " + kTooDeep},
      {"33 levels of objects", nested(33, "{\"a\":", "}"), "board.json:1: " + kTooDeep},
      {"100,000 levels", nested(100000, "[", "]"), "board.json:1: " + kTooDeep},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sim::BoardDescription board;
    std::string error;
    // The "32 levels" row fails as well, but for its type. The message, not the result, tells that
    // the limit itself is allowed.
    EXPECT_FALSE(smbustool::ParseBoardText(c.text, "board.json", &board, &error));
    EXPECT_EQ(error, c.error);
  }
}

// ---------------------------------------------------------------------------
// The program itself.

using test::Outcome;
using test::ReadFile;
using test::SmbusSimProgram;

TEST_F(SmbusSimProgram, ExitCodes) {
  struct Case {
    // Passed through a shell, so a ';' must be quoted to reach the program. In ReadWord';' it
    // stays attached to the word before it, and it has to end the command all the same.
    const char *arguments;
    // 0 when everything succeeded, 1 when a command ran and failed, 2 when the arguments or the
    // board file couldn't be used. Address 80 is hexadecimal and beyond 7 bits, and the byte 100
    // is 0x100, so both are usage errors and not failed commands.
    int exitCode;
  } cases[] = {
      {"exec 50 0 ReadByte", 0},
      {"exec 50 0 ReadByte ';' exec 50 0 ReadWord';' map", 0},
      {"exec 23 0 ReadByte", 1},
      {"exec 23 0 ReadByte ';' exec 50 0 ReadByte", 1},  // one failure is enough
      {"exec 80 0 ReadByte", 2},
      {"frobnicate", 2},
      {"--bogus exec 50 0 ReadByte", 2},
      {"--board /nonexistent/board.json exec 50 0 ReadByte", 2},
      {"", 2},
      // The i2c-tools verbs: an answer, a refusal, a usage error, help.
      {"detect ';' get 50 0 w ';' dump 51", 0},
      {"get 23 0", 1},
      {"dump 23 i", 1},
      {"set 50 10 100", 2},
      {"-h", 0},
      {"get 50 0 -h", 0},
  };
  for (const Case &c : cases) {
    Outcome outcome = Run(c.arguments);
    // The arguments and both outputs go into the message, because the exit status alone wouldn't
    // tell which command went wrong.
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.arguments << "\n" << outcome.out << outcome.err;
  }
}

TEST_F(SmbusSimProgram, BoardFileErrorNamesFileAndLine) {
  std::string path =
      WriteTemp("board.json", "{\n  \"devices\": [\n    {\"kind\": \"eeprom\", \"address\": 200}\n  ]\n}\n");
  Outcome outcome = Run("--board '" + path + "' exec 50 0 ReadByte");
  EXPECT_EQ(outcome.exitCode, 2);
  // The path is printed as it was given, followed by the line, in the form that editors can jump
  // to. 200 is 0xc8 and too large for a 7-bit address.
  EXPECT_EQ(outcome.err, path + ":3: devices[0].address: expected a number 0x03..0x77\n");
  EXPECT_EQ(outcome.out, "");
}

// Failures that say why, as the program shows them.
TEST_F(SmbusSimProgram, FailuresSayWhy) {
  // A board without a policy is a board-file error naming the key.
  std::string bare = WriteTemp("board.json", "{\n  \"devices\": []\n}\n");
  Outcome missing = Run("--board '" + bare + "' map");
  EXPECT_EQ(missing.exitCode, 2);
  // The key is missing from the outermost object, so the line is that of its opening brace, 1,
  // although the file has three lines.
  EXPECT_EQ(missing.err, bare +
                             ":1: missing key \"policy\": the driver needs a platform policy "
                             "(\"policy\": {\"reserved\": []} keeps no address)\n");
  EXPECT_EQ(missing.out, "");

  // A DDR4 SPD's block count is its byte 0, 0x23: more than a block holds.
  Outcome spd = Run("get 50 0 s");
  EXPECT_EQ(spd.exitCode, 1);
  // The explanation is part of the command's result and goes to standard output. Only errors about
  // arguments and files go to standard error.
  EXPECT_EQ(spd.out,
            "get 0x50 0x00 s: EFI_BUFFER_TOO_SMALL (Buffer Too Small): the device's block count 0x23 is above the "
            "32-byte block limit\n");

  // Collisions: every lost attempt is on the wire trace (here on standard
  // output, after the commands' output) and, at the info level, a console
  // line; the third attempt gets through.
  std::string board = WriteTemp("collide.json", R"({"policy": {"reserved": []}, "faults": {"collisions": [1, 2]},
    "devices": [{"kind": "eeprom", "address": "0x50", "contents": "5a"}]})");
  Outcome retried = Run("--board '" + board + "' --console --print-level 40 --wire - get 50 0");
  // Two lost attempts don't make the command fail. The driver repeats the transaction itself, and
  // the tool sees only the third try.
  EXPECT_EQ(retried.exitCode, 0) << retried.err;
  // The whole output in order: the driver's start, the call with its two retries, the value, and
  // then the wire trace. A lost attempt ends within its address byte, so no data follows it there.
  EXPECT_EQ(retried.out,
            "InitializePchSmbus() Start\n"
            "InitializePchSmbus() End\n"
            "SmbusExecute() Start, SmbusDeviceAddress=A0, Command=0, Operation=4\n"
            "SmbusExecute() bus collision at 0x50, attempt 1 of 3\n"
            "SmbusExecute() bus collision at 0x50, attempt 2 of 3\n"
            "0x5a\n"
            "S A1 R lost\n"
            "S A1 R lost\n"
            "S A0 W A 00 A Sr A1 R A 5A N P\n");
  // At print level 0 (as built) the console shows none of it.
  Outcome quiet = Run("--board '" + board + "' --console --print-level 0 get 50 0");
  // The board and its two collisions are the same as before, so the retries happen again. Only the
  // console is silent about them.
  EXPECT_EQ(quiet.out, "0x5a\n");
}

TEST_F(SmbusSimProgram, NumberTooLargeIsABoardFileError) {
  // 1e999 is valid JSON but exceeds the largest double, about 1.8e308. The error comes from
  // reading the number, ahead of any check of the key's range.
  std::string path = WriteTemp("board.json", "{\n  \"settings\": {\"print_level\": 1e999}\n}\n");
  Outcome outcome = Run("--board '" + path + "' exec 50 0 ReadByte");
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.err, path + ":2: number overflow parsing '1e999'\n");
  EXPECT_EQ(outcome.out, "");
}

TEST_F(SmbusSimProgram, ScriptConsoleAndTraces) {
  // The comment line, the blank line and the text after '#' must all be passed over, which leaves
  // two commands.
  std::string script = WriteTemp("script.txt",
                                 "# read the EEPROM's first word\n"
                                 "exec 50 0 ReadWord --json   # trailing comment\n"
                                 "\n"
                                 "map --json\n");
  std::string trace = Temp("trace.txt"), wire = Temp("wire.txt");
  Outcome outcome =
      Run("--print-level 40 --console --script '" + script + "' --trace '" + trace + "' --wire '" + wire + "'");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  // The driver's console lines and the results of the commands share one stream in the order in
  // which they arise, so the line announcing the read stands before the read's result.
  EXPECT_EQ(outcome.out,
            "InitializePchSmbus() Start\n"
            "InitializePchSmbus() End\n"
            "SmbusExecute() Start, SmbusDeviceAddress=A0, Command=0, Operation=6\n"
            R"({"command":"exec","address":80,"cmd":0,"operation":"EfiSmbusReadWord","pec":false,)"
            R"("status":"EFI_SUCCESS","length":2,"data":"2311"})"
            "\n"
            R"({"command":"map","status":"EFI_SUCCESS","length":0,"map":[]})"
            "\n");
  // The complete wire trace is this one read. The map command therefore caused no bus traffic and
  // neither did the start of the driver.
  EXPECT_EQ(ReadFile(wire), "S A0 W A 00 A Sr A1 R A 23 A 11 N P\n");
  // One line per access; the read word's start command is among them.
  std::string registers = ReadFile(trace);
  // The pattern starts with a space and leaves out the time in front of it, so the test doesn't
  // depend on when the access happened.
  EXPECT_NE(registers.find(" io-write 1 0xf002 0x4c\n"), std::string::npos);

  // A usage error in a script names the script line and stops the run.
  std::string bad = WriteTemp("bad.txt", "exec 50 0 ReadByte\nexec 50 0 Bogus\nexec 50 0 ReadWord\n");
  Outcome stopped = Run("--script '" + bad + "'");
  EXPECT_EQ(stopped.exitCode, 2);
  // In a script the path and the line take the place of the "smbus-sim:" that stands before errors
  // in command-line words.
  EXPECT_EQ(stopped.err, bad + ":2: exec: OP 'Bogus': expected 0-11 or an operation name such as ReadByte\n");
  // The third line is valid, but it comes after the mistake and must not have run.
  EXPECT_EQ(stopped.out.find("ReadWord"), std::string::npos) << stopped.out;
}

// A mux in front of a DDR5 hub and an NVMe drive: a device answers only
// while its channel is connected, and the connect and the disconnect are
// the mux's own one-byte writes on the wire.
TEST_F(SmbusSimProgram, MuxChannelsConnectTheirDevicesOnly) {
  std::string board = WriteTemp("mux.json", R"({"policy": {"reserved": []}, "devices": [
    {"kind": "mux8", "address": "0x70", "channels": {
      "1": [{"kind": "spd5-hub", "address": "0x50", "contents": "ddr5-rdimm"}],
      "2": [{"kind": "nvme-mi-basic", "temperature": 45, "warnings": "0x02"}]}}]})");
  std::string wire = Temp("wire.txt");
  // The byte sent to the mux has one bit per channel: 02 connects channel 1, 06 channels 1 and 2,
  // and 00 none. The command value 0 given with SendByte isn't sent, as the wire text shows only
  // the data byte.
  Outcome outcome = Run("--board '" + board + "' --wire '" + wire +
                        "' exec 50 0 ReadByte ';' exec 70 0 SendByte 02 ';' exec 50 0 ReadByte ';' "
                        "exec 6a 3 ReadByte ';' exec 70 0 SendByte 06 ';' exec 6a 3 ReadByte ';' "
                        "exec 70 0 ReceiveByte ';' exec 70 0 SendByte 00 ';' exec 50 0 ReadByte");
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;  // the reads behind closed channels fail
  // Wire addresses are the 7-bit ones shifted left: the hub at 0x50 is A0, the mux at 0x70 is E0
  // and the drive at 0x6a is D4. An N right after the address means that nobody answered, which is
  // what a device behind a disconnected channel looks like. 2D is the configured 45.
  EXPECT_EQ(ReadFile(wire),
            "S A0 W N P\n"                      // every channel open at power-on
            "S E0 W A 02 A P\n"                 // channel 1 connected
            "S A0 W A 00 A Sr A1 R A 51 N P\n"  // the hub's device type (MR0)
            "S D4 W N P\n"                      // the drive's channel is still open
            "S E0 W A 06 A P\n"                 // channels 1 and 2
            "S D4 W A 03 A Sr D5 R A 2D N P\n"  // 45 degC
            "S E1 R A 06 N P\n"                 // the control register reads back
            "S E0 W A 00 A P\n"                 // all open again
            "S A0 W N P\n");
}

// The shipped server board: the regulator and the BMC answer on the main
// segment, the hubs and the drives only on their own channels.
TEST_F(SmbusSimProgram, ServerBoardPutsDimmsAndDrivesBehindTheMux) {
  const std::string board = std::string(PCH_SMBUS_SOURCE_DIR) + "/boards/server.json";
  std::string wire = Temp("wire.txt");
  // Each DIMM and drive is read while its own channel is connected, and again while the other one
  // is. The regulator is read first, before any channel has been selected, to show that it doesn't
  // depend on the mux.
  Outcome outcome =
      Run("--board '" + board + "' --wire '" + wire +
          "' exec 40 98 ReadByte ';' exec 70 0 SendByte 01 -y ';' exec 51 1 ReadByte ';' "
          "exec 6b 3 ReadByte ';' exec 70 0 SendByte 02 -y ';' exec 6b 3 ReadByte ';' exec 51 1 ReadByte");
  // The two reads behind the wrong channel fail as intended, and one failure is enough for status
  // 1. The wire text below tells these expected failures from others.
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
  // The bytes 01 and 02 select channels 0 and 1. The hub at 0x51 appears as A2 and A3, the drive
  // at 0x6b as D6 and D7.
  EXPECT_EQ(ReadFile(wire),
            "S 80 W A 98 A Sr 81 R A 33 N P\n"  // PMBUS_REVISION
            "S E0 W A 01 A P\n"
            "S A2 W A 01 A Sr A3 R A 18 N P\n"  // the second hub's MR1
            "S D6 W N P\n"
            "S E0 W A 02 A P\n"
            "S D6 W A 03 A Sr D7 R A 2F N P\n"  // the second drive: 47 degC
            "S A2 W N P\n");
}

// A virtual board: writes never ask, and -y is taken; a write whose data is
// missing and a reserved address are refused before anything runs.
TEST_F(SmbusSimProgram, WritesGoAheadWithoutAsking) {
  Outcome outcome =
      Run("set 50 80 aa ';' get 50 80 ';' set 50 80 bb -y ';' get 50 80 ';' exec 50 81 WriteByte 5 -y "
          "';' quick 2c w ';' get 50 81");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  // A question or a warning before a write would have to appear here, so an empty text shows that
  // nothing was asked.
  EXPECT_EQ(outcome.err, "");
  // A successful set prints nothing, so the first two values come from the reads between the
  // writes. exec and quick report their status.
  EXPECT_EQ(outcome.out,
            "0xaa\n0xbb\n"
            "exec 0x50 0x81 EfiSmbusWriteByte: EFI_SUCCESS (Success)\nlength: 1\n"
            "quick 0x2c w: EFI_SUCCESS (Success)\n"
            "0x05\n");
  Outcome refused = Run("get 50 80 ';' exec 50 0 WriteWord 12");
  EXPECT_EQ(refused.exitCode, 2);
  // The get in front is valid and still printed nothing: every command is checked before the first
  // one runs.
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "smbus-sim: exec: EfiSmbusWriteWord sends 2 BYTEs: 1 given (usage: " +
                             std::string(kSmbusToolExecSynopsis) + ")\n");
  Outcome general = Run("get 0 50");
  EXPECT_EQ(general.exitCode, 2);
  // Address 0 is the bus's general call address. It is refused unless -a widens the range, which
  // catches swapped arguments such as these.
  EXPECT_EQ(general.err, "smbus-sim: get: ADDR '0': expected an address 0x08..0x77 (-a for 0x00..0x7f)\n");
}

// SIGINT ends a running watch at once with what it saw. The signal is made
// pending before the program starts (blocked, then raised), so it arrives
// the moment the watch lets it through.
TEST_F(SmbusSimProgram, SigintEndsAWatch) {
  // The program isn't started through the fixture's Run here, because the signal has to be
  // prepared in the process that becomes the program. The outputs therefore go to files.
  std::string out = Temp("stdout"), err = Temp("stderr");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    // Both the blocked mask and a pending signal survive exec, so the new program starts with
    // SIGINT already waiting. Sending it from the parent would be a race with the program's start.
    sigprocmask(SIG_BLOCK, &interrupt, nullptr);
    // Blocked at this point, so it only becomes pending. Without the mask it would end the child
    // here.
    raise(SIGINT);
    // _exit leaves at once without running the exit handlers or flushing the stream buffers that
    // the fork copied from the test program. 99 and 98 tell a failed redirection from a failed
    // exec.
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(99);
    // No shell is involved, so the ';' words need no quotes. The list must end with a null pointer
    // of pointer type, because a variadic call doesn't convert a plain 0.
    execl(PCH_SMBUS_SMBUS_SIM, PCH_SMBUS_SMBUS_SIM, "get", "50", "0", ";", "watch", "2c", "1234", "3600s", ";", "get",
          "50", "1", static_cast<char *>(nullptr));
    _exit(98);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by the signal has no exit status. This check separates that from a program that
  // handled the signal and ended by itself.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // A watch that is stopped doesn't count as a failure.
  EXPECT_EQ(WEXITSTATUS(status), 0) << test::ReadFile(err);
  // Elapsed time is 0 s although an hour was asked for, so the signal took effect at once. The
  // byte 0x11 at the end comes from the get after the watch: the signal ends only the watch and
  // not the run.
  EXPECT_EQ(test::ReadFile(out),
            "0x23\n"
            "watch 0x2c 0x1234: EFI_SUCCESS (Success), watching 3600 s\n"
            "watch 0x2c 0x1234: 0 notifications in 0 s of 3600 s, stopped\n"
            "0x11\n");
  // Standard error is no terminal here: no progress line.
  EXPECT_EQ(test::ReadFile(err), "");
}

TEST_F(SmbusSimProgram, BoardCommandsSendMessagesAndLetTimePass) {
  std::string board = WriteTemp("board.json", R"({"policy": {"reserved": []},
    "devices": [{"kind": "notify-source", "address": "0x2C"}]})");
  // The second message is sent while the first still waits in the controller, and no time passes
  // in between, so it must be refused.
  std::string script = WriteTemp("script.txt",
                                 "notify-send 2c 180\n"
                                 "notify-send 2c 181   # the first is still latched\n"
                                 "watch 2c 180 2 --json\n"
                                 "advance 3000         # three polls, nothing latched\n");
  Outcome outcome = Run("--print-level 40 --console --board '" + board + "' --script '" + script + "'");
  // The refused message alone makes the status 1. The watch and the advance succeed.
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
  // Polls come once a second: the watch of 2 s has two and the 3000 ms have three. Only the poll
  // that finds the message runs the handler and prints its End line. In decimal the address 0x2c
  // is 44 and the data 0x0180 is 384.
  EXPECT_EQ(outcome.out,
            "InitializePchSmbus() Start\n"
            "InitializePchSmbus() End\n"
            "notify-send 0x2c 0x0180: delivered\n"
            "notify-send 0x2c 0x0181: refused (the controller still holds an earlier message)\n"
            "SmbusNotify() Start\n"
            "SmbusNotify() End\n"
            "PollSmbusNotify() Start\n"
            "PollSmbusNotify() End\n"
            "PollSmbusNotify() Start\n"
            R"({"command":"watch","status":"EFI_SUCCESS","notifications":[{"address":44,"data":384}]})"
            "\n"
            "PollSmbusNotify() Start\n"
            "PollSmbusNotify() Start\n"
            "PollSmbusNotify() Start\n");

  struct Case {
    const char *arguments;
    int exitCode;
    // The whole of standard error, so the rows that succeed must leave it empty. The longest step
    // is an hour: 3600000 ms is accepted and 3601s, one second more, is refused.
    const char *error;
  } cases[] = {
      {"notify-send 2d 1", 2, "smbus-sim: notify-send: ADDR '2d': the board has no notify-source device there\n"},
      {"notify-send 2c 10000", 2, "smbus-sim: notify-send: WORD '10000': expected a hex word 0x0000..0xffff\n"},
      {"advance 1.5", 2,
       "smbus-sim: advance: DURATION '1.5': expected a decimal count with s or ms, 0ms..3600000ms (a bare count is "
       "milliseconds)\n"},
      {"advance", 2, "smbus-sim: advance: expected DURATION (usage: advance DURATION)\n"},
      {"advance 1500 ';' notify-send 2c 0", 0, ""},
      // Durations carry their unit; a bare count keeps the old milliseconds.
      {"advance 2s ';' advance 1500ms ';' advance 0ms", 0, ""},
      {"advance 3601s", 2,
       "smbus-sim: advance: DURATION '3601s': expected a decimal count with s or ms, 0ms..3600000ms (a bare count is "
       "milliseconds)\n"},
  };
  for (const Case &c : cases) {
    // Each case starts its own program on a fresh board, so the message of one row can't be
    // latched still in another.
    Outcome result = Run("--board '" + board + "' " + c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments;
    EXPECT_EQ(result.err, c.error) << c.arguments;
  }
}

// The console set-up is the first thing the image does: the trace starts
// with it at power-on, the rate comes from the board's CMOS byte, and what the
// driver writes from then on is on the console.
TEST_F(SmbusSimProgram, ConsoleSetUpLeadsTheTraceAndCmosSelectsTheRate) {
  std::string board = WriteTemp("board.json", R"({"settings": {"cmos_6f": "0x04"}, "policy": {"reserved": []}})");
  std::string trace = Temp("trace.txt");
  // Without any command the program still boots the board and ends with 0, which leaves a trace of
  // nothing but the start.
  Outcome outcome = Run("--board '" + board + "' --trace '" + trace + "'");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  std::istringstream lines(ReadFile(trace));
  std::vector<std::string> first;
  // The size is tested before getline, so the loop ends after three lines without reading the long
  // rest.
  for (std::string line; first.size() < 3 && std::getline(lines, line);) first.push_back(line);
  // 0x8000f880 is a PCI configuration address: bus 0, device 31, function 0, register 0x80. The
  // write to 0xcfc then supplies its value. The time 0 proves that nothing came before.
  EXPECT_EQ(first, (std::vector<std::string>{"# time_ns kind width address value", "0 io-write 4 0xcf8 0x8000f880",
                                             "1000 io-write 4 0xcfc 0x040b1010"}));
  // 19200 baud: divisor 6, written while DLAB is set.
  std::string registers = ReadFile(trace);
  EXPECT_NE(registers.find(" io-write 1 0x3fb 0x80\n"), std::string::npos);
  // The divisor is 115200 / 19200 = 6. Its position is kept because the order matters: the same
  // port takes data instead of the divisor once DLAB is clear.
  size_t divisor = registers.find(" io-write 1 0x3f8 0x06\n");
  ASSERT_NE(divisor, std::string::npos);
  // Searched from the divisor's position on, so that a 0x03 written earlier doesn't count. This
  // write clears DLAB again, and only then does the port send characters.
  EXPECT_NE(registers.find(" io-write 1 0x3fb 0x03\n", divisor), std::string::npos);

  // At print level 0 only assertion reports reach the console: a board
  // without a policy shows the failed lookup's.
  Outcome failed =
      Run("--board '" + WriteTemp("nopolicy.json", R"({"policy": null})") + "' --console exec 50 0 QuickRead");
  // The driver didn't start, so the command after it couldn't run. That is status 1 and not 2,
  // since the board file itself is valid.
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.out.find("ASSERT Smbus/Dxe/PchSmbusEntry("), std::string::npos) << failed.out;
}

// smbus-sim's trace files are written as the run goes: after many commands
// the board holds no access and no wire event, yet the files carry the bytes
// of the in-memory texts of the same run, and virtual time is the same.
TEST_F(SmbusSimProgram, TraceFilesHoldTheInMemoryTextsWithNothingHeld) {
  sim::BoardDescription description;
  std::string error;
  ASSERT_TRUE(smbustool::ParseBoardText(smbustool::DefaultBoardText(), "<built-in board>", &description, &error));
  std::vector<std::string> lines = {"detect", "arp", "map", "dump 50", "get 51 0 i 32", "exec 57 0 ReadByte"};
  // The number is written in decimal but read as hexadecimal, so the commands run from 0x00 to
  // 0x99 with gaps. All of them fit in a byte, and their only purpose is a long trace.
  for (int i = 0; i < 300; i++) lines.push_back("exec 50 " + std::to_string(i % 100) + " ReadWord");
  const smbustool::TraceFiles::Paths paths = {Temp("trace.txt"), Temp("wire.txt"), Temp("vcd.txt")};

  struct Run {
    std::string trace, wire, vcd, output;
    uint64_t endNs = 0;
    size_t accessesHeld = 0, eventsHeld = 0;
  };
  // Runs the same commands on a new board in one of two ways and reports through the pointer. It
  // returns nothing because a fatal assertion can only be used in a function that returns void.
  auto run = [&](bool streamed, Run *result) {
    test::PlatformSettingsGuard settings;
    sim::Board board(description);
    ScopedHostBackend backend(board.GetMachine());
    // Declared after the board and therefore destroyed before it, as the trace files are attached
    // to that board.
    std::unique_ptr<smbustool::TraceFiles> files;
    if (streamed) {
      // Attached before Boot, like the recording in the other branch, so that both traces include
      // the accesses of the start.
      files = std::make_unique<smbustool::TraceFiles>(board, paths, description.busKhz);
    } else {
      board.GetMachine().EnableTrace(true);
      board.Controller().Bus().RecordEvents(true);
    }
    ASSERT_EQ(board.Boot({smbustool::DriverImage()}).status, EFI_SUCCESS);
    SmbusToolForgetNotifyRegistrations();
    Capture capture;
    // One capture collects the output of all lines, so the two runs can be compared with a single
    // check.
    for (const std::string &line : lines) test::RunToolLine(board.Protocol(), line, &capture);
    result->output = capture.output;
    result->endNs = board.GetMachine().Clock().Now();
    // Counted before the files are finished, to show what the board holds while the run is still
    // going.
    result->accessesHeld = board.GetMachine().Trace().size();
    result->eventsHeld = board.Controller().Bus().Events().size();
    if (streamed) {
      std::string failed, what;
      // The files are read only after Finish has succeeded, since until then they may not be
      // complete or in place.
      ASSERT_TRUE(files->Finish(&failed, &what)) << failed << ": " << what;
      result->trace = ReadFile(paths.trace);
      result->wire = ReadFile(paths.wire);
      result->vcd = ReadFile(paths.vcd);
    } else {
      result->trace = board.RegisterTraceText();
      // The in-memory text has no newline at its end and the file has one.
      result->wire = board.WireText() + "\n";
      // Uses the same bus speed as the streamed files were given, because the dump depends on it.
      result->vcd = board.Controller().Bus().TraceVcd(description.busKhz);
    }
  };
  Run kept, streamed;
  ASSERT_NO_FATAL_FAILURE(run(false, &kept));
  ASSERT_NO_FATAL_FAILURE(run(true, &streamed));

  // These lower bounds give the zeros below their meaning: the run really produced more than
  // 100,000 accesses and 4,000 events that could have been held.
  EXPECT_GT(kept.accessesHeld, 100000u);
  EXPECT_GT(kept.eventsHeld, 4000u);
  EXPECT_EQ(streamed.accessesHeld, 0u);
  EXPECT_EQ(streamed.eventsHeld, 0u);
  // Writing files costs no virtual time. A difference here would also shift the times in the
  // traces compared below.
  EXPECT_EQ(streamed.endNs, kept.endNs);
  EXPECT_EQ(streamed.output, kept.output);
  // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both texts on a failure,
  // and they have more than 100,000 lines.
  EXPECT_TRUE(streamed.trace == kept.trace) << "the register trace differs";
  EXPECT_TRUE(streamed.wire == kept.wire) << "the wire trace differs";
  EXPECT_TRUE(streamed.vcd == kept.vcd) << "the value change dump differs";
}

// What a run leaves in the trace files when it stops early or two options
// name one file: as if each file were written whole at the end.
TEST_F(SmbusSimProgram, TraceFilesWhenARunStopsOrTwoOptionsShareAFile) {
  const std::string trace = Temp("trace.txt"), wire = Temp("wire.txt");
  const std::string readWordWire = "S A0 W A 00 A Sr A1 R A 23 A 11 N P\n";
  struct Case {
    std::string arguments;
    int exitCode;
    // "OLD" is also expected when the run succeeds but doesn't name that file. In the last row no
    // command runs, so the wire file is replaced with an empty one: starting the driver puts
    // nothing on the bus.
    std::string error, traceAfter, wireAfter;  // "OLD": left as it was
  } cases[] = {
      // A usage error stops the run before the board boots: nothing written.
      {"--trace '" + trace + "' --wire '" + wire + "' exec 50 0 ReadWord ';' exec 50 0 Bogus", 2,
       "smbus-sim: exec: OP 'Bogus': expected 0-11 or an operation name such as ReadByte\n", "OLD", "OLD"},
      // A trace file that cannot be written: the later files are left alone.
      {"--trace /nonexistent/t --wire '" + wire + "' exec 50 0 ReadWord", 2,
       "smbus-sim: /nonexistent/t: cannot write the trace: No such file or directory\n", "OLD", "OLD"},
      // The later option writes a file that two of them name.
      {"--trace '" + trace + "' --wire '" + trace + "' exec 50 0 ReadWord", 0, "", readWordWire, "OLD"},
      {"--wire '" + wire + "'", 0, "", "OLD", ""},
  };
  for (const Case &c : cases) {
    // Both files are reset for each case, including those a case doesn't name, so any stray write
    // is noticed.
    std::ofstream(trace) << "OLD";
    std::ofstream(wire) << "OLD";
    Outcome outcome = Run(c.arguments);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.arguments;
    EXPECT_EQ(outcome.err, c.error) << c.arguments;
    // In the row where both options name this file it holds the wire text alone, with no register
    // lines before or after it.
    EXPECT_EQ(ReadFile(trace), c.traceAfter) << c.arguments;
    EXPECT_EQ(ReadFile(wire), c.wireAfter) << c.arguments;
  }
}

}  // namespace
