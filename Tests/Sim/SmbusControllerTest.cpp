// The simulated PCH SMBus controller, driven at its ports the way firmware
// drives it: wire traffic of each command, status flag semantics, decode
// gating, faults and honest timing.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Sim/Machine.h"
#include "Sim/Smbus/Eeprom.h"
#include "Sim/Smbus/ScriptedDevice.h"
#include "Sim/Smbus/SmbusController.h"
#include "Support/ControllerFixture.h"
#include "Support/ReferenceCrc8.h"

namespace {

using sim::SmbusBit::BusError;
using sim::SmbusBit::ByteDone;
using sim::SmbusBit::CommandComplete;
using sim::SmbusBit::DeviceError;
using sim::SmbusBit::HostBusy;
using sim::SmbusBit::InUse;
namespace Reg = sim::SmbusReg;

using test::ReferenceCrc8;

// Two uppercase digits, the form a byte has in the wire traces, so that a computed PEC can be
// spliced into an expected trace. The three chars hold both digits and the terminating zero.
std::string Hex(uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

// Each byte is its offset plus 0x24, modulo 256, so a value read back tells which offset it came
// from: 0x36 can only be offset 0x12. Neighbouring offsets differ by one, which shows up a missed
// or doubled increment.
std::vector<uint8_t> EepromPattern() {
  std::vector<uint8_t> contents(256);
  for (size_t i = 0; i < contents.size(); ++i) {
    contents[i] = static_cast<uint8_t>(i + 0x24);  // [0x10] = 0x34, [0x11] = 0x35
  }
  return contents;
}

// Puts three devices on the bus of the controller under test: a plain EEPROM, a PEC-capable EEPROM
// and a scripted device. They are built with 7-bit addresses while the tests write address bytes,
// which are the address shifted left by one with the read flag in bit 0: 0x50 is 0xA0 or 0xA1,
// 0x2C is 0x58 or 0x59, 0x61 is 0xC2 or 0xC3.
class SmbusControllerTest : public test::ControllerModelFixture {
 protected:
  SmbusControllerTest() : eeprom_(0x50, 256, EepromPattern()), pecEeprom_(0x2C, 256, {}, true), scripted_(0x61) {
    controller_.Bus().Attach(&eeprom_);
    controller_.Bus().Attach(&pecEeprom_);
    controller_.Bus().Attach(&scripted_);
    scripted_.GetScript().replies[0x20] = {0x03, 0xA1, 0xA2, 0xA3};  // a block reply
    scripted_.GetScript().replies[0x30] = {0x78, 0x56};              // a process call reply
  }

  // Polls HostStatus in 10 us steps until a completion flag shows.
  uint8_t WaitForFlags() {
    uint8_t status = 0;
    // The loop is bounded at 10000 polls, at least 100 ms of simulated time. On a timeout the last
    // status is returned, so a command that never ends fails the caller's comparison instead of
    // hanging the test.
    for (int poll = 0; poll < 10000; ++poll) {
      status = Read(Reg::HostStatus);
      // InUse is not in this mask. It has to be left out, because the first poll claims it and it
      // would then read as set and end the wait early.
      if (status & 0x8E) {
        return status;
      }
      machine_.Clock().Advance(10000);
    }
    return status;
  }

  // Runs the register sequence up to the start. HostControl is read first to rewind the block
  // buffer index, and written last because that write launches the command with whatever the other
  // registers hold. HostData0, HostData1 and old status flags are left alone, so callers set or
  // clear them beforehand; a flag still set would end WaitForFlags at once.
  void StartCommand(sim::SmbusCommand command, uint8_t addressByte, uint8_t hostCommand, uint8_t aux = 0) {
    Write(Reg::AuxControl, aux);
    Read(Reg::HostControl);
    Write(Reg::TransmitSlaveAddress, addressByte);
    Write(Reg::HostCommand, hostCommand);
    // 0x40 is the start bit and the command code sits from bit 2 upwards: code 2 gives 0x40 | 0x08
    // = 0x48.
    Write(Reg::HostControl, static_cast<uint8_t>(0x40 | (static_cast<uint8_t>(command) << 2)));
  }

  // Configuration space of 0:31:3, memory-mapped as the driver reaches it.
  uint64_t ConfigAddress(uint16_t offset) const { return machine_.PciExpressBase() + 0xFB000 + offset; }
  // Widths are in bytes. The 0xFB000 that ConfigAddress adds selects device 31 (31 << 15 =
  // 0xF8000) and function 3 (3 << 12 = 0x3000) on bus 0.
  uint32_t ConfigRead(uint16_t offset, uint8_t width) { return machine_.MmioRead(ConfigAddress(offset), width); }
  void ConfigWrite(uint16_t offset, uint8_t width, uint32_t value) {
    machine_.MmioWrite(ConfigAddress(offset), width, value);
  }

  sim::Eeprom eeprom_;
  // Built with no contents, so bytes that nothing has written read as 0xFF. The tests use that to
  // show where a write stopped.
  sim::Eeprom pecEeprom_;
  sim::ScriptedDevice scripted_;
};

// One row of the command table: the register values to load, then the expected trace and results.
// In a trace S, Sr and P are start, repeated start and stop, W and R the direction of an address
// byte, A and N the acknowledge or its refusal.
struct CommandCase {
  const char *name;
  sim::SmbusCommand command;
  uint8_t addressByte;
  uint8_t hostCommand;
  uint8_t aux;
  uint8_t data0;
  uint8_t data1;
  std::vector<uint8_t> blockIn;  // loaded into the block buffer before the start
  std::string trace;
  uint8_t status;  // the flags after completion, without InUse
  // An empty optional means the register is not checked, for commands that return nothing in it.
  std::optional<uint8_t> data0After;
  std::optional<uint8_t> data1After;
  std::vector<uint8_t> blockOut;  // expected at the start of the buffer
};

// The rows run in order against the same devices and some depend on earlier ones. "receive byte"
// expects 0x36 because "send byte" left the EEPROM offset at 0x12, and 0x12 + 0x24 = 0x36. The
// checks after the loop look at what the write rows stored, and the last of them needs the block
// process call to stay the final row.
TEST_F(SmbusControllerTest, CommandsOnTheWire) {
  using C = sim::SmbusCommand;
  // The PEC covers the whole message from the address byte on, so the command and the count byte
  // 0x03 go into it as well as the three data bytes.
  const uint8_t blockPec = ReferenceCrc8({0x58, 0x0A, 0x03, 0x11, 0x22, 0x33});
  const uint8_t bytePec = ReferenceCrc8({0x58, 0x07, 0x42});
  // clang-format off
  const std::vector<CommandCase> cases = {
      {"quick write", C::Quick, 0xA0, 0, 0, 0, 0, {}, "S A0 W A P", CommandComplete, {}, {}, {}},
      {"quick read, PEC ignored", C::Quick, 0xA1, 0, 1, 0, 0, {}, "S A1 R A P", CommandComplete, {}, {}, {}},
      {"quick to nobody", C::Quick, 0x66, 0, 0, 0, 0, {}, "S 66 W N P", DeviceError, {}, {}, {}},
      {"send byte", C::Byte, 0xA0, 0x12, 0, 0, 0, {}, "S A0 W A 12 A P", CommandComplete, {}, {}, {}},
      {"receive byte", C::Byte, 0xA1, 0x99, 0, 0, 0, {}, "S A1 R A 36 N P", CommandComplete, 0x36, {}, {}},
      {"byte data read", C::ByteData, 0xA1, 0x10, 0, 0, 0, {},
       "S A0 W A 10 A Sr A1 R A 34 N P", CommandComplete, 0x34, {}, {}},
      {"byte data write", C::ByteData, 0xA0, 0x40, 0, 0x77, 0, {},
       "S A0 W A 40 A 77 A P", CommandComplete, {}, {}, {}},
      {"byte data write with PEC", C::ByteData, 0x58, 0x07, 1, 0x42, 0, {},
       "S 58 W A 07 A 42 A " + Hex(bytePec) + " A P", CommandComplete, {}, {}, {}},
      {"word read", C::WordData, 0xA1, 0x10, 0, 0, 0, {},
       "S A0 W A 10 A Sr A1 R A 34 A 35 N P", CommandComplete, 0x34, 0x35, {}},
      {"word write, low byte first", C::WordData, 0xA0, 0x50, 0, 0xCD, 0xAB, {},
       "S A0 W A 50 A CD A AB A P", CommandComplete, {}, {}, {}},
      {"process call", C::ProcessCall, 0xC3, 0x30, 0, 0x11, 0x22, {},
       "S C2 W A 30 A 11 A 22 A Sr C3 R A 78 A 56 N P", CommandComplete, 0x78, 0x56, {}},
      {"block write with PEC", C::Block, 0x58, 0x0A, 3, 3, 0, {0x11, 0x22, 0x33},
       "S 58 W A 0A A 03 A 11 A 22 A 33 A " + Hex(blockPec) + " A P", CommandComplete, {}, {}, {}},
      {"block read", C::Block, 0xC3, 0x20, 2, 0, 0, {},
       "S C2 W A 20 A Sr C3 R A 03 A A1 A A2 A A3 N P", CommandComplete, 3, {}, {0xA1, 0xA2, 0xA3}},
      {"block process call", C::BlockProcessCall, 0xC3, 0x20, 2, 2, 0, {0xEE, 0xFF},
       "S C2 W A 20 A 02 A EE A FF A Sr C3 R A 03 A A1 A A2 A A3 N P", CommandComplete, 3, {}, {0xA1, 0xA2, 0xA3}},
  };
  // clang-format on
  for (const CommandCase &c : cases) {
    SCOPED_TRACE(c.name);
    controller_.Bus().ClearEvents();
    // Drops the flags of the previous row, which WaitForFlags would otherwise take for the
    // completion of this one.
    Write(Reg::HostStatus, 0xFF);
    Write(Reg::HostData0, c.data0);
    Write(Reg::HostData1, c.data1);
    Write(Reg::AuxControl, c.aux);
    // Reading HostControl rewinds the buffer index, so the bytes loaded next land from index 0.
    // AuxControl is written before that because it selects the block buffer.
    Read(Reg::HostControl);
    for (uint8_t byte : c.blockIn) {
      Write(Reg::HostBlockData, byte);
    }
    Write(Reg::TransmitSlaveAddress, c.addressByte);
    Write(Reg::HostCommand, c.hostCommand);
    Write(Reg::HostControl, static_cast<uint8_t>(0x40 | (static_cast<uint8_t>(c.command) << 2)));
    // InUse is masked off because it depends on how many polls were made: the first status read
    // finds it clear and claims it, later ones see it set.
    EXPECT_EQ(WaitForFlags() & ~InUse, c.status);
    EXPECT_EQ(Wire(), c.trace);
    if (c.data0After) EXPECT_EQ(Read(Reg::HostData0), *c.data0After);
    if (c.data1After) EXPECT_EQ(Read(Reg::HostData1), *c.data1After);
    // HostControl is not read again before these reads. In the block process call row loading two
    // bytes moved the index to 2, so finding 0xA1 first also shows that the command itself put the
    // index back to 0.
    for (uint8_t expected : c.blockOut) {
      EXPECT_EQ(Read(Reg::HostBlockData), expected);
    }
  }
  // What reached the devices.
  EXPECT_EQ(eeprom_.Contents()[0x40], 0x77);
  EXPECT_EQ(eeprom_.Contents()[0x50], 0xCD);
  EXPECT_EQ(eeprom_.Contents()[0x51], 0xAB);
  EXPECT_EQ(pecEeprom_.Contents()[0x07], 0x42);
  EXPECT_EQ(pecEeprom_.Contents()[0x0A], 0x03);  // the count byte is data to an EEPROM
  // The block write began at offset 0x0A with the count, so the three data bytes fill 0x0B to
  // 0x0D.
  EXPECT_EQ(pecEeprom_.Contents()[0x0D], 0x33);
  EXPECT_EQ(pecEeprom_.Contents()[0x0E], 0xFF);  // the PEC byte is not stored
  ASSERT_FALSE(scripted_.Transactions().empty());
  // The device records the bytes written to it without the address bytes: command, count, then the
  // two data bytes.
  EXPECT_EQ(scripted_.Transactions().back(), (std::vector<uint8_t>{0x20, 0x02, 0xEE, 0xFF}));
}

// Tries both ends of the count a device may announce. With 0 the count byte itself is refused and
// no data follows. With 33 the bytes are all clocked in and HostData0 shows 33, but the buffer
// keeps 32. The long case must come last, since the buffer is inspected after the loop.
TEST_F(SmbusControllerTest, BlockReadKeepsAnnouncedCountAndAtMost32Bytes) {
  struct Case {
    std::vector<uint8_t> reply;
    std::string trace;
  };
  std::vector<uint8_t> long_reply = {33};
  std::string longTrace = "S C2 W A 20 A Sr C3 R A 21 A";
  for (int i = 0; i < 33; ++i) {
    long_reply.push_back(static_cast<uint8_t>(0x80 + i));
    // The data runs from 0x80 to 0xA0. The first 32 bytes are acknowledged; the 33rd, at i = 32,
    // gets the N that ends the read.
    longTrace += " " + Hex(static_cast<uint8_t>(0x80 + i)) + (i < 32 ? " A" : " N");
  }
  longTrace += " P";
  const std::vector<Case> cases = {{{0x00}, "S C2 W A 20 A Sr C3 R A 00 N P"}, {long_reply, longTrace}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.trace);
    controller_.Bus().ClearEvents();
    Write(Reg::HostStatus, 0xFF);
    scripted_.GetScript().replies[0x20] = c.reply;
    StartCommand(sim::SmbusCommand::Block, 0xC3, 0x20, sim::SmbusBit::BlockBuffer);
    EXPECT_EQ(WaitForFlags() & ~InUse, CommandComplete);
    EXPECT_EQ(Wire(), c.trace);
    EXPECT_EQ(Read(Reg::HostData0), c.reply[0]);
  }
  Read(Reg::HostControl);
  for (uint8_t i = 0; i < 32; ++i) {
    EXPECT_EQ(Read(Reg::HostBlockData), 0x80 + i);
  }
  EXPECT_EQ(Read(Reg::HostBlockData), 0x80);  // the index wraps; byte 33 was not kept
}

// Without the block buffer the controller stops after each byte with ByteDone set and HostBusy
// still on, and goes on when software clears ByteDone. The byte is therefore taken from
// HostBlockData before the clear that fetches its successor.
TEST_F(SmbusControllerTest, I2cStyleReadHandsOutOneByteAtEachByteDone) {
  // This command takes the device offset from HostData1, not from HostCommand: the 0x10 shows up
  // after A0 in the trace.
  Write(Reg::HostData1, 0x10);
  Write(Reg::AuxControl, 0);
  Write(Reg::TransmitSlaveAddress, 0xA1);
  Write(Reg::HostControl, 0x58);
  EXPECT_EQ(WaitForFlags() & ~InUse, ByteDone | HostBusy);
  std::vector<uint8_t> bytes = {Read(Reg::HostBlockData)};
  Write(Reg::HostStatus, ByteDone);  // next byte
  EXPECT_EQ(WaitForFlags() & ~InUse, ByteDone | HostBusy);
  bytes.push_back(Read(Reg::HostBlockData));
  // LastByte has to be set before ByteDone is cleared, so that the controller knows to refuse the
  // coming byte and stop. The other bits are written back as read, and the Starts check at the end
  // shows that this does not launch a second command.
  Write(Reg::HostControl, static_cast<uint8_t>(Read(Reg::HostControl) | sim::SmbusBit::LastByte));
  Write(Reg::HostStatus, ByteDone);  // the last byte
  // The final byte reports ByteDone and CommandComplete together, and HostBusy is gone.
  EXPECT_EQ(WaitForFlags() & ~InUse, ByteDone | CommandComplete);
  bytes.push_back(Read(Reg::HostBlockData));
  Write(Reg::HostStatus, ByteDone);  // after the last byte a clear moves nothing
  machine_.Clock().Advance(1000000);
  EXPECT_EQ(Read(Reg::HostStatus) & ~InUse, CommandComplete);

  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x34, 0x35, 0x36}));
  EXPECT_EQ(Wire(), "S A0 W A 10 A Sr A1 R A 34 A 35 A 36 N P");
  EXPECT_EQ(controller_.Starts(), 1u);
}

