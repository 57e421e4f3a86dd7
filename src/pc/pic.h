// The first 8259 interrupt controller: IRQ 0-7, vectors 08h-0Fh.
//
// Port 20h write: ICW1 (bit 4 set) starts initialisation; OCW2 (bits 4,3 = 00): 20h non-specific
//                 EOI (clears the highest-priority in-service bit), 60h+n specific EOI of IRQ n;
//                 OCW3 (bits 4,3 = 01): 0Ah selects IRR, 0Bh ISR for the next reads of 20h.
// Port 20h read:  IRR or ISR, as OCW3 last chose (IRR after power-on).
// Port 21h write: the mask (IMR, a set bit masks its line), or ICW2-ICW4 while initialising.
// Port 21h read:  IMR.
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

  Pic8259() = default;

  void RaiseIrq(int line) override;
  void LowerIrq(int line) override;

  bool HandlesPort(uint16_t port) const { return port == 0x20 || port == 0x21; }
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
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t imr_ = kPowerOnMask;
  uint8_t line_level_ = 0;
  bool read_isr_ = false;
  int init_step_ = 0;  // ICWs still expected on port 21h after ICW1
  bool expect_icw4_ = false;
};

}  // namespace pc
