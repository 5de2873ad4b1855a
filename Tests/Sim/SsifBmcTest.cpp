// The SSIF BMC model on the wire: single- and multi-part writes and reads
// as IPMI's SMBus interface frames them, the App commands and their
// response layout, completion code 0xC1, optional PEC.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Sim/Smbus/SmbusBus.h"
#include "Sim/Smbus/SsifBmc.h"
#include "Support/WireMaster.h"

namespace {

using B = sim::SsifBmc;
using Bytes = std::vector<uint8_t>;

struct SsifOnBus : testing::Test {
  explicit SsifOnBus(B::Config config = {}) : bmc(std::move(config)), master(bus) { bus.Attach(&bmc); }
  // One request as a single-part write and its response as a single-part read.
  Bytes Ask(const Bytes &request, bool pec = false) {
    EXPECT_TRUE(master.BlockWrite(0x10, B::kSingleWrite, request, pec).ack);
    const test::WireResult r = master.BlockRead(0x10, B::kRead, pec);
    EXPECT_TRUE(r.ack);
    if (pec) EXPECT_TRUE(r.pecOk);
    return r.data;
  }
  sim::SmbusBus bus;
  B bmc;
  test::WireMaster master;
};

TEST_F(SsifOnBus, GetDeviceIdOfAnIdentityThatSetsNothing) {
  // NetFn App response (0x07 << 2), command, completion, device ID 0x20,
  // revisions 0, IPMI 2.0 (0x02), support 0x07, maker and product 0: the
  // same bytes QEMU's SSIF BMC gives with its defaults.
  const Bytes expected = {0x1C, 0x01, 0x00, 0x20, 0x00, 0x00, 0x00, 0x02, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Ask({0x18, 0x01}), expected);
  EXPECT_EQ(bmc.LastRequest(), (Bytes{0x18, 0x01}));
  // It stays until the next request: a host whose read failed reads it again.
  EXPECT_EQ(master.BlockRead(0x10, B::kRead).data, expected);
  EXPECT_TRUE(bmc.ResponseWaiting());
}

TEST(SsifBmcTest, SameIdentityAsAQemuBmcGivesItsBytes) {
  // Measured on QEMU 7.2 with ipmi-bmc-sim device_rev=0x03, fwrev1=0x02,
  // fwrev2=0x47, mfg_id=0x0abcde, product_id=0x1234,
  // guid=00112233-4455-6677-8899-aabbccddeeff behind smbus-ipmi.
  B::Config config;
  config.identity.deviceRevision = 0x03;
  config.identity.firmwareMajor = 0x02;
  config.identity.firmwareMinor = 0x47;
  config.identity.manufacturerId = 0x0ABCDE;
  config.identity.productId = 0x1234;
  for (uint8_t i = 0; i < 16; ++i) config.identity.guid[i] = static_cast<uint8_t>(0x11 * i);
  const B bmc(config);
  EXPECT_EQ(bmc.Handle({0x18, 0x01}),
            (Bytes{0x1C, 0x01, 0x00, 0x20, 0x03, 0x02, 0x47, 0x02, 0x07, 0xDE, 0xBC, 0x0A, 0x34, 0x12}));
  EXPECT_EQ(bmc.Handle({0x18, 0x08}), (Bytes{0x1C, 0x08, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                             0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  EXPECT_EQ(bmc.Handle({0x18, 0x77}), (Bytes{0x1C, 0x77, 0xC1}));
  EXPECT_EQ(bmc.Handle({0x1A, 0x01}), (Bytes{0x1E, 0x01, 0xC2}));
  EXPECT_EQ(bmc.Handle({0x18, 0x01, 0x00}).size(), 14u);  // extra request data is ignored
}

TEST(SsifBmcTest, ConfiguredIdentityAndTheOtherAppCommands) {
  B::Config config;
  config.identity.deviceId = 0x51;
  config.identity.deviceRevision = 0x83;  // device SDRs, revision 3
  config.identity.firmwareMajor = 0x02;
  config.identity.firmwareMinor = 0x47;
  config.identity.ipmiVersion = 0x51;  // 1.5
  config.identity.additionalSupport = 0xBF;
  config.identity.manufacturerId = 0x0ABCDE;
  config.identity.productId = 0x1234;
  config.identity.auxFirmwareRevision = std::array<uint8_t, 4>{0x01, 0x02, 0x03, 0x04};
  for (uint8_t i = 0; i < 16; ++i) config.identity.guid[i] = static_cast<uint8_t>(0xF0 - i);
  config.identity.selfTest = {0x57, 0x04};
  sim::SmbusBus bus;
  B bmc(config);
  bus.Attach(&bmc);
  test::WireMaster master(bus);
  auto ask = [&](const Bytes &request) {
    EXPECT_TRUE(master.BlockWrite(0x10, B::kSingleWrite, request, true).ack);
    const test::WireResult r = master.BlockRead(0x10, B::kRead, true);
    EXPECT_TRUE(r.pecOk);
    return r.data;
  };
  struct Case {
    Bytes request, response;
  } cases[] = {
      {{0x18, 0x01},
       {0x1C, 0x01, 0x00, 0x51, 0x83, 0x02, 0x47, 0x51, 0xBF, 0xDE, 0xBC, 0x0A, 0x34, 0x12, 0x01, 0x02, 0x03, 0x04}},
      {{0x18, 0x04}, {0x1C, 0x04, 0x00, 0x57, 0x04}},
      {{0x18, 0x08},
       {0x1C, 0x08, 0x00, 0xF0, 0xEF, 0xEE, 0xED, 0xEC, 0xEB, 0xEA, 0xE9, 0xE8, 0xE7, 0xE6, 0xE5, 0xE4, 0xE3, 0xE2,
        0xE1}},
      {{0x1A, 0x01}, {0x1E, 0x01, 0xC2}},  // LUN 2: invalid for the LUN, which comes back
      {{0x18, 0x77}, {0x1C, 0x77, 0xC1}},  // App, unknown command
      {{0x28, 0x10}, {0x2C, 0x10, 0xC1}},  // Storage (0x0A), no such command here
      {{0x1C, 0x01}, {0x1C, 0x01, 0xC1}},  // a response NetFn sent as a request
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ask(c.request), c.response) << int(c.request[0]) << " " << int(c.request[1]);
  }
}

// A fixed reply of 71 bytes makes a 73-byte response: three blocks.
B::Config LongReply() {
  B::Config config;
  Bytes reply = {0x00};
  for (uint8_t i = 0; i < 70; ++i) reply.push_back(i);
  config.replies.push_back({0x2E, 0x42, reply});  // OEM NetFn
  return config;
}

struct SsifLongReply : SsifOnBus {
  SsifLongReply() : SsifOnBus(LongReply()) {}
};

TEST_F(SsifLongReply, MultiPartReadInBlocksOfThirtyAndThirtyOne) {
  const Bytes response = bmc.Handle({0xB8, 0x42});
  ASSERT_EQ(response.size(), 73u);
  ASSERT_TRUE(master.BlockWrite(0x10, B::kSingleWrite, {0xB8, 0x42}).ack);
  // Start: 00 01 and the first 30 bytes.
  test::WireResult first = master.BlockRead(0x10, B::kRead, true);
  ASSERT_EQ(first.data.size(), 32u);
  EXPECT_TRUE(first.pecOk);
  EXPECT_EQ(Bytes(first.data.begin(), first.data.begin() + 2), (Bytes{0x00, 0x01}));
  EXPECT_EQ(Bytes(first.data.begin() + 2, first.data.end()), Bytes(response.begin(), response.begin() + 30));
  // Middle block 0: 31 more.
  test::WireResult middle = master.BlockRead(0x10, B::kMultiReadMiddle);
  ASSERT_EQ(middle.data.size(), 32u);
  EXPECT_EQ(middle.data[0], 0x00);
  EXPECT_EQ(Bytes(middle.data.begin() + 1, middle.data.end()), Bytes(response.begin() + 30, response.begin() + 61));
  // A read cut short (count and one byte) gives the same block again.
  ASSERT_TRUE(bus.Start(0x20));
  bus.Write(B::kMultiReadMiddle);
  bus.RepeatedStart(0x21);
  EXPECT_EQ(bus.Read(true), 13);
  EXPECT_EQ(bus.Read(false), 0xFF);
  bus.Stop();
  // The end: 0xFF and the last 12.
  test::WireResult end = master.BlockRead(0x10, B::kMultiReadMiddle, true);
  EXPECT_TRUE(end.pecOk);
  ASSERT_EQ(end.data.size(), 13u);
  EXPECT_EQ(end.data[0], 0xFF);
  EXPECT_EQ(Bytes(end.data.begin() + 1, end.data.end()), Bytes(response.begin() + 61, response.end()));
  // No block after the end; a read at 0x03 starts the response again.
  EXPECT_FALSE(master.BlockRead(0x10, B::kMultiReadMiddle).ack);
  EXPECT_EQ(master.BlockRead(0x10, B::kRead).data, first.data);
}

TEST_F(SsifLongReply, MultiPartWritesAssembleTheRequest) {
  Bytes request = {0xB8, 0x42};
  for (uint8_t i = 0; i < 67; ++i) request.push_back(static_cast<uint8_t>(0x80 + i));  // 69 bytes
  ASSERT_TRUE(master.BlockWrite(0x10, B::kMultiWriteStart, Bytes(request.begin(), request.begin() + 32), true).ack);
  EXPECT_EQ(bmc.Requests(), 0u);
  ASSERT_TRUE(master.BlockWrite(0x10, B::kMultiWriteMiddle, Bytes(request.begin() + 32, request.begin() + 64)).ack);
  ASSERT_TRUE(master.BlockWrite(0x10, B::kMultiWriteEnd, Bytes(request.begin() + 64, request.end()), true).ack);
  EXPECT_EQ(bmc.Requests(), 1u);
  EXPECT_EQ(bmc.LastRequest(), request);
  EXPECT_EQ(master.BlockRead(0x10, B::kRead).data.size(), 32u);  // the long reply's start

  // Start and end alone.
  ASSERT_TRUE(master.BlockWrite(0x10, B::kMultiWriteStart, Bytes(32, 0x18)).ack);
  ASSERT_TRUE(master.BlockWrite(0x10, B::kMultiWriteEnd, {0x01}).ack);
  EXPECT_EQ(bmc.LastRequest().size(), 33u);
  EXPECT_TRUE(bmc.ResponseWaiting());
  EXPECT_FALSE(master.BlockRead(0x10, B::kMultiReadMiddle).ack);  // a new response: no middle yet

  // A middle or an end with no start is refused at the command byte.
  EXPECT_FALSE(master.BlockWrite(0x10, B::kMultiWriteMiddle, {0x00}).ack);
  EXPECT_FALSE(master.BlockWrite(0x10, B::kMultiWriteEnd, {0x00}).ack);
  EXPECT_EQ(bmc.Requests(), 2u);
  // Past 255 bytes the part that would overflow is refused.
  ASSERT_TRUE(master.BlockWrite(0x10, B::kMultiWriteStart, Bytes(32, 0x18)).ack);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(master.BlockWrite(0x10, B::kMultiWriteMiddle, Bytes(32, 0x00)).ack);
  EXPECT_FALSE(master.BlockWrite(0x10, B::kMultiWriteEnd, Bytes(32, 0x00)).ack);  // 256
  EXPECT_TRUE(master.BlockWrite(0x10, B::kMultiWriteEnd, Bytes(31, 0x00)).ack);   // 255
  EXPECT_EQ(bmc.LastRequest().size(), 255u);
}

TEST_F(SsifOnBus, PecIsOptionalButCheckedWhenSent) {
  const Bytes expected = {0x1C, 0x04, 0x00, 0x55, 0x00};
  EXPECT_EQ(Ask({0x18, 0x04}, true), expected);
  EXPECT_EQ(Ask({0x18, 0x04}, false), expected);
  // A wrong PEC: refused, the request dropped, the last response still there.
  EXPECT_FALSE(master.BlockWrite(0x10, B::kSingleWrite, {0x18, 0x01}, true, 0x00).ack);
  EXPECT_EQ(master.BlockRead(0x10, B::kRead).data, expected);
  EXPECT_EQ(bmc.Requests(), 2u);
  // Framing the model refuses: an unknown SMBus command, counts out of range.
  struct Case {
    const char *what;
    Bytes bytes;
  } cases[] = {
      {"unknown SMBus command", {0x05, 0x02, 0x18, 0x01}},
      {"single part of one byte", {B::kSingleWrite, 0x01, 0x18}},
      {"count over 32", {B::kSingleWrite, 33}},
      {"count 0", {B::kSingleWrite, 0}},
      {"a multi-part start short of a block", {B::kMultiWriteStart, 31}},
      {"data after a read command", {B::kRead, 0x02}},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(master.Write(0x10, c.bytes).ack) << c.what;
  }
  EXPECT_EQ(bmc.Requests(), 2u);
  EXPECT_TRUE(master.Read(0x10, {}, 1).ack);  // a receive byte (an address probe) is answered
}

}  // namespace
