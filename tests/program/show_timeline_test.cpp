// The scene script's timeline as the screen shows it: the title's pages during its waits, the
// invitation lines, the random bars, the closing, and where Esc lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fx/flames.h"
#include "fx/pages.h"
#include "fx/scroller.h"
#include "fx/text.h"
#include "program/show_run.h"
#include "show/invitation_text.h"
#include "show/scene_script.h"

namespace show_test {
namespace {

constexpr pc::Nanos kSecond = pc::kSecond;
constexpr pc::Nanos kFrame = pc::kSecond * 1000 / 70086;  // one retrace period

// The screen as it stands after a page of the title is shown: TopBand and BarBand copied, the
// rows between and row 199 still black from the clear.
uint64_t ScreenHashOf(std::vector<uint8_t> page) {
  std::memset(page.data() + kScrollBandFirst, 0, kScrollBandBytes);
  std::memset(page.data() + 63680, 0, 320);
  return Hash(page.data(), page.size());
}

// The two title pages that stand through the title's waits, the greeting ("ULMAR TEK", "OS
// INVITA A") and the logo ("KARVONIA", "96"), drawn off the machine with the same font.
struct TitlePages {
  uint64_t greeting;
  uint64_t logo;
};

TitlePages DrawTitlePages() {
  std::vector<uint8_t> page(kWorkPageBytes, 0), sheet(kArtSheetBytes, 0);
  ResetProgramState();
  std::memcpy(TextFont, kTextModeFont, sizeof TextFont);
  SetPageMemory(page.data(), sheet.data());
  DrawText2x(0, 20, "ULMAR TEK", 100);
  DrawText2x(0, 65, "OS INVITA A", 100);
  for (int i = 0; i < 3; ++i) FlameRise();
  DrawText2x(0, 19, "ULMAR TEK", 0);
  DrawText2x(0, 64, "OS INVITA A", 0);
  FlameRise();
  TitlePages pages{ScreenHashOf(page), 0};
  std::fill(page.begin(), page.end(), 0);
  DrawText3x(0, 20, "KARVONIA", 100);
  DrawText3x(0, 65, "96", 100);
  FlameRise();
  FlameRise();
  DrawText3x(0, 20, "KARVONIA", 0);
  DrawText3x(0, 65, "96", 0);
  FlameRise();
  pages.logo = ScreenHashOf(page);
  SetPageMemory(nullptr, nullptr);
  return pages;
}

// The first and last frame that show a given screen, and that they are consecutive.
struct Stand {
  int first = -1;
  int last = -1;
  bool unbroken = true;
};

Stand FindStand(const RunResult& run, uint64_t hash) {
  Stand s;
  for (int i = 0; i < static_cast<int>(run.frames.size()); ++i) {
    if (run.frames[i].mode != 0x13 || run.frames[i].hash != hash) continue;
    if (s.first < 0) s.first = i;
    if (s.last >= 0 && s.last != i - 1) s.unbroken = false;
    s.last = i;
  }
  return s;
}

int FirstGraphicsFrame(const RunResult& run) {
  for (int i = 0; i < static_cast<int>(run.frames.size()); ++i) {
    if (run.frames[i].mode == 0x13) return i;
  }
  return -1;
}

// The first frame of the main loop: its first frame's melt step moves on to line 2.
int FirstMainLoopFrame(const RunResult& run) {
  for (int i = 0; i < static_cast<int>(run.frames.size()); ++i) {
    if (run.frames[i].mode == 0x13 && run.frames[i].line_index != 1) return i;
  }
  return -1;
}

// The frames at which a line has just been drawn in colour 128.
std::vector<int> ShowEvents(const RunResult& run) {
  std::vector<int> events;
  for (size_t i = 1; i < run.frames.size(); ++i) {
    if (run.frames[i].line_shown && !run.frames[i - 1].line_shown) events.push_back(int(i));
  }
  return events;
}

RunResult RunWithEscAt(pc::Nanos release) {
  RunSetup setup;
  setup.keys = Type(Ms(300), kN);
  setup.keys.push_back({release - Ms(50), kEsc});
  setup.keys.push_back({release, Released(kEsc)});
  return RunShow(setup);
}

TEST(ShowTimeline, TitleWaitsShowTheGreetingAndTheLogo) {
  const TitlePages pages = DrawTitlePages();
  const RunResult run = RunWithEscAt(20 * kSecond);
  const Stand greeting = FindStand(run, pages.greeting);
  const Stand logo = FindStand(run, pages.logo);
  ASSERT_GE(greeting.first, 0) << "the greeting never stood on the screen";
  ASSERT_GE(logo.first, 0) << "the logo never stood on the screen";
  EXPECT_TRUE(greeting.unbroken);
  EXPECT_TRUE(logo.unbroken);
  EXPECT_LT(greeting.last, logo.first);
  // Right after the mode switch; then for the whole 72-tick wait.
  EXPECT_LE(greeting.first - FirstGraphicsFrame(run), 2);
  const pc::Nanos greeting_wait = run.frames[greeting.last].time - run.frames[greeting.first].time;
  EXPECT_GT(greeting_wait, 71 * kTick - 2 * kFrame);
  EXPECT_LT(greeting_wait, 72 * kTick + kFrame);
  const pc::Nanos logo_wait = run.frames[logo.last].time - run.frames[logo.first].time;
  EXPECT_GT(logo_wait, 63 * kTick - 2 * kFrame);
  EXPECT_LT(logo_wait, 64 * kTick + kFrame);
  // The greeting blurs away for 24 ticks between them; the logo burns for 80 ticks before the
  // main loop.
  const pc::Nanos blur = run.frames[logo.first].time - run.frames[greeting.last].time;
  EXPECT_GT(blur, 23 * kTick);
  EXPECT_LT(blur, 25 * kTick + 2 * kFrame);
  const pc::Nanos burn = run.frames[FirstMainLoopFrame(run)].time - run.frames[logo.last].time;
  EXPECT_GT(burn, 79 * kTick);
  EXPECT_LT(burn, 81 * kTick + 3 * kFrame);
}

TEST(ShowTimeline, InvitationLinesFollowEvery24TicksOnTheirRows) {
  const RunResult run = RunWithEscAt(100 * kSecond);
  const int main_loop = FirstMainLoopFrame(run);
  ASSERT_GE(main_loop, 0);
  const std::vector<int> events = ShowEvents(run);
  ASSERT_GE(events.size(), 62u) << "a whole cycle of sixty lines and the start of the next";
  // Line 2 first, at row position 2 (y = 30), 8 ticks into the main loop.
  const FrameRecord& first = run.frames[events[0]];
  EXPECT_EQ(first.line_index, 2);
  EXPECT_EQ(first.line_row, 2);
  const pc::Nanos delay = first.time - run.frames[main_loop].time;
  EXPECT_GT(delay, 8 * kTick - 2 * kFrame);
  EXPECT_LT(delay, 8 * kTick + 2 * kFrame);
  for (size_t e = 0; e < events.size(); ++e) {
    const FrameRecord& f = run.frames[events[e]];
    SCOPED_TRACE("line " + std::to_string(f.line_index));
    EXPECT_EQ(f.line_row, (f.line_index - 1) % 4 + 1);
    if (e > 0) {
      const FrameRecord& before = run.frames[events[e - 1]];
      EXPECT_EQ(f.line_index, before.line_index == 60 ? 1 : before.line_index + 1);
      const pc::Nanos gap = f.time - before.time;
      EXPECT_GT(gap, 24 * kTick - 2 * kFrame);
      EXPECT_LT(gap, 24 * kTick + 2 * kFrame);
    }
  }
  // Every line in colour 128 stands inside its row's 32 pixel rows; empty lines draw nothing.
  int lines_seen = 0;
  for (size_t i = 1; i < run.frames.size(); ++i) {
    const FrameRecord& f = run.frames[i];
    const FrameRecord& before = run.frames[i - 1];
    if (f.mode != 0x13 || f.time > 100 * kSecond || !f.line_shown || !before.line_shown) continue;
    const int y = LinePositions[f.line_row].y;
    if (BuiltInTexts.InvitationLines[f.line_index].length == 0) {
      EXPECT_EQ(f.colour128_pixels, 0) << "line " << int(f.line_index);
      continue;
    }
    ++lines_seen;
    ASSERT_GT(f.colour128_pixels, 0) << "line " << int(f.line_index);
    EXPECT_GE(f.colour128_top, y + 2) << "line " << int(f.line_index);
    EXPECT_LE(f.colour128_bottom, y + 33) << "line " << int(f.line_index);
  }
  EXPECT_GT(lines_seen, 41 * 5);
}

TEST(ShowTimeline, WithoutSoundTheBarsMoveAtRandomInEveryFrameOfTheLoopAndTheClosing) {
  const pc::Nanos release = 30 * kSecond;
  const RunResult run = RunWithEscAt(release);
  const int main_loop = FirstMainLoopFrame(run);
  ASSERT_GT(main_loop, 0);
  int last_graphics = 0;
  for (int i = 0; i < static_cast<int>(run.frames.size()); ++i) {
    if (run.frames[i].mode == 0x13) last_graphics = i;
  }
  auto same = [](const FrameRecord& a, const FrameRecord& b) {
    return std::memcmp(a.levels, b.levels, sizeof a.levels) == 0;
  };
  for (int i = 0; i <= last_graphics; ++i) {
    const FrameRecord& f = run.frames[i];
    for (int16_t level : f.levels) {
      if (i < main_loop - 1) {
        ASSERT_EQ(level, 0) << "the title leaves the bars alone";
      } else {
        ASSERT_GE(level, 0);
        ASSERT_LE(level, 23);
      }
    }
    // A main-loop frame lasts less than a retrace period; a closing frame two of them.
    if (i > main_loop && f.time < release) {
      EXPECT_FALSE(same(f, run.frames[i - 1])) << "frame " << i;
    }
    if (f.time > release + 3 * kFrame && i >= 2) {
      EXPECT_FALSE(same(f, run.frames[i - 2]) && same(run.frames[i - 1], f)) << "frame " << i;
    }
  }
}

// The closing ends one fade step after the last colour has reached black: that step's two
// retraces are the last frames, three when the upper half went black a step earlier.
void ExpectClosingEndsAfterBlack(const RunResult& run) {
  int last = static_cast<int>(run.frames.size()) - 1;
  while (last >= 0 && run.frames[last].mode != 0x13) --last;
  ASSERT_GE(last, 0);
  int black = 0;
  while (black <= last && run.frames[last - black].dac_black) ++black;
  EXPECT_GE(black, 2);
  EXPECT_LE(black, 3);
}

TEST(ShowTimeline, EscReleasedDuringTheTitleGivesOneMainLoopFrame) {
  const RunResult run = RunWithEscAt(5 * kSecond);
  EXPECT_EQ(run.exit_code, 0);
  // The title ran its 240 ticks of waits.
  const int start = FirstGraphicsFrame(run);
  int last = start;
  for (int i = start; i < static_cast<int>(run.frames.size()); ++i) {
    if (run.frames[i].mode == 0x13) last = i;
    EXPECT_EQ(run.frames[i].colour128_pixels, 0);
  }
  EXPECT_GT(run.frames[last].time - run.frames[start].time, 239 * kTick);
  // One melt step (line 1 passed on), no show step.
  EXPECT_EQ(LineIndex, 2);
  EXPECT_TRUE(LineMelted);
  EXPECT_FALSE(LineShown);
  // The scroller moved once in the main loop and once in each of the closing's 22 frames
  // (colours of 63 take 21 fade steps): 23 pixels from ScrollPixel 1.
  EXPECT_EQ(ScrollIndex, 2);
  EXPECT_EQ(ScrollPixel, 2);
  ExpectClosingEndsAfterBlack(run);
}

TEST(ShowTimeline, EscReleasedOnAStandingLineBurnsItAndOnABurningLineDrawsNothing) {
  // Where line 3 ("PARTY DEMOSCENE", row 3, rows 52-83) stands and where line 2 burns, in a
  // run that the Esc does not change until its release.
  const RunResult reference = RunWithEscAt(100 * kSecond);
  const std::vector<int> events = ShowEvents(reference);
  ASSERT_GE(events.size(), 2u);
  ASSERT_EQ(reference.frames[events[1]].line_index, 3);
  const pc::Nanos line2_shown = reference.frames[events[0]].time;
  const pc::Nanos line3_shown = reference.frames[events[1]].time;
  struct Case {
    const char* name;
    pc::Nanos release;
    bool melted_at_release;
  };
  const Case cases[] = {
      {"standing", line3_shown + 8 * kTick, false},
      {"burning", line2_shown + 20 * kTick, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = RunWithEscAt(c.release);
    ExpectClosingEndsAfterBlack(run);
    EXPECT_EQ(LineMelted, c.melted_at_release);
    EXPECT_EQ(LineIndex, 3);
    bool saw_128_before = false;
    int burning_after = 0;
    for (const FrameRecord& f : run.frames) {
      if (f.mode != 0x13) continue;
      if (f.time < c.release) {
        if (f.colour128_pixels > 0) saw_128_before = true;
        continue;
      }
      // From the closing's first page on (after the frame under way and the first fade step's
      // two retraces) no pixel of colour 128 is left.
      if (f.time > c.release + 4 * kFrame) {
        EXPECT_EQ(f.colour128_pixels, 0) << "at " << f.time;
        burning_after = std::max(burning_after, f.burning_low_rows);
      }
    }
    EXPECT_TRUE(saw_128_before);
    // Line 3 reaches down to row 83, line 2 only to row 63: text burning in rows 64-83 is
    // line 3 redrawn in colour 100.
    if (c.melted_at_release) {
      EXPECT_EQ(burning_after, 0);
    } else {
      EXPECT_GT(burning_after, 100);
    }
  }
}

}  // namespace
}  // namespace show_test