// InUse works as a semaphore: a read returns the old value and sets the flag, so the reader that
// sees 0 owns the controller until a one is written to the bit.
TEST_F(SmbusControllerTest, InUseIsTakenByTheReadThatFindsItClear) {
  EXPECT_EQ(Read(Reg::HostStatus) & InUse, 0);
  EXPECT_EQ(Read(Reg::HostStatus) & InUse, InUse);
  Write(Reg::HostStatus, 0xBF);  // every other flag: the claim stays
  EXPECT_EQ(Read(Reg::HostStatus) & InUse, InUse);
  Write(Reg::HostStatus, InUse);
  EXPECT_EQ(Read(Reg::HostStatus) & InUse, 0);

  controller_.Faults().inUseHeld = true;  // another agent owns it
  Write(Reg::HostStatus, 0xFF);
  EXPECT_EQ(Read(Reg::HostStatus) & InUse, InUse);
  Write(Reg::HostStatus, 0xFF);
  EXPECT_EQ(Read(Reg::HostStatus) & InUse, InUse);

  // The reads that found the other agent's claim took nothing: once it lets
  // go, the controller is free.
  controller_.Faults().inUseHeld = false;
  // Claimed looks at the ownership without a register access. A HostStatus read here would take
  // the claim and spoil the check.
  EXPECT_FALSE(controller_.Claimed());
  EXPECT_EQ(Read(Reg::HostStatus) & InUse, 0);
  EXPECT_TRUE(controller_.Claimed());
}

