// The transaction engine on the simulated controller: register sequences of
// the worked examples, the set-up of every operation, the read-back, the
// retry after bus errors and every failure path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "Sim/Smbus/Eeprom.h"
#include "Sim/Smbus/ScriptedDevice.h"
#include "Smbus/Common/PchSmbusExec.h"
#include "Smbus/Common/PchSmbusTimer.h"
#include "Support/ControllerFixture.h"
#include "Support/ReferenceCrc8.h"

namespace {

using test::R;
using test::RegisterAccess;
using test::W;

// Puts the low 7 bits of the value in the device address and the rest in Reserved, so a test can
// pass more than an address holds: 0x1E1 gives address 0x61 and Reserved 3.
EFI_SMBUS_DEVICE_ADDRESS Address(UINTN value) {
  EFI_SMBUS_DEVICE_ADDRESS address = {};
  address.SmbusDeviceAddress = value & 0x7F;
  address.Reserved = value >> 7;
  return address;
}

// HostStatus reads that only show the command still running: how many there
// are depends on the wire time, not on the driver.
std::vector<RegisterAccess> WithoutBusyPolls(const std::vector<RegisterAccess> &accesses) {
  // Needed before a comparison with a fixed sequence. The claim read (0x00) stays because HostBusy
  // is clear in it, and a final read such as 0x42 stays because it carries a completion bit.
  std::vector<RegisterAccess> kept;
  for (const RegisterAccess &access : accesses) {
    bool busyPoll = access.kind == RegisterAccess::Read && access.offset == HostStatus::Offset &&
                    (access.value & HostStatus::HostBusy) != 0 && (access.value & HostStatus::CompletionMask) == 0;
    if (!busyPoll) kept.push_back(access);
  }
  return kept;
}

// The order matters to the comparisons below: status bits first, then the CRC error bit, then
// AuxControl back to 0 so that neither PEC nor the block buffer stays enabled for the next
// command.
const std::vector<RegisterAccess> kCleanUp = {W(HostStatus::Offset, 0xFF), W(AuxStatus::Offset, 0x01),
                                              W(AuxControl::Offset, 0x00)};

// Drives RunTransaction directly and judges it by three things: the returned status and length,
// the register accesses in the trace, and the traffic on the simulated wire.
class TransactionTest : public test::ControllerFixture {
 protected:
  // Takes the operation as a plain UINT32 so that values outside the enumeration, such as 12 and
  // 0x100, can reach the engine. Length and buffer are passed on unchanged, NULL included.
  EFI_STATUS Run(UINTN slave, UINTN command, UINT32 operation, BOOLEAN pec, UINTN *length, void *buffer) {
    return RunTransaction(Address(slave), command, static_cast<EFI_SMBUS_OPERATION>(operation), pec, length, buffer);
  }
  // Tests the Start bit and not just the register, because HostControl is also written without
  // Start: the I2C-style read changes LastByte that way with 0x38 and 0x18.
  bool StartWritten() const {
    for (const RegisterAccess &access : Writes()) {
      if (access.offset == HostControl::Offset && (access.value & HostControl::Start) != 0) return true;
    }
    return false;
  }
  // The size check must come first: with fewer than three writes, end() - 3 would point before the
  // beginning of the vector.
  bool EndsWithCleanUp() const {
    std::vector<RegisterAccess> writes = Writes();
    return writes.size() >= 3 && std::vector<RegisterAccess>(writes.end() - 3, writes.end()) == kCleanUp;
  }
};

// Follows one word from the device to the caller. The EEPROM sends offset 0x10 first, so 0x34 is
// the low byte, lands in HostData0 and becomes buffer[0]; 0x12 goes through HostData1 to
// buffer[1].
TEST_F(TransactionTest, ReadWordRegisterSequence) {
  std::vector<uint8_t> contents(256, 0x00);
  contents[0x10] = 0x34;
  contents[0x11] = 0x12;
  AddDevice<sim::Eeprom>(0x50, 256, contents);
  PrepareController();
  // Drops what the preparation recorded, so that the expected sequence can start with the claim.
  ClearTraces();

  UINT8 buffer[2] = {};
  UINTN length = 2;
  EXPECT_EQ(Run(0x50, 0x10, EfiSmbusReadWord, FALSE, &length, buffer), EFI_SUCCESS);

  EXPECT_EQ(length, 2u);
  EXPECT_EQ(buffer[0], 0x34);
  EXPECT_EQ(buffer[1], 0x12);
  // 0xA1 is 0x50 shifted left by one plus the read bit. 0x4C is Start (0x40) with the word command
  // (0x0C). 0x42 is the in-use bit (0x40) with the completion bit (0x02). HostData1 is read before
  // HostData0, although buffer[0] comes from HostData0.
  std::vector<RegisterAccess> expected = {
      R(HostStatus::Offset, 0x00),  W(HostStatus::Offset, 0x00),  // claim
      W(AuxControl::Offset, 0x00),  R(HostControl::Offset, 0x00), W(TransmitSlaveAddress::Offset, 0xA1),
      W(HostCommand::Offset, 0x10), W(HostControl::Offset, 0x4C), R(HostStatus::Offset, 0x42),
      R(HostData1::Offset, 0x12),   R(HostData0::Offset, 0x34),
  };
  expected.insert(expected.end(), kCleanUp.begin(), kCleanUp.end());
  EXPECT_EQ(WithoutBusyPolls(Accesses()), expected);
  // The controller turns the command into a combined transfer: the command byte is written, a
  // repeated start (Sr) switches to reading, and the last byte is answered with N before the stop.
  EXPECT_EQ(WireText(), "S A0 W A 10 A Sr A1 R A 34 A 12 N P");
}

// Checks the block path, where the data goes through the controller's block buffer and the byte
// count through HostData0, together with a hardware-generated PEC byte.
TEST_F(TransactionTest, BlockWriteWithPecRegisterSequence) {
  auto &device = AddDevice<sim::ScriptedDevice>(0x2C);
  PrepareController();
  ClearTraces();

  UINT8 buffer[3] = {0xAA, 0xBB, 0xCC};
  UINTN length = 3;
  EXPECT_EQ(Run(0x2C, 0x05, EfiSmbusWriteBlock, TRUE, &length, buffer), EFI_SUCCESS);

  EXPECT_EQ(length, 3u);
  // AuxControl 0x03 enables PEC (0x01) and the block buffer (0x02). The HostControl read resets
  // the buffer index on this controller, so it has to come before the HostBlockData writes;
  // otherwise 0xAA might not land at the first position. The last write, 0x80, clears ByteDone
  // ahead of the clean-up.
  std::vector<RegisterAccess> expected = {
      R(HostStatus::Offset, 0x00),    W(HostStatus::Offset, 0x00),    W(HostData0::Offset, 0x03),
      W(AuxControl::Offset, 0x03),    R(HostControl::Offset, 0x00),   W(HostBlockData::Offset, 0xAA),
      W(HostBlockData::Offset, 0xBB), W(HostBlockData::Offset, 0xCC), W(TransmitSlaveAddress::Offset, 0x58),
      W(HostCommand::Offset, 0x05),   W(HostControl::Offset, 0x54),   R(HostStatus::Offset, 0x42),
      W(HostStatus::Offset, 0x80),
  };
  expected.insert(expected.end(), kCleanUp.begin(), kCleanUp.end());
  EXPECT_EQ(WithoutBusyPolls(Accesses()), expected);

  // The PEC covers the address byte as well: 0x58 is 0x2C shifted left with the write bit 0. The
  // device's record starts at the command byte, so the address appears in the CRC input but not in
  // the comparison below.
  uint8_t pec = test::ReferenceCrc8({0x58, 0x05, 0x03, 0xAA, 0xBB, 0xCC});
  ASSERT_EQ(device.Transactions().size(), 1u);
  EXPECT_EQ(device.Transactions()[0], (std::vector<uint8_t>{0x05, 0x03, 0xAA, 0xBB, 0xCC, pec}));
}

// The register order of one attempt for the operations the worked examples
// leave out: the data registers each set-up loads (HostData1 before
// HostData0), AuxControl, the block bytes, the address, the command byte and
// the start, then the read-back in its order. The value of the discarded
// HostControl read depends on the previous command and is not compared.
TEST_F(TransactionTest, SetUpAndReadBackRegisterOrder) {
  struct Case {
    const char *name;
    UINT32 operation;
    BOOLEAN pec;
    // Length going in and coming out. Quick read leaves 3 as it was, receive byte lowers 3 to 1,
    // and write byte raises 0 to 1.
    UINTN length, lengthAfter;
    UINT8 command;
    std::vector<RegisterAccess> attempt;  // between the claim and the clean-up
  };
  // clang-format off
  const Case cases[] = {
      {"quick read", EfiSmbusQuickRead, FALSE, 3, 3, 0x20,
       {W(AuxControl::Offset, 0x00), R(HostControl::Offset, 0), W(TransmitSlaveAddress::Offset, 0x61), W(HostCommand::Offset, 0x20),
        W(HostControl::Offset, 0x40), R(HostStatus::Offset, 0x42)}},
      {"receive byte", EfiSmbusReceiveByte, FALSE, 3, 1, 0x20,
       {W(AuxControl::Offset, 0x00), R(HostControl::Offset, 0), W(TransmitSlaveAddress::Offset, 0x61), W(HostCommand::Offset, 0x20),
        W(HostControl::Offset, 0x44), R(HostStatus::Offset, 0x42), R(HostData0::Offset, 0x5A)}},
      {"send byte", EfiSmbusSendByte, FALSE, 3, 1, 0x20,
       {W(AuxControl::Offset, 0x00), R(HostControl::Offset, 0), W(TransmitSlaveAddress::Offset, 0x60), W(HostCommand::Offset, 0xA0),
        W(HostControl::Offset, 0x44), R(HostStatus::Offset, 0x42)}},
      {"write byte", EfiSmbusWriteByte, FALSE, 0, 1, 0x20,
       {W(HostData0::Offset, 0xA0), W(AuxControl::Offset, 0x00), R(HostControl::Offset, 0), W(TransmitSlaveAddress::Offset, 0x60),
        W(HostCommand::Offset, 0x20), W(HostControl::Offset, 0x48), R(HostStatus::Offset, 0x42)}},
      {"write word with PEC", EfiSmbusWriteWord, TRUE, 2, 2, 0x20,
       {W(HostData1::Offset, 0xA1), W(HostData0::Offset, 0xA0), W(AuxControl::Offset, 0x01), R(HostControl::Offset, 0),
        W(TransmitSlaveAddress::Offset, 0x60), W(HostCommand::Offset, 0x20), W(HostControl::Offset, 0x4C), R(HostStatus::Offset, 0x42)}},
      {"process call", EfiSmbusProcessCall, FALSE, 2, 2, 0x20,
       {W(HostData1::Offset, 0xA1), W(HostData0::Offset, 0xA0), W(AuxControl::Offset, 0x00), R(HostControl::Offset, 0),
        W(TransmitSlaveAddress::Offset, 0x61), W(HostCommand::Offset, 0x20), W(HostControl::Offset, 0x50), R(HostStatus::Offset, 0x42),
        R(HostData1::Offset, 0x22), R(HostData0::Offset, 0x11)}},
      {"read block", EfiSmbusReadBlock, FALSE, 4, 2, 0x21,
       {W(AuxControl::Offset, 0x02), R(HostControl::Offset, 0), W(TransmitSlaveAddress::Offset, 0x61), W(HostCommand::Offset, 0x21),
        W(HostControl::Offset, 0x54), R(HostStatus::Offset, 0x42), R(HostData0::Offset, 0x02), R(HostBlockData::Offset, 0x55),
        R(HostBlockData::Offset, 0x66)}},
      {"block process call with PEC", EfiSmbusBWBRProcessCall, TRUE, 2, 2, 0x21,
       {W(HostData0::Offset, 0x02), W(AuxControl::Offset, 0x03), R(HostControl::Offset, 0), W(HostBlockData::Offset, 0xA0), W(HostBlockData::Offset, 0xA1),
        W(TransmitSlaveAddress::Offset, 0x61), W(HostCommand::Offset, 0x21), W(HostControl::Offset, 0x5C), R(HostStatus::Offset, 0x42),
        R(HostData0::Offset, 0x02), R(HostBlockData::Offset, 0x55), R(HostBlockData::Offset, 0x66)}},
  };
  // clang-format on
  sim::ScriptedDevice::Script script;
  // Replies are chosen by command byte. For 0x20 the low byte comes first, so the process call
  // finds 0x11 in HostData0 and 0x22 in HostData1.
  script.replies[0x20] = {0x11, 0x22};
  // For the block operations the first reply byte is the count: 2, followed by the two data bytes.
  script.replies[0x21] = {0x02, 0x55, 0x66};
  script.receiveReply = {0x5A};
  AddDevice<sim::ScriptedDevice>(0x30, script);

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PrepareController();
    ClearTraces();
    UINT8 buffer[32];
    // Gives the bytes distinct values from 0xA0 up, so a swapped or wrong byte shows in the trace.
    // Send byte therefore has 0xA0 in HostCommand, where the other rows have their command byte.
    std::iota(buffer, buffer + sizeof(buffer), 0xA0);
    UINTN length = c.length;
    EXPECT_EQ(Run(0x30, c.command, c.operation, c.pec, &length, buffer), EFI_SUCCESS);
    EXPECT_EQ(length, c.lengthAfter);

    std::vector<RegisterAccess> accesses = WithoutBusyPolls(Accesses());
    for (RegisterAccess &access : accesses) {
      // The rows hold 0 for this read, so the actual value is set to 0 too. Its position in the
      // sequence is still compared.
      if (access.kind == RegisterAccess::Read && access.offset == HostControl::Offset) access.value = 0;
    }
    // The claim is the same for these operations, so it is added here and the rows list just what
    // lies between it and the clean-up.
    std::vector<RegisterAccess> expected = {R(HostStatus::Offset, 0x00), W(HostStatus::Offset, 0x00)};
    expected.insert(expected.end(), c.attempt.begin(), c.attempt.end());
    expected.insert(expected.end(), kCleanUp.begin(), kCleanUp.end());
    EXPECT_EQ(accesses, expected);
  }
}

