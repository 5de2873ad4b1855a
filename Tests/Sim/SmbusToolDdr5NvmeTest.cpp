// The spd, temp and nvme verbs on a DDR5 module's SPD hub and an NVMe
// drive on the main segment: the decode against the standards' values for
// both built-in modules and a hand-made one, the page pointer put back on
// every path, nothing written to a plain EEPROM that looks almost like a hub,
// the hub's sensor, the drive's flags and special temperatures; and the
// smbus-sim board commands and --state for both.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Sim/Smbus/Eeprom.h"
#include "Sim/Smbus/NvmeMiBasic.h"
#include "Sim/Smbus/Spd5Hub.h"
#include "Sim/Smbus/Spd5Images.h"
#include "Support/ToolFixtures.h"

namespace {

using nlohmann::json;
using test::Capture;
using test::Hex;
using test::Lines;

// "50" for 0x50, as the verbs take an address.
std::string HexByte(uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", value);
  return text;
}

void Put16(std::vector<uint8_t> &image, size_t at, uint16_t value) {
  image[at] = static_cast<uint8_t>(value);
  image[at + 1] = static_cast<uint8_t>(value >> 8);
}

// A hand-made module of other geometry than the built-in ones: a DDR5-6000
// SODIMM of x16 devices of 32 Gb, four package ranks, two 32-bit
// sub-channels without ECC, 4 bank groups of 4 banks, 17 row and 10 column
// bits; tAA 16 ns, tRCD 15 ns, tRP 14 ns, CL 48 and 50.
std::vector<uint8_t> HandMadeSodimm() {
  std::vector<uint8_t> image(1024, 0x00);
  image[0] = 0x30;          // 1024 bytes
  image[1] = 0x10;          // revision 1.0
  image[2] = 0x12;          // DDR5 SDRAM
  image[3] = 0x03;          // SODIMM
  image[4] = 0x06;          // one die, 32 Gb
  image[5] = 0x01;          // 10 columns, 17 rows
  image[6] = 0x40;          // x16
  image[7] = 0x42;          // 4 bank groups of 4 banks
  Put16(image, 20, 333);    // tCKAVGmin: 0.333 ns, DDR5-6000
  Put16(image, 22, 1010);   // tCKAVGmax
  image[25] = 0xC0;         // bits 14 and 15: CL 48 and 50
  Put16(image, 30, 16000);  // tAAmin
  Put16(image, 32, 15000);  // tRCDmin
  Put16(image, 34, 14000);  // tRPmin
  image[234] = 0x18;        // four package ranks
  image[235] = 0x22;        // two sub-channels of 32 bits, no ECC
  image[512] = 0x80;        // Samsung: bank 1, 0xCE
  image[513] = 0xCE;
  image[515] = 0x23;  // 2023
  image[516] = 0x07;  // week 7
  image[517] = 0x01;  // serial 0x01020304
  image[518] = 0x02;
  image[519] = 0x03;
  image[520] = 0x04;
  std::memset(&image[521], ' ', 30);
  std::memcpy(&image[521], "HAND-SODIMM-4R", 14);
  image[552] = 0x80;
  image[553] = 0xCE;
  sim::Spd5StoreCrc(image);
  return image;
}

// A protocol in front of the board's that can fail or change the calls a
// test picks, and keeps every call.
struct Interposer {
  EFI_SMBUS_HC_PROTOCOL protocol;  // first: the driver hands This back
  EFI_SMBUS_HC_PROTOCOL *real;
  struct Call {
    UINT8 address, command;
    EFI_SMBUS_OPERATION operation;
    UINTN length;
    UINT8 first;  // the first byte sent, for a write
  };
  std::vector<Call> calls;
  // Returns a status to answer with instead of the board, or EFI_SUCCESS
  // to let the call through; may change what came back.
  std::function<EFI_STATUS(const Call &call, size_t index)> before = [](const Call &, size_t) { return EFI_SUCCESS; };
  std::function<void(const Call &call, UINT8 *buffer)> after = [](const Call &, UINT8 *) {};

