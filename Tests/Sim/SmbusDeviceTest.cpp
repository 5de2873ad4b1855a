// The wire-level bus and the device models: PEC arithmetic, wired-AND
// arbitration, the EEPROM and scripted-device contracts, and the traces.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Sim/Smbus/Eeprom.h"
#include "Sim/Smbus/ScriptedDevice.h"
#include "Sim/Smbus/SmbusBus.h"
#include "Sim/Smbus/TransactionLog.h"
#include "Support/ReferenceCrc8.h"

namespace {

using test::ReferenceCrc8;

TEST(SmbusCrc8, MatchesBitwiseReference) {
  const std::vector<uint8_t> check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(sim::Crc8(check.data(), check.size()), 0xF4);  // the published check value of this CRC
  EXPECT_EQ(ReferenceCrc8(check), 0xF4);
  const std::vector<uint8_t> abc = {0x61, 0x62, 0x63};
  EXPECT_EQ(sim::Crc8(abc.data(), abc.size()), ReferenceCrc8(abc));
  // Continuing from a partial CRC gives the CRC of the whole.
  const std::vector<uint8_t> frame = {0xA0, 0x10, 0xA1, 0x34, 0x00, 0xFF};
  uint8_t crc = sim::Crc8(frame.data(), 3);
  for (size_t i = 3; i < frame.size(); ++i) crc = sim::Crc8(crc, frame[i]);
  EXPECT_EQ(crc, ReferenceCrc8(frame));
  EXPECT_EQ(sim::Crc8(nullptr, 0), 0);
}

TEST(SmbusBusTest, LowestValueWinsAndTheLoserDropsOut) {
  sim::SmbusBus bus;
  sim::ScriptedDevice first(0x61);
  sim::ScriptedDevice second(0x61);
  first.GetScript().receiveReply = {0x80, 0x00};
  second.GetScript().receiveReply = {0x7F, 0x77};
  bus.Attach(&first);
  bus.Attach(&second);

  ASSERT_TRUE(bus.Start(0xC3));
  EXPECT_EQ(bus.Read(true), 0x7F);   // bit by bit, not the AND of the two bytes (0x00)
  EXPECT_EQ(bus.Read(false), 0x77);  // the first device lost and no longer drives its 0x00
  bus.Stop();
  // A new start lets both take part again.
  ASSERT_TRUE(bus.Start(0xC3));
  EXPECT_EQ(bus.Read(false), 0x7F);
  bus.Stop();
  // Nobody there: the address is refused and the bus idles high.
  EXPECT_FALSE(bus.Start(0x20));
  EXPECT_EQ(bus.Read(false), 0xFF);
  EXPECT_FALSE(bus.Write(0x01));
  bus.Stop();

  EXPECT_EQ(bus.TraceText(), "S C3 R A 7F A 77 N P\nS C3 R A 7F N P\nS 20 W N FF N 01 N P");
}

TEST(EepromTest, OffsetAutoIncrementAndWrap) {
  sim::SmbusBus bus;
  sim::Eeprom eeprom(0x50, 16);
  bus.Attach(&eeprom);
  bus.Start(0xA0);
  for (uint8_t byte : {0x1F, 0xAA, 0xBB}) {  // offset 0x1F is 0x0F in a 16-byte part
    EXPECT_TRUE(bus.Write(byte));
  }
  bus.Stop();
  EXPECT_EQ(eeprom.Contents()[0x0F], 0xAA);
  EXPECT_EQ(eeprom.Contents()[0x00], 0xBB);
  EXPECT_EQ(eeprom.Contents()[0x01], 0xFF);  // erased

  bus.Start(0xA0);
  bus.Write(0x0F);
  bus.RepeatedStart(0xA1);
  EXPECT_EQ(bus.Read(true), 0xAA);
  EXPECT_EQ(bus.Read(false), 0xBB);
  bus.Stop();
  bus.Start(0xA1);  // receive byte goes on from there
  EXPECT_EQ(bus.Read(false), 0xFF);
  bus.Stop();
  EXPECT_EQ(eeprom.Offset(), 2u);
}

TEST(EepromTest, WrittenPecByteIsCheckedOnlyByAPecCapablePart) {
  const uint8_t good = ReferenceCrc8({0x58, 0x03, 0x44});
  struct Case {
    bool pecCapable;
    uint8_t pec;
    bool ack;
    uint8_t at3;
    uint8_t at4;
  };
  const Case cases[] = {
      {true, good, true, 0x44, 0xFF},                             // checked, not stored
      {true, static_cast<uint8_t>(good ^ 1), false, 0x44, 0xFF},  // mismatch: NAK
      {false, good, true, 0x44, good},                            // just another data byte
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "pec capable " << c.pecCapable << " pec " << int(c.pec));
    sim::SmbusBus bus;
    sim::Eeprom eeprom(0x2C, 256, {}, c.pecCapable);
    bus.Attach(&eeprom);
    bus.Start(0x58);
    bus.Write(0x03);
    bus.Write(0x44);
    EXPECT_EQ(bus.Write(c.pec, true), c.ack);
    bus.Stop();
    EXPECT_EQ(eeprom.Contents()[3], c.at3);
    EXPECT_EQ(eeprom.Contents()[4], c.at4);
  }
}

