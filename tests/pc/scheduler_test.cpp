/*
 * Exercises the event queue through its public calls: Schedule files a callback under a time,
 * AdvanceTo moves the clock, and RunDue runs what has come due and returns the count. Ties go by
 * scheduling order, and a time already past is treated as the present. Callbacks capture test
 * locals by reference, so RunDue must happen while those are in scope.
 */
#include "pc/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc {
namespace {

TEST(SchedulerTest, RunsByTimeThenSchedulingOrder) {
  Scheduler s;
  std::string order;
  s.Schedule(30, [&] { order += 'c'; });
  s.Schedule(10, [&] { order += 'a'; });
  s.Schedule(30, [&] { order += 'd'; });
  s.Schedule(10, [&] { order += 'b'; });
  s.Schedule(31, [&] { order += 'x'; });
  s.AdvanceTo(30);
  EXPECT_EQ(s.RunDue(), 4);
  EXPECT_EQ(order, "abcd");
  EXPECT_TRUE(s.HasEvents());
  EXPECT_EQ(s.NextEventTime(), 31);
  EXPECT_EQ(s.EventsRun(), 4u);
}

TEST(SchedulerTest, EventsScheduledForNowByEventsRunInTheSamePass) {
  Scheduler s;
  std::vector<int> seen;
  s.Schedule(5, [&] {
    seen.push_back(1);
    s.Schedule(2, [&] { seen.push_back(3); });  // in the past: counts as now
    s.Schedule(6, [&] { seen.push_back(4); });  // future: stays
  });
  s.Schedule(5, [&] { seen.push_back(2); });
  s.AdvanceTo(5);
  // Three, not two: the request for time 2, made at time 5, joins this pass behind the event
  // already queued.
  EXPECT_EQ(s.RunDue(), 3);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(s.NextEventTime(), 6);
}

TEST(SchedulerTest, CancelSkipsOnlyThatEventAndIsSafeTwice) {
  Scheduler s;
  std::string order;
  auto a = s.Schedule(1, [&] { order += 'a'; });
  auto b = s.Schedule(2, [&] { order += 'b'; });
  s.Schedule(3, [&] { order += 'c'; });
  s.Cancel(a);
  s.Cancel(a);
  s.Cancel(9999);
  EXPECT_EQ(s.NextEventTime(), 2);
  s.AdvanceTo(2);
  s.RunDue();
  s.Cancel(b);  // already ran
  EXPECT_TRUE(s.HasEvents());
  s.AdvanceTo(10);
  s.RunDue();
  EXPECT_EQ(order, "bc");
  EXPECT_FALSE(s.HasEvents());
}

TEST(SchedulerTest, TimeNeverMovesBackwards) {
  Scheduler s;
  s.AdvanceTo(100);
  s.AdvanceTo(50);
  EXPECT_EQ(s.Now(), 100);
  bool ran = false;
  s.Schedule(10, [&] { ran = true; });
  // The request for 10 is raised to the current 100.
  EXPECT_EQ(s.NextEventTime(), 100);
  s.RunDue();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace pc
