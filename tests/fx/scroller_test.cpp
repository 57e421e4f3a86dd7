/*
 * Tests the scrolling text and the four level bars made from it. DrawScroller moves the scroll
 * position, has the text composed in rows 126 to 147 of WorkPage, then stretches rows 125 to 149
 * of each column into the area from row 151 down, to a height set by ChannelLevel and SineTable.
 * The first tests measure bars and text against worked-out values; the later ones compare whole
 * pages with a pixel-by-pixel reference and the vector forms with the portable one. The tables
 * must be built before a frame is drawn.
 */
#include "fx/scroller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/random.h"
#include "page_fixture.h"
#include "platform/short_string.h"
#include "show/invitation_text.h"

namespace {

// Marks of the source rows that the composition never writes.
constexpr uint8_t kRow125 = 200;
// The three marks lie above the row values 1 to 22, so SourceRowOf can tell them apart, and are
// nonzero, so MeasureColumn counts them as part of a bar.
constexpr uint8_t kRow148 = 201;
constexpr uint8_t kRow149 = 202;

// TearDown is inherited from PageTest, so each test on this fixture also ends with the check of
// the guard bytes.
class ScrollerTest : public PageTest {
 protected:
  void SetUp() override {
    // Resets Fx and provides the page memory, so the tables, text and scroll position are set
    // after it.
    PageTest::SetUp();
    BuildWaveTables();
    BuildGlyphTable();
    ScrollText = BuiltInTexts.ScrollerText;
    // Works in place on ScrollText, so the text has to be assigned first.
    SprinkleSpaces();
    ScrollPixel = 1;
    ScrollIndex = 1;
  }

  // Every letter cell shows its row number (1-22) in every column, so that each source row of
  // the bars has its own value: row 125 + r holds r, and rows 125, 148, 149 hold their marks.
  void PaintRowNumbers() {
    // The letters stand in two bands, with cell origins on art rows 1 and 25. Row r of a cell is r
    // rows below its origin: row 1 of 'A' is art row 2 and gets 2 - 1 = 1, row 1 of 'N' is art row
    // 26 and gets 26 - 25 = 1.
    for (int y = 0; y < 50; ++y) {
      uint8_t value = 0;
      if (y >= 2 && y <= 23) value = static_cast<uint8_t>(y - 1);
      if (y >= 26 && y <= 47) value = static_cast<uint8_t>(y - 25);
      std::memset(ArtSheet + 320 * y, value, 320);
    }
    // The text is composed only up to column 275, but the bars also read column 276, which keeps
    // the value painted here.
    for (int r = 1; r <= 22; ++r) std::memset(WorkPage + (125 + r) * 320, r, 320);
    std::memset(WorkPage + 125 * 320, kRow125, 320);
    std::memset(WorkPage + 148 * 320, kRow148, 320);
    std::memset(WorkPage + 149 * 320, kRow149, 320);
  }

  static int SourceRowOf(uint8_t value) {
    if (value == kRow125) return 125;
    if (value == kRow148) return 148;
    if (value == kRow149) return 149;
    return 125 + value;
  }

  // Top row and height of a bar column, checked to be the stretch of source rows 125-149.
  struct Column {
    int top = -1;
    int height = -1;
  };
  // Takes the first and last nonzero pixels as the ends of the bar, so the source must hold no
  // zeros. The height is the distance between them: a bar of height h covers h + 1 rows. Row j
  // must show source row 125 + 24 * j / h; with height 35, j = 10 gives 131 and j = 35 gives 149.
  static Column MeasureColumn(int x) {
    Column column;
    int bottom = -1;
    for (int y = 151; y < 200; ++y) {
      if (Pixel(x, y) == 0) continue;
      if (column.top < 0) column.top = y;
      bottom = y;
    }
    if (column.top < 0) return column;
    column.height = bottom - column.top;
    for (int j = 0; j <= column.height; ++j) {
      EXPECT_EQ(SourceRowOf(Pixel(x, column.top + j)), 125 + 24 * j / column.height)
          << "column " << x << " row " << column.top + j;
    }
    return column;
  }

