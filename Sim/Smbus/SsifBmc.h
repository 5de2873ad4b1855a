// A BMC on the SMBus System Interface (SSIF) of IPMI 2.0.
//
// Requests and responses travel as IPMI messages: a request is NetFn/LUN
// (netFn << 2 | lun), command, data; a response is NetFn/LUN with the
// response NetFn (the request's + 1), command, completion code, data. The
// SMBus commands:
//   0x02 single-part write (block write, 2-32 bytes: one whole request)
//   0x06 multi-part write start, 0x07 middle (block writes of 32 bytes), 0x08
//        end (1-32 bytes): the request is handled at the end; a middle or end
//        without a start is refused at the command byte, a shorter start or
//        middle and a request past 255 bytes at the count
//   0x03 read (block read): the response if it fits in 32 bytes; else the
//        start of a multi-part read, 00 01 and the first 30 bytes
//   0x09 multi-part read middle/end (block read): a block number (0, 1, ...
//        for the middle blocks, 0xFF for the end) and up to 31 bytes
// A read with no response waiting (or 0x09 with no multi-part read going) is
// refused at its repeated start, as a BMC that is not ready does. A block
// counts as read once the master read all its bytes; a read cut short gives
// the same block again. The response stays until the next request: a read
// at 0x03 gives it again from its start (a host whose read failed its PEC
// can read it again), while 0x09 after the end block is refused. A request
// that is refused leaves the last response in place. Requests are handled at
// once.
//
// PEC is optional: a write's PEC byte (the byte the master sends as PEC, or
// the one after the block) is checked and a wrong one refused, the request
// then dropped; a read sends the PEC after the block when the master reads
// on.
//
// Handled: App (NetFn 0x06) Get Device ID (0x01), Get Self Test Results
// (0x04), Get Device GUID (0x08), from the identity; further commands with
// fixed replies can be configured; anything else is answered with completion
// code 0xC1 (invalid command), and a request to another LUN than 0 with 0xC2
// (invalid for the LUN). A request shorter than NetFn and command gets no
// response.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "Sim/Smbus/SmbusBus.h"
#include "Sim/Smbus/TransactionLog.h"

namespace sim {

class SsifBmc : public SmbusDevice {
 public:
  // SMBus commands.
  static constexpr uint8_t kSingleWrite = 0x02;
  static constexpr uint8_t kRead = 0x03;
  static constexpr uint8_t kMultiWriteStart = 0x06;
  static constexpr uint8_t kMultiWriteMiddle = 0x07;
  static constexpr uint8_t kMultiWriteEnd = 0x08;
  static constexpr uint8_t kMultiReadMiddle = 0x09;
  static constexpr size_t kMaxRequest = 255;
  // IPMI.
  static constexpr uint8_t kNetFnApp = 0x06;
  static constexpr uint8_t kGetDeviceId = 0x01;
  static constexpr uint8_t kGetSelfTestResults = 0x04;
  static constexpr uint8_t kGetDeviceGuid = 0x08;
  static constexpr uint8_t kInvalidCommand = 0xC1;
  static constexpr uint8_t kInvalidForLun = 0xC2;

  // What Get Device ID, Get Self Test Results and Get Device GUID report.
  // The defaults are those of a BMC that sets nothing: device ID 0x20, all
  // revisions 0, IPMI 2.0, sensor, SDR repository and SEL device support.
  // QEMU's ipmi-bmc-sim gives the same bytes for the same identity, but it
  // always reports device ID 0x20, IPMI version 0x02 and support 0x07, keeps
  // only bits 3:0 of its device_rev, sends no auxiliary revision, and
  // answers Get Self Test Results with 0xC1.
  struct Identity {
    uint8_t deviceId = 0x20;
    uint8_t deviceRevision = 0x00;  // bit 7: provides device SDRs; bits 3:0 the revision
    uint8_t firmwareMajor = 0x00;   // bits 6:0; bit 7 set: device not available
    uint8_t firmwareMinor = 0x00;   // BCD
    uint8_t ipmiVersion = 0x02;     // BCD, low nibble the major digit: 2.0
    uint8_t additionalSupport = 0x07;
    uint32_t manufacturerId = 0;                                // 20 bits, sent least significant byte first
    uint16_t productId = 0;                                     // sent least significant byte first
    std::optional<std::array<uint8_t, 4>> auxFirmwareRevision;  // sent only when set
    std::array<uint8_t, 16> guid = {};                          // sent as stored
    std::array<uint8_t, 2> selfTest = {0x55, 0x00};             // no error
  };

  // A command answered with fixed bytes (at LUN 0): the completion code and data.
  struct FixedReply {
    uint8_t netFn;
    uint8_t command;
    std::vector<uint8_t> reply;
  };

  struct Config {
    uint8_t address7 = 0x10;
    Identity identity;
    std::vector<FixedReply> replies;
  };

  explicit SsifBmc(Config config);

  uint8_t Address() const { return config_.address7; }
  const Identity &GetIdentity() const { return config_.identity; }
  // The IPMI response to `request` (NetFn/LUN, command, data), as sent.
  std::vector<uint8_t> Handle(const std::vector<uint8_t> &request) const;
  // The last whole request taken, and how many were taken.
  const std::vector<uint8_t> &LastRequest() const { return lastRequest_; }
  size_t Requests() const { return requests_; }
  bool ResponseWaiting() const { return responseWaiting_; }

  bool Start(uint8_t address7, bool read) override;
  bool WriteByte(uint8_t value, bool pecPosition) override;
  uint8_t ReadByte(bool pecPosition) override;
  void ReadByteResult(uint8_t wireValue, bool masterAck) override;
  void Stop() override;
  // Every transaction it was addressed in, so that a test can say what a
  // driver wrote (a refused address is marked).
  const TransactionLog *GetTransactionLog() const override { return &log_; }

 private:
  bool Answer(uint8_t address7, bool read);  // Start without the log
  void TakeRequest(std::vector<uint8_t> request);
  std::vector<uint8_t> NextBlock() const;  // the block a read would send now
  void EndTransaction();

  const Config config_;
  std::vector<uint8_t> lastRequest_;
  size_t requests_ = 0;

  // Between transactions.
  bool multiWrite_ = false;
  std::vector<uint8_t> partial_;  // a multi-part request so far
  bool responseWaiting_ = false;
  std::vector<uint8_t> response_;
  size_t responseSent_ = 0;  // bytes of the response in blocks already read
  bool multiRead_ = false;
  uint8_t nextBlock_ = 0;

  // Transaction state.
  bool active_ = false;
  bool reading_ = false;
  bool refused_ = false;
  bool pecSeen_ = false;
  Pec pec_;
  std::vector<uint8_t> written_;  // command, count, data
  std::vector<uint8_t> block_;    // count and bytes being read
  size_t blockIndex_ = 0;
  TransactionLog log_;
};

}  // namespace sim
