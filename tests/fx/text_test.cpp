/*
 * Checks where enlarged text lands on the 320x200 page, which pixels it changes and what happens
 * at the edges. The fixture makes printable glyphs solid blocks, so a line's bounds and pixel
 * count can be worked out by hand. Lines are drawn into the shared page and read back as a
 * bounding box, single pixels or a byte-by-byte comparison. Ink stays between draws, so the loops
 * clear or restore the page before each case.
 */
#include "fx/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fx/fx_state.h"
#include "page_fixture.h"

namespace {

constexpr char kTopLeftOnly = 1;  // a glyph with only row 0, column 0 set

class TextTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // Every printable character is a solid 8x16 block, the space is blank.
    std::memset(TextFont, 0, sizeof TextFont);
    for (int c = '!'; c <= '~'; ++c) std::memset(TextFont + 16 * c, 0xFF, 16);
    // A glyph is 16 bytes, one per row, and the top bit is the leftmost pixel.
    TextFont[16 * kTopLeftOnly] = 0x80;
  }

  struct Box {
    // Starting inverted lets the first ink pixel set all four sides; on a blank page only count
    // has meaning.
    int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
    int count = 0;
  };
  static Box InkBox() {
    Box box;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        if (Pixel(x, y) == 0) continue;
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
        ++box.count;
      }
    }
    return box;
  }
};

TEST_F(TextTest, LinesArePlacedAsLaidOut) {
  // A character advances 18 columns at 2x, so nine start at (320 - 9 * 18) / 2 = 79. At 3x it
  // advances 36 and x 0 means centred: eight start at (320 - 8 * 36) / 2 = 16, while x 40 is the
  // left edge itself. Ink starts 2 or 3 rows below y, matching the scale.
  struct Case {
    int scale;
    int16_t x, y;
    const char* text;
    int left, right, top, bottom;
  };
  const Case cases[] = {
      {2, 0, 20, "ULMAR TEK", 79, 238, 22, 53},
      {2, 120, 20, "ULMAR TEK", 79, 238, 22, 53},  // x is ignored: always centred
      {2, 0, 0, "A", 151, 166, 2, 33},
      {3, 0, 10, "KARVONIA", 16, 291, 13, 60},
      {3, 0, 10, "96", 124, 183, 13, 60},
      {3, 40, 60, "A", 40, 63, 63, 110},
      {3, 40, 60, "ABCDEFG", 40, 40 + 36 * 6 + 23, 63, 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.scale) + "x, x " +
                 std::to_string(c.x));
    std::memset(WorkPage, 0, kWorkPageBytes);
    if (c.scale == 2) {
      DrawText2x(c.x, c.y, c.text, 100);
    } else {
      DrawText3x(c.x, c.y, c.text, 100);
    }
    const Box box = InkBox();
    EXPECT_EQ(box.left, c.left);
    EXPECT_EQ(box.right, c.right);
    EXPECT_EQ(box.top, c.top);
    EXPECT_EQ(box.bottom, c.bottom);
  }
}

TEST_F(TextTest, BlankGlyphsTakeTheirAdvanceAndEmptyTextDrawsNothing) {
  DrawText2x(0, 20, "ULMAR TEK", 100);
  // The space is character 6: its cell 169-184 and the gaps 185-186 stay black.
  for (int y = 22; y <= 53; ++y) {
    for (int x = 167; x <= 186; ++x) EXPECT_EQ(Pixel(x, y), 0) << x << "," << y;
    // Column 166 ends the R and 187 begins the T.
    EXPECT_EQ(Pixel(166, y), 100);
    EXPECT_EQ(Pixel(187, y), 100);
  }
  // Nine cells less one blank, each 16x32 pixels.
  EXPECT_EQ(InkBox().count, 8 * 16 * 32);

  std::memset(WorkPage, 0, kWorkPageBytes);
  DrawText2x(0, 20, "", 100);
  DrawText3x(0, 20, "", 100);
  DrawText3x(40, 20, "", 100);
  EXPECT_EQ(InkBox().count, 0);
}

TEST_F(TextTest, EighteenCharacterLineWrapsToTheRowAbove) {
  // Eighteen cells of 18 columns need 324, so the line starts at (320 - 324) / 2 = -2; the spaces
  // leave only the first character's ink.
  std::string line(18, ' ');
  line[0] = kTopLeftOnly;
  DrawText2x(0, 40, ShortString(line), 100);
  // The block of glyph row 0 starts at (-2, 42): bytes 42 * 320 - 2 and on.
  const Box box = InkBox();
  EXPECT_EQ(box.count, 4);
  // Byte 42 * 320 - 2 is 41 * 320 + 318, so the overhang shows at the right edge, one row higher.
  EXPECT_EQ(Pixel(318, 41), 100);
  EXPECT_EQ(Pixel(319, 41), 100);
  EXPECT_EQ(Pixel(318, 42), 100);
  EXPECT_EQ(Pixel(319, 42), 100);
}