  static EFI_STATUS EFIAPI Execute(IN CONST EFI_SMBUS_HC_PROTOCOL *This, IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                   IN EFI_SMBUS_DEVICE_COMMAND Command, IN EFI_SMBUS_OPERATION Operation,
                                   IN BOOLEAN PecCheck, IN OUT UINTN *Length, IN OUT VOID *Buffer) {
    auto *self = reinterpret_cast<Interposer *>(const_cast<EFI_SMBUS_HC_PROTOCOL *>(This));
    Call call{static_cast<UINT8>(SlaveAddress.SmbusDeviceAddress), static_cast<UINT8>(Command), Operation, *Length,
              Buffer != nullptr ? *static_cast<UINT8 *>(Buffer) : UINT8{0}};
    self->calls.push_back(call);
    EFI_STATUS status = self->before(call, self->calls.size() - 1);
    if (status != EFI_SUCCESS) {
      return status;
    }
    status = self->real->Execute(self->real, SlaveAddress, Command, Operation, PecCheck, Length, Buffer);
    if (status == EFI_SUCCESS) {
      self->after(call, static_cast<UINT8 *>(Buffer));
    }
    return status;
  }
  explicit Interposer(EFI_SMBUS_HC_PROTOCOL *board) : real(board) {
    protocol = *board;
    protocol.Execute = &Interposer::Execute;
  }
  bool IsPageSelect(const Call &call) const {
    return call.operation == EfiSmbusWriteByte && call.command == sim::Spd5Hub::Register::LegacyConfig;
  }
  size_t Writes(UINT8 address) const {
    size_t count = 0;
    for (const Call &call : calls) {
      bool sends = call.operation == EfiSmbusWriteByte || call.operation == EfiSmbusWriteWord ||
                   call.operation == EfiSmbusWriteBlock || call.operation == EfiSmbusSendByte;
      count += call.address == address && sends ? 1 : 0;
    }
    return count;
  }
};

class Ddr5AndNvme : public test::ToolOnBoard {
 protected:
  void SetUp() override {
    std::vector<uint8_t> bad = HandMadeSodimm();
    bad[100] ^= 0x01;  // covered by the CRC
    // A plain EEPROM that has the hub's first device type byte, and a byte
    // at 11 that a page pointer write would change.
    std::vector<uint8_t> almost(256, 0x00);
    almost[0] = 0x51;
    almost[1] = 0x19;
    almost[11] = 0x5A;
    ASSERT_NO_FATAL_FAILURE(BootBoard(R"({"policy": {"reserved": []}, "devices": [
      {"kind": "spd5-hub", "address": "0x50", "contents": "ddr5-rdimm", "temperature": 42.3},
      {"kind": "spd5-hub", "address": "0x51", "contents": "ddr5-udimm", "temperature": -3.6},
      {"kind": "spd5-hub", "address": "0x52", "contents": ")" +
                                      Hex(HandMadeSodimm()) + R"("},
      {"kind": "spd5-hub", "address": "0x53", "contents": ")" +
                                      Hex(bad) + R"("},
      {"kind": "spd5-hub", "address": "0x54", "contents": "23 11 0c 02"},
      {"kind": "eeprom", "address": "0x55", "contents": ")" +
                                      Hex(almost) + R"("},
      {"kind": "nvme-mi-basic", "vendor_id": "0x144D", "serial": "S5GXNX0T123456"},
      {"kind": "scripted", "address": "0x6b", "pec": true, "faults": {"wrong_pec": true},
       "replies": {"0x00": "06 3f ff 23 03 00 00"}},
      {"kind": "scripted", "address": "0x6c", "pec": true, "replies": {"0x00": "02 3f ff"}}
    ]})"));
  }
  template <typename T>
  T *Device(uint8_t address) {
    for (const auto &device : board_->Devices()) {
      auto *candidate = dynamic_cast<T *>(device.get());
      if (candidate != nullptr && candidate->Address() == address) return candidate;
    }
    ADD_FAILURE() << "no such device at 0x" << std::hex << int{address};
    return nullptr;
  }
  json RunJson(EFI_SMBUS_HC_PROTOCOL *protocol, const std::string &line, SmbusToolResult expected) {
    Capture capture;
    EXPECT_EQ(test::RunToolLine(protocol, line + " --json", &capture), expected) << line << "\n"
                                                                                 << capture.output << capture.error;
    return json::parse(capture.output, nullptr, false);
  }
  json RunJson(const std::string &line, SmbusToolResult expected = SmbusToolResult::Success) {
    return RunJson(protocol_, line, expected);
  }
  // Moves the hub's page pointer, as firmware or an OS may leave it.
  void SetPage(uint8_t address, uint8_t page) {
    Capture capture;
    ASSERT_EQ(Run("set " + HexByte(address) + " 0b " + HexByte(page) + " -y", &capture), SmbusToolResult::Success)
        << capture.output << capture.error;
    ASSERT_EQ(Device<sim::Spd5Hub>(address)->Page(), page);
  }
};