// One command with a wrong PEC, plus a host notify, leaves flags in three registers: DeviceError
// in HostStatus, CrcError in AuxStatus and HostNotifyStatus in SlaveStatus. Each has to be cleared
// in its own register, and zeros written to HostStatus or AuxStatus leave the flags standing.
TEST_F(SmbusControllerTest, StatusFlagsClearOnlyWhereOneIsWritten) {
  scripted_.GetScript().wrongPec = true;
  StartCommand(sim::SmbusCommand::ByteData, 0xC3, 0x30, sim::SmbusBit::AppendCrc);
  EXPECT_EQ(WaitForFlags() & ~InUse, DeviceError);
  EXPECT_TRUE(controller_.LatchHostNotify(0x2C, 0x1234));

  Write(Reg::HostStatus, 0x00);
  Write(Reg::HostStatus, HostBusy);  // status only: writing it changes nothing
  EXPECT_EQ(Read(Reg::HostStatus) & ~InUse, DeviceError);
  Write(Reg::HostStatus, DeviceError);
  EXPECT_EQ(Read(Reg::HostStatus) & ~InUse, 0);

  EXPECT_EQ(Read(Reg::AuxStatus), sim::SmbusBit::CrcError);
  Write(Reg::AuxStatus, 0x00);
  EXPECT_EQ(Read(Reg::AuxStatus), sim::SmbusBit::CrcError);
  Write(Reg::AuxStatus, 0x01);
  EXPECT_EQ(Read(Reg::AuxStatus), 0);

  EXPECT_EQ(Read(Reg::SlaveStatus), sim::SmbusBit::HostNotifyStatus);
  // The address register holds the 7-bit address shifted left by one, 0x2C << 1 = 0x58, and the
  // word 0x1234 is split into 0x34 low and 0x12 high.
  EXPECT_EQ(Read(Reg::NotifyDeviceAddress), 0x58);
  EXPECT_EQ(Read(Reg::NotifyDataLow), 0x34);
  EXPECT_EQ(Read(Reg::NotifyDataHigh), 0x12);
  EXPECT_FALSE(controller_.LatchHostNotify(0x10, 0xBEEF));  // refused until the first is taken
  EXPECT_EQ(Read(Reg::NotifyDataLow), 0x34);
  Write(Reg::SlaveStatus, 0x01);
  EXPECT_EQ(Read(Reg::SlaveStatus), 0);
  EXPECT_TRUE(controller_.LatchHostNotify(0x10, 0xBEEF));
  EXPECT_EQ(Read(Reg::NotifyDeviceAddress), 0x20);
}

