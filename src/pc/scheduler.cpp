#include "pc/scheduler.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace pc {

// A binary min-heap ordered by (time, sequence). The sequence number is the scheduling order
// and doubles as the event id, so ties always resolve the same way. Cancelled events stay in
// the heap with no action and are dropped when they reach the top.
struct Scheduler::Impl {
  struct Entry {
    Nanos at;
    EventId id;
    Action action;
  };
  static bool Later(const Entry& a, const Entry& b) {
    return a.at != b.at ? a.at > b.at : a.id > b.id;
  }

  EventId next_id = 1;
  uint64_t events_run = 0;
  std::vector<Entry> heap;
  std::vector<EventId> cancelled;  // sorted; ids still in the heap that must not run

  bool IsCancelled(EventId id) const {
    return std::binary_search(cancelled.begin(), cancelled.end(), id);
  }
  void Forget(EventId id) {
    auto it = std::lower_bound(cancelled.begin(), cancelled.end(), id);
    if (it != cancelled.end() && *it == id) cancelled.erase(it);
  }
  void Pop() {
    std::pop_heap(heap.begin(), heap.end(), Later);
    heap.pop_back();
  }
  // Drops cancelled entries from the top so that heap.front() is a live event.
  void Clean() {
    while (!heap.empty() && !cancelled.empty() && IsCancelled(heap.front().id)) {
      Forget(heap.front().id);
      Pop();
    }
  }
};

Scheduler::Scheduler() : impl_(std::make_unique<Impl>()) {}
Scheduler::~Scheduler() = default;

void Scheduler::UpdateNext() { next_ = impl_->heap.empty() ? kNoEvent : impl_->heap.front().at; }

Scheduler::EventId Scheduler::Schedule(Nanos at, Action action) {
  EventId id = impl_->next_id++;
  impl_->heap.push_back({std::min(std::max(at, now_), kNoEvent - 1), id, std::move(action)});
  std::push_heap(impl_->heap.begin(), impl_->heap.end(), Impl::Later);
  UpdateNext();
  return id;
}

void Scheduler::Cancel(EventId id) {
  if (id == 0 || id >= impl_->next_id) return;
  bool pending = std::any_of(impl_->heap.begin(), impl_->heap.end(),
                             [id](const Impl::Entry& e) { return e.id == id; });
  if (!pending || impl_->IsCancelled(id)) return;
  auto it = std::lower_bound(impl_->cancelled.begin(), impl_->cancelled.end(), id);
  impl_->cancelled.insert(it, id);
  impl_->Clean();
  UpdateNext();
}

int Scheduler::RunDue() {
  int count = 0;
  Impl& s = *impl_;
  while (!s.heap.empty() && s.heap.front().at <= now_) {
    Action action = std::move(s.heap.front().action);
    s.Pop();
    ++count;
    ++s.events_run;
    UpdateNext();
    if (action) action();
    s.Clean();
    UpdateNext();
  }
  return count;
}

uint64_t Scheduler::EventsRun() const { return impl_->events_run; }

}  // namespace pc
