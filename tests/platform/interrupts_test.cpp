// Interrupt delivery, the timer chain and the keyboard, as a program sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/pic.h"
#include "platform/platform.h"
#include "support/test_machine.h"

namespace {

using karvonia_test::TestMachine;
using namespace platform;

// --- A program's timer hook that runs the timer faster and chains the old handler at the
// --- old average rate (one call per 65536 input clocks).
FarPtr g_old_timer;
uint32_t g_accumulator = 0;
uint64_t g_fast_ticks = 0;
void FastClockTick() {
  ++g_fast_ticks;
  g_accumulator += 23863;
  if (g_accumulator >= 65536) {
    g_accumulator -= 65536;
    CallInterruptHandler(g_old_timer);
  } else {
    OutPort(0x20, 0x20);
  }
}

TEST(InterruptsTest, TimeOfDayStaysExactOverAnHourWithAFastChainedClock) {
  g_accumulator = 0;
  g_fast_ticks = 0;
  TestMachine m;
  m.config.start_time = {0, 0, 0, 0};
  const pc::Nanos hour = 3600 * pc::kSecond;
  m.Run([&] {
    g_old_timer = GetInterruptVector(8);
    DisableInterrupts();
    SetInterruptVector(8, CodeAddress(&FastClockTick));
    OutPort(0x43, 0x34);
    OutPort(0x40, 0x37);
    OutPort(0x40, 0x5D);
    EnableInterrupts();
    pc::Nanos start = m.machine().Now();
    while (m.machine().Now() - start < hour) Halt();
  });
  // The divisor was loaded at 40 us (the services and port writes before it).
  const uint64_t fast = g_fast_ticks;
  EXPECT_EQ(fast, static_cast<uint64_t>(hour) * 1193181 / (23863ULL * pc::kSecond));
  // One BIOS tick per whole 65536 clocks passed on.
  EXPECT_EQ(m.machine().BiosTickCount(), fast * 23863 / 65536);
  EXPECT_NEAR(m.machine().BiosTickCount(), 3600 * 18.2065, 1.0);
  EXPECT_EQ(m.machine().GetPic().First().Isr(), 0);
}

// --- Nesting: a handler that enables interrupts can be interrupted by a higher priority only.
std::vector<std::string> g_events;
pc::Machine* g_machine = nullptr;
void Raise(int line) {
  g_machine->GetPic().RaiseIrq(line);
  g_machine->GetPic().LowerIrq(line);
}
void Irq3Handler() {
  g_events.push_back("3 in");
  Raise(5);  // lower priority: held back until the EOI
  Raise(2);  // higher: taken as soon as IF is set
  g_events.push_back(InterruptsEnabled() ? "IF set" : "IF clear");
  EnableInterrupts();
  g_events.push_back("3 out");
  OutPort(0x20, 0x20);
}
void Irq2Handler() {
  g_events.push_back("2");
  OutPort(0x20, 0x20);
}
void Irq5Handler() {
  g_events.push_back("5");
  OutPort(0x20, 0x20);
}

TEST(InterruptsTest, NestingFollowsTheFlagAndThePriorities) {
  g_events.clear();
  TestMachine m;
  g_machine = &m.machine();
  bool flag_after = false;
  m.Run([&] {
    SetInterruptVector(0x0B, CodeAddress(&Irq3Handler));
    SetInterruptVector(0x0A, CodeAddress(&Irq2Handler));
    SetInterruptVector(0x0D, CodeAddress(&Irq5Handler));
    OutPort(0x21, 0xC0);  // unmask 0-5
    DisableInterrupts();
    Raise(3);
    g_events.push_back("cli");
    InPort(0x21);  // an interrupt point with IF clear: nothing delivered
    EnableInterrupts();
    flag_after = InterruptsEnabled();
    g_events.push_back("main");
  });
  EXPECT_EQ(g_events,
            (std::vector<std::string>{"cli", "3 in", "IF clear", "2", "3 out", "5", "main"}));
  EXPECT_TRUE(flag_after);
  EXPECT_EQ(m.machine().InterruptsDelivered(3), 1u);
}

// --- Keyboard: Esc make and break reach the program's handler through port 60h.
std::vector<uint8_t> g_codes;
void KeyHandler() {
  g_codes.push_back(InPort(0x60));
  uint8_t b = InPort(0x61);
  OutPort(0x61, b | 0x80);
  OutPort(0x61, b);
  OutPort(0x20, 0x20);
}

TEST(InterruptsTest, EscMakeAndBreakReachPort60WithIrq1) {
  g_codes.clear();
  TestMachine m;
  m.ScheduleKey(50 * pc::kMillisecond, 0x01);
  m.ScheduleKey(50 * pc::kMillisecond, 0x81);  // same moment: the break queues behind
  m.ScheduleKeyPress(200 * pc::kMillisecond, 0x1E);
  m.Run([&] {
    FarPtr old = GetInterruptVector(9);
    SetInterruptVector(9, CodeAddress(&KeyHandler));
    while (g_codes.size() < 4) Halt();
    SetInterruptVector(9, old);
  });
  EXPECT_EQ(g_codes, (std::vector<uint8_t>{0x01, 0x81, 0x1E, 0x9E}));
  EXPECT_EQ(m.machine().InterruptsDelivered(1), 4u);
  EXPECT_EQ(m.machine().BiosKeyBufferCount(), 0);  // the BIOS never saw them
}

TEST(InterruptsTest, BiosKeyBufferHoldsFifteenKeys) {
  TestMachine m;
  for (int i = 0; i < 20; ++i) m.ScheduleKeyPress((i + 1) * 10 * pc::kMillisecond, 0x10);
  m.Run([&] { Delay(500); });
  EXPECT_EQ(m.machine().BiosKeyBufferCount(), 15);
}

// --- Determinism: the same virtual-clock run twice gives the same trace.
FarPtr g_old_tick;
void TickChain() { CallInterruptHandler(g_old_tick); }

TEST(InterruptsTest, SameRunTwiceGivesTheSameTrace) {
  auto run = [] {
    TestMachine m;
    m.RecordTrace();
    m.ScheduleKeyPress(30 * pc::kMillisecond, 0x39);
    m.Run([] {
      g_old_tick = GetInterruptVector(0x1C);
      SetInterruptVector(0x1C, CodeAddress(&TickChain));
      for (int i = 0; i < 20; ++i) {
        while (!(InPort(0x3DA) & 8)) {
        }
        while (InPort(0x3DA) & 8) {
        }
        StoreDwords(kDisplayMemory, 0x01010101u * static_cast<uint32_t>(i), 16000);
      }
      SetInterruptVector(0x1C, g_old_tick);
    });
    return m.Trace();
  };
  std::vector<std::string> first = run();
  EXPECT_EQ(first, run());
  ASSERT_FALSE(first.empty());
  // The line forms the host's trace file shows.
  auto has = [&](const std::string& text) {
    for (const auto& line : first)
      if (line.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has(" setvec 1c 0600:"));
  EXPECT_TRUE(has(" irq 0 -> vector 08"));
  EXPECT_TRUE(has(" irq 1 -> vector 09"));
  EXPECT_TRUE(has(" out 0020 20"));
  EXPECT_TRUE(has(" in 03da -> 09"));
}

}  // namespace
