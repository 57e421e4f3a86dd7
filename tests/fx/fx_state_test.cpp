/*
 * Changes the shared state of the drawing code, calls ResetFxState and checks that each variable
 * it changed is back at its start. ScrollPixel and ScrollIndex start at 1, so filling everything
 * with zero bytes would not pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fx/pages.h"
#include "fx/scroller.h"
#include "fx/shared_state.h"

namespace {

// A second run of the program in the same process starts from the same state as the first.
TEST(FxStateTest, ResetPutsEveryVariableBackToItsStart) {
  // Static storage, as whole pages are large for a stack frame; the reset must drop the pointers
  // to them.
  static uint8_t work[kWorkPageBytes];
  static uint8_t art[kArtSheetBytes];
  SetPageMemory(work, art);
  BuildWaveTables();
  BuildGlyphTable();
  ScrollText = "ABC";
  ScrollPixel = 9;
  ScrollIndex = 40;
  std::memset(TextFont, 1, sizeof TextFont);
  std::memset(FilePalette, 2, sizeof FilePalette);
  std::memset(LivePalette, 3, sizeof LivePalette);
  std::fill(std::begin(ChannelLevel), std::end(ChannelLevel), int16_t{7});
  FadeDone = true;

  ResetFxState();

  // The reference binds to the array itself, so begin and end cover all its elements.
  auto zero = [](const auto& table) {
    return std::all_of(std::begin(table), std::end(table), [](auto v) { return v == 0; });
  };
  EXPECT_EQ(WorkPage, nullptr);
  EXPECT_EQ(ArtSheet, nullptr);
  EXPECT_EQ(WorkPageAddress, platform::FarPtr{});
  EXPECT_EQ(ArtSheetAddress, platform::FarPtr{});
  EXPECT_TRUE(zero(SineTable));
  EXPECT_TRUE(zero(GlyphOffset));
  EXPECT_EQ(ScrollText.length, 0);
  EXPECT_EQ(ScrollPixel, 1);
  EXPECT_EQ(ScrollIndex, 1);
  EXPECT_TRUE(zero(TextFont));
  EXPECT_TRUE(zero(FilePalette));
  EXPECT_TRUE(zero(LivePalette));
  EXPECT_TRUE(zero(ChannelLevel));
  EXPECT_FALSE(FadeDone);
}

}  // namespace
