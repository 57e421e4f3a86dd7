// The music load and start, and the order in which the exit chain gives the timer and the card
// back.
#include "show/music_startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datafile/module_loader.h"
#include "pc/machine.h"
#include "platform/platform.h"
#include "player/player.h"
#include "show/lifecycle.h"
#include "show/program.h"
#include "sound/mixer.h"
#include "sound/sound_card.h"
#include "support/module_builder.h"
#include "support/test_machine.h"

namespace {

using karvonia_test::TestMachine;
using testing_support::ModuleBuilder;
using testing_support::ModuleCell;

constexpr uint8_t kScanS = 0x1F, kScan2 = 0x03, kScan7 = 0x08, kScanN = 0x31, kScanSpace = 0x39;

// Pattern 0 twice with a note on every fourth row. At six ticks of 20 ms a row the 128 rows last
// about 15 s, so the song is still playing when a test here ends the program.
std::vector<uint8_t> SmallSong() {
  ModuleBuilder module;
  module.Sample(1, std::vector<int8_t>(4000, 40), 100, 500);
  for (uint8_t r = 0; r < 64; r += 4) module.Cell(0, r, 1, ModuleCell{1, 428, 0, 0});
  return module.Order({0, 0}).SongLength(2).Build();
}

void Answer(TestMachine& m, std::initializer_list<uint8_t> keys) {
  pc::Nanos at = 10 * pc::kMillisecond;
  for (uint8_t k : keys) {
    m.ScheduleKeyPress(at, k, 10 * pc::kMillisecond);
    at += 40 * pc::kMillisecond;
  }
}

// Reads row r, counted from 1, straight from colour text memory: 80 cells of character and
// attribute make 160 bytes, so row 4 starts 480 bytes in. The attributes are skipped.
std::string Row(TestMachine& m, int r) {
  const uint8_t* text = m.machine().GetMemory().Data() + 0xB8000 + (r - 1) * 160;
  std::string row;
  for (int c = 0; c < 80; ++c) row.push_back(static_cast<char>(text[2 * c]));
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased and the result is empty.
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

TEST(MusicStartup, WithSoundLoadsTheModuleBelowTheQuestions) {
  TestMachine m;
  m.WriteDosFile("karvonia.dat", SmallSong());
  Answer(m, {kScanS, kScan2, kScan7});
  m.Run([&] {
    // The program's variables are globals that outlive a TestMachine, so the run resets them
    // before anything else.
    ResetProgramState();
    SoundStartup();
    ASSERT_TRUE(SoundOn);
    EndOnDataError(LoadMusic());
    // LoadMusic already puts the player's exit hook in front of the card's, but leaves the clock
    // alone until StartMusic.
    EXPECT_FALSE(PlayerClockHooked);
    EXPECT_EQ(platform::CurrentExitProcedure(), &PlayerExitHook);
    EXPECT_EQ(PlayerSavedExitProc, &SoundExitHook);
    // The count comes from a size, not from the order list, which names pattern 0 alone: 104488 /
    // 1024 is 102 with 40 bytes left over. A pattern is 64 rows of 4 channels at 4 bytes a cell.
    EXPECT_EQ(PatternCount, (108488 - 4000) / 1024);
    EXPECT_EQ(SampleLength[1], 3998);
    EXPECT_EQ(m.machine().PitDivisor(), 65536u);
    StartMusic();
    EXPECT_TRUE(PlayerClockHooked);
    // 1193181 / 23863 is 50 Hz; the 65536 before it is the BIOS rate of 18.2 Hz.
    EXPECT_EQ(m.machine().PitDivisor(), 23863u);
  });
  EXPECT_EQ(Row(m, 4), "OK...");
  // The body never stops the player: the exit chain, run when the body returns, restores the
  // divisor.
  EXPECT_EQ(m.machine().PitDivisor(), 65536u);
}

// Without sound nothing of the music runs: not even a damaged module is read.
TEST(MusicStartup, WithoutSoundNothingRuns) {
  TestMachine m;
  m.WriteDosFile("karvonia.dat", ModuleBuilder().Tag("XXXX").Build());
  Answer(m, {kScanN});
  const platform::FarPtr bios_timer = m.machine().InterruptVector(8);
  m.Run([&] {
    ResetProgramState();
    SoundStartup();
    EndOnDataError(LoadMusic());
    StartMusic();
    EXPECT_EQ(platform::CurrentExitProcedure(), nullptr);
    EXPECT_FALSE(PlayerClockHooked);
    const pc::Nanos until = m.machine().Now() + pc::kSecond;
    while (m.machine().Now() < until) platform::Halt();
    EXPECT_EQ(m.machine().PitDivisor(), 65536u);
    EXPECT_EQ(m.machine().InterruptVector(8), bios_timer);
  });
  for (int r = 2; r <= 4; ++r) EXPECT_EQ(Row(m, r), "") << r;
  for (const std::string& row : m.AllTextRows()) EXPECT_EQ(row.find("Invalid"), std::string::npos);
}

// A data error while loading ends the program through the whole chain: the player's hook finds
// the clock unhooked and passes on, the card is stopped.
TEST(MusicStartup, DataErrorWhileLoadingStillStopsTheCard) {
  TestMachine m;
  m.WriteDosFile("karvonia.dat", ModuleBuilder().Tag("m.k.").Build());
  // Three keys answer the sound questions; Space, at 130 ms, is left for the error message.
  Answer(m, {kScanS, kScan2, kScan7, kScanSpace});
  const platform::FarPtr bios_timer = m.machine().InterruptVector(8);
  // Interrupt 15 is IRQ 7 (8 + 7), the line chosen with the third key; bit 7 of the interrupt mask
  // checked below belongs to it too.
  const platform::FarPtr card_vector = m.machine().InterruptVector(15);
  const int code = m.Run([&] {
    ResetProgramState();
    SoundStartup();
    EndOnDataError(LoadMusic());
    ADD_FAILURE() << "the load returned";
  });
  EXPECT_EQ(code, 0);
  const std::vector<std::string> rows = m.AllTextRows();
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Invalid mod file format tag: m.k."), rows.end());
  EXPECT_EQ(m.machine().InterruptVector(8), bios_timer);
  EXPECT_EQ(m.machine().InterruptVector(15), card_vector);
  EXPECT_EQ(m.machine().PitDivisor(), 65536u);
  EXPECT_FALSE(m.machine().GetDsp()->Playing());
  EXPECT_TRUE(m.machine().PicMask() & 0x80);
}

// Between the player's and the card's exit procedures: sees the timer given back while the
// card still plays.
struct ChainProbe {
  static inline platform::ExitProcedure saved = nullptr;
  static inline bool ran = false;
  static inline bool timer_back = false;
  static inline bool card_playing = false;
  static inline platform::FarPtr expected_timer{};
  static void Run() {
    ran = true;
    pc::Machine& m = pc::Machine::Current();
    timer_back = m.PitDivisor() == 65536 && m.InterruptVector(8) == expected_timer;
    card_playing = m.GetDsp()->Playing();
    // Hands the chain on to the card's hook. Without this it would end here and the card would not
    // be stopped.
    platform::SetCurrentExitProcedure(saved);
  }
};

TEST(MusicStartup, EveryEndingGivesTheTimerBackBeforeTheCardStops) {
  enum class Ending { kExitZero, kFailedAllocation, kHostStop };
  for (Ending ending : {Ending::kExitZero, Ending::kFailedAllocation, Ending::kHostStop}) {
    SCOPED_TRACE(static_cast<int>(ending));
    TestMachine m;
    m.WriteDosFile("karvonia.dat", SmallSong());
    Answer(m, {kScanS, kScan2, kScan7});
    // Statics keep the last ending's results, which would hide a chain that never ran.
    ChainProbe::ran = ChainProbe::timer_back = ChainProbe::card_playing = false;
    ChainProbe::expected_timer = m.machine().InterruptVector(8);
    const platform::FarPtr card_vector = m.machine().InterruptVector(15);
    const int code = m.Run([&] {
      ResetProgramState();
      SoundStartup();
      ASSERT_TRUE(SoundOn);
      // The place in the chain comes from the order of installing: after the card's hook and
      // before the player's. The chain runs newest first, so the probe runs between them.
      ChainProbe::saved = platform::CurrentExitProcedure();
      platform::SetCurrentExitProcedure(&ChainProbe::Run);
      EndOnDataError(LoadMusic());
      StartMusic();
      const pc::Nanos until = m.machine().Now() + 500 * pc::kMillisecond;
      while (m.machine().Now() < until) platform::Halt();
      ASSERT_EQ(m.machine().PitDivisor(), 23863u);
      switch (ending) {
        case Ending::kExitZero:
          // EndProgram doesn't return, so no break is needed and control can't reach the next
          // case.
          platform::EndProgram(0);
        case Ending::kFailedAllocation:
          platform::Allocate(600 * 1024);
          break;
        case Ending::kHostStop:
          m.machine().RequestStop(pc::StopReason::kHostQuit, 0);
          platform::Halt();
          break;
      }
      ADD_FAILURE() << "the program went on";
    });
    EXPECT_EQ(code, ending == Ending::kFailedAllocation ? 203 : 0);
    EXPECT_TRUE(ChainProbe::ran);
    EXPECT_TRUE(ChainProbe::timer_back);
    // Still playing here and stopped after the run: together the two checks prove the order.
    EXPECT_TRUE(ChainProbe::card_playing);
    EXPECT_EQ(m.machine().PitDivisor(), 65536u);
    EXPECT_EQ(m.machine().InterruptVector(8), ChainProbe::expected_timer);
    EXPECT_EQ(m.machine().InterruptVector(15), card_vector);
    EXPECT_FALSE(m.machine().GetDsp()->Playing());
  }
}

}  // namespace