  // Sets channels 1 to 4 and draws one frame, which also advances the scroll position. The bar
  // area is cleared first, as a shorter bar would otherwise leave the ends of a taller one from
  // the frame before.
  void DrawWithLevels(int16_t l1, int16_t l2, int16_t l3, int16_t l4) {
    ChannelLevel[1] = l1;
    ChannelLevel[2] = l2;
    ChannelLevel[3] = l3;
    ChannelLevel[4] = l4;
    std::memset(WorkPage + 151 * 320, 0, 49 * 320);
    DrawScroller();
  }
};

TEST_F(ScrollerTest, TablesHoldTheCellOriginsAndTheSines) {
  struct Case {
    char letter;
    uint16_t offset;
  };
  // Cells are 24 bytes apart: 'M' is 321 + 12 * 24 = 609. 'N' starts the second band at 25 * 320 +
  // 1 = 8001.
  for (const Case c : {Case{'A', 321}, Case{'B', 345}, Case{'M', 609}, Case{'N', 8001},
                       Case{'O', 8025}, Case{'Z', 8289}}) {
    EXPECT_EQ(GlyphOffset[static_cast<uint8_t>(c.letter)], c.offset) << c.letter;
  }
  // 0 stands for a character without a cell; the lowest real origin is 321.
  EXPECT_EQ(GlyphOffset[static_cast<uint8_t>(' ')], 0);
  EXPECT_DOUBLE_EQ(SineTable[0], 0.0);
  EXPECT_DOUBLE_EQ(SineTable[90], 1.0);
  EXPECT_NEAR(SineTable[30], 0.5, 1e-12);
  // Index 182 is the one for the last column of a section: 70 * 667 = 46690, and 46690 >> 8 = 182.
  // Its sine is already negative.
  EXPECT_NEAR(SineTable[182], -0.0348994967, 1e-9);
}

TEST_F(ScrollerTest, BarHeightsFollowHalfASinePerSection) {
  // The peak is 47, not 24 + 24 = 48: columns 34 and 35 use table indices 88 and 91, so none hits
  // 90, and the product is cut to 23.
  const std::vector<int> level24 = {24, 26, 26, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,
                                    39, 39, 40, 41, 42, 42, 43, 44, 44, 45, 45, 46, 46, 46,
                                    47, 47, 47, 47, 47, 47, 47, 47, 47, 47, 47, 47, 47, 46,
                                    46, 45, 45, 44, 44, 43, 43, 42, 41, 40, 40, 39, 38, 37,
                                    36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 24};
  ASSERT_EQ(level24.size(), 70u);
  PaintRowNumbers();
  // Each section by itself with level 24 (the shared columns belong to both neighbours).
  for (int section = 1; section <= 4; ++section) {
    SCOPED_TRACE("section " + std::to_string(section));
    int16_t levels[5] = {};
    levels[section] = 24;
    DrawWithLevels(levels[1], levels[2], levels[3], levels[4]);
    for (int i = 0; i < 70; ++i) {
      // Sections are 70 columns wide but start 69 apart, so section 1 ends on column 69, where
      // section 2 begins. At levels up to 24 both give height 24 there, because 24 times the sine
      // of 2 degrees is below 1.
      const int c = 69 * (section - 1) + i;
      const Column column = MeasureColumn(c + 15);
      EXPECT_EQ(column.height, level24[i]) << "column " << i + 1;
      // Bars are centred on row 175: height 24 covers rows 163 to 187, height 47 covers 152 to
      // 199, the last row of the page.
      EXPECT_EQ(column.top, 175 - level24[i] / 2) << "column " << i + 1;
    }
  }
  // Sections 1-4 at levels 0, 12, 0, 24: level 12 peaks at 35 on its 26th-43rd columns.
  DrawWithLevels(0, 12, 0, 24);
  for (int i = 0; i < 70; ++i) {
    const Column column = MeasureColumn(69 + i + 15);
    // Height 35 needs 12 times the sine to reach 11. Column 26 uses index 67 and gets 11.05;
    // column 25 uses index 65 and gets 10.88, which is cut to 10.
    if (i >= 25 && i <= 42) {
      EXPECT_EQ(column.height, 35) << "column " << i + 1;
      EXPECT_EQ(column.top, 158);
    } else {
      EXPECT_LT(column.height, 35) << "column " << i + 1;
    }
  }
  for (int c = 0; c <= 276; ++c) {
    const bool level0 = c <= 69 || (c >= 138 && c <= 207);
    if (level0) {
      const Column column = MeasureColumn(c + 15);
      EXPECT_EQ(column.height, 24) << "column " << c;
      EXPECT_EQ(column.top, 163) << "column " << c;
    }
  }
  // Nothing outside target columns 15-291.
  for (int y = 151; y < 200; ++y) {
    for (int x = 0; x < 15; ++x) EXPECT_EQ(Pixel(x, y), 0);
    for (int x = 292; x < 320; ++x) EXPECT_EQ(Pixel(x, y), 0);
  }
}

TEST_F(ScrollerTest, AllLevelsZeroShowTheSourceUnscaled) {
  for (uint32_t p = 0; p < kArtSheetBytes; ++p) ArtSheet[p] = static_cast<uint8_t>(p * 7 + 3);
  DrawWithLevels(0, 0, 0, 0);
  for (int y = 151; y < 200; ++y) {
    for (int x = 15; x <= 291; ++x) {
      // At height 24 the source row is 125 + 24 * j / 24 = 125 + j, so row 163 shows row 125, 38
      // rows higher.
      const uint8_t expected = y >= 163 && y <= 187 ? Pixel(x - 15, y - 38) : 0;
      ASSERT_EQ(Pixel(x, y), expected) << x << "," << y;
    }
  }
}

TEST_F(ScrollerTest, TheWindowShowsTheTextAt23PixelsACharacter) {
  // Random art, a text of random letters: column x of rows 126-147 shows column (x + P) mod 23
  // of character index + (x + P) div 23, row by row from the cell's row 1.
  std::mt19937 random(5);
  for (uint32_t p = 0; p < kArtSheetBytes; ++p) ArtSheet[p] = static_cast<uint8_t>(random());
  std::string text(178, 'A');
  for (char& c : text) c = static_cast<char>('A' + random() % 26);
  ScrollText = ShortString(text);
  // 166 is the last index whose window fits the text: at pixel 22, column 275 shows character 166
  // + 297 / 23 = 178, the last one.
  for (const int index : {1, 2, 100, 166}) {
    for (const int pixel : {1, 2, 11, 21, 22}) {
      SCOPED_TRACE("index " + std::to_string(index) + " pixel " + std::to_string(pixel));
      std::memset(WorkPage, 99, kWorkPageBytes);
      ScrollPixel = static_cast<uint8_t>(pixel);
      DrawScrollText(static_cast<uint8_t>(index));
      for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
          uint8_t expected = 99;
          if (y >= 126 && y <= 147 && x <= 275) {
            const uint8_t ch = static_cast<uint8_t>(ScrollText.At(index + (x + pixel) / 23));
            // For example, at pixel 22 column 1 gives 23, which is column 0 of the next character.
            expected = ArtSheet[GlyphOffset[ch] + (y - 125) * 320 + (x + pixel) % 23];
          }
          ASSERT_EQ(Pixel(x, y), expected) << x << "," << y;
        }
      }
    }
  }
}

