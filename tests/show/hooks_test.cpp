// The keyboard and user-tick hooks on their own, on a virtual PC, with the port trace.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "platform/platform.h"
#include "show/lifecycle.h"
#include "show/program.h"
#include "support/test_machine.h"

namespace {

struct HookRun {
  uint16_t ticks = 0;
  uint32_t bios_ticks = 0;
  pc::Nanos esc_seen_at = 0;
};

TEST(Hooks, KeyboardHandlerAcknowledgesAndOnlyTheEscReleaseCounts) {
  karvonia_test::TestMachine m;
  m.config.sound_blaster.reset();
  m.RecordTrace();
  m.ScheduleKeyPress(pc::kSecond / 2, 0x1E);  // 'a'
  m.ScheduleKey(1 * pc::kSecond, 0x01);       // Esc down ...
  m.ScheduleKey(2 * pc::kSecond, 0x81);       // ... and up a second later
  m.ScheduleKeyPress(3 * pc::kSecond, 0x39);  // space, after the hooks are gone
  HookRun run;
  const platform::FarPtr keyboard_before = m.machine().InterruptVector(0x09);
  const platform::FarPtr tick_before = m.machine().InterruptVector(0x1C);
  pc::Machine& machine = m.machine();
  const int code = m.Run([&] {
    ResetProgramState();
    InstallHooks();
    const uint32_t bios_start = machine.BiosTickCount();
    while (!EscPressed) platform::Halt();
    run.esc_seen_at = machine.Now();
    run.ticks = TickCount;
    run.bios_ticks = machine.BiosTickCount() - bios_start;
    platform::SetInterruptVector(0x1C, OldTickVector);
    platform::SetInterruptVector(0x09, OldKeyboardVector);
    while (machine.Now() < 4 * pc::kSecond) platform::Halt();
    platform::EndProgram(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(OldKeyboardVector, keyboard_before);
  EXPECT_EQ(OldTickVector, tick_before);
  EXPECT_GE(run.esc_seen_at, 2 * pc::kSecond);
  EXPECT_LT(run.esc_seen_at, 2 * pc::kSecond + pc::kMillisecond);
  // The tick handler passes every tick on to the old handler: the BIOS clock keeps counting.
  EXPECT_GE(run.ticks, 36);
  EXPECT_EQ(run.ticks, run.bios_ticks);
  // Only the space typed after the hooks were given back reached the BIOS buffer.
  EXPECT_EQ(machine.BiosKeyBufferCount(), 1);

  // While hooked, each keyboard interrupt is exactly: read the code, pulse bit 7 of 61h, EOI.
  const std::vector<std::string>& trace = m.Trace();
  int hooked_irqs = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].find("irq 1 ") == std::string::npos) continue;
    std::istringstream time_text(trace[i]);
    pc::Nanos at = 0;
    time_text >> at;
    if (at > 2 * pc::kSecond + pc::kSecond / 2) continue;  // the BIOS's own handler again
    ASSERT_LT(i + 5, trace.size());
    auto rest = [&](size_t k) { return trace[i + k].substr(trace[i + k].find(' ') + 1); };
    EXPECT_EQ(rest(1).substr(0, 11), "in 0060 -> ");
    const std::string control = rest(2).substr(11);
    ASSERT_EQ(rest(2).substr(0, 11), "in 0061 -> ");
    const int value = std::stoi(control, nullptr, 16);
    char high[16], low[16];
    std::snprintf(high, sizeof high, "out 0061 %02x", value | 0x80);
    std::snprintf(low, sizeof low, "out 0061 %02x", value);
    EXPECT_EQ(rest(3), high);
    EXPECT_EQ(rest(4), low);
    EXPECT_EQ(rest(5), "out 0020 20");
    ++hooked_irqs;
  }
  EXPECT_EQ(hooked_irqs, 4);  // a down, a up, Esc down, Esc up
}

}  // namespace
