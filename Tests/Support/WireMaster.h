// A bus master for device-model tests: the SMBus and I2C transactions as
// the wire carries them, with the PEC (when asked for) computed by the
// bit-serial reference over every byte of the transaction, address bytes
// included. Each call is one transaction from start to stop and tells what
// became of it.
#pragma once

#include <cstdint>
#include <vector>

#include "Sim/Smbus/SmbusBus.h"
#include "Support/ReferenceCrc8.h"

namespace test {

struct WireResult {
  bool ack = false;    // the address and every written byte acknowledged
  bool pecOk = false;  // a PEC read back was the right one
  std::vector<uint8_t> data;
};

class WireMaster {
 public:
  explicit WireMaster(sim::SmbusBus &bus) : bus_(bus) {}

  // S addr W bytes [PEC] P. `pecOverride` sends that byte in the PEC place
  // instead of the right one.
  WireResult Write(uint8_t address7, const std::vector<uint8_t> &bytes, bool pec = false, int pecOverride = -1) {
    WireResult result;
    std::vector<uint8_t> wire = {static_cast<uint8_t>(address7 << 1)};
    result.ack = bus_.Start(wire[0]);
    for (uint8_t byte : bytes) {
      wire.push_back(byte);
      if (result.ack) result.ack = bus_.Write(byte);
    }
    if (pec && result.ack) {
      const uint8_t value = pecOverride >= 0 ? static_cast<uint8_t>(pecOverride) : ReferenceCrc8(wire);
      result.ack = bus_.Write(value, true);
    }
    bus_.Stop();
    return result;
  }

  // S addr W bytes Sr addr R n bytes [PEC] P (with no bytes to write: S addr
  // R ..., a receive byte or a current-address read).
  WireResult Read(uint8_t address7, const std::vector<uint8_t> &bytes, size_t count, bool pec = false) {
    WireResult result;
    std::vector<uint8_t> wire;
    if (!bytes.empty()) {
      wire.push_back(static_cast<uint8_t>(address7 << 1));
      result.ack = bus_.Start(wire.back());
      for (uint8_t byte : bytes) {
        wire.push_back(byte);
        if (result.ack) result.ack = bus_.Write(byte);
      }
    }
    wire.push_back(static_cast<uint8_t>((address7 << 1) | 1));
    if (bytes.empty()) {
      result.ack = bus_.Start(wire.back());
    } else if (result.ack) {
      result.ack = bus_.RepeatedStart(wire.back());
    }
    if (result.ack) {
      for (size_t i = 0; i < count; ++i) {
        result.data.push_back(bus_.Read(i + 1 < count || pec));
        wire.push_back(result.data.back());
      }
      if (pec) result.pecOk = bus_.Read(false, true) == ReferenceCrc8(wire);
    }
    bus_.Stop();
    return result;
  }

  // SMBus block read: S addr W cmd Sr addr R count data [PEC] P; the data
  // holds the count's bytes (the count itself left out).
  WireResult BlockRead(uint8_t address7, uint8_t command, bool pec = false) {
    WireResult result;
    std::vector<uint8_t> wire = {static_cast<uint8_t>(address7 << 1), command,
                                 static_cast<uint8_t>((address7 << 1) | 1)};
    result.ack = bus_.Start(wire[0]) && bus_.Write(command) && bus_.RepeatedStart(wire[2]);
    if (result.ack) {
      const uint8_t count = bus_.Read(true);
      wire.push_back(count);
      for (unsigned i = 0; i < count; ++i) {
        result.data.push_back(bus_.Read(i + 1 < count || pec));
        wire.push_back(result.data.back());
      }
      if (pec) result.pecOk = bus_.Read(false, true) == ReferenceCrc8(wire);
    }
    bus_.Stop();
    return result;
  }

  // SMBus block write: S addr W cmd count data [PEC] P.
  WireResult BlockWrite(uint8_t address7, uint8_t command, const std::vector<uint8_t> &data, bool pec = false,
                        int pecOverride = -1) {
    std::vector<uint8_t> bytes = {command, static_cast<uint8_t>(data.size())};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return Write(address7, bytes, pec, pecOverride);
  }

  // Word data read, low byte first as SMBus sends words.
  uint16_t ReadWord(uint8_t address7, uint8_t command, bool pec = false, bool *pecOk = nullptr) {
    const WireResult r = Read(address7, {command}, 2, pec);
    if (pecOk) *pecOk = r.pecOk;
    return r.data.size() == 2 ? static_cast<uint16_t>(r.data[0] | (r.data[1] << 8)) : 0xFFFF;
  }

 private:
  sim::SmbusBus &bus_;
};

}  // namespace test