// Both built-in modules and the hand-made one, against what each module is
// by the standards: the data rate from tCKAVGmin, the CL and clocks by
// JEDEC's rounding, capacity from the organisation, the makers by JEP106.
TEST_F(Ddr5AndNvme, SpdDecodesEachModuleThroughThePagePointer) {
  struct Case {
    uint8_t address;
    const char *moduleType;
    uint64_t capacityMib;
    unsigned ranks, width, densityGbit, subChannels, busWidth, eccWidth;
    unsigned speedMts, tckPs, cl, trcd, trp;
    std::vector<unsigned> cas;
    unsigned makerBank, makerCode;
    const char *maker;
    const char *partNumber;
    uint32_t serial;
    unsigned year, week;
  } cases[] = {
      // DDR5-4800B RDIMM: 32 GB of 2 ranks of x8 16 Gb, 2 x (32 + 8 ECC) bits; 0.416 ns,
      // 16.666 ns = 40 clocks.
      {0x50,
       "RDIMM",
       32768,
       2,
       8,
       16,
       2,
       32,
       8,
       4800,
       416,
       40,
       40,
       40,
       {22, 26, 28, 30, 32, 36, 40},
       1,
       0x2C,
       "Micron Technology",
       "SIM5R32G48B-2RX8",
       0x12345678,
       2024,
       15},
      // DDR5-5600B UDIMM: 16 GB of 1 rank of x8 16 Gb, 2 x 32 bits; 0.357 ns, 16.428 ns = 46.
      {0x51,
       "UDIMM",
       16384,
       1,
       8,
       16,
       2,
       32,
       0,
       5600,
       357,
       46,
       46,
       46,
       {22, 26, 28, 30, 32, 36, 40, 42, 46},
       1,
       0xAD,
       "SK hynix",
       "SIM5U16G56B-1RX8",
       0x0ABCDEF1,
       2025,
       3},
      // 2 sub-channels x 2 x16 devices x 4 GiB x 4 ranks = 64 GiB; 16 ns at
      // 0.333 ns is 48.05 clocks, 48 with the 0.3 % tolerance; 15 ns 45, 14 ns 42.
      {0x52,      "SODIMM",         65536,      4,    16, 32, 2, 32, 0, 6000, 333, 48, 45, 42, {48, 50}, 1, 0xCE,
       "Samsung", "HAND-SODIMM-4R", 0x01020304, 2023, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.partNumber);
    SetPage(c.address, 5);
    json spd = RunJson("spd " + HexByte(c.address));
    EXPECT_EQ(spd["memory_type"], "DDR5 SDRAM");
    EXPECT_EQ(spd["module_type"], c.moduleType);
    EXPECT_EQ(spd["capacity_mib"], c.capacityMib);
    EXPECT_EQ(spd["ranks"], c.ranks);
    EXPECT_EQ(spd["device_width"], c.width);
    EXPECT_EQ(spd["density_gbit"], c.densityGbit);
    EXPECT_EQ(spd["sub_channels"], c.subChannels);
    EXPECT_EQ(spd["bus_width"], c.busWidth);
    EXPECT_EQ(spd["ecc_width"], c.eccWidth);
    EXPECT_EQ(spd["speed_mts"], c.speedMts);
    EXPECT_EQ(spd["tck_min_ps"], c.tckPs);
    EXPECT_EQ(spd["cas_latency"], c.cl);
    EXPECT_EQ(spd["trcd_clocks"], c.trcd);
    EXPECT_EQ(spd["trp_clocks"], c.trp);
    EXPECT_EQ(spd["cas_latencies"], json(c.cas));
    EXPECT_EQ(spd["module_maker"]["bank"], c.makerBank);
    EXPECT_EQ(spd["module_maker"]["code"], c.makerCode);
    EXPECT_EQ(spd["module_maker"]["name"], c.maker);
    EXPECT_EQ(spd["part_number"], c.partNumber);
    EXPECT_EQ(spd["serial"], c.serial);
    EXPECT_EQ(spd["year"], c.year);
    EXPECT_EQ(spd["week"], c.week);
    EXPECT_TRUE(spd["crc_ok"]);
    EXPECT_EQ(spd["page_pointer"], 5);
    EXPECT_TRUE(spd["page_pointer_restored"]);
    EXPECT_EQ(Device<sim::Spd5Hub>(c.address)->Page(), 5) << "the page pointer as found";
    // All eight pages were read: the data is the whole NVM.
    EXPECT_EQ(spd["data"], Hex(Device<sim::Spd5Hub>(c.address)->Nvm()));
  }

  // The text, in the order people read it.
  Capture text;
  EXPECT_EQ(Run("spd 52", &text), SmbusToolResult::Success);
  for (const char *line :
       {"spd 0x52: EFI_SUCCESS (Success), DDR5 SPD hub, page pointer 5 put back\n",
        "memory         DDR5 SDRAM SODIMM, SPD revision 1.0, 1024 bytes\n",
        "capacity       65536 MiB, 4 ranks, x16 devices of 32 Gb, 1 die per package\n",
        "organisation   4 bank groups of 4 banks, 17 row and 10 column bits\n",
        "bus            2 sub-channels of 32 bits\n",
        "speed          DDR5-6000, tCKAVGmin 0.333 ns, tCKAVGmax 1.010 ns\n", "CAS latencies  48 50\n",
        "timings        tAA 16.000 ns, tRCD 15.000 ns, tRP 14.000 ns\n", "at tCKAVGmin   CL-tRCD-tRP 48-45-42\n",
        "module maker   Samsung (bank 1, code 0xce)\n", "part number    HAND-SODIMM-4R\n",
        "serial number  0x01020304\n", "manufactured   2023 week 7, revision 0x00\n"}) {
    EXPECT_NE(text.output.find(line), std::string::npos) << line << "\n" << text.output;
  }
  Capture rdimm;
  EXPECT_EQ(Run("spd 50", &rdimm), SmbusToolResult::Success);
  EXPECT_NE(rdimm.output.find("\nbus            2 sub-channels of 32 bits + 8 ECC bits\n"), std::string::npos)
      << rdimm.output;

  // --hex: the 1 KiB alone, rows 000 to 3f0, the manufacturing block at 0x200.
  Capture hex;
  EXPECT_EQ(Run("spd 52 --hex", &hex), SmbusToolResult::Success);
  std::vector<std::string> rows = Lines(hex.output);
  ASSERT_EQ(rows.size(), 65u);
  EXPECT_EQ(rows[0], "      0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef");
  EXPECT_EQ(rows[1].substr(0, 17), "000: 30 10 12 03 ");
  EXPECT_EQ(rows[33].substr(0, 14), "200: 80 ce 00 ");
  EXPECT_EQ(rows[64].substr(0, 5), "3f0: ");
  EXPECT_EQ(Device<sim::Spd5Hub>(0x52)->Page(), 5);
}