TEST_F(SmbusControllerTest, WindowDecodesOnlyWithIoSpaceAndHostEnabled) {
  struct Case {
    uint8_t command;
    uint8_t hostConfiguration;
    bool decodes;
  };
  const Case cases[] = {
      {0x01, 0x01, true}, {0x00, 0x01, false}, {0x01, 0x00, false}, {0x00, 0x00, false}, {0x01, 0xFF, true}};
  // A marker that differs from the 0xFF an undecoded port returns. It is written once, so finding
  // it again also shows that closing the window does not lose register contents.
  Write(Reg::HostCommand, 0x5A);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << int(c.command) << " host config " << int(c.hostConfiguration));
    ConfigWrite(sim::SmbusController::kConfigCommand, 1, c.command);
    ConfigWrite(sim::SmbusController::kConfigHostConfiguration, 1, c.hostConfiguration);
    EXPECT_EQ(Read(Reg::HostCommand), c.decodes ? 0x5A : 0xFF);
  }
  // The writable bits of the configuration registers.
  ConfigWrite(sim::SmbusController::kConfigCommand, 2, 0xFFFF);
  EXPECT_EQ(ConfigRead(sim::SmbusController::kConfigCommand, 2), 0x0001u);
  ConfigWrite(sim::SmbusController::kConfigBase, 4, 0xFFFFFFFF);
  // Bits 5 to 15 of the base can be written, which makes the window 32 bytes long and aligned to
  // 32. Bit 0 reads as one, the mark of an I/O space base register.
  EXPECT_EQ(ConfigRead(sim::SmbusController::kConfigBase, 4), 0x0000FFE1u);
  // The window follows the base register.
  controller_.SetIoBase(0xE020);
  // Decoding is still on here: the last table row left the host configuration at 0xFF, and the
  // command register kept its bit 0. The old base must stop answering once the window has moved.
  EXPECT_EQ(machine_.IoRead(0xE020 + Reg::HostCommand, 1), 0x5Au);
  EXPECT_EQ(Read(Reg::HostCommand), 0xFF);
}

