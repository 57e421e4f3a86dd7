// The two clocks: the virtual one, where machine time moves only by modelled costs and jumps
// to the next event, and real time, where it follows the host's steady clock.
#include <algorithm>
#include <chrono>
#include <thread>

#include "pc/machine_state.h"

namespace pc {

void Machine::Impl::SleepUntil(Nanos t) {
  // The card's output due by now reaches the sink before the host waits, so a sink that
  // plays in real time gets each byte ahead of its moment, not one wait after it.
  if (dsp) dsp->Sync(Now());
  const auto at = host_start + std::chrono::nanoseconds(t - machine_at_host_start);
  if (config.sleep_until) {
    config.sleep_until(at);
  } else {
    std::this_thread::sleep_until(at);
  }
}

Nanos Machine::Impl::HostClockTime() const {
  auto elapsed = HostNow() - host_start;
  return machine_at_host_start +
         std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
}

// In real time the host only sees the machine at a retrace (the frame goes to the window
// there), so between two retraces machine time may run ahead of the host clock: the timer
// ticks, sound blocks and polls of one frame then cost one wake-up instead of one each. The
// machine waits for the host clock before it reaches the next retrace, and never gets
// further ahead than kMaxLead.
bool Machine::Impl::MayRunAhead(Nanos t) const {
  return t < vga.NextRetraceStart() && t - HostClockTime() <= kMaxLead;
}

void Machine::Impl::WaitUntil(Nanos t) {
  if (!RealTime()) {
    scheduler.AdvanceTo(t);
    return;
  }
  if (t == kNever) t = Now() + kMillisecond;
  if (MayRunAhead(t)) {
    scheduler.AdvanceTo(t);
    return;
  }
  SleepUntil(t);
  FollowHostClock();
}

// A repeated read of 3DAh: every poll before the next possible change (a retrace edge or any
// event) would give the answer the previous one gave, so go straight to the first 1 us poll
// slot at or after it. Events run and interrupts arrive there, exactly as with one poll at a
// time.
void Machine::Impl::SkipStatusPolls() {
  last_was_status_read = false;
  Nanos now = Now();
  Nanos step = config.costs.port_access;
  Nanos slot = now + step;
  Nanos limit = std::min(vga.NextStatusChange(now), NextEvent());
  if (stop_requested.load(std::memory_order_relaxed)) limit = slot;
  if (limit > slot && limit != kNever) {
    slot = step > 0 ? slot + (limit - slot + step - 1) / step * step : limit;
  }
  if (RealTime() && !MayRunAhead(slot)) {
    // Sleep until the slot and take the poll there, even if the host woke late: a late
    // wake-up must not make the program miss a retrace that is only 64 us long. The next
    // interrupt point catches up with the host clock.
    SleepUntil(slot);
  }
  scheduler.AdvanceTo(slot);
  RunDueEventsAndInterrupts();
}

}  // namespace pc
