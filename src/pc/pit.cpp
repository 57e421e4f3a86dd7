/*
 * Keeps the channel as one pending scheduler event, the next IRQ 0 edge, which books its successor
 * when it fires. Port writes stop the channel or load a divisor. The count is never stepped: a
 * read derives it from load_time_ and divisor_.
 */
#include "pc/pit.h"

namespace pc {

Pit8253::Pit8253(Scheduler& scheduler, IrqLines& irq) : scheduler_(scheduler), irq_(irq) {
  Load(65536);
}

// The pending event captures this, so it must not outlive the object.
Pit8253::~Pit8253() { scheduler_.Cancel(next_event_); }

Nanos Pit8253::EdgeTime(uint64_t k) const {
  unsigned __int128 clocks = static_cast<unsigned __int128>(k) * divisor_;
  // Rounds up, so CountNow sees k whole periods at edge k; 128 bits keep clocks * kSecond from
  // overflowing.
  unsigned __int128 ns = (clocks * kSecond + kInputHz - 1) / kInputHz;
  return load_time_ + static_cast<Nanos>(ns);
}

void Pit8253::Load(uint32_t divisor) {
  scheduler_.Cancel(next_event_);
  divisor_ = divisor == 0 ? 65536 : divisor;
  load_time_ = scheduler_.Now();
  periods_since_load_ = 0;
  counting_ = true;
  ScheduleNext();
}

void Pit8253::ScheduleNext() {
  next_event_ = scheduler_.Schedule(EdgeTime(periods_since_load_ + 1), [this] {
    ++periods_since_load_;
    ++periods_total_;
    // The PIC latches rising edges only; a line left high would block the next tick.
    irq_.RaiseIrq(0);
    irq_.LowerIrq(0);
    ScheduleNext();
  });
}

uint16_t Pit8253::CountNow() const {
  if (!counting_) return static_cast<uint16_t>(divisor_);
  unsigned __int128 elapsed = static_cast<unsigned __int128>(scheduler_.Now() - load_time_);
  uint64_t clocks = static_cast<uint64_t>(elapsed * kInputHz / kSecond);
  // Runs from divisor_ down to 1: divisor 1000 after 2300 clocks gives 1000 - 300 = 700.
  return static_cast<uint16_t>(divisor_ - clocks % divisor_);  // 65536 reads as 0
}

uint8_t Pit8253::ReadPort(uint16_t port) {
  if (port != 0x40) return 0xFF;
  uint16_t count = latched_ ? latch_ : CountNow();
  bool high = access_ == 2 || (access_ == 3 && read_high_next_);
  if (access_ == 3) read_high_next_ = !read_high_next_;
  // The flag has already flipped, so false here means the high byte was just read.
  if (access_ != 3 || !read_high_next_) latched_ = false;  // a latch lasts until fully read
  return static_cast<uint8_t>(high ? count >> 8 : count);
}

void Pit8253::WritePort(uint16_t port, uint8_t value) {
  if (port == 0x43) {
    if ((value >> 6) != 0) return;  // channels 1 and 2 are not modelled
    uint8_t access = (value >> 4) & 3;
    if (access == 0) {
      latch_ = CountNow();
      latched_ = true;
      read_high_next_ = false;
      return;
    }
    access_ = access;
    mode_ = (value >> 1) & 7;
    write_high_next_ = false;
    read_high_next_ = false;
    latched_ = false;
    scheduler_.Cancel(next_event_);
    next_event_ = 0;
    counting_ = false;
    return;
  }
  if (port != 0x40) return;
  switch (access_) {
    case 1:
      Load(value);
      break;
    case 2:
      Load(static_cast<uint32_t>(value) << 8);
      break;
    default:
      if (!write_high_next_) {
        low_byte_ = value;
        write_high_next_ = true;
      } else {
        write_high_next_ = false;
        // A9h then 04h loads 04A9h = 1193.
        Load(static_cast<uint32_t>(value) << 8 | low_byte_);
      }
  }
}

}  // namespace pc