TEST_F(ScrollerTest, ScrollAdvancesOnePixelAndWrapsTheIndexAtTheEnd) {
  ASSERT_EQ(ScrollText.length, 178);
  struct Case {
    uint8_t pixel, index;
    uint8_t next_pixel, next_index;
  };
  // Position 0 is skipped, so the step from 22 to 1 of the next character moves the window two
  // columns instead of one.
  const Case cases[] = {
      {1, 1, 2, 1},      {21, 1, 22, 1},  {22, 1, 1, 2},
      {22, 165, 1, 166}, {22, 166, 1, 1}, {5, 166, 6, 166},
  };
  for (const Case& c : cases) {
    ScrollPixel = c.pixel;
    ScrollIndex = c.index;
    DrawScroller();
    EXPECT_EQ(ScrollPixel, c.next_pixel) << int(c.pixel) << "/" << int(c.index);
    EXPECT_EQ(ScrollIndex, c.next_index) << int(c.pixel) << "/" << int(c.index);
  }
  // From the start values, ScrollPixel runs 1 .. 22 and never 0 or 23; the text comes round
  // after 166 characters of 22 frames each.
  ScrollPixel = 1;
  ScrollIndex = 1;
  for (int frame = 1; frame <= 166 * 22; ++frame) {
    DrawScroller();
    ASSERT_GE(ScrollPixel, 1);
    ASSERT_LE(ScrollPixel, 22);
    ASSERT_EQ(ScrollPixel, frame % 22 + 1);
    ASSERT_LE(ScrollIndex, 166);
  }
  EXPECT_EQ(ScrollIndex, 1);
}