// nakAt counts the bytes on the wire from 0, address bytes included. Byte 2 is thus the data byte
// of a write but the second address byte of a read. Wherever the refusal falls, the controller
// sends a stop, and AuxStatus stays 0 because this is no PEC error.
TEST_F(SmbusControllerTest, RefusedByteEndsWithDeviceError) {
  struct Case {
    std::optional<size_t> nakAt;
    uint8_t addressByte;
    std::string trace;
  };
  const Case cases[] = {
      {std::nullopt, 0x6E, "S 6E W N P"},      // nobody at 0x37
      {0, 0xC2, "S C2 W N P"},                 // the device refuses its address
      {1, 0xC2, "S C2 W A 30 N P"},            // ... the command byte
      {2, 0xC2, "S C2 W A 30 A 99 N P"},       // ... the data byte
      {2, 0xC3, "S C2 W A 30 A Sr C3 R N P"},  // ... the read address
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.trace);
    controller_.Bus().ClearEvents();
    Write(Reg::HostStatus, 0xFF);
    scripted_.GetScript().nakAtByte = c.nakAt;
    Write(Reg::HostData0, 0x99);
    StartCommand(sim::SmbusCommand::ByteData, c.addressByte, 0x30);
    EXPECT_EQ(WaitForFlags() & ~InUse, DeviceError);
    EXPECT_EQ(Read(Reg::AuxStatus), 0);
    EXPECT_EQ(Wire(), c.trace);
  }
}

