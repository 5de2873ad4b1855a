// A 16550-compatible UART on the port bus. It only transmits. A byte written
// to THR while DLAB is clear goes into the transmit FIFO (or the holding
// register while the FIFOs are off) and then through the shift register, one
// byte time each, on the machine's virtual clock: LSR's THRE and TEMT follow
// that, so a writer that polls them waits as long as it would on the chip.
// Every byte the transmitter accepts joins the console text; a byte written
// while the FIFO is full is lost and counted.
//
// Register writes other than THR are logged so tests can check how the UART
// was programmed. Its power-on state is the chip's reset state (LCR, FCR, MCR
// and the divisor latch all zero, FIFOs off, transmitter empty), so a console
// set-up on a default machine programs it.
//
// The UART decodes at its base while decoding is on; whoever owns the decode
// (the Super I/O's logical device, a PCI function) moves and gates it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Sim/MachineCore.h"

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
  static constexpr uint8_t kMsrCts = 0x10;
  static constexpr uint8_t kMsrDsr = 0x20;
  static constexpr unsigned kDefaultFifoDepth = 16;

  explicit Uart16550(const VirtualClock &clock, uint16_t base = kDefaultBase) : clock_(clock), base_(base) {}

  uint16_t Base() const { return base_; }
  void SetBase(uint16_t base) {
    base_ = base;
    DecodeMayHaveChanged();
  }
  bool Decoding() const { return decoding_; }
  void SetDecoding(bool on) {
    decoding_ = on;
    DecodeMayHaveChanged();
  }

  // Every byte the transmitter accepted, in order.
  const std::string &Transmitted() const { return transmitted_; }
  // Bytes written to THR while the FIFO (or holding register) was full.
  unsigned LostBytes() const { return lostBytes_; }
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

  // The chip's reset: registers and divisor zero, FIFOs off, the transmitter
  // empty. What was sent and the write log are kept.
  void Reset();

  // Board set-up: the state an earlier boot phase may have left.
  void SetDivisor(uint16_t divisor) {
    dll_ = static_cast<uint8_t>(divisor);
    dlm_ = static_cast<uint8_t>(divisor >> 8);
  }
  void SetLcr(uint8_t value) { lcr_ = value; }
  void SetFcr(uint8_t value) { fcr_ = value; }
  // The modem status lines: CTS is bit 4, DSR bit 5.
  void SetMsr(uint8_t value) { msr_ = value; }
  // Transmit FIFO depth while the FIFOs are on (16 on a 16550).
  void SetFifoDepth(unsigned depth) { fifoDepth_ = depth == 0 ? 1 : depth; }
  // Time one byte takes on the line. 0 (the default): from the divisor and
  // the line format, start and stop bits included, at 115200 baud / divisor.
  void SetByteTimeNs(uint64_t ns) { byteTimeNs_ = ns; }
  uint64_t ByteTimeNs() const;

  // Faults. The transmitter never empties: LSR reads 0x00 and nothing leaves
  // the FIFO. FIFOs reported off: IIR bits 7..6 read 0 whatever FCR says.
  void SetNeverEmpties(bool on) { neverEmpties_ = on; }
  void SetFifosReportedOff(bool on) { fifosReportedOff_ = on; }

  // IoDevice: eight byte-wide registers at the base.
  bool Claims(uint16_t port, uint8_t width) const override;
  uint32_t IoRead(uint16_t port, uint8_t width) override;
  void IoWrite(uint16_t port, uint8_t width, uint32_t value) override;

 private:
  // Moves queued bytes into the shift register as the clock has passed.
  void Transmit();
  void AcceptByte(uint8_t byte);
  uint8_t LineStatus();

  const VirtualClock &clock_;
  uint16_t base_;
  bool decoding_ = true;
  uint8_t dll_ = 0, dlm_ = 0, ier_ = 0, fcr_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, msr_ = 0;
  unsigned fifoDepth_ = kDefaultFifoDepth;
  uint64_t byteTimeNs_ = 0;
  // Transmit state: bytes waiting in the FIFO (or holding register), and the
  // time the byte in the shift register is out (the shift register is idle
  // once the clock has reached it).
  unsigned queued_ = 0;
  uint64_t shiftEndNs_ = 0;
  bool neverEmpties_ = false;
  bool fifosReportedOff_ = false;
  unsigned lostBytes_ = 0;
  std::string transmitted_;
  std::vector<UartWrite> writes_;
};

}  // namespace sim
