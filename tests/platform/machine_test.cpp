// The machine as the program sees it through the platform operations.
#include "pc/machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/pic.h"
#include "platform/platform.h"
#include "support/test_machine.h"

namespace {

using karvonia_test::TestMachine;
using namespace platform;

std::vector<std::string> g_log;
void FirstExit() { g_log.push_back("first"); }
// Installing a procedure replaces the current one, so FirstExit runs after this one only because
// it is put back while the chain is running. FirstExit installs nothing, which ends the chain.
void SecondExit() {
  g_log.push_back("second");
  SetCurrentExitProcedure(&FirstExit);  // chains on to the one it replaced
}

TEST(MachineTest, ExitChainRunsLastInstalledFirstThenEnds) {
  struct Case {
    const char* name;
    void (*body)();
    int code;
    std::vector<std::string> log;
  };
  // EndProgram does not come back to its caller, so "after" is missing from the first log. A body
  // that returns lets the program run off its end, with code 0 and the same chain.
  const Case cases[] = {
      {"EndProgram", [] { EndProgram(5); }, 5, {"second", "first"}},
      {"return", [] {}, 0, {"after", "second", "first"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_log.clear();
    TestMachine m;
    int code = m.Run([&] {
      SetCurrentExitProcedure(&FirstExit);
      SetCurrentExitProcedure(&SecondExit);
      c.body();
      g_log.push_back("after");
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(g_log, c.log);
  }
}

TEST(MachineTest, FailedAllocationRunsTheChainThenReports203) {
  g_log.clear();
  TestMachine m;
  // One byte short of 64000 + 16000 = 80000: the first request fits and leaves 15999, so the
  // second is the one that fails.
  m.config.heap_bytes = 79999;
  bool returned = false;
  int code = m.Run([&] {
    SetCurrentExitProcedure(&FirstExit);
    Allocate(64000);
    Allocate(16000);
    returned = true;
  });
  EXPECT_EQ(code, 203);
  EXPECT_FALSE(returned);
  EXPECT_EQ(g_log, (std::vector<std::string>{"first"}));
  ASSERT_FALSE(m.TextScreens().empty());
  EXPECT_EQ(m.TextScreens().back(), (std::vector<std::string>{"Runtime error 203: heap overflow"}));
}

TEST(MachineTest, HeapHandsOutConventionalMemoryBelowDisplayMemory) {
  TestMachine m;
  m.config.heap_bytes = 80000;
  FarPtr page, sheet;
  uint32_t before = 0, after = 0;
  m.Run([&] {
    before = LargestFreeBlock();
    page = Allocate(64000);
    sheet = Allocate(16000);
    after = LargestFreeBlock();
    Release(page, 64000);
  });
  EXPECT_EQ(before, 80000u);
  EXPECT_EQ(after, 0u);
  // The heap ends at A0000h (655360), where display memory starts, so 80000 bytes begin at 575360.
  // The page takes the lower 64000 and the sheet the 16000 right up to the boundary.
  EXPECT_EQ(PhysicalAddress(page), 0xA0000u - 80000);
  EXPECT_EQ(PhysicalAddress(sheet), 0xA0000u - 16000);
  EXPECT_EQ(m.machine().GetHeap().LargestFreeBlock(), 64000u);
}

uint32_t g_ticks = 0;
void CountTick() { ++g_ticks; }

TEST(MachineTest, UserTickRunsAtTheBiosRateFromHaltLoops) {
  g_ticks = 0;
  TestMachine m;
  pc::Nanos end = 0;
  m.Run([&] {
    // The BIOS's own timer handler calls vector 1Ch, so CountTick sends no EOI.
    SetInterruptVector(0x1C, CodeAddress(&CountTick));
    while (g_ticks < 72) Halt();
    end = m.machine().Now();
  });
  // Tick 72 of 65536 input clocks each; the loop sees it once the handlers' few port accesses
  // are done.
  auto tick72 = static_cast<pc::Nanos>((72ull * 65536 * 1'000'000'000 + 1193180) / 1193181);
  // 72 * 65536 = 4718592 clocks, about 3.955 s, rounded up to a whole nanosecond so that the bound
  // is never earlier than the tick itself.
  EXPECT_GE(end, tick72);
  EXPECT_LT(end, tick72 + 20 * pc::kMicrosecond);
  // The count follows the time of day: noon is 43200 s or 786520 whole ticks, and 72 more make
  // 786592.
  EXPECT_EQ(m.machine().BiosTickCount(), 12ull * 3600 * 1193181 / 65536 + 72);
}

TEST(MachineTest, BiosTicksWrapAtMidnightAndSetTheFlag) {
  TestMachine m;
  m.config.start_time = {23, 59, 59, 0};
  uint32_t start_ticks = 0;
  m.Run([&] {
    start_ticks = m.machine().BiosTickCount();
    Delay(2000);
  });
  // A day has 1800B0h ticks. Starting 17 short of that, the 17th tick of the delay wraps the count
  // to 0 and the remaining 19 bring it to 19.
  EXPECT_EQ(start_ticks, 0x1800B0u - 17);            // 86399 s at 18.2065 ticks a second
  EXPECT_EQ(m.machine().BiosTickCount(), 36u - 17);  // 36 ticks in 2 s
  EXPECT_EQ(m.machine().GetMemory().Read8(0x470), 1);
}

TEST(MachineTest, ReadKeyReturnsTypedKeysThroughTheBiosBuffer) {
  TestMachine m;
  // 'a', Shift+'1', F1 (extended: 0 then its scan code), Esc.
  m.ScheduleKeyPress(10 * pc::kMillisecond, 0x1E);
  // Shift goes down here and comes up with AAh (2Ah + 80h) at 500 ms, so the '1' typed at 310 ms
  // falls inside and reads as '!'.
  m.ScheduleKey(300 * pc::kMillisecond, 0x2A);
  m.ScheduleKeyPress(310 * pc::kMillisecond, 0x02);
  m.ScheduleKey(500 * pc::kMillisecond, 0xAA);
  m.ScheduleKeyPress(600 * pc::kMillisecond, 0x3B);
  m.ScheduleKeyPress(900 * pc::kMillisecond, 0x01);
  std::string got;
  m.Run([&] {
    for (int i = 0; i < 5; ++i) got.push_back(ReadKey());
  });
  // The length is given because the zero byte before F1's scan code would otherwise end the
  // literal after "a!".
  EXPECT_EQ(got, std::string("a!\0\x3b\x1b", 5));
  EXPECT_EQ(m.machine().BiosKeyBufferCount(), 0);
}

int g_calls = 0;
void HandlerA() { ++g_calls; }
void HandlerB() { g_calls += 10; }

TEST(MachineTest, CodeAddressesAreStableAndCallsFindTheirHandler) {
  g_calls = 0;
  TestMachine m;
  FarPtr a1, a2, b, bios_timer;
  bool flag_inside_restored = false;
  m.Run([&] {
    a1 = CodeAddress(&HandlerA);
    b = CodeAddress(&HandlerB);
    // Asked for again after another handler was registered, so a new address per request would
    // show.
    a2 = CodeAddress(&HandlerA);
    bios_timer = GetInterruptVector(8);
    CallInterruptHandler(a1);
    CallInterruptHandler(b);
    CallInterruptHandler({a1.segment, static_cast<uint16_t>(a1.offset + 1)});  // no handler
    CallInterruptHandler({static_cast<uint16_t>(b.segment + 1),
                          static_cast<uint16_t>(b.offset - 16)});  // same place
    flag_inside_restored = InterruptsEnabled();
  });
  EXPECT_EQ(a1, a2);
  EXPECT_NE(a1, b);
  EXPECT_EQ(a1.segment, 0x0600);
  EXPECT_EQ(bios_timer.segment, 0xF000);
  // 1 for HandlerA, 10 for HandlerB, nothing for the address one byte on, and 10 again for the
  // alias: one segment more is 16 bytes, which the smaller offset takes back.
  EXPECT_EQ(g_calls, 21);
  EXPECT_TRUE(flag_inside_restored);
}

}  // namespace
