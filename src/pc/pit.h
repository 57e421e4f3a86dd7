// Channel 0 of the 8253 timer: input clock 1193181 Hz, output on IRQ 0.
//
// Port 43h: control word. Bits 7-6 channel (00 = 0; the other channels are not modelled),
//           bits 5-4 access (00 latch the count, 01 low byte, 10 high byte, 11 low then high),
//           bits 3-1 mode (2 and 3 both give one IRQ 0 per period here), bit 0 BCD (ignored).
//           34h and 36h: channel 0, low then high, mode 2 / mode 3.
// Port 40h: write the divisor (as the access bits say; 0 = 65536); read the count (latched
//           or live), low byte then high byte.
//
// A control word stops the channel until its divisor is written. The divisor takes effect from
// the moment its last byte is written: the first IRQ 0 comes one whole period later. IRQ k after
// a load at time t0 comes at t0 + ceil(k * divisor * 1e9 / 1193181) ns, computed from the load
// each time, so periods never accumulate rounding: at time t there have been exactly
// floor((t - t0) * 1193181 / (divisor * 1e9)) IRQs.
#pragma once

#include <cstdint>

#include "pc/irq.h"
#include "pc/scheduler.h"
#include "pc/time.h"

namespace pc {

class Pit8253 {
 public:
  static constexpr uint64_t kInputHz = 1193181;

  // Starts counting a divisor of 65536 at the scheduler's current time, as the BIOS leaves it.
  Pit8253(Scheduler& scheduler, IrqLines& irq);
  ~Pit8253();
  Pit8253(const Pit8253&) = delete;
  Pit8253& operator=(const Pit8253&) = delete;

  bool HandlesPort(uint16_t port) const { return port >= 0x40 && port <= 0x43; }
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);

  uint32_t Divisor() const { return divisor_; }  // 1..65536
  bool Counting() const { return counting_; }
  uint8_t Mode() const { return mode_; }
  uint64_t Periods() const { return periods_total_; }  // IRQ 0 edges since power-on
  // Time of IRQ edge k (k >= 1) after the current load.
  Nanos EdgeTime(uint64_t k) const;

 private:
  void Load(uint32_t divisor);
  void ScheduleNext();
  uint16_t CountNow() const;

  Scheduler& scheduler_;
  IrqLines& irq_;
  uint32_t divisor_ = 65536;
  bool counting_ = false;
  Nanos load_time_ = 0;
  uint64_t periods_since_load_ = 0;
  uint64_t periods_total_ = 0;
  Scheduler::EventId next_event_ = 0;
  uint8_t access_ = 3;  // access bits of the last control word for channel 0
  uint8_t mode_ = 2;
  bool write_high_next_ = false;
  uint8_t low_byte_ = 0;
  bool read_high_next_ = false;
  bool latched_ = false;
  uint16_t latch_ = 0;
};

}  // namespace pc