TEST_F(ScrollerTest, SprinkleSpacesChangesExactlyTheSpaces) {
  // A fresh copy of the text, since SetUp has already sprinkled ScrollText.
  const ShortString start(BuiltInTexts.ScrollerText);
  ASSERT_EQ(start.length, 178);
  int spaces = 0;
  int letters = 0;
  for (int p = 1; p <= start.length; ++p) {
    const char before = start.At(p);
    const char after = ScrollText.At(p);  // sprinkled by SetUp
    if (before == ' ') {
      ++spaces;
      EXPECT_TRUE(after == 'W' || after == 'Z') << p;
    } else {
      ++letters;
      EXPECT_EQ(after, before) << p;
      // The built-in text has no 'W' or 'Z' of its own, so after sprinkling these two letters mark
      // exactly the former spaces.
      EXPECT_TRUE(before >= 'A' && before <= 'Z' && before != 'W' && before != 'Z') << p;
    }
  }
  EXPECT_EQ(spaces, 52);
  EXPECT_EQ(letters, 126);

  // Over many spaces about six in ten become 'Z'.
  SetRandomSeed(1234);
  int z = 0;
  for (int round = 0; round < 20; ++round) {
    ScrollText = ShortString(std::string(255, ' '));
    SprinkleSpaces();
    for (int p = 1; p <= 255; ++p) z += ScrollText.At(p) == 'Z';
  }
  EXPECT_NEAR(z / (20.0 * 255), 0.6, 0.05);
}

TEST_F(ScrollerTest, BadTextLevelsAndPositionsStayInsideThePages) {
  for (uint32_t p = 0; p < kArtSheetBytes; ++p) ArtSheet[p] = static_cast<uint8_t>(p | 1);
  // Short texts, characters without a cell, positions past the text, levels outside 0-24
  // (every low byte, so a height that wraps to 0 comes up), odd scroll positions.
  const char* texts[] = {"", "AB", "HELLO WORLD 123", "abcdefghijklmnopqrstuvwxyz"};
  for (const char* t : texts) {
    ScrollText = t;
    for (int level = -300; level <= 300; level += 7) {
      // The casts wrap into 0 to 255: level -300 gives -3900, which becomes 196.
      ScrollPixel = static_cast<uint8_t>(level * 13);
      ScrollIndex = static_cast<uint8_t>(level * 5);
      DrawWithLevels(static_cast<int16_t>(level), static_cast<int16_t>(level + 1), 255,
                     static_cast<int16_t>(-level));
    }
    // Takes section 4 through every low byte. Level 233 reaches 24 + 232 = 256 at its peak, which
    // is 0 in a byte.
    for (int level = 0; level < 256; ++level) DrawWithLevels(0, 0, 0, static_cast<int16_t>(level));
  }
  for (const int index : {0, 200, 255}) {
    for (const int pixel : {0, 23, 255}) {
      ScrollPixel = static_cast<uint8_t>(pixel);
      DrawScrollText(static_cast<uint8_t>(index));
    }
  }
  CopyGlyphColumns(-32768, -32768, -32768, 32767, 65535);
  CopyGlyphColumns(300, 190, 0, 300, 65535);
  // The target column and row come first, then the source: one call has a target left of the page,
  // the other a source right of it.
  CopyPixel(-1, 0, 0, 0);
  CopyPixel(0, 0, 320, 199);
  ExpectGuardsIntact();

  // A cell-less character shows a black window.
  ScrollText = "A?AAAAAAAAAAAAAA";
  ScrollPixel = 1;
  std::memset(WorkPage, 99, kWorkPageBytes);
  DrawScrollText(1);
  // At pixel 1 the second character covers columns 22 to 44, since (22 + 1) / 23 = 1 and (45 + 1)
  // / 23 = 2. Column 45 is therefore column 0 of the third character.
  EXPECT_EQ(Pixel(22, 126), 0);
  EXPECT_EQ(Pixel(44, 147), 0);
  EXPECT_EQ(Pixel(45, 147), ArtSheet[GlyphOffset[uint8_t{'A'}] + 22 * 320 + 0]);
}

}  // namespace

