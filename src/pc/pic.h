// The 8259 interrupt controllers of an AT: the first one (IRQ 0-7, ports 20h/21h, vectors
// 08h-0Fh) and the second one (IRQ 8-15, ports A0h/A1h, vectors 70h-77h), cascaded on the first
// one's line 2. Each chip alone:
//
// Port 20h write: ICW1 (bit 4 set) starts initialisation; OCW2 (bits 4,3 = 00): 20h non-specific
//                 EOI (clears the highest-priority in-service bit), 60h+n specific EOI of IRQ n;
//                 OCW3 (bits 4,3 = 01): 0Ah selects IRR, 0Bh ISR for the next reads of 20h.
// Port 20h read:  IRR or ISR, as OCW3 last chose (IRR after power-on).
// Port 21h write: the mask (IMR, a set bit masks its line), or ICW2-ICW4 while initialising.
// Port 21h read:  IMR.
// (The second chip the same at A0h/A1h.)
//
// Fixed priority, IRQ 0 highest. Requests are edge-triggered: a rising edge on a line sets its
// IRR bit; lowering the line only re-arms the edge detector. A masked request stays in IRR and
// is taken once it is unmasked.
#pragma once

#include <cstdint>

#include "pc/irq.h"

namespace pc {

class Pic8259 final : public IrqLines {
 public:
  // A BIOS leaves the lines of absent or unused devices masked: here IRQ 3, 4, 5 and 7 (serial
  // ports, second parallel port / sound card, printer). So an interrupt that the program did not
  // unmask (a card answering on another line than the one it was told) reaches no handler.
  static constexpr uint8_t kPowerOnMask = 0xB8;
  // The second controller: only IRQ 9 (where the bus's IRQ 2 arrives, redirected by the BIOS to
  // vector 0Ah) and IRQ 14 (the hard disk) are open.
  static constexpr uint8_t kSecondPowerOnMask = 0xBD;

  // The chip at command port `base` (20h or A0h), base + 1 its data port.
  explicit Pic8259(uint16_t base = 0x20, uint8_t power_on_mask = kPowerOnMask)
      : base_(base), imr_(power_on_mask) {}

  void RaiseIrq(int line) override;
  void LowerIrq(int line) override;

  bool HandlesPort(uint16_t port) const { return port == base_ || port == base_ + 1; }
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);

  // The line the CPU would be interrupted by now: the highest-priority unmasked request above
  // everything in service, or -1.
  int PendingIrq() const;
  // Fast test for PendingIrq() != -1 when nothing is requested at all.
  bool AnyRequest() const { return (irr_ & ~imr_) != 0; }
  // The CPU's interrupt acknowledge: IRR bit to ISR bit. Returns the line.
  int Acknowledge();

  uint8_t Irr() const { return irr_; }
  uint8_t Isr() const { return isr_; }
  uint8_t Imr() const { return imr_; }

 private:
  uint16_t base_;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t imr_;
  uint8_t line_level_ = 0;
  bool read_isr_ = false;
  int init_step_ = 0;         // ICWs still expected on port 21h after ICW1
  bool expect_icw3_ = false;  // cascaded (ICW1 bit 1 clear): the wiring word comes next
  bool expect_icw4_ = false;
};

// The two controllers as an AT wires them. A device's line n is IRQ n of the bus: 0-7 reach the
// first controller, 8-15 the second, and line 2 of the bus arrives as IRQ 9 (line 2 of the
// first controller carries the second controller's output). The CPU's acknowledge goes through
// the first controller and, for line 2, on to the second, as in the real cascade.
class InterruptControllers final : public IrqLines {
 public:
  static constexpr int kCascadeLine = 2;

  void RaiseIrq(int line) override;
  void LowerIrq(int line) override;

  bool HandlesPort(uint16_t port) const {
    return first_.HandlesPort(port) || second_.HandlesPort(port);
  }
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);

  bool AnyRequest() const { return first_.AnyRequest(); }
  // The CPU's interrupt acknowledge: the IRQ (0-15) taken, or -1. A cascade request whose
  // second-controller line has gone meanwhile gives IRQ 15 without an in-service bit, as the
  // chip's spurious answer does.
  int Acknowledge();
  static uint8_t VectorOf(int irq) {
    return static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
  }

  Pic8259& First() { return first_; }
  Pic8259& Second() { return second_; }
  const Pic8259& First() const { return first_; }
  const Pic8259& Second() const { return second_; }

 private:
  // The second controller's output, a request it would pass on now, drives line 2 of the first.
  void UpdateCascade();

  Pic8259 first_{0x20, Pic8259::kPowerOnMask};
  Pic8259 second_{0xA0, Pic8259::kSecondPowerOnMask};
};

}  // namespace pc