// A wrong CRC, a hub whose NVM is no DDR5 SPD, and a plain EEPROM that
// almost names a hub: each a clear status; the EEPROM is never written.
TEST_F(Ddr5AndNvme, SpdOfABadCrcOtherContentsAndAnAlmostHub) {
  Capture crc;
  EXPECT_EQ(Run("spd 53", &crc), SmbusToolResult::Success);
  EXPECT_NE(crc.output.find("\nCRC            bytes 0-509 "), std::string::npos) << crc.output;
  EXPECT_NE(crc.output.find(" BAD (computed 0x"), std::string::npos) << crc.output;
  EXPECT_FALSE(RunJson("spd 53")["crc_ok"]);

  Capture other;
  EXPECT_EQ(Run("spd 54", &other), SmbusToolResult::CommandFailed);
  EXPECT_EQ(other.output,
            "spd 0x54: EFI_UNSUPPORTED (Unsupported), byte 2 does not name DDR5 SDRAM (0x12): not a DDR5 SPD\n");
  EXPECT_EQ(Device<sim::Spd5Hub>(0x54)->Page(), 0);
  Capture otherHex;
  EXPECT_EQ(Run("spd 54 --hex", &otherHex), SmbusToolResult::Success);
  EXPECT_NE(otherHex.output.find("\n000: 23 11 0c 02 ff "), std::string::npos) << otherHex.output;

  Interposer watch(protocol_);
  const std::vector<uint8_t> before = Device<sim::Eeprom>(0x55)->Contents();
  Capture almost;
  EXPECT_EQ(test::RunToolLine(&watch.protocol, "spd 55", &almost), SmbusToolResult::CommandFailed);
  EXPECT_EQ(almost.output,
            "spd 0x55: EFI_DEVICE_ERROR (Device Error), no SPD page select answers at 0x37: not a DDR4 SPD bus\n");
  Capture almostTemp;
  EXPECT_EQ(test::RunToolLine(&watch.protocol, "temp 55", &almostTemp), SmbusToolResult::CommandFailed);
  EXPECT_EQ(watch.Writes(0x55), 0u);
  EXPECT_EQ(Device<sim::Eeprom>(0x55)->Contents(), before);
}

