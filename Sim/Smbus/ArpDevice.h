// An SMBus 2.0 ARP-capable device. Its fixed configuration is a UDID (wire
// order, DeviceCapabilities first, whose bits 7..6 are the address type), the
// address it reports before any assignment (0x7F for none), what answers at
// its address, and its faults. Its state is the address-resolved (AR) and
// address-valid (AV) flags and the address.
//
// At the device default address 0x61 it answers, with PEC:
// - Prepare to ARP (0x01): clears AR; AV and the address stay.
// - Get UDID general (0x03): only while AR is clear (else the command byte is
//   refused). The reply is the count 17, the 16 UDID bytes and the address
//   byte: the address in 8-bit form with bit 0 set, or 0xFF without AV.
//   Several devices answering compete by wired-AND arbitration on the bus, so
//   the lowest reply wins and the others drop out until the next start.
// - Assign Address (0x04): every ARP device acknowledges the bytes; only the
//   device whose UDID matches the block acknowledges a correct PEC byte, and
//   it then takes the address and sets AR and AV. With no match nobody
//   acknowledges the PEC byte and the host sees a device error.
// Other commands are refused. Once AV is set the function (an EEPROM or a
// register file) answers at the address.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Sim/Smbus/Eeprom.h"
#include "Sim/Smbus/SmbusBus.h"

namespace sim {

class ArpDevice : public SmbusDevice {
 public:
  static constexpr uint8_t kDefaultAddress = 0x61;
  static constexpr uint8_t kNoAddress = 0x7F;
  static constexpr uint8_t kUdidLength = 16;

  enum class Function : uint8_t {
    Eeprom,     // the EEPROM model: offset byte, auto-increment, wraps at its size
    Registers,  // 256 byte registers selected by the command byte, reset to 0x00, PEC-capable
  };

  struct Faults {
    // Assign Address commands whose PEC byte it refuses before it takes an
    // address; kAlways: it never takes one.
    uint32_t assignFailures = 0;
    uint8_t replyLength = 17;  // the count of its Get UDID reply (16 or 18 as a fault)
    bool wrongPec = false;     // the PEC byte of its Get UDID reply is wrong
  };
  static constexpr uint32_t kAlways = UINT32_MAX;

  struct Config {
    std::array<uint8_t, kUdidLength> udid = {};
    uint8_t reportedAddress = kNoAddress;  // 7-bit
    Function function = Function::Eeprom;
    // The EEPROM function's memory (see Eeprom); unused for registers.
    size_t size = 256;
    std::vector<uint8_t> contents;
    bool pec = false;
    Faults faults;
  };

  explicit ArpDevice(Config config);
  ~ArpDevice() override;

  const Config &GetConfig() const { return config_; }
  Faults &GetFaults() { return config_.faults; }
  bool AddressResolved() const { return resolved_; }
  bool AddressValid() const { return valid_; }
  uint8_t Address() const { return address_; }  // 7-bit; meaningful with AddressValid()
  // The function behind the address (the EEPROM model in both cases).
  Eeprom &FunctionModel() { return *function_; }

  bool Start(uint8_t address7, bool read) override;
  bool WriteByte(uint8_t value, bool pecPosition) override;
  uint8_t ReadByte(bool pecPosition) override;
  void ReadByteResult(uint8_t wireValue, bool masterAck) override;
  void Stop() override;

 private:
  enum class Role : uint8_t { None, Arp, Function };

  bool ArpStart(bool read);
  bool ArpPecByte(uint8_t value);
  bool AssignBlockMatches() const;
  std::vector<uint8_t> UdidReply() const;

  Config config_;
  std::unique_ptr<Eeprom> function_;  // made again at each new address

  // State.
  bool resolved_ = false;
  bool valid_ = false;
  uint8_t address_ = kNoAddress;
  uint32_t assignsRefused_ = 0;  // by the assignFailures fault

  // Transaction state.
  Role role_ = Role::None;
  Pec pec_;                       // over the ARP transaction's wire bytes so far
  std::vector<uint8_t> written_;  // command and data bytes, PEC excluded
  bool replying_ = false;         // a Get UDID reply is being read
  std::vector<uint8_t> reply_;
  size_t replyIndex_ = 0;
  uint8_t driven_ = 0xFF;
};

}  // namespace sim
