#include "fx/palette_fx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/random.h"
#include "fx/fx_state.h"
#include "fx/pages.h"
#include "fx/scroller.h"
#include "pc/machine.h"
#include "platform/platform.h"
#include "support/test_machine.h"

namespace {

using karvonia_test::TestMachine;

// The DAC entry 128 as the scene script would have set it.
constexpr uint8_t kInvitation[3] = {50, 40, 30};

class PaletteFxTest : public ::testing::Test {
 protected:
  void SetUp() override { Fx = {}; }
  void TearDown() override { Fx = {}; }

  // Runs body in mode 13h with the DAC loaded from LivePalette and entry 128 set directly.
  void InMode13(const std::function<void()>& body) {
    machine_.Run([&] {
      platform::SetVideoMode(0x13);
      platform::SetDacBlock(0, 256, LivePalette);
      platform::SetDacRegister(128, kInvitation[0], kInvitation[1], kInvitation[2]);
      body();
    });
  }
  pc::Vga& Vga() { return machine_.machine().GetVga(); }
  uint64_t Frames() { return Vga().FramesTaken(); }

  TestMachine machine_;
};

TEST_F(PaletteFxTest, FadeInStepClimbsAFractionOfTheDistancePlusOne) {
  struct Case {
    uint8_t live, target, after;
  };
  const Case cases[] = {
      {10, 60, 13}, {59, 60, 60},    {0, 1, 1},
      {0, 63, 3},   {60, 60, 60},    {61, 60, 61},  // above its target: left alone
      {0, 255, 11}, {254, 255, 255},
  };
  int n = 129;
  for (const Case& c : cases) {
    FilePalette[3 * n + 1] = c.target;
    LivePalette[3 * n + 1] = c.live;
    ++n;
  }
  // Entries 0 to 128 are neither read nor changed, whatever the file holds there.
  std::memset(FilePalette, 63, 3 * 129);
  InMode13([&] { FadeInUpper(); });
  n = 129;
  for (const Case& c : cases) {
    EXPECT_EQ(LivePalette[3 * n + 1], c.after) << int(c.live) << " toward " << int(c.target);
    ++n;
  }
  for (int i = 0; i < 3 * 129; ++i) ASSERT_EQ(LivePalette[i], 0) << i;
  EXPECT_FALSE(FadeDone);
}

TEST_F(PaletteFxTest, FadeInReachesItsTargetsAndThenReportsDone) {
  struct Case {
    uint8_t target;
    int steps;  // until the component arrives
  };
  const Case cases[] = {{63, 41}, {25, 24}, {24, 24}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.target));
    Fx = {};
    for (int i = 3 * 129; i < 768; ++i) FilePalette[i] = c.target;
    TestMachine m;
    int arrived = 0;
    int done = 0;
    uint64_t frames_before = 0, frames_after = 0;
    m.Run([&] {
      platform::SetVideoMode(0x13);
      platform::SetDacRegister(128, kInvitation[0], kInvitation[1], kInvitation[2]);
      frames_before = m.machine().GetVga().FramesTaken();
      for (int step = 1; step <= 60 && done == 0; ++step) {
        FadeInUpper();
        if (arrived == 0 && LivePalette[3 * 200] == c.target) arrived = step;
        ASSERT_LE(LivePalette[3 * 200], c.target);
        if (FadeDone) done = step;
      }
      frames_after = m.machine().GetVga().FramesTaken();
    });
    EXPECT_EQ(arrived, c.steps);
    EXPECT_EQ(done, c.steps + 1);  // the step after the last arrival changes nothing
    EXPECT_EQ(frames_after - frames_before, static_cast<uint64_t>(done));  // one retrace a step
    const uint8_t* dac = m.machine().GetVga().Dac();
    EXPECT_EQ(0, std::memcmp(dac + 3 * 129, FilePalette + 3 * 129, 3 * 127));
    EXPECT_EQ(0, std::memcmp(dac + 3 * 128, kInvitation, 3));
  }
}