TEST(ScriptedDeviceTest, RepliesFaultsAndRecord) {
  sim::SmbusBus bus;
  sim::ScriptedDevice device(0x10);
  device.GetScript().replies[0x05] = {0x01, 0x02};
  device.GetScript().receiveReply = {0x99};
  device.GetScript().nakAtByte = 2;
  bus.Attach(&device);

  bus.Start(0x20);
  EXPECT_TRUE(bus.Write(0x05));
  bus.RepeatedStart(0x21);  // byte 2: refused
  bus.Stop();
  device.GetScript().nakAtByte.reset();  // nothing to inject: normal behaviour
  bus.Start(0x20);
  bus.Write(0x05);
  EXPECT_TRUE(bus.RepeatedStart(0x21));
  EXPECT_EQ(bus.Read(true), 0x01);
  EXPECT_EQ(bus.Read(true), 0x02);
  EXPECT_EQ(bus.Read(false), 0xFF);  // past the script
  bus.Stop();
  bus.Start(0x21);
  EXPECT_EQ(bus.Read(false), 0x99);
  bus.Stop();
  bus.Start(0x20);
  bus.Write(0x06);  // a command without a script
  bus.RepeatedStart(0x21);
  EXPECT_EQ(bus.Read(false), 0xFF);
  bus.Stop();

  EXPECT_EQ(bus.TraceText(),
            "S 20 W A 05 A Sr 21 R N P\n"
            "S 20 W A 05 A Sr 21 R A 01 A 02 A FF N P\n"
            "S 21 R A 99 N P\n"
            "S 20 W A 06 A Sr 21 R A FF N P");
  const std::vector<std::vector<uint8_t>> written = {{0x05}, {0x05}, {}, {0x06}};
  EXPECT_EQ(device.Transactions(), written);
}

TEST(ScriptedDeviceTest, ClockStretchStallsTheBusUntilReleased) {
  sim::SmbusBus bus;
  sim::ScriptedDevice device(0x10);
  device.GetScript().receiveReply = {0x42};
  device.GetScript().stallAtByte = 1;
  bus.Attach(&device);
  bus.Start(0x21);
  EXPECT_EQ(bus.Read(false), 0xFF);
  EXPECT_TRUE(bus.Stalled());
  bus.Stop();  // impossible while the clock is held
  EXPECT_FALSE(bus.Start(0x21));
  device.ReleaseClock();
  device.GetScript().stallAtByte.reset();
  ASSERT_TRUE(bus.Start(0x21));
  bus.Stop();
  EXPECT_EQ(bus.TraceText(), "S 21 R A\nS 21 R A P");
}

