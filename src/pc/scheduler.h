// The machine's event queue.
//
// Events due at the same machine time run in a fixed order: by time, then by the order in which
// they were scheduled, so a run on the virtual clock never depends on the host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "pc/time.h"

namespace pc {

class Scheduler {
 public:
  using EventId = uint64_t;
  using Action = std::function<void()>;

  Scheduler();
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  Nanos Now() const { return now_; }

  // Schedules action at machine time `at` (an earlier time counts as Now()). Returns an id
  // for Cancel.
  EventId Schedule(Nanos at, Action action);
  void Cancel(EventId id);  // cancelling an event that ran or was cancelled does nothing

  bool HasEvents() const { return next_ != kNoEvent; }
  // Earliest pending event; only meaningful when HasEvents().
  Nanos NextEventTime() const { return HasEvents() ? next_ : now_; }

  // Moves machine time forward to t (never backwards) without running anything.
  void AdvanceTo(Nanos t) {
    if (t > now_) now_ = t;
  }
  // True when an event is due at Now(): the whole cost of an interrupt point with nothing to do.
  bool Due() const { return next_ <= now_; }
  // Runs, in order, every event due at or before Now(), including those that the events
  // schedule for times at or before Now(). Returns the number of events run.
  int RunDue();

  uint64_t EventsRun() const;

 private:
  static constexpr Nanos kNoEvent = INT64_MAX;
  void UpdateNext();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  Nanos now_ = 0;
  Nanos next_ = kNoEvent;  // time of the earliest live event
};

}  // namespace pc