TEST_F(PaletteFxTest, FadeInWithNothingToDoStillWaitsAndSends) {
  for (int i = 0; i < 768; ++i) FilePalette[i] = LivePalette[i] = static_cast<uint8_t>(i % 64);
  uint64_t before = 0;
  InMode13([&] {
    // The DAC's upper entries are stale: the step must still send them.
    const uint8_t black[3 * 127] = {};
    platform::SetDacBlock(129, 127, black);
    before = Frames();
    FadeInUpper();
  });
  EXPECT_TRUE(FadeDone);
  EXPECT_EQ(Frames() - before, 1u);
  EXPECT_EQ(0, std::memcmp(Vga().Dac() + 3 * 129, LivePalette + 3 * 129, 3 * 127));
}

TEST_F(PaletteFxTest, FadeOutTakesEverythingButTheDacsEntry128ToBlack) {
  struct Case {
    uint8_t value;
    std::vector<uint8_t> steps;  // the value after each step
  };
  const Case cases[] = {
      {4, {1, 0}},
      {3, {0}},
      {1, {0}},
      {6, {3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.value));
    Fx = {};
    std::memset(LivePalette, c.value, 768);
    TestMachine m;
    std::vector<uint8_t> seen;
    m.Run([&] {
      platform::SetVideoMode(0x13);
      for (size_t i = 0; i < c.steps.size(); ++i) {
        FadeOutAll();
        EXPECT_FALSE(FadeDone);
        seen.push_back(LivePalette[3 * 128]);  // 128 is faded like the others
      }
    });
    EXPECT_EQ(seen, c.steps);
  }

  // From the file's colours: 63 reaches 0 in 21 steps, each step waits for two retraces, and
  // the DAC's entry 128 keeps what the scene script set.
  Fx = {};
  for (int i = 0; i < 768; ++i) LivePalette[i] = static_cast<uint8_t>(i % 2 ? 63 : 62);
  int steps = 0;
  uint64_t frames = 0;
  InMode13([&] {
    const uint64_t before = Frames();
    for (FadeDone = false; !FadeDone && steps < 100;) {
      FadeOutAll();
      ++steps;
    }
    frames = Frames() - before;
  });
  EXPECT_EQ(steps, 22);  // 21 that change, one that finds nothing left
  EXPECT_EQ(frames, 2u * 22);
  const uint8_t* dac = Vga().Dac();
  for (int n = 0; n < 256; ++n) {
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(dac[3 * n + k], n == 128 ? kInvitation[k] : 0) << "entry " << n;
    }
  }
}

TEST_F(PaletteFxTest, FadeOutOfBlackIsDoneAtOnce) {
  InMode13([&] { FadeOutAll(); });
  EXPECT_TRUE(FadeDone);
}

TEST_F(PaletteFxTest, RandomLevelsJumpToTheDrawOrFallByFour) {
  struct Case {
    int16_t level;
    // the level after the step for a draw r
    int16_t (*expect)(int16_t r);
  };
  const Case cases[] = {
      {0, [](int16_t r) { return r; }},
      {23, [](int16_t r) { return static_cast<int16_t>(r == 23 ? 23 : 19); }},
      {2, [](int16_t r) { return static_cast<int16_t>(r >= 2 ? r : 0); }},
      {24, [](int16_t) { return int16_t{20}; }},
  };
  int low = 99, high = -1;
  bool saw_fall_to_zero = false;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    for (const Case& c : cases) {
      // The four draws this step will make.
      SetRandomSeed(seed);
      int16_t draws[5];
      for (int k = 1; k <= 4; ++k) draws[k] = static_cast<int16_t>(Random(24));
      SetRandomSeed(seed);
      for (int k = 1; k <= 4; ++k) ChannelLevel[k] = c.level;
      RandomLevels();
      for (int k = 1; k <= 4; ++k) {
        ASSERT_EQ(ChannelLevel[k], c.expect(draws[k])) << "level " << c.level << " r " << draws[k];
        low = std::min<int>(low, draws[k]);
        high = std::max<int>(high, draws[k]);
        saw_fall_to_zero |= c.level == 2 && draws[k] == 1;
      }
      // Exactly one draw for every level, whichever branch was taken.
      SetRandomSeed(seed);
      for (int k = 1; k <= 4; ++k) Random(24);
      const uint16_t next = Random(1000);
      SetRandomSeed(seed);
      RandomLevels();
      EXPECT_EQ(Random(1000), next);
    }
  }
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 23);
  EXPECT_TRUE(saw_fall_to_zero);
  EXPECT_EQ(ChannelLevel[0], 0);  // index 0 is not a channel
}

}  // namespace