// The set-up of each operation: which lengths it accepts, what Length holds
// afterwards (also on a refusal), and whether a command is started. Refusals
// after the claim still run the clean-up and load no data register.
TEST_F(TransactionTest, SetUpTable) {
  struct Case {
    const char *name;
    UINT32 operation;
    // A BOOLEAN and not a bool, so that a row can pass 2, which a bool would turn into true.
    BOOLEAN pec;
    std::optional<UINTN> length;  // nullopt: Length and Buffer NULL
    EFI_STATUS status;
    // Compared just for rows that have a length; with nullopt there is no variable to look at and
    // the value has no effect.
    UINTN lengthAfter;
    bool started;
  };
  // The rows stand on both sides of the limits. Byte and word operations accept a longer buffer
  // and set Length to 1 or 2; most that are too short report the size needed, but read byte leaves
  // 0 and write byte accepts it. Read byte with 1 is the SMBus form, from 2 the I2C-style form,
  // and 257 is refused. Block lengths 0 and 33 are refused and left unchanged.
  const Case cases[] = {
      {"quick read, no buffer", EfiSmbusQuickRead, FALSE, std::nullopt, EFI_SUCCESS, 0, true},
      {"quick write, no buffer", EfiSmbusQuickWrite, FALSE, std::nullopt, EFI_SUCCESS, 0, true},
      {"quick read with PEC", EfiSmbusQuickRead, TRUE, 9, EFI_UNSUPPORTED, 9, false},
      {"quick write with PEC", EfiSmbusQuickWrite, TRUE, std::nullopt, EFI_UNSUPPORTED, 0, false},
      {"quick write, PecCheck 2 is not TRUE", EfiSmbusQuickWrite, 2, std::nullopt, EFI_SUCCESS, 0, true},
      {"receive byte, length 0", EfiSmbusReceiveByte, FALSE, 0, EFI_BUFFER_TOO_SMALL, 1, false},
      {"receive byte, length 5", EfiSmbusReceiveByte, FALSE, 5, EFI_SUCCESS, 1, true},
      {"send byte, length 0", EfiSmbusSendByte, FALSE, 0, EFI_BUFFER_TOO_SMALL, 1, false},
      {"send byte, length 4", EfiSmbusSendByte, FALSE, 4, EFI_SUCCESS, 1, true},
      {"read byte, length 0", EfiSmbusReadByte, FALSE, 0, EFI_BUFFER_TOO_SMALL, 0, false},
      {"read byte, length 1", EfiSmbusReadByte, FALSE, 1, EFI_SUCCESS, 1, true},
      {"read byte, length 1 with PEC", EfiSmbusReadByte, TRUE, 1, EFI_SUCCESS, 1, true},
      {"I2C-style read with PEC", EfiSmbusReadByte, TRUE, 2, EFI_UNSUPPORTED, 2, false},
      {"read byte, length 257", EfiSmbusReadByte, FALSE, 257, EFI_INVALID_PARAMETER, 257, false},
      {"write byte, length 0", EfiSmbusWriteByte, FALSE, 0, EFI_SUCCESS, 1, true},
      {"write byte, length 7", EfiSmbusWriteByte, FALSE, 7, EFI_SUCCESS, 1, true},
      {"read word, length 1", EfiSmbusReadWord, FALSE, 1, EFI_BUFFER_TOO_SMALL, 2, false},
      {"read word, length 4", EfiSmbusReadWord, FALSE, 4, EFI_SUCCESS, 2, true},
      {"write word, length 1", EfiSmbusWriteWord, FALSE, 1, EFI_BUFFER_TOO_SMALL, 2, false},
      {"write word, length 3", EfiSmbusWriteWord, FALSE, 3, EFI_SUCCESS, 2, true},
      {"process call, length 0", EfiSmbusProcessCall, FALSE, 0, EFI_BUFFER_TOO_SMALL, 2, false},
      {"process call, length 2", EfiSmbusProcessCall, FALSE, 2, EFI_SUCCESS, 2, true},
      {"read block, length 0", EfiSmbusReadBlock, FALSE, 0, EFI_INVALID_PARAMETER, 0, false},
      {"read block, length 33", EfiSmbusReadBlock, FALSE, 33, EFI_INVALID_PARAMETER, 33, false},
      {"write block, length 0", EfiSmbusWriteBlock, FALSE, 0, EFI_INVALID_PARAMETER, 0, false},
      {"write block, length 33", EfiSmbusWriteBlock, FALSE, 33, EFI_INVALID_PARAMETER, 33, false},
      {"write block, length 32", EfiSmbusWriteBlock, FALSE, 32, EFI_SUCCESS, 32, true},
      {"block process call, length 0", EfiSmbusBWBRProcessCall, FALSE, 0, EFI_INVALID_PARAMETER, 0, false},
      {"block process call, length 33", EfiSmbusBWBRProcessCall, FALSE, 33, EFI_INVALID_PARAMETER, 33, false},
      {"operation 12", 12, FALSE, 2, EFI_INVALID_PARAMETER, 2, false},
      {"operation 0x100", 0x100, FALSE, 2, EFI_INVALID_PARAMETER, 2, false},
  };
  // A device that answers everything: word, process call and block replies.
  sim::ScriptedDevice::Script script;
  // Longer than a word needs: a word read or process call takes the first two bytes, and a byte
  // read takes 0x11.
  script.replies[0x20] = {0x11, 0x22, 0x33};
  script.replies[0x21] = {0x01, 0x44};  // block process call reply: count 1
  script.receiveReply = {0x5A};
  AddDevice<sim::ScriptedDevice>(0x30, script);

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PrepareController();
    ClearTraces();
    // Larger than 257, the greatest length in the table, so that each length passed describes
    // memory that exists.
    UINT8 buffer[300];
    std::iota(buffer, buffer + sizeof(buffer), 0);
    UINTN length = c.length.value_or(0);
    UINT8 command = c.operation == EfiSmbusBWBRProcessCall ? 0x21 : 0x20;
    // Both pointers depend on the same optional, so a row passes either both or neither. The mixed
    // cases are in MissingLengthOrBufferTouchesNoRegister.
    EFI_STATUS status =
        Run(0x30, command, c.operation, c.pec, c.length ? &length : nullptr, c.length ? buffer : nullptr);

    EXPECT_EQ(status, c.status);
    if (c.length) EXPECT_EQ(length, c.lengthAfter);
    EXPECT_EQ(StartWritten(), c.started);
    // Holds for refused rows as well: the length and PEC checks come after the claim, so a refusal
    // has to give the controller back.
    EXPECT_TRUE(EndsWithCleanUp());
    if (!c.started) {
      for (const RegisterAccess &access : Writes()) {
        EXPECT_NE(access.offset, HostData0::Offset) << test::ToString(access);
        EXPECT_NE(access.offset, HostData1::Offset) << test::ToString(access);
        EXPECT_NE(access.offset, HostBlockData::Offset) << test::ToString(access);
      }
    }
  }
}

