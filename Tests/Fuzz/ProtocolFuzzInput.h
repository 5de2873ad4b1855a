// How the protocol fuzz target reads its input: front to back, bytes past
// the end reading as zero. Layout (Tests/Fuzz/make_seeds.py writes it):
//
//   board:   flags (bits 1..0 bus 100/400/1000/100 kHz, bits 4..2 I/O base
//            F000/F000/0400/EFA0/F000/F000/F000/F000, bit 7 no policy),
//            rare settings (low nibble F: print level 0x80000040, E:
//            0x80000000; high nibble F: I/O base 0, E: 0xFFE0, D: 10 kHz, C:
//            the console on the machine's UART, as with a print level),
//            property mask,
//            [policy: reserved count % 48, the addresses] or [no policy: one
//            byte, below 0x80 an empty list after all],
//            hand-off (bits 1..0: none/entries/raw, bit 2 no HOB list):
//              entries: count, address and capabilities of the first 8;
//              raw: length (u16, % 3000), the first 32 bytes, HobLength (u16),
//            device count % 7, each: kind % 4 and its parameters
//              0 eeprom: address, size - 1, pec, 8 content bytes;
//              1 arp: 16 UDID bytes, reported address, assign failures
//                (0xFF always, else % 5), reply length 15 + n % 5, options
//                (bit 0 wrong PEC, bit 1 registers, bit 2 function PEC);
//              2 scripted: address, options (bit 0 wrong PEC, bit 1 not PEC
//                capable), NAK byte (0xFF none), stall byte (0xFF none),
//                receive reply (count % 4, bytes), replies (count % 8, each
//                command, length % 40, bytes);
//              3 notify source: address;
//            firmware faults: allocation (0 none, else the Nth from boot),
//            bits (0 install fails, 1 create event fails, 2 set timer fails,
//            3 configuration table hidden).
//   then steps until the input ends (at most kMaxSteps): opcode % 8 and its
//   arguments (see Run::Step; a caller's buffer is a count % 9 and that many
//   bytes, the rest of it a pattern; two set bits of a
//   step's NULL byte beyond its pointers' make This NULL).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzinput {

constexpr unsigned kMaxSteps = 48;

class Reader {
 public:
  Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return at_ >= size_; }
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint64_t U64() {
    uint64_t value = 0;
    for (unsigned i = 0; i < 8; ++i) value |= static_cast<uint64_t>(U8()) << (8 * i);
    return value;
  }
  bool Bool() { return (U8() & 1) != 0; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzzinput
