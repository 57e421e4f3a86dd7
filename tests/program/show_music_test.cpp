// The show with the card and the project's own data file: where the music joins the script.
#include <gtest/gtest.h>

#include <vector>

#include "program/show_run.h"

namespace show_test {
namespace {

TEST(ShowMusic, ThePlayerStartsRightAfterTheLogosWaitAndStopsWithTheProgram) {
  RunSetup setup;
  setup.with_card = true;
  setup.data_file = karvonia_test::BuiltDataFile();
  if (setup.data_file.size() < DataFileBytes) GTEST_SKIP() << "no karvonia.dat built";
  const uint8_t kS = 0x1F, k2 = 0x03, k7 = 0x08;
  for (const auto& keys :
       {Type(Ms(300), kS), Type(Ms(600), k2), Type(Ms(900), k7), Type(20 * pc::kSecond, kEsc)}) {
    setup.keys.insert(setup.keys.end(), keys.begin(), keys.end());
  }
  const RunResult run = RunShow(setup);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_GE(run.text_rows.size(), 2u);
  EXPECT_EQ(run.text_rows[0], "Invtro KARVONA '96");
  // The text screen that mode 13h replaced ended with the music's line.
  bool ok_line = false;
  for (const auto& screen : run.screens_left) {
    if (!screen.empty() && screen.back() == "OK...") ok_line = true;
  }
  EXPECT_TRUE(ok_line);

  int first_playing = -1;
  for (int i = 0; i < static_cast<int>(run.frames.size()); ++i) {
    if (run.frames[i].player_clock_hooked) {
      first_playing = i;
      break;
    }
  }
  ASSERT_GT(first_playing, 0);
  // Until then the bars stood still: the title never moves them, and with sound nothing random
  // does.
  for (int i = 0; i < first_playing; ++i) {
    for (int16_t level : run.frames[i].levels) ASSERT_EQ(level, 0) << "frame " << i;
  }
  // The frame before shows the page of the logo's 64-tick wait, unchanged for that long.
  const int last_silent = first_playing - 1;
  int stand = last_silent;
  while (stand > 0 && run.frames[stand - 1].hash == run.frames[last_silent].hash) --stand;
  const pc::Nanos waited = run.frames[last_silent].time - run.frames[stand].time;
  EXPECT_GT(waited, 63 * kTick - 2 * pc::kSecond * 1000 / 70086);
  EXPECT_LT(waited, 64 * kTick + pc::kSecond * 1000 / 70086);
  for (const FrameRecord& f : run.frames) {
    for (int16_t level : f.levels) {
      ASSERT_GE(level, 0);
      ASSERT_LE(level, 24);
    }
  }
  // The exit chain gave the system timer back.
  EXPECT_EQ(run.pit_divisor_after, 65536u);
  EXPECT_EQ(run.timer_vector_after, run.timer_vector_before);
  EXPECT_EQ(run.keyboard_vector_after, run.keyboard_vector_before);
  EXPECT_EQ(run.tick_vector_after, run.tick_vector_before);
}

}  // namespace
}  // namespace show_test
