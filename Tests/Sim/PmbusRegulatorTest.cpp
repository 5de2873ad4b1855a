// The PMBus regulator model on the wire: the LINEAR11 and LINEAR16 formats
// worked from their definitions, PEC on reads and writes, the status bits
// and the CML faults, two pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Sim/Smbus/PmbusRegulator.h"
#include "Sim/Smbus/SmbusBus.h"
#include "Support/WireMaster.h"

namespace {

using R = sim::PmbusRegulator;

// The formats as the PMBus definition gives them, independent of the model:
// LINEAR11 is Y x 2^N with N in bits 15:11 and Y in bits 10:0, both two's
// complement; LINEAR16 is an unsigned mantissa times 2^N from VOUT_MODE.
double Linear11(uint16_t raw) {
  const int n = ((raw >> 11) ^ 0x10) - 0x10;
  const int y = ((raw & 0x7FF) ^ 0x400) - 0x400;
  return y * std::pow(2.0, n);
}

struct PmbusRegulatorOnBus : testing::Test {
  PmbusRegulatorOnBus() : regulator(MakeConfig()), master(bus) { bus.Attach(&regulator); }
  static R::Config MakeConfig() {
    R::Config config;
    config.address7 = 0x40;
    config.mfrId = "SIMPWR";
    config.mfrModel = "VR-2R-DUAL";
    R::Telemetry rail0{12.0, 2.5, 1.2, 20.0, 47.0, 24.0};
    R::Telemetry rail1{12.0, 1.0, 3.3, 3.0, 25.5, 9.9};
    config.telemetry = {rail0, rail1};
    return config;
  }
  uint8_t ReadByte(uint8_t command, bool pec = true) {
    const test::WireResult r = master.Read(0x40, {command}, 1, pec);
    EXPECT_TRUE(r.ack);
    if (pec) EXPECT_TRUE(r.pecOk);
    return r.data.empty() ? 0xFF : r.data[0];
  }
  uint16_t Word(uint8_t command) {
    bool pecOk = false;
    const uint16_t value = master.ReadWord(0x40, command, true, &pecOk);
    EXPECT_TRUE(pecOk) << std::hex << int(command);
    return value;
  }
  sim::SmbusBus bus;
  R regulator;
  test::WireMaster master;
};

TEST(PmbusFormats, Linear11AndLinear16Examples) {
  // LINEAR11, worked from the definition: raw word, value; the encoder
  // picks the smallest exponent whose mantissa fits in 11 bits.
  struct Case {
    double value;
    uint16_t raw;
  } linear11[] = {
      {12.0, 0xD300},                                   // N -6, Y 768
      {1.0, 0xBA00},                                    // N -9, Y 512
      {47.0, 0xE2F0},                                   // N -4, Y 752
      {25.5, 0xDB30},                                   // N -5, Y 816
      {-5.0, 0xCD80},                                   // N -7, Y -640
      {-0.015625, 0x8400},                              // N -16, Y -1024
      {0.0, 0x0000},       {1023.0 * 32768.0, 0x7BFF},  // the largest: N 15, Y 1023
  };
  for (const Case &c : linear11) {
    EXPECT_EQ(R::EncodeLinear11(c.value), c.raw) << c.value;
    EXPECT_DOUBLE_EQ(Linear11(c.raw), c.value);
    EXPECT_DOUBLE_EQ(R::DecodeLinear11(c.raw), c.value);
  }
  // Decoding does not need the encoder's choice of exponent.
  EXPECT_DOUBLE_EQ(R::DecodeLinear11(0x0001), 1.0);
  EXPECT_DOUBLE_EQ(R::DecodeLinear11(0xD7FF), -1.0 / 64);
  // Out of range saturates instead of wrapping.
  EXPECT_EQ(R::EncodeLinear11(1e12), 0x7BFF);
  EXPECT_EQ(R::EncodeLinear11(-1e12), 0x7C00);

  // LINEAR16 with VOUT_MODE 0x17 (N -9) and 0x14 (N -12).
  struct Case16 {
    double value;
    int exponent;
    uint16_t raw;
  } linear16[] = {
      {1.2, -9, 0x0266}, {3.3, -9, 0x069A},  {0.9, -9, 0x01CD},   {1.0, -12, 0x1000},
      {0.0, -9, 0x0000}, {-1.0, -9, 0x0000}, {200.0, -9, 0xFFFF},  // saturates at both ends
  };
  for (const Case16 &c : linear16) {
    EXPECT_EQ(R::EncodeLinear16(c.value, c.exponent), c.raw) << c.value;
  }
  EXPECT_DOUBLE_EQ(R::DecodeLinear16(0x0266, -9), 614.0 / 512);
}

TEST_F(PmbusRegulatorOnBus, TelemetryOfEachPageWithPec) {
  EXPECT_EQ(ReadByte(R::kVoutMode), 0x17);  // linear, N -9
  EXPECT_EQ(ReadByte(R::kPmbusRevision), 0x33);
  EXPECT_EQ(ReadByte(R::kPage), 0x00);
  EXPECT_EQ(Word(R::kReadVin), 0xD300);
  EXPECT_EQ(Word(R::kReadVout), 0x0266);
  EXPECT_EQ(Word(R::kReadTemperature1), 0xE2F0);
  EXPECT_DOUBLE_EQ(Linear11(Word(R::kReadIout)), 20.0);
  EXPECT_DOUBLE_EQ(Linear11(Word(R::kReadPout)), 24.0);
  EXPECT_DOUBLE_EQ(Linear11(Word(R::kReadIin)), 2.5);

  ASSERT_TRUE(master.Write(0x40, {R::kPage, 0x01}, true).ack);
  EXPECT_EQ(ReadByte(R::kPage), 0x01);
  EXPECT_EQ(Word(R::kReadVout), 0x069A);
  EXPECT_EQ(Word(R::kReadTemperature1), 0xDB30);
  // Telemetry set from the host side shows at the next read.
  regulator.SetTelemetry(1, {11.5, 1.0, 3.25, 4.0, 60.0, 13.0});
  EXPECT_EQ(Word(R::kReadVout), 1664);
  EXPECT_DOUBLE_EQ(Linear11(Word(R::kReadVin)), 11.5);

  // Identity strings as block reads, with PEC.
  const test::WireResult id = master.BlockRead(0x40, R::kMfrId, true);
  EXPECT_TRUE(id.pecOk);
  EXPECT_EQ(std::string(id.data.begin(), id.data.end()), "SIMPWR");
  const test::WireResult model = master.BlockRead(0x40, R::kMfrModel);
  EXPECT_EQ(std::string(model.data.begin(), model.data.end()), "VR-2R-DUAL");
  EXPECT_TRUE(master.BlockRead(0x40, R::kMfrRevision, true).pecOk);  // empty block, still a PEC
  // A read without PEC is taken as well.
  EXPECT_EQ(master.ReadWord(0x40, R::kReadVout), 1664);
}

TEST_F(PmbusRegulatorOnBus, OperationAndStatusPerPage) {
  EXPECT_EQ(Word(R::kStatusWord), 0x0000);
  // Page 1 off: OFF, POWER_GOOD# and NONE_OF_THE_ABOVE; its output reads 0.
  ASSERT_TRUE(master.Write(0x40, {R::kPage, 0x01}, true).ack);
  ASSERT_TRUE(master.Write(0x40, {R::kOperation, 0x00}, true).ack);
  EXPECT_FALSE(regulator.OutputOn(1));
  EXPECT_EQ(Word(R::kStatusWord), 0x0841);
  EXPECT_EQ(ReadByte(R::kStatusByte), 0x41);
  EXPECT_EQ(Word(R::kReadVout), 0x0000);
  EXPECT_EQ(Word(R::kReadIout), 0x0000);
  EXPECT_EQ(Word(R::kReadVin), 0xD300);  // the input is still there
  ASSERT_TRUE(master.Write(0x40, {R::kPage, 0x00}, true).ack);
  EXPECT_EQ(Word(R::kStatusWord), 0x0000);
  EXPECT_TRUE(regulator.OutputOn(0));

  // PAGE 0xFF: OPERATION reaches every page.
  ASSERT_TRUE(master.Write(0x40, {R::kPage, 0xFF}, true).ack);
  ASSERT_TRUE(master.Write(0x40, {R::kOperation, 0x80}, true).ack);
  EXPECT_TRUE(regulator.OutputOn(0));
  EXPECT_TRUE(regulator.OutputOn(1));

  // Latched faults stay until CLEAR_FAULTS, which clears the page's.
  ASSERT_TRUE(master.Write(0x40, {R::kPage, 0x00}, true).ack);
  regulator.SetFaults(0, R::kStatusTemperature | R::kStatusIoutOc | R::kStatusIout);
  regulator.SetFaults(1, R::kStatusVinUv | R::kStatusInput);
  EXPECT_EQ(Word(R::kStatusWord), 0x4015);
  ASSERT_TRUE(master.Write(0x40, {R::kClearFaults}, true).ack);
  EXPECT_EQ(Word(R::kStatusWord), 0x0000);
  EXPECT_EQ(regulator.StatusWord(1), 0x2009);
}

TEST_F(PmbusRegulatorOnBus, PecAndCommunicationFaults) {
  // A write with a wrong PEC: refused at the PEC byte, discarded, CML.
  EXPECT_FALSE(master.Write(0x40, {R::kOperation, 0x00}, true, 0x00).ack);
  EXPECT_TRUE(regulator.OutputOn(0));
  EXPECT_EQ(ReadByte(R::kStatusCml), R::kCmlPecFailed);
  EXPECT_EQ(ReadByte(R::kStatusByte), R::kStatusCmlBit);
  ASSERT_TRUE(master.Write(0x40, {R::kClearFaults}, true).ack);
  EXPECT_EQ(ReadByte(R::kStatusCml), 0x00);
  // Without PEC a write is taken.
  ASSERT_TRUE(master.Write(0x40, {R::kOperation, 0x40}).ack);  // soft off
  EXPECT_FALSE(regulator.OutputOn(0));

  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;  // a write, PEC appended
    bool ack;
    uint8_t cml;
  } cases[] = {
      {"unsupported command", {0xD0}, false, R::kCmlInvalidCommand},
      {"data for a read-only command", {R::kReadVin, 0x00}, false, R::kCmlInvalidCommand},
      {"read-only command as a send byte", {R::kReadVout}, true, R::kCmlInvalidCommand},
      {"page out of range", {R::kPage, 0x02}, true, R::kCmlInvalidData},
      {"reserved OPERATION", {R::kOperation, 0xC0}, true, R::kCmlInvalidData},
      {"too few data bytes", {R::kOperation}, true, R::kCmlOtherCommunication},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(master.Write(0x40, c.bytes, true).ack, c.ack);
    EXPECT_EQ(regulator.StatusCml(), c.cml);
    EXPECT_EQ(regulator.StatusWord(0) & R::kStatusCmlBit, R::kStatusCmlBit);
    ASSERT_TRUE(master.Write(0x40, {R::kClearFaults}).ack);
  }
  EXPECT_EQ(regulator.Page(), 0);
  EXPECT_EQ(regulator.Operation(0), 0x40);
  // A byte after the PEC is refused.
  ASSERT_TRUE(bus.Start(0x80));
  bus.Write(R::kPage);
  bus.Write(0x01);
  bus.Write(test::ReferenceCrc8({0x80, R::kPage, 0x01}), true);
  EXPECT_FALSE(bus.Write(0x00));
  bus.Stop();
  EXPECT_EQ(regulator.StatusCml(), R::kCmlOtherCommunication);
  EXPECT_EQ(regulator.Page(), 0);
  // Reading the write-only CLEAR_FAULTS is refused at the repeated start.
  EXPECT_FALSE(master.Read(0x40, {R::kClearFaults}, 1).ack);
  EXPECT_EQ(regulator.StatusCml(), R::kCmlOtherCommunication | R::kCmlInvalidCommand);
}

}  // namespace
