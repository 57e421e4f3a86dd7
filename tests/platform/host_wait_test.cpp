// A front-end's own wait for the host clock (MachineConfig::sleep_until): the web page yields
// there instead of sleeping, so every real-time wait must reach it, at a moment of this run.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "pc/machine.h"
#include "platform/platform.h"
#include "support/test_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
  const char* name;
  pc::ClockKind clock;
  void (*program)();
  bool waits;
};

TEST(HostWaitTest, RealTimeWaitsGoThroughTheFrontEndsWait) {
  const Case cases[] = {
      {"halt until the timer", pc::ClockKind::kRealTime, [] { platform::Halt(); }, true},
      {"delay past a retrace", pc::ClockKind::kRealTime, [] { platform::Delay(30); }, true},
      {"retrace poll", pc::ClockKind::kRealTime,
       [] {
         while ((platform::InPort(0x3DA) & 8) == 0) {
         }
       },
       true},
      {"virtual clock", pc::ClockKind::kVirtual, [] { platform::Delay(3); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    karvonia_test::TestMachine m;
    m.config.clock = c.clock;
    std::vector<Clock::time_point> waits;
    m.config.sleep_until = [&waits](Clock::time_point at) {
      waits.push_back(at);
      std::this_thread::sleep_until(at);
    };
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(m.Run(c.program), 0);
    EXPECT_EQ(!waits.empty(), c.waits);
    for (const Clock::time_point at : waits) {
      EXPECT_GE(at, start - std::chrono::milliseconds(1));
      EXPECT_LE(at, start + std::chrono::milliseconds(200));
    }
  }
}

// Between two retraces the host sees nothing of the machine, so machine time runs ahead of
// the host clock there (a frame's timer ticks, sound blocks and delays cost no wake-up each);
// it waits for the host clock before the next retrace, and is never more than a frame ahead.
TEST(HostWaitTest, BetweenRetracesTheMachineRunsAheadAndWaitsAtTheNext) {
  karvonia_test::TestMachine m;
  m.config.clock = pc::ClockKind::kRealTime;
  int waits = 0;
  m.config.sleep_until = [&waits](Clock::time_point at) {
    ++waits;
    std::this_thread::sleep_until(at);
  };
  struct Seen {
    int waits_at_retrace = -1, waits_after_delays = -1, waits_at_next = -1;
    pc::Nanos lead_after_delays = 0, lead_at_next = 0;
  } seen;
  auto wait_for_retrace = [] {
    while ((platform::InPort(0x3DA) & 8) != 0) {
    }
    while ((platform::InPort(0x3DA) & 8) == 0) {
    }
  };
  auto lead = [] {
    const pc::Machine& machine = pc::Machine::Current();
    return machine.Now() - machine.HostClockTime();
  };
  EXPECT_EQ(m.Run([&] {
    wait_for_retrace();
    seen.waits_at_retrace = waits;
    for (int i = 0; i < 10; ++i) platform::Delay(1);  // 10 ms of a 14.3 ms frame
    seen.waits_after_delays = waits;
    seen.lead_after_delays = lead();
    wait_for_retrace();
    seen.waits_at_next = waits;
    seen.lead_at_next = lead();
  }),
            0);
  EXPECT_GT(seen.waits_at_retrace, 0);
  EXPECT_EQ(seen.waits_after_delays, seen.waits_at_retrace);
  EXPECT_GT(seen.lead_after_delays, 2 * pc::kMillisecond);
  EXPECT_LE(seen.lead_after_delays, 20 * pc::kMillisecond);
  EXPECT_GT(seen.waits_at_next, seen.waits_after_delays);
  EXPECT_LE(seen.lead_at_next, pc::kMillisecond);  // the host clock has caught up
}

// A front-end may supply the host clock (a hidden web page's clock skips the time it was away):
// machine time then follows that clock, not the steady one. Here it moves only when the machine
// waits for it, so half a second of Delay passes in no real time at all.
TEST(HostWaitTest, MachineTimeFollowsASuppliedHostClock) {
  karvonia_test::TestMachine m;
  m.config.clock = pc::ClockKind::kRealTime;
  Clock::time_point fake = Clock::now() - std::chrono::hours(1);
  m.config.host_clock = [&fake] { return fake; };
  m.config.sleep_until = [&fake](Clock::time_point at) {
    if (at > fake) fake = at;
  };
  pc::Nanos machine_time = 0;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(m.Run([&] {
    for (int i = 0; i < 500; ++i) platform::Delay(1);
    machine_time = pc::Machine::Current().Now();
  }),
            0);
  EXPECT_GE(machine_time, 500 * pc::kMillisecond);
  EXPECT_LE(machine_time, 520 * pc::kMillisecond);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));
}

// The web page offers its on-screen keys while the program waits for one, and only then.
TEST(HostWaitTest, WaitingForKeyHoldsWhileTheBiosWaitsForAKey) {
  karvonia_test::TestMachine m;
  m.ScheduleKeyPress(55 * pc::kMillisecond, 0x1F);  // s
  std::vector<std::pair<pc::Nanos, bool>> seen;
  m.machine().AddPeriodicHostTask(10 * pc::kMillisecond, [&] {
    seen.emplace_back(m.machine().Now(), m.machine().WaitingForKey());
  });
  char key = 0;
  EXPECT_EQ(m.Run([&] {
    platform::Delay(25);
    key = platform::ReadKey();
    platform::Delay(30);
  }),
            0);
  EXPECT_EQ(key, 's');
  ASSERT_FALSE(seen.empty());
  for (const auto& [at, waiting] : seen) {
    SCOPED_TRACE(at);
    EXPECT_EQ(waiting, at > 25 * pc::kMillisecond && at < 55 * pc::kMillisecond);
  }
  EXPECT_FALSE(m.machine().WaitingForKey());
}

}  // namespace