// Shows that the pointer check comes before the claim. With the host stuck busy, a call that went
// on to the claim would end in EFI_TIMEOUT instead of EFI_INVALID_PARAMETER, and the empty trace
// rules out even a single read.
TEST_F(TransactionTest, MissingLengthOrBufferTouchesNoRegister) {
  controller_->Faults().hostBusyStuck = true;
  UINT8 buffer[2] = {};
  UINTN length = 2;
  EXPECT_EQ(Run(0x50, 0x10, EfiSmbusReadWord, FALSE, &length, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Run(0x50, 0x10, EfiSmbusReadWord, FALSE, nullptr, buffer), EFI_INVALID_PARAMETER);
  // An unknown operation without pointers is refused just as early; the quick operations in
  // SetUpTable are the ones that succeed without them.
  EXPECT_EQ(Run(0x50, 0x10, 12, FALSE, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(machine_.Trace().empty());
  EXPECT_EQ(length, 2u);
}

// The address byte: 7 bits of the argument, and the direction each
// operation uses (the process calls name the read form).
TEST_F(TransactionTest, AddressByteAndDirection) {
  // The status is not part of a row: no device is attached at this address, and the byte under
  // test is written before the start.
  struct Case {
    UINT32 operation;
    UINTN length;
    uint8_t addressByte;
  };
  const Case cases[] = {
      {EfiSmbusReadByte, 1, 0xC3},   {EfiSmbusWriteByte, 1, 0xC2},   {EfiSmbusQuickRead, 0, 0xC3},
      {EfiSmbusQuickWrite, 0, 0xC2}, {EfiSmbusProcessCall, 2, 0xC3}, {EfiSmbusBWBRProcessCall, 2, 0xC3},
      {EfiSmbusSendByte, 1, 0xC2},   {EfiSmbusReceiveByte, 1, 0xC3}, {EfiSmbusWriteWord, 2, 0xC2},
      {EfiSmbusReadBlock, 4, 0xC3},  {EfiSmbusWriteBlock, 2, 0xC2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "operation " << c.operation);
    ClearTraces();
    UINT8 buffer[32] = {};
    UINTN length = c.length;
    // 0x1E1 has bits set above the 7-bit address. Only 0x61 may reach the register: shifted left
    // it is 0xC2 for a write and 0xC3 for a read. A leak of the upper bits would change the byte
    // or the result.
    Run(0x1E1, 0x07, c.operation, FALSE, &length, buffer);
    // Stays empty if the register was not written, and then differs from any expected byte, so a
    // missing write fails the comparison too.
    std::optional<uint8_t> written;
    for (const RegisterAccess &access : Writes()) {
      if (access.offset == TransmitSlaveAddress::Offset) written = access.value;
    }
    EXPECT_EQ(written, c.addressByte);
  }
}

// On the wire, send byte has a single byte after the address. The engine takes it from the buffer
// and puts it where other operations have their command, so the argument 0x11 must not show up
// anywhere.
TEST_F(TransactionTest, SendByteTransmitsTheBufferNotTheCommand) {
  auto &device = AddDevice<sim::ScriptedDevice>(0x30);
  UINT8 buffer[1] = {0x9C};
  UINTN length = 1;
  EXPECT_EQ(Run(0x30, 0x11, EfiSmbusSendByte, FALSE, &length, buffer), EFI_SUCCESS);
  EXPECT_EQ(WireText(), "S 60 W A 9C A P");
  EXPECT_EQ(device.Transactions().at(0), std::vector<uint8_t>{0x9C});
}

// The EEPROM holds its own offset in each cell, so a returned byte tells directly which cell was
// read.
TEST_F(TransactionTest, ReadBackOfEachReadingOperation) {
  std::vector<uint8_t> contents(256);
  std::iota(contents.begin(), contents.end(), 0);
  AddDevice<sim::Eeprom>(0x50, 256, contents);
  {
    SCOPED_TRACE("receive byte reads from the current offset");
    UINT8 buffer[1] = {};
    UINTN length = 1;
    // The byte sent sets the EEPROM's current offset, and the receive byte that follows carries no
    // command and reads from there. The order of the two calls is what makes 0x42 the right
    // answer.
    UINT8 offset[1] = {0x42};
    EXPECT_EQ(Run(0x50, 0, EfiSmbusSendByte, FALSE, &length, offset), EFI_SUCCESS);
    EXPECT_EQ(Run(0x50, 0, EfiSmbusReceiveByte, FALSE, &length, buffer), EFI_SUCCESS);
    EXPECT_EQ(buffer[0], 0x42);
  }
  {
    SCOPED_TRACE("read byte");
    UINT8 buffer[1] = {};
    UINTN length = 1;
    EXPECT_EQ(Run(0x50, 0x77, EfiSmbusReadByte, FALSE, &length, buffer), EFI_SUCCESS);
    EXPECT_EQ(buffer[0], 0x77);
    EXPECT_EQ(length, 1u);
  }
}

// The count announced by the device decides the result, not the length of the caller's buffer. 16
// into 17 stores 16 bytes and sets Length to 16; 33 into 32 stores nothing but reports 33; a count
// of 0 succeeds with Length 0.
TEST_F(TransactionTest, ReadBlockAnnouncedCount) {
  struct Case {
    UINTN length;
    uint8_t announced;
    EFI_STATUS status;
    UINTN lengthAfter;
    bool stored;
  };
  const Case cases[] = {
      {32, 33, EFI_BUFFER_TOO_SMALL, 33, false},
      {17, 16, EFI_SUCCESS, 16, true},
      {32, 32, EFI_SUCCESS, 32, true},
      {5, 0, EFI_SUCCESS, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " count " << int{c.announced});
    sim::ScriptedDevice::Script script;
    // The count goes in front, followed by that many data bytes from 0xA0 up.
    script.replies[0x40].push_back(c.announced);
    for (unsigned i = 0; i < c.announced; i++) script.replies[0x40].push_back(static_cast<uint8_t>(0xA0 + i));
    sim::ScriptedDevice &device = AddDevice<sim::ScriptedDevice>(0x31, script);

    UINT8 buffer[40];
    // The filler cannot be mistaken for data, which runs from 0xA0 to 0xC0 at most. The buffer has
    // 40 bytes, so a write past the 32 offered would be seen in the tail.
    std::fill(buffer, buffer + sizeof(buffer), 0xEE);
    UINTN length = c.length;
    EXPECT_EQ(Run(0x31, 0x40, EfiSmbusReadBlock, FALSE, &length, buffer), c.status);
    EXPECT_EQ(length, c.lengthAfter);
    for (unsigned i = 0; i < sizeof(buffer); i++) {
      uint8_t expected = (c.stored && i < c.announced) ? static_cast<uint8_t>(0xA0 + i) : 0xEE;
      ASSERT_EQ(buffer[i], expected) << "byte " << i;
    }
    // The next row attaches a new device at the same address, so this one must leave the bus
    // first.
    controller_->Bus().Detach(&device);
  }
}

// Sent and received bytes share the controller's 32-byte buffer, so with 20 sent the largest reply
// is 12 (20 + 12 = 32). Refused replies leave Length at 20, unlike the read block, which reports
// the announced count.
TEST_F(TransactionTest, BlockProcessCallReplyCount) {
  struct Case {
    uint8_t reply;
    EFI_STATUS status;
    UINTN lengthAfter;
  };
  const Case cases[] = {
      {12, EFI_SUCCESS, 12},
      {13, EFI_DEVICE_ERROR, 20},  // 20 sent + 13 received do not fit the 32-byte buffer
      {0, EFI_BUFFER_TOO_SMALL, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "reply count " << int{c.reply});
    sim::ScriptedDevice::Script script;
    script.replies[0x50].push_back(c.reply);
    for (unsigned i = 0; i < c.reply; i++) script.replies[0x50].push_back(static_cast<uint8_t>(0xB0 + i));
    sim::ScriptedDevice &device = AddDevice<sim::ScriptedDevice>(0x32, script);

    UINT8 buffer[32];
    std::iota(buffer, buffer + sizeof(buffer), 0);
    UINTN length = 20;
    EXPECT_EQ(Run(0x32, 0x50, EfiSmbusBWBRProcessCall, FALSE, &length, buffer), c.status);
    EXPECT_EQ(length, c.lengthAfter);
    for (unsigned i = 0; i < sizeof(buffer); i++) {
      // On success the first 12 bytes are replaced by the reply and bytes 12 to 31 keep their own
      // index as value, including sent bytes 12 to 19. After an error the whole buffer must still
      // hold the index values.
      uint8_t expected = (c.status == EFI_SUCCESS && i < c.reply) ? static_cast<uint8_t>(0xB0 + i) : i;
      ASSERT_EQ(buffer[i], expected) << "byte " << i;
    }
    // A single transaction also in the failing rows: a bad reply count is not retried.
    ASSERT_EQ(device.Transactions().size(), 1u);
    EXPECT_EQ(device.Transactions()[0].size(), 1u + 1u + 20u);  // command, count, the bytes sent
    controller_->Bus().Detach(&device);
  }
}

// The I2C-style read of two bytes: LastByte set after byte 0 and cleared
// after byte 1, ByteDone cleared twice, waited for once.
TEST_F(TransactionTest, I2cStyleReadOfTwoBytes) {
  std::vector<uint8_t> contents(256);
  std::iota(contents.begin(), contents.end(), 0);
  AddDevice<sim::Eeprom>(0x50, 256, contents);
  PrepareController();
  ClearTraces();

  UINT8 buffer[2] = {};
  UINTN length = 2;
  EXPECT_EQ(Run(0x50, 0x80, EfiSmbusReadByte, FALSE, &length, buffer), EFI_SUCCESS);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(buffer[0], 0x80);
  EXPECT_EQ(buffer[1], 0x81);
  EXPECT_EQ(WireText(), "S A0 W A 80 A Sr A1 R A 80 A 81 N P");

  std::vector<RegisterAccess> accesses = WithoutBusyPolls(Accesses());
  // The first seven accesses are the claim and the set-up. Index 7, the status read that ends the
  // wait for byte 0, is left out; the read-back starts at index 8.
  std::vector<RegisterAccess> setUp(accesses.begin(), accesses.begin() + 7);
  // In this mode the command goes to HostData1 and HostCommand is not written. 0x58 is Start
  // (0x40) with the I2C read command (0x18).
  EXPECT_EQ(setUp, (std::vector<RegisterAccess>{R(HostStatus::Offset, 0x00), W(HostStatus::Offset, 0x00),
                                                W(AuxControl::Offset, 0x00), R(HostControl::Offset, 0x00),
                                                W(TransmitSlaveAddress::Offset, 0xA1), W(HostData1::Offset, 0x80),
                                                W(HostControl::Offset, 0x58)}));
  // After the first ByteDone: the read-back, with the wait for the second
  // byte (its busy polls filtered out).
  std::vector<RegisterAccess> readBack(accesses.begin() + 8, accesses.end() - 3);
  // Start does not read back, so HostControl shows 0x18 and LastByte (0x20) makes it 0x38.
  // LastByte is set before ByteDone is cleared, because the clear lets the controller fetch the
  // next byte, and it must know by then to answer that one with N. 0xC2 is ByteDone and completion
  // together with the in-use bit.
  EXPECT_EQ(readBack, (std::vector<RegisterAccess>{
                          R(HostBlockData::Offset, 0x80), R(HostControl::Offset, 0x18), W(HostControl::Offset, 0x38),
                          W(HostStatus::Offset, 0x80), R(HostStatus::Offset, 0xC2), R(HostBlockData::Offset, 0x81),
                          R(HostControl::Offset, 0x38), W(HostControl::Offset, 0x18), W(HostStatus::Offset, 0x80)}));
  EXPECT_TRUE(EndsWithCleanUp());
}

// The greatest length the I2C-style read accepts, eight times the block buffer, so the bytes have
// to be taken one at a time.
TEST_F(TransactionTest, I2cStyleReadOf256Bytes) {
  std::vector<uint8_t> contents(256);
  // Multiplying by 7 modulo 256 gives 256 different values, so a lost, repeated or shifted byte
  // cannot go unnoticed; offset 0 holds 3 and offset 37 holds 262 - 256 = 6.
  for (size_t i = 0; i < contents.size(); i++) contents[i] = static_cast<uint8_t>(i * 7 + 3);
  AddDevice<sim::Eeprom>(0x50, 256, contents);
  std::vector<UINT8> buffer(256);
  UINTN length = 256;
  EXPECT_EQ(Run(0x50, 0x00, EfiSmbusReadByte, FALSE, &length, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(length, 256u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()), contents);
  size_t byteDoneClears = 0;
  for (const RegisterAccess &access : Writes()) {
    // Compares the exact value 0x80, so the 0xFF of the clean-up, which also contains that bit, is
    // not counted.
    if (access == W(HostStatus::Offset, 0x80)) byteDoneClears++;
  }
  EXPECT_EQ(byteDoneClears, 256u);
  EXPECT_EQ(controller_->Starts(), 1u);
}

TEST_F(TransactionTest, I2cStyleReadByteThatNeverArrives) {
  std::vector<uint8_t> contents(256);
  std::iota(contents.begin(), contents.end(), 0);
  sim::ScriptedDevice::Script script;
  script.replies[0x10] = {0x61, 0x62, 0x63, 0x64};
  // Bytes: address W, command, address R, then reply bytes 0, 1, 2: stall on the third.
  script.stallAtByte = 5;
  AddDevice<sim::ScriptedDevice>(0x33, script);

  // The bytes that arrived before the stall are already in the caller's buffer and stay there; the
  // other two keep the filler. Length stays 4 and does not say how many bytes are valid.
  UINT8 buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  UINTN length = 4;
  EXPECT_EQ(Run(0x33, 0x10, EfiSmbusReadByte, FALSE, &length, buffer), EFI_TIMEOUT);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(buffer[0], 0x61);
  EXPECT_EQ(buffer[1], 0x62);
  EXPECT_EQ(buffer[2], 0xEE);
  EXPECT_EQ(buffer[3], 0xEE);
  EXPECT_TRUE(EndsWithCleanUp());
}

// Without a claim the controller is not the driver's to reset: a clean-up here would clear the
// in-use bit another agent holds. The two rows fail for different reasons, which shows in the
// writes.
TEST_F(TransactionTest, ClaimRefusedRunsNoCleanUp) {
  struct Case {
    const char *name;
    bool inUseHeld, hostBusyStuck;
    // The complete list of writes. A foreign claim allows none; a controller left busy gets one
    // attempt to clear its status and no more.
    std::vector<RegisterAccess> writes;
  };
  const Case cases[] = {
      {"claimed by another agent", true, false, {}},
      {"left busy", false, true, {W(HostStatus::Offset, 0xFF)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    controller_->Faults().inUseHeld = c.inUseHeld;
    controller_->Faults().hostBusyStuck = c.hostBusyStuck;
    PrepareController();
    ClearTraces();
    UINT8 buffer[2] = {0xEE, 0xEE};
    // Too short for a word on purpose. The timeout and the unchanged 1 show that the claim comes
    // before the length check, which would return EFI_BUFFER_TOO_SMALL and set 2.
    UINTN length = 1;
    EXPECT_EQ(Run(0x50, 0x10, EfiSmbusReadWord, FALSE, &length, buffer), EFI_TIMEOUT);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(Writes(), c.writes);
    EXPECT_EQ(controller_->Starts(), 0u);
  }
}

TEST_F(TransactionTest, DeviceErrorsEndTheCallWithoutRetry) {
  struct Case {
    const char *name;
    bool present;
    bool pec;
    bool wrongPec;
    EFI_STATUS status;
  };
  // An absent device and a wrong PEC byte must give different statuses. The last row is the
  // control: the same device with a correct PEC succeeds.
  const Case cases[] = {
      {"no device answers", false, false, false, EFI_DEVICE_ERROR},
      {"PEC byte wrong", true, true, true, EFI_CRC_ERROR},
      {"PEC byte right", true, true, false, EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::ScriptedDevice::Script script;
    script.replies[0x10] = {0x34, 0x12};
    script.wrongPec = c.wrongPec;
    // The device lives on the stack of one iteration, so it has to be detached at the end of the
    // loop body, before it is destroyed.
    sim::ScriptedDevice device(0x34, script);
    if (c.present) controller_->Bus().Attach(&device);
    // The start counter runs on through the rows, so each row looks at the difference.
    unsigned startsBefore = controller_->Starts();

    UINT8 buffer[2] = {0xEE, 0xEE};
    // Set-up lowers 5 to 2 before the command runs, and a failing command does not restore the old
    // value.
    UINTN length = 5;
    EXPECT_EQ(Run(0x34, 0x10, EfiSmbusReadWord, c.pec, &length, buffer), c.status);
    EXPECT_EQ(length, 2u);  // as after set-up
    if (c.status != EFI_SUCCESS) {
      EXPECT_EQ(buffer[0], 0xEE);
      EXPECT_EQ(buffer[1], 0xEE);
    }
    EXPECT_EQ(controller_->Starts() - startsBefore, 1u);
    EXPECT_TRUE(EndsWithCleanUp());
    controller_->Bus().Detach(&device);
  }
}

// A bus error is worth another try, up to three starts in all: two collisions still end in success
// on the third start, while a third collision ends the call with EFI_DEVICE_ERROR.
TEST_F(TransactionTest, RetriesAfterBusErrors) {
  struct Case {
    unsigned collisions;  // on the first attempts
    EFI_STATUS status;
    unsigned starts;
  };
  const Case cases[] = {
      {1, EFI_SUCCESS, 2},
      {2, EFI_SUCCESS, 3},
      {3, EFI_DEVICE_ERROR, 3},
  };
  std::vector<uint8_t> contents(256, 0x00);
  contents[0x10] = 0x34;
  contents[0x11] = 0x12;
  AddDevice<sim::Eeprom>(0x50, 256, contents);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.collisions << " collisions");
    unsigned startsBefore = controller_->Starts();
    controller_->Faults().collisionStarts.clear();
    // Collisions are given by absolute start number. If two starts were made before, a row with 2
    // collisions marks starts 3 and 4, and start 5 succeeds.
    for (unsigned i = 1; i <= c.collisions; i++) controller_->Faults().collisionStarts.insert(startsBefore + i);
    ClearTraces();

    UINT8 buffer[2] = {0xEE, 0xEE};
    UINTN length = 2;
    EXPECT_EQ(Run(0x50, 0x10, EfiSmbusReadWord, FALSE, &length, buffer), c.status);
    EXPECT_EQ(controller_->Starts() - startsBefore, c.starts);
    EXPECT_EQ(length, 2u);
    // Data is stored just after a successful attempt, so when the attempts run out the filler is
    // still in place.
    EXPECT_EQ(buffer[0], c.status == EFI_SUCCESS ? 0x34 : 0xEE);
    EXPECT_EQ(buffer[1], c.status == EFI_SUCCESS ? 0x12 : 0xEE);
    EXPECT_TRUE(EndsWithCleanUp());
    // The claim is taken once, not again for a retry.
    size_t claims = 0;
    // The claim read is the one that returns 0x00; later status reads show the command running or
    // how it ended.
    for (const RegisterAccess &access : Accesses()) {
      if (access == R(HostStatus::Offset, 0x00)) claims++;
    }
    EXPECT_EQ(claims, 1u);
  }
}

// Between the two starts of a retry: the bus-error clear, the full clear,
// the CRC clear, a 10 us pause, and the set-up again.
TEST_F(TransactionTest, RecoveryBetweenAttempts) {
  AddDevice<sim::Eeprom>(0x50);
  // Marks the very next start, so the first attempt collides and the second goes through.
  controller_->Faults().collisionStarts = {controller_->Starts() + 1};
  ClearTraces();
  UINT8 buffer[2] = {};
  UINTN length = 2;
  ASSERT_EQ(Run(0x50, 0x10, EfiSmbusReadWord, FALSE, &length, buffer), EFI_SUCCESS);

  // Uses the machine's raw trace and not the controller's accesses, because the PM timer reads
  // that make up the pause are needed as well.
  const std::vector<sim::AccessRecord> &trace = machine_.Trace();
  auto isStart = [&](const sim::AccessRecord &record) {
    return record.kind == sim::AccessKind::IoWrite && record.address == IoBase() + HostControl::Offset &&
           (record.value & HostControl::Start) != 0;
  };
  auto first = std::find_if(trace.begin(), trace.end(), isStart);
  ASSERT_NE(first, trace.end());
  auto second = std::find_if(first + 1, trace.end(), isStart);
  ASSERT_NE(second, trace.end());
  // Leaves out both start writes, so what remains is the failed attempt's status, the recovery and
  // the second set-up.
  std::vector<sim::AccessRecord> between(first + 1, second);

  // 0x48 is the in-use bit with the bus error (0x08), and just that error bit is written back
  // first. HostControl now reads 0x0C, the first attempt's 0x4C without Start, where a fresh
  // controller gives 0x00.
  EXPECT_EQ(WithoutBusyPolls(test::ControllerAccesses(between, IoBase())),
            (std::vector<RegisterAccess>{R(HostStatus::Offset, 0x48), W(HostStatus::Offset, 0x08),
                                         W(HostStatus::Offset, 0xFF), W(AuxStatus::Offset, 0x01),
                                         W(AuxControl::Offset, 0x00), R(HostControl::Offset, 0x0C),
                                         W(TransmitSlaveAddress::Offset, 0xA1), W(HostCommand::Offset, 0x10)}));
  // The pause: between the CRC clear and the next set-up, timer reads that
  // span at least 10 * 358 / 100 + 1 = 36 ticks.
  auto crcClear = std::find_if(between.begin(), between.end(), [&](const sim::AccessRecord &record) {
    return record.kind == sim::AccessKind::IoWrite && record.address == IoBase() + AuxStatus::Offset;
  });
  ASSERT_NE(crcClear, between.end());
  std::vector<sim::AccessRecord> pause(crcClear + 1, between.end());
  std::vector<uint32_t> timer = test::PortReads32(pause, PmTimerPort());
  // The span needs a first and a last reading; this also protects front() and back() from an empty
  // vector.
  ASSERT_GE(timer.size(), 2u);
  // The PM timer runs at about 3.58 MHz, so 10 us are 35.8 ticks; the integer division gives 35
  // and the added one rounds up.
  EXPECT_GE(timer.back() - timer.front(), 36u);
}

// Statuses the simulated controller only passes through, held still by a
// register file: a device error reported with a bus error is final, and
// CrcError decides between the two device errors even without PEC.
class HeldStatusTest : public test::MachineFixture {
 protected:
  // The registers are found at 0xF000, the base the test below filters with; the low bit of the
  // value given here is not part of the port address.
  void SetUp() override { registers_ = test::AddRegisterFileController(machine_, 0xF001); }
  test::RegisterFile *registers_ = nullptr;
};

TEST_F(HeldStatusTest, DeviceErrorWinsOverBusErrorAndCrcErrorDecides) {
  struct Case {
    uint8_t status;
    uint8_t auxStatus;
    EFI_STATUS result;
  };
  // 0x04 is the device error and 0x0C adds the bus error (0x08). The result is the same for both
  // and follows from the CRC bit alone, even though the calls pass FALSE for PEC.
  const Case cases[] = {
      {0x04, 0x00, EFI_DEVICE_ERROR},
      {0x04, 0x01, EFI_CRC_ERROR},
      {0x0C, 0x00, EFI_DEVICE_ERROR},
      {0x0C, 0x01, EFI_CRC_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << int{c.status} << " aux " << int{c.auxStatus});
    registers_->hostStatus = c.status;
    registers_->registers[AuxStatus::Offset] = c.auxStatus;
    machine_.ClearTrace();
    UINT8 buffer[2] = {0xEE, 0xEE};
    UINTN length = 2;
    EXPECT_EQ(RunTransaction(Address(0x50), 0x10, EfiSmbusReadWord, FALSE, &length, buffer), c.result);
    std::vector<RegisterAccess> writes = test::ControllerWrites(machine_.Trace(), 0xF000);
    // Exactly one start, also for 0x0C: the device error keeps the bus error from causing a retry.
    EXPECT_EQ(std::count(writes.begin(), writes.end(), W(HostControl::Offset, 0x4C)), 1);
    EXPECT_EQ(std::vector<RegisterAccess>(writes.end() - 3, writes.end()), kCleanUp);
    EXPECT_EQ(buffer[0], 0xEE);
  }
}

// A command that never completes ends after the completion wait's 100000
// polls; with the PM timer stopped too, every delay gives up early and the
// call still returns. Either way the clean-up frees the claim.
class NeverCompletingCommandTest : public test::ControllerFixture, public testing::WithParamInterface<bool> {};

TEST_P(NeverCompletingCommandTest, TimesOutAndCleansUp) {
  bool timerStopped = GetParam();
  controller_->Faults().neverComplete = true;
  machine_.StopPmTimer(timerStopped);
  // The long wait would fill the trace with polls. That is why the clean-up is checked by register
  // contents below and not by EndsWithCleanUp.
  machine_.EnableTrace(false);
  UINT8 buffer[2] = {0xEE, 0xEE};
  UINTN length = 7;
  uint64_t before = machine_.Clock().Now();

  EXPECT_EQ(RunTransaction(Address(0x50), 0x10, EfiSmbusReadWord, TRUE, &length, buffer), EFI_TIMEOUT);

  EXPECT_EQ(length, 2u);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(buffer[1], 0xEE);
  // One second in nanoseconds: 100000 polls at 10 us each. With the timer stopped the delays end
  // early, so this lower bound does not apply.
  if (!timerStopped) EXPECT_GE(machine_.Clock().Now() - before, 1'000'000'000u);
  // The call asked for PEC, which set-up enables in AuxControl, so reading 0 here shows that the
  // clean-up ran after the timeout.
  EXPECT_EQ(controller_->ReadRegister(AuxControl::Offset), 0x00);
  EXPECT_EQ(controller_->ReadRegister(HostStatus::Offset) & HostStatus::InUse, 0);
}

// The generator names the two runs Running (false) and Stopped (true), so a failure tells the
// state of the timer.
INSTANTIATE_TEST_SUITE_P(Timer, NeverCompletingCommandTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Stopped" : "Running"; });

}  // namespace