// Decodes a VCD of SCL and SDA back into I2C notation: a fall of SDA while
// SCL is high is a start, a rise a stop, and SDA is sampled at each rise of
// SCL.
std::string DecodeVcd(const std::string &vcd) {
  std::istringstream in(vcd);
  std::string line;
  bool scl = true, sda = true, inFrame = false, firstByte = false;
  uint64_t time = 0, lastTime = 0;
  unsigned bits = 0, count = 0;
  std::string text;
  auto token = [&text](const std::string &t) { text += (text.empty() || text.back() == '\n' ? "" : " ") + t; };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '$') continue;
    if (line[0] == '#') {
      time = std::stoull(line.substr(1));
      EXPECT_GE(time, lastTime);
      lastTime = time;
      continue;
    }
    if (line.size() != 2 || (line[1] != 'c' && line[1] != 'd')) continue;
    const bool level = line[0] == '1';
    if (line[1] == 'd') {
      if (scl && sda && !level) {  // start
        token(inFrame ? "Sr" : "S");
        inFrame = firstByte = true;
        bits = count = 0;
      } else if (scl && !sda && level) {  // stop
        token("P");
        text += '\n';
        inFrame = false;
      }
      sda = level;
    } else {
      if (!scl && level && inFrame) {
        bits = (bits << 1) | (sda ? 1 : 0);
        if (++count == 9) {
          char hex[3];
          std::snprintf(hex, sizeof hex, "%02X", (bits >> 1) & 0xFF);
          token(hex);
          if (firstByte) token((bits & 2) ? "R" : "W");
          token((bits & 1) ? "N" : "A");
          bits = count = 0;
          firstByte = false;
        }
      }
      scl = level;
    }
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(SmbusBusTest, VcdCarriesTheSameTrafficAsTheText) {
  sim::SmbusBus bus;
  sim::Eeprom eeprom(0x50, 256, {0x00, 0x12, 0x34});
  bus.Attach(&eeprom);
  bus.Start(0xA0);
  bus.Write(0x01);
  bus.RepeatedStart(0xA1);
  bus.Read(true);
  bus.Read(false);
  bus.Stop();
  bus.Start(0x6E);  // refused
  bus.Stop();
  const std::string vcd = bus.TraceVcd(100);
  EXPECT_EQ(vcd.rfind("$timescale 1ns $end\n", 0), 0u);
  EXPECT_NE(vcd.find("$enddefinitions $end"), std::string::npos);
  EXPECT_EQ(bus.TraceText(), "S A0 W A 01 A Sr A1 R A 12 A 34 N P\nS 6E W N P");
  EXPECT_EQ(DecodeVcd(vcd), bus.TraceText());
}