TEST_F(SmbusControllerTest, PecIsCheckedOnReads) {
  pecEeprom_.Contents()[0x07] = 0x42;
  // A device without PEC just sends its next data byte where the PEC is due. The read of 0x07
  // returns 0x2B and then this byte, which must not happen to equal the CRC of A0 07 A1 2B.
  eeprom_.Contents()[0x08] = 0x00;
  struct Case {
    const char *name;
    uint8_t addressByte;
    bool wrongPec;
    uint8_t status;
    uint8_t auxStatus;
  };
  const Case cases[] = {
      {"PEC-capable device", 0x59, false, CommandComplete, 0},
      {"device sends a wrong PEC", 0xC3, true, DeviceError, sim::SmbusBit::CrcError},
      {"device without PEC", 0xA1, false, DeviceError, sim::SmbusBit::CrcError},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Write(Reg::HostStatus, 0xFF);
    // CrcError stays until a one is written to it, so it is cleared here or it would carry over
    // into the next case.
    Write(Reg::AuxStatus, 0xFF);
    scripted_.GetScript().wrongPec = c.wrongPec;
    StartCommand(sim::SmbusCommand::ByteData, c.addressByte, 0x07, sim::SmbusBit::AppendCrc);
    EXPECT_EQ(WaitForFlags() & ~InUse, c.status);
    EXPECT_EQ(Read(Reg::AuxStatus), c.auxStatus);
  }
  // The good one: the controller read the data byte and then the PEC byte.
  controller_.Bus().ClearEvents();
  Write(Reg::HostStatus, 0xFF);
  StartCommand(sim::SmbusCommand::ByteData, 0x59, 0x07, sim::SmbusBit::AppendCrc);
  WaitForFlags();
  // For a read the CRC takes in both address bytes, 0x58 and 0x59. The data byte is now
  // acknowledged, and the N moves to the PEC byte as the last one read.
  EXPECT_EQ(Wire(), "S 58 W A 07 A Sr 59 R A 42 A " + Hex(ReferenceCrc8({0x58, 0x07, 0x59, 0x42})) + " N P");
  EXPECT_EQ(Read(Reg::HostData0), 0x42);
}

// Reads and writes of HostBlockData share one index, which each access advances. After three
// writes it stands at 3, so the data can only be read back once HostControl has been read.
TEST_F(SmbusControllerTest, HostControlReadRestartsTheBlockBufferIndex) {
  Write(Reg::AuxControl, sim::SmbusBit::BlockBuffer);
  for (uint8_t byte : {0x11, 0x22, 0x33}) {
    Write(Reg::HostBlockData, byte);
  }
  EXPECT_EQ(Read(Reg::HostBlockData), 0x00);  // the index moved on past what was written
  Read(Reg::HostControl);
  EXPECT_EQ(Read(Reg::HostBlockData), 0x11);
  EXPECT_EQ(Read(Reg::HostBlockData), 0x22);
  Read(Reg::HostControl);
  EXPECT_EQ(Read(Reg::HostBlockData), 0x11);
}

TEST_F(SmbusControllerTest, HostBusyLastsTheWireTimeOfTheCommand) {
  machine_.Costs().ioNs = 0;  // only the wire moves time here
  struct Case {
    uint32_t khz;
    uint64_t wireNs;  // byte data read: S, 4 bytes of 9 bits, Sr, P = 39 bits
  };
  for (const Case &c : {Case{100, 390000}, Case{400, 97500}}) {
    SCOPED_TRACE(c.khz);
    controller_.SetBusKhz(c.khz);
    Write(Reg::HostStatus, 0xFF);
    // Leaves the bus idle for 1 ms, so that the previous command cannot influence when this one
    // begins.
    machine_.Clock().Advance(1000000);
    // Register accesses cost no time in this test, so this is also the moment of the HostControl
    // write inside StartCommand.
    const uint64_t start = machine_.Clock().Now();
    StartCommand(sim::SmbusCommand::ByteData, 0xA1, 0x10);
    EXPECT_EQ(Read(Reg::HostStatus) & ~InUse, HostBusy);
    machine_.Clock().Set(start + c.wireNs - 1);
    EXPECT_EQ(Read(Reg::HostStatus) & ~InUse, HostBusy);
    EXPECT_EQ(Read(Reg::HostData0), 0x00) << "data shows before the end";
    machine_.Clock().Set(start + c.wireNs);
    EXPECT_EQ(Read(Reg::HostStatus) & ~InUse, CommandComplete);
    EXPECT_EQ(Read(Reg::HostData0), 0x34);
    // Back to zero, so that the check for data showing too early still means something in the next
    // round.
    Write(Reg::HostData0, 0x00);
  }
}

