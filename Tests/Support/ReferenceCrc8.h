// A bit-serial reference for the PEC, independent of the simulator's
// byte-wise CRC-8: long division by x^8 + x^2 + x + 1, one message bit at a
// time.
#pragma once

#include <cstdint>
#include <vector>

namespace test {

inline uint8_t ReferenceCrc8(const std::vector<uint8_t> &bytes) {
  unsigned remainder = 0;
  for (uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const unsigned in = (byte >> bit) & 1;
      const unsigned top = (remainder >> 7) & 1;
      remainder = (remainder << 1) & 0xFF;
      if (top ^ in) {
        remainder ^= 0x07;
      }
    }
  }
  return static_cast<uint8_t>(remainder);
}

}  // namespace test
