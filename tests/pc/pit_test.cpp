#include "pc/pit.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/pic.h"

namespace pc {
namespace {

// Counts IRQ 0 edges as a PIC would see them.
struct EdgeCounter final : IrqLines {
  std::vector<Nanos> times;
  Scheduler* s = nullptr;
  void RaiseIrq(int line) override {
    if (line == 0) times.push_back(s->Now());
  }
  void LowerIrq(int) override {}
};

void RunUntil(Scheduler& s, Nanos t) {
  while (s.HasEvents() && s.NextEventTime() <= t) {
    s.AdvanceTo(s.NextEventTime());
    s.RunDue();
  }
  s.AdvanceTo(t);
}

void Program(Pit8253& pit, uint8_t command, uint32_t divisor) {
  pit.WritePort(0x43, command);
  pit.WritePort(0x40, static_cast<uint8_t>(divisor));
  pit.WritePort(0x40, static_cast<uint8_t>(divisor >> 8));
}

TEST(PitTest, RateAndExactCountFromTheDivisor) {
  struct Case {
    uint8_t command;
    uint32_t written;  // 0 stands for 65536
    Nanos run;
  };
  for (Case c : {Case{0x34, 23863, 3600 * kSecond}, Case{0x36, 0, 3600 * kSecond},
                 Case{0x34, 1193, 10 * kSecond}}) {
    SCOPED_TRACE(c.written);
    Scheduler s;
    EdgeCounter irq;
    irq.s = &s;
    Pit8253 pit(s, irq);
    Program(pit, c.command, c.written);
    uint64_t divisor = c.written ? c.written : 65536;
    EXPECT_EQ(pit.Divisor(), divisor);
    RunUntil(s, c.run);
    // No drift: exactly floor(t * 1193181 / divisor) edges.
    uint64_t expected = static_cast<uint64_t>(static_cast<unsigned __int128>(c.run) *
                                              Pit8253::kInputHz / (divisor * kSecond));
    EXPECT_EQ(irq.times.size(), expected);
    // And the rate of the last second is the nominal one (1193181/23863 = 50.0013 Hz,
    // 1193181/65536 = 18.2065 Hz).
    double hz = static_cast<double>(Pit8253::kInputHz) / static_cast<double>(divisor);
    size_t last_second = 0;
    for (Nanos t : irq.times) last_second += t > c.run - kSecond;
    EXPECT_NEAR(static_cast<double>(last_second), hz, 1.0);
  }
}

TEST(PitTest, NewDivisorCountsFromItsHighByte) {
  Scheduler s;
  EdgeCounter irq;
  irq.s = &s;
  Pit8253 pit(s, irq);  // 65536 from time 0
  s.AdvanceTo(20 * kMillisecond);
  pit.WritePort(0x43, 0x34);  // stops the channel until the divisor is complete
  pit.WritePort(0x40, 0x37);
  RunUntil(s, 100 * kMillisecond);
  EXPECT_FALSE(pit.Counting());
  EXPECT_TRUE(irq.times.empty());  // the 54.9 ms edge of the old divisor never came
  pit.WritePort(0x40, 0x5D);       // 23863, loaded at 100 ms
  RunUntil(s, 200 * kMillisecond);
  ASSERT_EQ(irq.times.size(), 5u);
  EXPECT_EQ(irq.times[0], 100 * kMillisecond + (23863LL * kSecond + 1193180) / 1193181);
}

TEST(PitTest, LatchedCountReadsLowThenHigh) {
  Scheduler s;
  EdgeCounter irq;
  irq.s = &s;
  Pit8253 pit(s, irq);
  Program(pit, 0x34, 1000);
  s.AdvanceTo(100 * kSecond / 1193181 + 1);  // 100 input clocks in
  pit.WritePort(0x43, 0x00);
  s.AdvanceTo(s.Now() + kMillisecond);  // the latch holds the value
  uint16_t count = pit.ReadPort(0x40);
  count = static_cast<uint16_t>(count | pit.ReadPort(0x40) << 8);
  EXPECT_EQ(count, 900);
}

}  // namespace
}  // namespace pc