// The wire time of every command is its bits on the wire at the bit time: 9
// bits per byte (8 and the acknowledge), 1 for each start, repeated start and
// stop, nothing between transactions. HostBusy ends exactly then.
TEST_F(SmbusControllerTest, WireTimeIsTheBitsOnTheWireAtTheBitTime) {
  machine_.Costs().ioNs = 0;  // only the wire moves time here
  using C = sim::SmbusCommand;
  struct Case {
    const char *name;
    C command;
    uint8_t addressByte, hostCommand, aux, data0;
    // Worked out by hand from the message. "block write of 3, PEC" has address, command, count and
    // PEC, 4 * 9 = 36, plus start and stop = 38, and 3 * 9 = 27 for the data. The block process
    // call has 5 bytes besides its data and a repeated start: 45 + 3 = 48, then 5 data bytes = 45.
    unsigned bits;
  };
  constexpr uint8_t Pec = sim::SmbusBit::AppendCrc;
  constexpr uint8_t Buffer = sim::SmbusBit::BlockBuffer;
  // The PEC cases talk to the PEC-capable parts (0x2C and the scripted 0x61).
  // clang-format off
  const std::vector<Case> cases = {
      {"quick write", C::Quick, 0xA0, 0, 0, 0, 11},
      {"quick read", C::Quick, 0xA1, 0, 0, 0, 11},
      {"receive byte", C::Byte, 0xA1, 0, 0, 0, 20},
      {"receive byte, PEC", C::Byte, 0x59, 0, Pec, 0, 29},
      {"send byte", C::Byte, 0xA0, 0x12, 0, 0, 20},
      {"send byte, PEC", C::Byte, 0x58, 0x12, Pec, 0, 29},
      {"write byte", C::ByteData, 0xA0, 0x40, 0, 0x77, 29},
      {"write byte, PEC", C::ByteData, 0x58, 0x40, Pec, 0x77, 38},
      {"read byte", C::ByteData, 0xA1, 0x10, 0, 0, 39},
      {"read byte, PEC", C::ByteData, 0x59, 0x10, Pec, 0, 48},
      {"write word", C::WordData, 0xA0, 0x50, 0, 0xCD, 38},
      {"write word, PEC", C::WordData, 0x58, 0x50, Pec, 0xCD, 47},
      {"read word", C::WordData, 0xA1, 0x10, 0, 0, 48},
      {"read word, PEC", C::WordData, 0x59, 0x10, Pec, 0, 57},
      {"process call", C::ProcessCall, 0xC3, 0x30, 0, 0x11, 66},
      {"process call, PEC", C::ProcessCall, 0xC3, 0x30, Pec, 0x11, 75},
      {"block write of 3", C::Block, 0xA0, 0x60, Buffer, 3, 29 + 27},
      {"block write of 3, PEC", C::Block, 0x58, 0x60, Buffer | Pec, 3, 38 + 27},
      {"block read of 3", C::Block, 0xC3, 0x20, Buffer, 0, 39 + 27},
      {"block read of 3, PEC", C::Block, 0xC3, 0x20, Buffer | Pec, 0, 48 + 27},
      {"block process call, 2 sent, 3 received", C::BlockProcessCall, 0xC3, 0x20, Buffer, 2, 48 + 45},
      {"block process call, 2 sent, 3 received, PEC", C::BlockProcessCall, 0xC3, 0x20, Buffer | Pec, 2, 57 + 45},
  };
  // clang-format on
  for (uint32_t khz : {100u, 400u}) {
    controller_.SetBusKhz(khz);
    // Nanoseconds per bit, exact for both speeds: 10000 at 100 kHz and 2500 at 400 kHz.
    const uint64_t bitNs = 1000000 / khz;
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(khz) + " kHz");
      Write(Reg::HostStatus, 0xFF);
      machine_.Clock().Advance(1000000);  // a bus long idle
      // For the block commands this is the number of bytes to send, so it decides the length;
      // elsewhere it is plain data and does not affect the time.
      Write(Reg::HostData0, c.data0);
      const uint64_t start = machine_.Clock().Now();
      StartCommand(c.command, c.addressByte, c.hostCommand, c.aux);
      // One nanosecond before the end the command must still be busy, and at the end it must be
      // complete, which pins the duration exactly. "write byte, PEC" at 400 kHz ends at 38 * 2500
      // = 95000 ns.
      machine_.Clock().Set(start + c.bits * bitNs - 1);
      EXPECT_EQ(Read(Reg::HostStatus) & ~InUse, HostBusy);
      machine_.Clock().Set(start + c.bits * bitNs);
      EXPECT_EQ(Read(Reg::HostStatus) & ~InUse, CommandComplete);
    }
  }
}

