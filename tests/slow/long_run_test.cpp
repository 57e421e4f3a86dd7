// Long headless runs of the whole show with sound, on the virtual clock: an hour (in the
// ordinary suite; the sanitizer run leaves this folder out) and a whole day (only when
// KARVONIA_LONG_RUN=1, as scripts/long-run sets it). At every hour of machine time the clocks
// are checked against machine time: the BIOS time of day, the player's 50.0013 Hz, the card's
// 22222.2 bytes a second with every one of its interrupts served; the heap is unchanged, the
// host's memory is printed, and the invitation lines keep their 24 ticks each.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/sb_dsp.h"
#include "robust/data_file_run.h"
#include "show/program.h"
#include "show/scene_script.h"
#include "support/test_machine.h"

namespace {

constexpr pc::Nanos kHour = 3600 * pc::kSecond;
constexpr uint64_t kTimerHz = 1193181;
constexpr uint64_t kPlayerDivisor = 1193181 / 50;  // 23863: 50.0013 Hz
constexpr uint64_t kTicksPerDay = 0x1800B0;
constexpr pc::Nanos kCardByte = 45 * pc::kMicrosecond;  // time constant 211

uint64_t HostResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

struct Snapshot {
  pc::Nanos time = 0;
  uint64_t bios_ticks = 0;  // since the start, midnights unwrapped
  uint64_t timer_irqs = 0;
  uint64_t card_bytes = 0;
  uint64_t card_irqs_raised = 0;
  uint64_t card_irqs_served = 0;
  uint32_t heap_free = 0;
  uint64_t host_kib = 0;
};

void RunHours(int hours) {
  karvonia_test::TestMachine m;
  {
    std::ifstream in(std::string(KARVONIA_BINARY_DIR) + "/karvonia.dat", std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    ASSERT_EQ(file.size(), 127957u) << "build karvonia.dat first";
    m.WriteDosFile("karvonia.dat", file);
  }
  m.max_time = hours * kHour;
  m.ScheduleKeyPress(100 * pc::kMillisecond, robust::kKeyS);
  m.ScheduleKeyPress(400 * pc::kMillisecond, 0x03);  // port digit 2
  m.ScheduleKeyPress(700 * pc::kMillisecond, 0x08);  // IRQ 7
  pc::Machine& machine = m.machine();
  const robust::HardwareState before = robust::ReadHardwareState(machine, 7);

  uint32_t last_bios = machine.BiosTickCount();
  uint64_t bios_ticks = 0;
  auto count_bios = [&] {
    const uint32_t now = machine.BiosTickCount();
    bios_ticks += now >= last_bios ? now - last_bios : now + kTicksPerDay - last_bios;
    last_bios = now;
  };
  std::vector<Snapshot> snapshots;
  auto snapshot = [&] {
    count_bios();
    Snapshot s;
    s.time = machine.Now();
    s.bios_ticks = bios_ticks;
    s.timer_irqs = machine.InterruptsDelivered(0);
    machine.GetDsp()->Sync(machine.Now());  // the bytes due now, which are taken lazily
    s.card_bytes = machine.GetDsp()->BytesPlayed();
    s.card_irqs_raised = machine.GetDsp()->IrqsRaised();
    s.card_irqs_served = machine.InterruptsDelivered(7);
    s.heap_free = machine.GetHeap().FreeBytes();
    s.host_kib = HostResidentKiB();
    snapshots.push_back(s);
  };
  // Every 10 ms: the BIOS count (so midnights are seen), the line changes, the hour marks.
  // New invitation lines: how many, and how many came after other than 24 user ticks (the
  // first two are left out: the first line stands from the main loop's start).
  uint64_t line_changes = 0, off_beat = 0, last_change = 0;
  uint8_t line = LineIndex;
  pc::Nanos next_mark = 10 * 60 * pc::kSecond;  // the first mark once the show runs
  machine.AddPeriodicHostTask(10 * pc::kMillisecond, [&] {
    count_bios();
    if (LineIndex != line) {
      line = LineIndex;
      if (++line_changes > 2 && bios_ticks - last_change != 24) ++off_beat;
      last_change = bios_ticks;
    }
    if (machine.Now() >= next_mark) {
      snapshot();
      next_mark = (next_mark / kHour + 1) * kHour;
    }
  });

  EXPECT_EQ(m.Run(ProgramMain), karvonia_test::TestMachine::kTimedOut);
  const robust::HardwareState after = robust::ReadHardwareState(machine, 7);
  EXPECT_EQ(after.timer_vector, before.timer_vector);
  EXPECT_EQ(after.card_vector, before.card_vector);
  EXPECT_EQ(after.pit_divisor, 65536u);
  EXPECT_EQ(after.pic_mask, before.pic_mask);
  EXPECT_FALSE(after.dsp_playing);

  ASSERT_GE(snapshots.size(), 2u);
  const Snapshot& first = snapshots.front();
  for (const Snapshot& s : snapshots) {
    const double elapsed_s = static_cast<double>(s.time) / pc::kSecond;
    std::printf("%6.0f s: heap free %u, host %llu KiB, BIOS ticks %llu, timer %llu, card %llu\n",
                elapsed_s, s.heap_free, static_cast<unsigned long long>(s.host_kib),
                static_cast<unsigned long long>(s.bios_ticks),
                static_cast<unsigned long long>(s.timer_irqs),
                static_cast<unsigned long long>(s.card_bytes));
    SCOPED_TRACE("at " + std::to_string(elapsed_s) + " s of machine time");
    const auto t = static_cast<unsigned __int128>(s.time);
    // Time of day: one BIOS tick per 65536 timer clocks since the start; the player's start
    // may drop one partial period.
    const auto ideal_bios = static_cast<int64_t>(t * kTimerHz / (65536ull * pc::kSecond));
    EXPECT_LE(std::llabs(static_cast<int64_t>(s.bios_ticks) - ideal_bios), 2);
    // From the first mark on, the player clock and the card run at their exact rates.
    const auto dt = static_cast<unsigned __int128>(s.time - first.time);
    const auto ideal_timer = static_cast<int64_t>(dt * kTimerHz / (kPlayerDivisor * pc::kSecond));
    EXPECT_LE(std::llabs(static_cast<int64_t>(s.timer_irqs - first.timer_irqs) - ideal_timer), 1);
    const auto ideal_bytes = static_cast<int64_t>(dt / kCardByte);
    EXPECT_LE(std::llabs(static_cast<int64_t>(s.card_bytes - first.card_bytes) - ideal_bytes), 1);
    EXPECT_LE(s.card_irqs_raised - s.card_irqs_served, 1u) << "card interrupts not served";
    EXPECT_EQ(s.heap_free, first.heap_free);
  }
  const uint64_t growth_kib =
      snapshots.back().host_kib - std::min(snapshots.back().host_kib, first.host_kib);
  std::printf("host memory growth from the first mark: %llu KiB\n",
              static_cast<unsigned long long>(growth_kib));
  EXPECT_LT(growth_kib, 2u * 1024) << "the host's memory grows";

  // Every line stands and burns for exactly 24 user ticks.
  EXPECT_GT(line_changes, static_cast<uint64_t>(hours) * 2700);
  EXPECT_EQ(off_beat, 0u) << "of " << line_changes << " lines";
}

TEST(LongRun, OneHourWithSound) { RunHours(1); }

TEST(LongRun, TwentyFourHoursWithSound) {
  const char* wanted = std::getenv("KARVONIA_LONG_RUN");
  if (wanted == nullptr || std::string(wanted) != "1") {
    GTEST_SKIP() << "a day of machine time: KARVONIA_LONG_RUN=1 make test runs it (or "
                    "scripts/long-run)";
  }
  RunHours(24);
}

}  // namespace