TEST_F(TextTest, RedrawingErasesOrRecoloursExactlyTheInk) {
  // A font of random bits over a patterned page.
  std::mt19937 random(42);
  for (uint8_t& b : TextFont) b = static_cast<uint8_t>(random());
  // Values 1 to 7 never equal the colours drawn, so a byte of 100 is certainly ink.
  for (uint32_t p = 0; p < kWorkPageBytes; ++p) WorkPage[p] = static_cast<uint8_t>(1 + p % 7);
  const std::vector<uint8_t> background(WorkPage, WorkPage + kWorkPageBytes);

  struct Line {
    int scale;
    int16_t x, y;
    const char* text;
  };
  for (const Line& l :
       {Line{2, 0, 60, "SABADO 14 DE MARZO"}, Line{3, 0, 10, "KARVONIA"}, Line{3, 40, 120, "96"}}) {
    SCOPED_TRACE(l.text);
    auto draw = [&](uint8_t colour) {
      if (l.scale == 2) {
        DrawText2x(l.x, l.y, l.text, colour);
      } else {
        DrawText3x(l.x, l.y, l.text, colour);
      }
    };
    std::memcpy(WorkPage, background.data(), kWorkPageBytes);
    draw(100);
    const std::vector<uint8_t> drawn(WorkPage, WorkPage + kWorkPageBytes);
    // No restore in between: the second colour must land on exactly the first one's pixels.
    draw(128);
    int ink = 0;
    for (uint32_t p = 0; p < kWorkPageBytes; ++p) {
      ASSERT_EQ(WorkPage[p], drawn[p] == 100 ? 128 : background[p]) << "byte " << p;
      ink += drawn[p] == 100;
    }
    // Guards against passing because nothing was drawn.
    EXPECT_GT(ink, 100);
    draw(0);
    for (uint32_t p = 0; p < kWorkPageBytes; ++p) {
      ASSERT_EQ(WorkPage[p], drawn[p] == 100 ? 0 : background[p]) << "byte " << p;
    }
  }
}

TEST_F(TextTest, WritesThatWouldLeaveThePageAreDropped) {
  std::memset(TextFont, 0xFF, sizeof TextFont);
  struct Case {
    const char* name;
    void (*draw)();
    // A value of -1 leaves the count unchecked, so only the guards are tested.
    int expected_ink;  // pixels that land inside the page
  };
  // At y 184 the ink would fill rows 186 to 217; 14 of them, up to 199, are on the page.
  const Case cases[] = {
      {"pixel before the page", [] { PlotPixel(-1, 0, 9); }, 0},
      {"pixel after the page", [] { PlotPixel(0, 200, 9); }, 0},
      {"last pixel", [] { PlotPixel(319, 199, 9); }, 1},
      {"block on the last pixel", [] { PlotBlock2x2(319, 199, 9); }, 1},
      {"block before the first", [] { PlotBlock2x2(-1, -1, 9); }, 1},
      {"2x line above the page", [] { DrawText2x(0, -40, "ABC", 9); }, 0},
      {"2x line half below", [] { DrawText2x(0, 184, "ABC", 9); }, 3 * 16 * 14},
      {"3x at the far corner", [] { DrawText3x(32767, 32767, "ABC", 9); }, 0},
      {"3x far before", [] { DrawText3x(-32768, -32768, "ABC", 9); }, 0},
      {"255 characters at 2x", [] { DrawText2x(0, 100, ShortString(std::string(255, 'X')), 9); },
       -1},
      {"255 characters at 3x", [] { DrawText3x(0, 150, ShortString(std::string(255, 'X')), 9); },
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(WorkPage, 0, kWorkPageBytes);
    c.draw();
    if (c.expected_ink >= 0) {
      EXPECT_EQ(InkBox().count, c.expected_ink);
    }
    ExpectGuardsIntact();
  }
}

TEST(TextWithoutPage, DrawsNothing) {
  // No fixture prepares a page here, and the shared state goes back to its defaults; returning
  // from the three calls is the whole check.
  Fx = {};
  DrawText2x(0, 0, "A", 1);
  DrawText3x(0, 0, "A", 1);
  PlotPixel(0, 0, 1);
  SUCCEED();
}

}  // namespace