namespace {

// The stretch written out pixel by pixel with CopyPixel, for any level's low byte.
void StretchByCopyPixel(const uint8_t levels[5]) {
  // The order of the sections matters, because neighbours share a column. At level 255 section 1
  // gives column 69 height 16 and section 2 gives it height 32; the later copy ends on top.
  for (int k = 1; k <= 4; ++k) {
    uint16_t phase = 0;
    for (int c = 69 * (k - 1); c <= 69 * k; ++c) {
      // The high byte is the index into SineTable, and the phase advances before its first use:
      // column 1 takes 667 >> 8 = 2, column 35 takes 23345 >> 8 = 91.
      phase = static_cast<uint16_t>(phase + 667);
      // The product is cut toward zero and the sum keeps only its low byte: level 255 at index 91
      // gives 24 + 254 = 278, stored as 22.
      const auto h = static_cast<uint8_t>(24 + static_cast<int>(levels[k] * SineTable[phase >> 8]));
      const int t = 175 - h / 2;
      for (int j = 0; j <= h; ++j) {
        // From height 52 on, the bar starts at row 149 or higher and overwrites source rows. The
        // column 15 further right then reads the changed pixels, so columns must be copied from
        // left to right. Height 0 copies one pixel of row 125 and avoids the division.
        CopyPixel(static_cast<int16_t>(c + 15), static_cast<int16_t>(t + j),
                  static_cast<int16_t>(c), static_cast<int16_t>(125 + (h ? 24 * j / h : 0)));
      }
    }
  }
}

TEST_F(ScrollerTest, StretchEqualsPixelByPixelCopiesForAnyLevel) {
  std::mt19937 random(11);
  for (uint32_t p = 0; p < kArtSheetBytes; ++p) ArtSheet[p] = static_cast<uint8_t>(random());
  // 232 is the largest level whose heights all fit a byte, with 24 + 231 = 255 at the peak; the
  // choices lie on both sides of it.
  const std::vector<uint8_t> level_choices = {0, 1, 12, 23, 24, 25, 40, 100, 200, 231, 232, 255};
  for (int trial = 0; trial < 40; ++trial) {
    uint8_t levels[5] = {};
    for (int k = 1; k <= 4; ++k) levels[k] = level_choices[random() % level_choices.size()];
    SCOPED_TRACE(std::to_string(levels[1]) + " " + std::to_string(levels[2]) + " " +
                 std::to_string(levels[3]) + " " + std::to_string(levels[4]));
    for (uint32_t p = 0; p < kWorkPageBytes; ++p) WorkPage[p] = static_cast<uint8_t>(random());
    ScrollPixel = 5;
    ScrollIndex = 3;
    const std::vector<uint8_t> start(WorkPage, WorkPage + kWorkPageBytes);

    ScrollPixel = 6;  // where DrawScroller advances to
    std::memcpy(WorkPage, start.data(), kWorkPageBytes);
    DrawScrollText(3);
    StretchByCopyPixel(levels);
    const std::vector<uint8_t> expected(WorkPage, WorkPage + kWorkPageBytes);

    std::memcpy(WorkPage, start.data(), kWorkPageBytes);
    ScrollPixel = 5;
    ScrollIndex = 3;
    // Odd channels get a negative level with the same low byte, such as 24 - 256 = -232, as only
    // that byte may count.
    for (int k = 1; k <= 4; ++k) ChannelLevel[k] = static_cast<int16_t>(levels[k] - 256 * (k % 2));
    DrawScroller();
    ASSERT_EQ(std::vector<uint8_t>(WorkPage, WorkPage + kWorkPageBytes), expected);
  }
}

// The bars' heights for a level are kept after its first frame: a frame drawn before the sine
// table is built (every column 24 high) must not leave those heights behind for later frames.
TEST_F(ScrollerTest, StretchFollowsTheSineTableBuiltAfterAFrame) {
  std::mt19937 random(5);
  for (uint32_t p = 0; p < kArtSheetBytes; ++p) ArtSheet[p] = static_cast<uint8_t>(random());
  // The same levels serve both frames, so heights kept from the first would be used again in the
  // second.
  const uint8_t levels[5] = {0, 24, 17, 24, 9};
  for (int k = 1; k <= 4; ++k) ChannelLevel[k] = levels[k];
  for (double& s : SineTable) s = 0;  // as before the program builds it
  DrawScroller();
  BuildWaveTables();

  for (uint32_t p = 0; p < kWorkPageBytes; ++p) WorkPage[p] = static_cast<uint8_t>(random());
  const std::vector<uint8_t> start(WorkPage, WorkPage + kWorkPageBytes);
  const uint8_t pixel = ScrollPixel;
  const uint8_t index = ScrollIndex;
  // The first frame moved the position from 1 to 2, so adding 1 cannot reach the wrap at 22 and
  // the index stays the same.
  ScrollPixel = static_cast<uint8_t>(pixel + 1);
  DrawScrollText(index);
  StretchByCopyPixel(levels);
  const std::vector<uint8_t> expected(WorkPage, WorkPage + kWorkPageBytes);

  std::memcpy(WorkPage, start.data(), kWorkPageBytes);
  ScrollPixel = pixel;
  ScrollIndex = index;
  DrawScroller();
  EXPECT_EQ(std::vector<uint8_t>(WorkPage, WorkPage + kWorkPageBytes), expected);
}

// Each form of the bars gives the portable one's bytes, for every level's low byte in every
// section (the show's 0-24, and the bad ones whose heights leave the show's range), on pages of
// random bytes.
TEST_F(ScrollerTest, EveryFormOfTheBarsGivesThePortableBytesForEveryLevel) {
  struct Form {
    const char* name;
    void (*draw)();
    bool available;
  };
  const Form forms[] = {{"DrawLevelBars", DrawLevelBars, true},
                        {"DrawLevelBarsAvx512", DrawLevelBarsAvx512, LevelBarsAvx512Available()},
                        {"DrawLevelBarsAvx2", DrawLevelBarsAvx2, LevelBarsAvx2Available()}};
  std::mt19937 random(23);
  for (int level = 0; level < 256; ++level) {
    // The offset of 67 gives the sections different levels in one frame: level 0 yields the low
    // bytes 0, 67, 134 and 201. Over 256 rounds each section still meets every byte.
    for (int k = 1; k <= 4; ++k)
      ChannelLevel[k] = static_cast<int16_t>((level + 67 * (k - 1)) % 256 - 256 * (k % 2));
    for (uint32_t p = 0; p < kWorkPageBytes; ++p) WorkPage[p] = static_cast<uint8_t>(random());
    const std::vector<uint8_t> start(WorkPage, WorkPage + kWorkPageBytes);
    DrawLevelBarsPortable();
    const std::vector<uint8_t> expected(WorkPage, WorkPage + kWorkPageBytes);
    for (const Form& form : forms) {
      // A vector form is run only where its own check reports it available, since a processor
      // without those instructions could not execute it.
      if (!form.available) continue;
      std::memcpy(WorkPage, start.data(), kWorkPageBytes);
      form.draw();
      ASSERT_EQ(std::vector<uint8_t>(WorkPage, WorkPage + kWorkPageBytes), expected)
          << form.name << " at level " << level;
    }
  }
}

}  // namespace

// A level at or above the current one is taken at once; a lower one only makes the current fall by
// 4, stopping at 0. The fall does not stop at the new level: from 5 with level 3 the result is 1,
// and the next step jumps back up to 3.
TEST(LevelBars, NextChannelLevelFallsByFourAndJumpsUp) {
  struct LevelCase {
    int16_t current, level, next;
  };
  for (const LevelCase c :
       {LevelCase{24, 0, 20}, LevelCase{4, 0, 0}, LevelCase{3, 0, 0}, LevelCase{5, 3, 1},
        LevelCase{1, 3, 3}, LevelCase{13, 17, 17}, LevelCase{17, 17, 17}, LevelCase{0, 0, 0}}) {
    EXPECT_EQ(NextChannelLevel(c.current, c.level), c.next) << c.current << " " << c.level;
  }
}