// The sink gets the events the list would keep, read acknowledges
// included, with the list off; who drops out of a read after losing
// arbitration does not depend on the list either. A read still waiting for its
// acknowledge at the end reaches the sink when it is flushed.
TEST(SmbusBusTest, EventSinkSeesWhatTheListKeepsWithNothingKept) {
  auto traffic = [](sim::SmbusBus &bus) {
    std::vector<uint8_t> read;
    bus.Start(0xA0);
    bus.Write(0x00);
    bus.RepeatedStart(0xA1);
    read.push_back(bus.Read(true));  // both drive 0x12
    read.push_back(bus.Read(true));  // 0x30 wins over 0x34; its driver drops out
    read.push_back(bus.Read(false));
    bus.Stop();
    bus.Start(0xA1);
    read.push_back(bus.ReadData());
    bus.ReadAck(true);
    read.push_back(bus.ReadData());  // acknowledged by the stop: N
    bus.Stop();
    bus.Start(0x6E);  // refused
    bus.Stop();
    bus.Start(0xA1);
    read.push_back(bus.ReadData());  // never acknowledged
    return read;
  };
  sim::Eeprom keptA(0x50, 256, {0x12, 0x34, 0x56}), keptB(0x50, 256, {0x12, 0x30, 0x01});
  sim::SmbusBus kept;
  kept.Attach(&keptA);
  kept.Attach(&keptB);
  const std::vector<uint8_t> keptRead = traffic(kept);

  sim::Eeprom streamedA(0x50, 256, {0x12, 0x34, 0x56}), streamedB(0x50, 256, {0x12, 0x30, 0x01});
  sim::SmbusBus streamed;
  streamed.Attach(&streamedA);
  streamed.Attach(&streamedB);
  streamed.RecordEvents(false);
  std::string text, vcd;
  sim::WireTextWriter textWriter(&text);
  sim::VcdWriter vcdWriter(400, &vcd);
  size_t seen = 0;
  streamed.SetEventSink([&](const sim::WireEvent &event) {
    textWriter.Add(event);
    vcdWriter.Add(event);
    ++seen;
  });
  EXPECT_EQ(traffic(streamed), keptRead);
  EXPECT_EQ(seen, kept.Events().size() - 1);  // the last read is held back
  streamed.FlushEventSink();
  vcdWriter.Finish();

  EXPECT_TRUE(streamed.Events().empty());
  EXPECT_EQ(seen, kept.Events().size());
  EXPECT_EQ(text, "S A0 W A 00 A Sr A1 R A 12 A 30 A 01 N P\nS A1 R A 56 A FF N P\nS 6E W N P\nS A1 R A FF N");
  EXPECT_EQ(text, kept.TraceText());
  EXPECT_EQ(vcd, kept.TraceVcd(400));
}

// One address's trace holds the transactions that name it, an attempt lost
// to another master in its address byte included, and none of another's.
TEST(SmbusBusTest, OneAddresssTraceKeepsItsLostAttempts) {
  sim::Eeprom first(0x50, 256, {0x12}), second(0x51, 256, {0x34});
  sim::SmbusBus bus;
  bus.Attach(&first);
  bus.Attach(&second);
  bus.LoseArbitration(0xA1);
  bus.LoseArbitration(0xA3);
  for (uint8_t address : {0xA0, 0xA2}) {
    bus.Start(address);
    bus.Write(0x00);
    bus.RepeatedStart(static_cast<uint8_t>(address | 1));
    bus.Read(false);
    bus.Stop();
  }
  EXPECT_EQ(sim::WireTextFor(bus.Events(), 0x50), "S A1 R lost\nS A0 W A 00 A Sr A1 R A 12 N P");
  EXPECT_EQ(sim::WireTextFor(bus.Events(), 0x51), "S A3 R lost\nS A2 W A 00 A Sr A3 R A 34 N P");
  EXPECT_EQ(sim::WireTextFor(bus.Events(), 0x52), "");
}

// A long run keeps at most kLimit transactions, the newest, in order (a full
// log drops its oldest tenth), and a byte outside a transaction (a device
// that saw no start of its own) goes nowhere.
TEST(TransactionLogTest, KeepsTheNewestTransactionsUpToItsLimit) {
  sim::TransactionLog log;
  log.Byte(0xEE);
  EXPECT_TRUE(log.Transactions().empty());
  const size_t total = sim::TransactionLog::kLimit + 2;
  for (size_t i = 0; i < total; i++) {
    log.Start(false, true);
    log.Byte(static_cast<uint8_t>(i));
    log.Start(true, i % 2 == 0);  // a repeated start joins the transaction
    log.Stop();
  }
  const auto &kept = log.Transactions();
  ASSERT_EQ(kept.size(), sim::TransactionLog::kLimit - sim::TransactionLog::kDropped + 2);
  for (size_t i = 0; i < kept.size(); i++) {
    const size_t number = total - kept.size() + i;
    ASSERT_EQ(kept[i].segments.size(), 2u) << i;
    ASSERT_EQ(kept[i].segments[0].bytes, std::vector<uint8_t>{static_cast<uint8_t>(number)}) << i;
    ASSERT_EQ(kept[i].segments[1].acknowledged, number % 2 == 0) << i;
  }
}

}  // namespace