// The I2C-style read of N bytes: 30 + 9N bits, in steps that wait for
// software between the bytes (the clock is held meanwhile, which is not wire
// time): the start up to the first byte's data, then each further byte with
// the acknowledge of the one before, the last one with its NACK and the stop.
TEST_F(SmbusControllerTest, I2cReadWireTimeIsThirtyPlusNineBitsPerByte) {
  machine_.Costs().ioNs = 0;
  // The bit time at 100 kHz. The test does not set a speed and relies on the controller running at
  // that one.
  const uint64_t bitNs = 10000;
  // The loop below needs a count of at least 2, since it sets LastByte after the last byte but
  // one. For 2 bytes the steps are 37 + 11 = 48 bits, for 5 bytes 37 + 3 * 9 + 11 = 75, both equal
  // to 30 + 9N.
  for (unsigned count : {2u, 5u}) {
    SCOPED_TRACE(count);
    Write(Reg::HostStatus, 0xFF);
    machine_.Clock().Advance(1000000);
    Write(Reg::HostData1, 0x00);
    uint64_t busyNs = 0;
    uint64_t start = machine_.Clock().Now();
    Write(Reg::AuxControl, 0);
    Write(Reg::TransmitSlaveAddress, 0xA1);
    Write(Reg::HostControl, static_cast<uint8_t>(0x40 | (static_cast<uint8_t>(sim::SmbusCommand::I2cRead) << 2)));
    for (unsigned byte = 0; byte < count; ++byte) {
      // The step's length in bits: the first to its data, a middle byte 9,
      // the last 9 and its NACK and stop.
      const uint64_t bits = byte == 0 ? 37 : byte + 1 < count ? 9 : 11;
      // The 37 bits of the first step are the start, address and offset (1 + 18), the repeated
      // start and read address (1 + 9) and 8 data bits. The 11 of the last are the acknowledge of
      // the byte before, 8 data bits, the NACK and the stop.
      machine_.Clock().Set(start + bits * bitNs - 1);
      EXPECT_EQ(Read(Reg::HostStatus) & ByteDone, 0) << "byte " << byte;
      machine_.Clock().Set(start + bits * bitNs);
      EXPECT_EQ(Read(Reg::HostStatus) & ByteDone, ByteDone) << "byte " << byte;
      busyNs += bits * bitNs;
      machine_.Clock().Advance(50000);  // software takes its time
      if (byte + 2 == count) {
        Write(Reg::HostControl, static_cast<uint8_t>(Read(Reg::HostControl) | sim::SmbusBit::LastByte));
      }
      // The next step is timed from the clear of ByteDone that follows, which keeps the software
      // delay out of busyNs.
      start = machine_.Clock().Now();
      if (byte + 1 < count) Write(Reg::HostStatus, ByteDone);
    }
    EXPECT_EQ(Read(Reg::HostStatus) & (CommandComplete | HostBusy), CommandComplete);
    EXPECT_EQ(busyNs, (30 + 9 * count) * bitNs);
  }
}

// Starts are counted from 1, so the first two commands lose the bus and the third gets through.
// The controller does not retry on its own: three StartCommand calls make exactly three starts.
TEST_F(SmbusControllerTest, CollisionsOnChosenStartsShowAsBusError) {
  controller_.Faults().collisionStarts = {1, 2};
  for (uint8_t expected : {BusError, BusError, CommandComplete}) {
    Write(Reg::HostStatus, 0xFF);
    StartCommand(sim::SmbusCommand::ByteData, 0xA1, 0x10);
    EXPECT_EQ(WaitForFlags() & ~InUse, expected);
  }
  EXPECT_EQ(controller_.Starts(), 3u);
  // Each lost attempt shows where it ended: in its address byte.
  EXPECT_EQ(Wire(), "S A1 R lost\nS A1 R lost\nS A0 W A 10 A Sr A1 R A 34 N P");
}

TEST_F(SmbusControllerTest, StuckControllersStayBusy) {
  // Left busy by earlier firmware, before any start.
  controller_.Faults().hostBusyStuck = true;
  EXPECT_EQ(Read(Reg::HostStatus) & HostBusy, HostBusy);
  // Writing ones cannot clear HostBusy, so software has no way out of this state through the
  // status register.
  Write(Reg::HostStatus, 0xFF);
  EXPECT_EQ(Read(Reg::HostStatus) & HostBusy, HostBusy);
  controller_.Faults().hostBusyStuck = false;
  EXPECT_EQ(Read(Reg::HostStatus) & HostBusy, 0);

  struct Case {
    const char *name;
    bool neverComplete;
    std::optional<size_t> stallAt;
    std::string trace;
  };
  const Case cases[] = {
      {"command never completes", true, std::nullopt, ""},
      {"device stretches the clock for ever", false, 3, "S C2 W A 30 A Sr C3 R A"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own machine, so that a command which never ends leaves nothing behind
    // for the next. The ports are therefore driven directly at kBase instead of through the
    // fixture's helpers.
    sim::Machine machine;
    auto &controller = sim::SmbusController::Add(machine);
    sim::ScriptedDevice device(0x61);
    device.GetScript().stallAtByte = c.stallAt;
    controller.Bus().Attach(&device);
    controller.Faults().neverComplete = c.neverComplete;
    machine.IoWrite(kBase + Reg::TransmitSlaveAddress, 1, 0xC3);
    machine.IoWrite(kBase + Reg::HostCommand, 1, 0x30);
    machine.IoWrite(kBase + Reg::HostControl, 1, 0x48);
    // Ten simulated seconds, where a byte data read takes 390 us at 100 kHz. The status must still
    // be HostBusy alone: the controller neither completes nor reports an error by itself.
    machine.Clock().Advance(10'000'000'000);
    EXPECT_EQ(machine.IoRead(kBase + Reg::HostStatus, 1) & 0xBF, HostBusy);
    EXPECT_EQ(controller.Bus().TraceText(), c.trace);
    EXPECT_EQ(controller.Starts(), 1u);
  }
}

}  // namespace
