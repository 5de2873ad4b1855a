// A 16550-compatible UART on the port bus. It only transmits: every byte
// written to THR while DLAB is clear joins the console text. Register writes
// other than THR are logged so tests can check how the UART was programmed.
// Its power-on state is the chip's reset state (LCR, FCR, MCR and the divisor
// latch all zero), so a console set-up on a default machine programs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Sim/Machine.h"

namespace sim {

enum class UartRegister : uint8_t { Thr, Ier, Dll, Dlm, Fcr, Lcr, Mcr, Scr, Lsr, Msr };

struct UartWrite {
  UartRegister reg;
  uint8_t value;
};

class Uart16550 : public IoDevice {
 public:
  static constexpr uint16_t kDefaultBase = 0x3F8;
  static constexpr uint8_t kLcrDlab = 0x80;
  static constexpr uint8_t kLsrThre = 0x20;
  static constexpr uint8_t kLsrTemt = 0x40;

  explicit Uart16550(uint16_t base = kDefaultBase) : base_(base) {}

  uint16_t Base() const { return base_; }
  void SetBase(uint16_t base) { base_ = base; }

  // What was sent, in order.
  const std::string &Transmitted() const { return transmitted_; }
  void ClearTransmitted() { transmitted_.clear(); }
  // Every register write except THR data, in order (writes to offset 0/1
  // while DLAB is set show as Dll/Dlm).
  const std::vector<UartWrite> &Writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }

  uint16_t Divisor() const { return static_cast<uint16_t>(dlm_ << 8 | dll_); }
  uint8_t Lcr() const { return lcr_; }
  uint8_t Mcr() const { return mcr_; }
  uint8_t Ier() const { return ier_; }
  uint8_t Fcr() const { return fcr_; }  // last value written
  bool FifosEnabled() const { return (fcr_ & 0x01) != 0; }

  // Board set-up: the state an earlier boot phase may have left.
  void SetDivisor(uint16_t divisor) {
    dll_ = static_cast<uint8_t>(divisor);
    dlm_ = static_cast<uint8_t>(divisor >> 8);
  }
  void SetLcr(uint8_t value) { lcr_ = value; }
  void SetFcr(uint8_t value) { fcr_ = value; }
  void SetMsr(uint8_t value) { msr_ = value; }
  // Fault: the transmitter never empties (LSR reads 0x00).
  void SetNeverEmpties(bool on) { neverEmpties_ = on; }

  // IoDevice: eight byte-wide registers at the base.
  bool Claims(uint16_t port, uint8_t width) const override;
  uint32_t IoRead(uint16_t port, uint8_t width) override;
  void IoWrite(uint16_t port, uint8_t width, uint32_t value) override;

 private:
  uint16_t base_;
  uint8_t dll_ = 0, dlm_ = 0, ier_ = 0, fcr_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, msr_ = 0;
  bool neverEmpties_ = false;
  std::string transmitted_;
  std::vector<UartWrite> writes_;
};

}  // namespace sim
