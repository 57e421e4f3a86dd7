// A front-end's own wait for the host clock (MachineConfig::sleep_until): the web page yields
// there instead of sleeping, so every real-time wait must reach it, at a moment of this run.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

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
      {"delay", pc::ClockKind::kRealTime, [] { platform::Delay(3); }, true},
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

}  // namespace