// Whatever step fails, the page pointer goes back to what it was, and a
// restore that fails is said; a hub in two-byte addressing is not written.
TEST_F(Ddr5AndNvme, PagePointerIsPutBackOnEveryFailure) {
  struct Case {
    const char *name;
    // Fails the call when it returns a status other than EFI_SUCCESS.
    std::function<EFI_STATUS(const Interposer &, const Interposer::Call &)> fail;
    const char *output;
    uint8_t pageAfter;
  } cases[] = {
      {"read of page 3 fails",
       [](const Interposer &self, const Interposer::Call &call) {
         auto isPageRead = [](const Interposer::Call &c) {
           return c.operation == EfiSmbusReadByte && c.command == 0x80;
         };
         size_t reads = 0;
         for (const Interposer::Call &earlier : self.calls) reads += isPageRead(earlier) ? 1 : 0;
         return isPageRead(call) && reads == 4 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
       },
       "spd 0x50: EFI_DEVICE_ERROR (Device Error), page 3 of the SPD hub could not be read\n", 5},
      {"select of page 6 refused",
       [](const Interposer &self, const Interposer::Call &call) {
         return self.IsPageSelect(call) && call.first == 6 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
       },
       "spd 0x50: EFI_DEVICE_ERROR (Device Error), the SPD hub refused page 6 in its page pointer\n", 5},
      {"restore refused",
       [](const Interposer &self, const Interposer::Call &call) {
         return self.IsPageSelect(call) && call.first == 5 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
       },
       "spd 0x50: EFI_DEVICE_ERROR (Device Error), the SPD hub refused page 5 in its page pointer, and the page "
       "pointer could not be set back\n",
       4},
      {"page pointer unreadable",
       [](const Interposer &, const Interposer::Call &call) {
         return call.command == sim::Spd5Hub::Register::LegacyConfig && call.operation == EfiSmbusReadByte
                    ? EFI_DEVICE_ERROR
                    : EFI_SUCCESS;
       },
       "spd 0x50: EFI_DEVICE_ERROR (Device Error), the SPD hub's page pointer (MR11) could not be read\n", 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetPage(0x50, 5);
    Interposer watch(protocol_);
    watch.before = [&](const Interposer::Call &call, size_t) { return c.fail(watch, call); };
    Capture capture;
    EXPECT_EQ(test::RunToolLine(&watch.protocol, "spd 50", &capture), SmbusToolResult::CommandFailed);
    EXPECT_EQ(capture.output, c.output);
    EXPECT_EQ(Device<sim::Spd5Hub>(0x50)->Page(), c.pageAfter);
  }

  // Only the last write fails: everything was read, but the pointer is not
  // where it was, which is the command's failure.
  SetPage(0x50, 2);
  Interposer last(protocol_);
  size_t selects = 0;
  last.before = [&](const Interposer::Call &call, size_t) {
    return last.IsPageSelect(call) && ++selects == 9 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  };
  json restore = RunJson(&last.protocol, "spd 50", SmbusToolResult::CommandFailed);
  EXPECT_EQ(restore["status"], "EFI_DEVICE_ERROR");
  EXPECT_EQ(restore["error"], "the page pointer could not be set back to page 2");
  EXPECT_FALSE(restore["page_pointer_restored"]);
  EXPECT_EQ(Device<sim::Spd5Hub>(0x50)->Page(), 7);

  // Two-byte addressing (bit 3 of MR11): nothing is written.
  Interposer twoByte(protocol_);
  twoByte.after = [](const Interposer::Call &call, UINT8 *buffer) {
    if (call.command == sim::Spd5Hub::Register::LegacyConfig && call.operation == EfiSmbusReadByte) buffer[0] |= 0x08;
  };
  Capture capture;
  EXPECT_EQ(test::RunToolLine(&twoByte.protocol, "spd 50", &capture), SmbusToolResult::CommandFailed);
  EXPECT_EQ(capture.output,
            "spd 0x50: EFI_UNSUPPORTED (Unsupported), the SPD hub is in two-byte addressing mode (MR11 0x0f): left "
            "as it is\n");
  EXPECT_EQ(twoByte.Writes(0x50), 0u);
}

// The hub's sensor at its reading and after temp-set-like changes: 0.25
// degC steps toward minus infinity, the limit flags it latches.
TEST_F(Ddr5AndNvme, TempReadsTheHubsSensor) {
  Capture text;
  EXPECT_EQ(Run("temp 50", &text), SmbusToolResult::Success);
  EXPECT_EQ(text.output,
            "temp 0x50: EFI_SUCCESS (Success), 42.25 degC (resolution 0.25 degC)\n"
            "flags          none\n"
            "limits         high 55.0, low 0.0, critical high 85.0, critical low 0.0 degC\n"
            "sensor         the SPD hub's own, enabled\n");
  // -3.6 degC is -3.75 in quarter steps; below both low limits (0 degC).
  json cold = RunJson("temp 51");
  EXPECT_EQ(cold["sensor"], "spd5-hub");
  EXPECT_EQ(cold["celsius"], -3.75);
  EXPECT_EQ(cold["resolution"], 0.25);
  EXPECT_TRUE(cold["below_low"]);
  EXPECT_TRUE(cold["below_critical_low"]);
  EXPECT_FALSE(cold["above_high"]);
  // The sensor's status register has a key of its own: one "status" would
  // hide the other, and a reader would take the command for a 0.
  EXPECT_EQ(cold["status"], "EFI_SUCCESS");
  EXPECT_EQ(cold["temperature_status"], 0x0a);

  Device<sim::Spd5Hub>(0x50)->SetTemperatureCelsius(90.1);
  Capture hot;
  EXPECT_EQ(Run("temp 50", &hot), SmbusToolResult::Success);
  EXPECT_NE(hot.output.find(", 90.0 degC (resolution 0.25 degC)\nflags          above-critical-high above-high\n"),
            std::string::npos)
      << hot.output;
  // Disabled, the sensor keeps its last reading and says so.
  Capture disable;
  ASSERT_EQ(Run("set 50 1a 01 -y", &disable), SmbusToolResult::Success);
  Device<sim::Spd5Hub>(0x50)->SetTemperatureCelsius(20);
  json stale = RunJson("temp 50");
  EXPECT_EQ(stale["celsius"], 90.0);
  EXPECT_FALSE(stale["enabled"]);
}

// The drive's status at the states the standard names: every flag spelled
// out, the special temperature codes, each warning, the wear cap.
TEST_F(Ddr5AndNvme, NvmeSpellsOutFlagsWarningsAndSpecialTemperatures) {
  using Drive = sim::NvmeMiBasic;
  struct Case {
    const char *name;
    std::function<void(Drive &)> set;
    const char *status, *temperature, *warnings, *used;
    const char *kind;
    std::vector<std::string> conditions;
  } cases[] = {
      {"power-on",
       [](Drive &) {},
       "0x3f: drive ready, functional, SMBus arbitration not complete",
       "35 degC (code 0x23)",
       "0xff: none",
       "3 %",
       "celsius",
       {}},
      {"hot and worn",
       [](Drive &d) {
         d.SetTemperatureCelsius(150);
         d.SetPercentageUsed(300);
         d.SetWarnings(Drive::Warning::Temperature);
       },
       "0x3f: drive ready, functional, SMBus arbitration not complete",
       "127 degC or more (code 0x7f)",
       "0xfd: temperature out of range",
       "255 % or more",
       "at_least_127",
       {"temperature out of range"}},
      {"cold",
       [](Drive &d) { d.SetTemperatureCelsius(-75); },
       "0x3f: drive ready, functional, SMBus arbitration not complete",
       "-60 degC or less (code 0xc4)",
       "0xff: none",
       "3 %",
       "at_most_minus_60",
       {}},
      {"below zero",
       [](Drive &d) { d.SetTemperatureCelsius(-5); },
       "0x3f: drive ready, functional, SMBus arbitration not complete",
       "-5 degC (code 0xfb)",
       "0xff: none",
       "3 %",
       "celsius",
       {}},
      {"no data, not ready",
       [](Drive &d) {
         d.SetTemperatureNoData();
         d.SetDriveNotReady(true);
       },
       "0x7f: drive not ready, functional, SMBus arbitration not complete",
       "no data (or older than 5 s) (code 0x80)",
       "0xff: none",
       "3 %",
       "no_data",
       {"drive not ready"}},
      {"failed",
       [](Drive &d) {
         d.SetTemperatureSensorFailure();
         d.SetDriveFunctional(false);
         d.SetWarnings(Drive::Warning::All);
       },
       "0x1f: drive ready, not functional, SMBus arbitration not complete",
       "sensor failure (code 0x81)",
       "0xe0: spare below threshold, temperature out of range, reliability degraded, media read-only, volatile "
       "memory backup failed",
       "3 %",
       "sensor_failure",
       {"drive not functional", "spare below threshold", "temperature out of range", "reliability degraded",
        "media read-only", "volatile memory backup failed"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Drive &drive = *Device<Drive>(0x6A);
    drive.SetTemperatureCelsius(35);
    drive.SetPercentageUsed(3);
    drive.SetWarnings(0);
    drive.SetDriveNotReady(false);
    drive.SetDriveFunctional(true);
    Capture clear;  // Send Byte 0xFF clears the arbitration flag
    ASSERT_EQ(Run("set 6a ff -y", &clear), SmbusToolResult::Success) << clear.output << clear.error;
    c.set(drive);
    Capture text;
    EXPECT_EQ(Run("nvme 6a", &text), SmbusToolResult::Success);
    EXPECT_EQ(text.output, std::string("nvme 0x6a: EFI_SUCCESS (Success)\n") + "status         " + c.status +
                               "\ntemperature    " + c.temperature + "\nSMART warnings " + c.warnings +
                               "\nused           " + c.used +
                               "\nvendor         0x144d\nserial number  S5GXNX0T123456\n");
    json read = RunJson("nvme 6a");
    EXPECT_EQ(read["temperature"], c.kind);
    EXPECT_EQ(read["conditions"], json(c.conditions));
    EXPECT_EQ(read["vendor_id"], 0x144D);
    // The first read ran to its stop: the drive says so from then on.
    EXPECT_TRUE(read["arbitration_complete"]);
  }
  json failed = RunJson("nvme 6a");
  EXPECT_EQ(failed["status_block"], "9fe081030000");
  EXPECT_FALSE(failed.contains("celsius"));
}

// A drive that is not there, one whose PEC is wrong and one whose status
// block is too short: a clear status each, no partial decode.
TEST_F(Ddr5AndNvme, NvmeOfAbsentAndFaultyDrives) {
  struct Case {
    const char *line;
    const char *output;
  } cases[] = {
      {"nvme 6d", "nvme 0x6d: EFI_DEVICE_ERROR (Device Error), the status block (command 0x00) could not be read\n"},
      {"nvme 6b",
       "nvme 0x6b: EFI_CRC_ERROR (CRC Error), the status block's PEC did not check (command 0x00): it may not be "
       "an NVMe drive's basic management data\n"},
      // An SPD hub is no drive: its answer to the block read fails the PEC.
      {"nvme 50",
       "nvme 0x50: EFI_CRC_ERROR (CRC Error), the status block's PEC did not check (command 0x00): it may not be "
       "an NVMe drive's basic management data\n"},
      {"nvme 6c",
       "nvme 0x6c: EFI_UNSUPPORTED (Unsupported), the status block is 2 bytes, not 6: not an NVMe drive's\n"},
  };
  for (const Case &c : cases) {
    Capture capture;
    EXPECT_EQ(Run(c.line, &capture), SmbusToolResult::CommandFailed) << c.line;
    EXPECT_EQ(capture.output, c.output) << c.line;
  }
  json absent = RunJson("nvme 6d", SmbusToolResult::CommandFailed);
  EXPECT_EQ(absent["status"], "EFI_DEVICE_ERROR");
  EXPECT_FALSE(absent.contains("flags"));
  for (const char *line : {"nvme", "nvme 6a 6b", "nvme 80", "nvme zz", "nvme 6a -p"}) {
    Capture usage;
    EXPECT_EQ(Run(line, &usage), SmbusToolResult::UsageError) << line;
    EXPECT_EQ(usage.output, "") << line;
  }
}

// smbus-sim's board commands for both kinds, and --state keeping the hub's
// NVM, its sensor and the drive's state for the next run.
class Ddr5AndNvmeProgram : public test::SmbusSimProgram {};

TEST_F(Ddr5AndNvmeProgram, BoardCommandsAndStateAcrossRuns) {
  const std::string board = WriteTemp("board.json", R"({"policy": {"reserved": []}, "devices": [
    {"kind": "spd5-hub", "address": "0x50", "contents": "ddr5-rdimm"},
    {"kind": "nvme-mi-basic"}]})");
  const std::string state = Temp("state.json");
  const std::string options = "--board '" + board + "' --state '" + state + "' ";
  test::Outcome first = Run(options +
                            "temp-set 50 71.8 ';' nvme-set 6a temperature sensor-failure ';' nvme-set 6a warnings 9 "
                            "';' nvme-set 6a not-ready 1 ';' nvme-set 6a used 42 ';' set 50 0b 04 ';' set 50 ff 5a");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  test::Outcome second =
      Run(options + "temp 50 --json ';' nvme 6a --json ';' get 50 0b ';' set 50 0b 04 ';' get 50 ff");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  std::istringstream lines(second.out);
  std::string line;
  std::getline(lines, line);
  json temp = json::parse(line);
  EXPECT_EQ(temp["celsius"], 71.75);
  EXPECT_TRUE(temp["above_high"]);
  std::getline(lines, line);
  json drive = json::parse(line);
  EXPECT_EQ(drive["temperature"], "sensor_failure");
  EXPECT_EQ(drive["percentage_used"], 42);
  EXPECT_FALSE(drive["ready"]);
  EXPECT_EQ(drive["conditions"], json({"drive not ready", "spare below threshold", "media read-only"}));
  // The registers start afresh at power-on (page 0); the NVM kept the byte.
  std::getline(lines, line);
  EXPECT_EQ(line, "0x00");
  std::getline(lines, line);
  EXPECT_EQ(line, "0x5a");

  struct Bad {
    const char *command;
    const char *error;
  } bads[] = {
      {"nvme-set 6a temperature 12.5",
       "smbus-sim: nvme-set: VALUE '12.5': expected whole degC -273..1000, no-data or sensor-failure\n"},
      {"nvme-set 6a warnings 20", "smbus-sim: nvme-set: VALUE '20': expected the warning bits in hex, 0x00..0x1f\n"},
      {"nvme-set 6a not-ready yes", "smbus-sim: nvme-set: VALUE 'yes': expected 0 or 1\n"},
      {"nvme-set 6a used 256", "smbus-sim: nvme-set: VALUE '256': expected a whole percentage 0..255\n"},
      {"nvme-set 6a wear 1",
       "smbus-sim: nvme-set: NAME 'wear': expected temperature, warnings, not-ready, functional or used\n"},
      {"nvme-set 50 used 1", "smbus-sim: nvme-set: ADDR '50': the board has no nvme-mi-basic drive there\n"},
      {"nvme-set 6a used", "smbus-sim: nvme-set: expected ADDR NAME VALUE (usage: nvme-set ADDR NAME VALUE)\n"},
      {"temp-set 51 20", "smbus-sim: temp-set: ADDR '51': the board has no jc42 sensor or spd5-hub there\n"},
  };
  for (const Bad &bad : bads) {
    test::Outcome outcome = Run("--board '" + board + "' " + bad.command);
    EXPECT_EQ(outcome.exitCode, 2) << bad.command;
    EXPECT_EQ(outcome.err, bad.error) << bad.command;
  }

  // A state file whose device entry is malformed is refused whole.
  const std::string broken =
      WriteTemp("broken.json", R"({"memories": [], "devices": [{"kind": "nvme-mi-basic", "address": 106}]})");
  test::Outcome refused = Run("--board '" + board + "' --state '" + broken + "' nvme 6a");
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("an nvme-mi-basic state needs"), std::string::npos) << refused.err;
}

}  // namespace
