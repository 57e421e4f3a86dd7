/*
 * Checks the text forms of the font and the palette from both sides: small inputs built in memory
 * show what the parsers accept, reject and warn about, and the files in assets are held to the
 * rules the show's drawing relies on. A parse gives a value with lists of errors and warnings, so
 * the tests look at the errors before they trust the value. Formatting a parsed value and parsing
 * it again must give the same bytes.
 */
#include "text_sources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using ::testing::HasSubstr;

// Gives 17 lines: the header, then rows cut from rows16 at offsets 0, 8, up to 120. rows16 needs
// 128 characters, as substr throws once an offset lies past the end.
std::string Glyph(int code, const std::string& rows16) {
  std::string out = "glyph " + std::to_string(code) + "\n";
  for (int r = 0; r < 16; ++r) out += rows16.substr(size_t(r) * 8, 8) + "\n";
  return out;
}

// A whole font of blank glyphs but for glyph 65, which has a bar on its first row.
std::string SmallFont() {
  std::string text = "; test font\n";
  for (int c = 0; c < 256; ++c) {
    std::string rows(128, '.');
    // The leftmost character is the high bit, so this row becomes 01111110, or 0x7E. Its first
    // column stays blank, which keeps the column 0 warning out of the tests that expect a clean
    // font.
    if (c == 65) rows.replace(0, 8, ".######.");
    text += Glyph(c, rows);
  }
  return text;
}

// A file that cannot be opened gives an empty string here; the tests notice it through the
// parser's errors.
std::string ReadAsset(const char* name) {
  std::ifstream in(std::string(KARVONIA_SOURCE_DIR) + "/assets/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FontText, ReadsGlyphsAndWritesThemBack) {
  dat::Parsed<dat::FontBytes> font = dat::ParseFontText(SmallFont(), "f.txt");
  ASSERT_TRUE(font.errors.empty()) << font.errors.front();
  // A glyph takes 16 bytes, one for each row from the top, so glyph 65 starts at byte 1040 and the
  // byte after it is its blank second row.
  EXPECT_EQ(font.value[65 * 16], 0x7E);
  EXPECT_EQ(font.value[65 * 16 + 1], 0);
  dat::Parsed<dat::FontBytes> again = dat::ParseFontText(dat::FormatFontText(font.value), "g.txt");
  ASSERT_TRUE(again.errors.empty());
  EXPECT_EQ(again.value, font.value);
}

TEST(FontText, ReportsFaultsWithTheirLine) {
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  };
  const std::string two_glyphs = Glyph(0, std::string(128, '.'));  // lines 1-17
  const Case cases[] = {
      {"not a glyph header", two_glyphs + "glph 1\n", "f.txt:18: expected \"glyph CODE\""},
      {"code out of range", two_glyphs + "glyph 256\n",
       "f.txt:18: glyph code must be a number from 0 to 255"},
      {"code given twice", two_glyphs + "glyph 0\n", "f.txt:18: glyph 0 is given twice"},
      {"row too short", "glyph 3\n.......\n", "f.txt:2: a glyph row has 8 pixels, this one has 7"},
      {"strange pixel", "glyph 3\n...x....\n", "f.txt:2: pixel 'x' is neither"},
      {"too few rows", "glyph 3\n........\n........\nglyph 4\n",
       "f.txt:4: glyph 3 has 2 rows, needs 16"},
      {"glyph missing", two_glyphs, "f.txt: glyph 1 is missing"},
  };
  for (const Case& c : cases) {
    dat::Parsed<dat::FontBytes> font = dat::ParseFontText(c.text, "f.txt");
    // Checked before front(), which must not be called on an empty list. Only the first error is
    // compared, since these short texts also lack most glyphs.
    ASSERT_FALSE(font.errors.empty()) << c.what;
    EXPECT_THAT(font.errors.front(), HasSubstr(c.error)) << c.what;
  }
}

TEST(FontText, WarnsAboutInkInColumnZero) {
  std::string text = SmallFont();
  // Eight characters replace eight, so the row keeps its length. The bar becomes 0xFE, whose high
  // bit is column 0, and that must give a warning without making the font invalid.
  text.replace(text.find(".######."), 8, "#######.");
  dat::Parsed<dat::FontBytes> font = dat::ParseFontText(text, "f.txt");
  EXPECT_TRUE(font.errors.empty());
  ASSERT_EQ(font.warnings.size(), 1u);
  EXPECT_THAT(font.warnings.front(), HasSubstr("glyph 65 has ink in column 0"));
}

TEST(FontText, OurFontDrawsEveryTextOfTheShowAndKeepsColumnZeroBlank) {
  dat::Parsed<dat::FontBytes> font = dat::ParseFontText(ReadAsset("font.txt"), "font.txt");
  ASSERT_TRUE(font.errors.empty()) << font.errors.front();
  EXPECT_TRUE(font.warnings.empty());
  auto ink = [&](int code) {
    int n = 0;
    for (int r = 0; r < 16; ++r) n += __builtin_popcount(font.value[size_t(code * 16 + r)]);
    return n;
  };
  std::vector<int> drawn;
  for (int c = 33; c < 127; ++c) drawn.push_back(c);
  for (int c : {160, 161, 162, 163, 164, 165, 168, 173, 130, 129, 144}) drawn.push_back(c);
  // Four pixels is a low bar on purpose of the check: a dot of 2 by 2 still passes, an empty glyph
  // does not.
  for (int c : drawn) EXPECT_GE(ink(c), 4) << "glyph " << c << " is (nearly) blank";
  EXPECT_EQ(ink(32), 0);
  // Capitals and digits have strokes two pixels wide: no row of them holds a lone ink pixel.
  for (int c : std::string("ABCDEFGHIJKLOPSUZ0123456789")) {
    for (int r = 0; r < 16; ++r) {
      const int row = font.value[size_t(c * 16 + r)];
      for (int b = 0; b < 8; ++b) {
        // A pixel is alone when neither neighbour in its row is set: 0x18 passes, 0x10 fails. At b
        // = 7 the shift by 8 gives 0 because row is an int made from a byte; at b = 0 the guard
        // avoids a shift by -1.
        const bool alone =
            (row >> b & 1) && !(row >> (b + 1) & 1) && !(b > 0 && (row >> (b - 1) & 1));
        EXPECT_FALSE(alone) << "glyph '" << char(c) << "' row " << r;
      }
    }
  }
  // Accented letters differ from their bases.
  for (auto [accented, base] : {std::pair{160, 'a'},
                                {130, 'e'},
                                {162, 'o'},
                                {163, 'u'},
                                {164, 'n'},
                                {165, 'N'},
                                {144, 'E'}}) {
    // Stays true only if all 16 rows match, so a single differing row is enough to tell the
    // letters apart.
    bool same = true;
    for (int r = 0; r < 16; ++r)
      same &= font.value[size_t(accented * 16 + r)] == font.value[size_t(base * 16 + r)];
    EXPECT_FALSE(same) << accented;
  }
}

TEST(PaletteText, ReportsFaultsWithTheirLine) {
  std::string good;
  for (int i = 0; i < 256; ++i) good += "1 2 3\n";
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"value above 63", "1 2 3\n0 64 0\n", "p.txt:2: value 64 is above 63"},
      {"two numbers", "# head\n1 2\n", "p.txt:2: expected three numbers"},
      {"four numbers", "1 2 3 4\n", "p.txt:1: expected three numbers"},
      {"not a number", "1 x 3\n", "p.txt:1: expected three numbers"},
      {"too few entries", "1 2 3\n", "p.txt: 1 palette entries, needs 256"},
      {"too many entries", good + "1 2 3\n", "p.txt:257: more than 256 palette entries"},
  };
  for (const Case& c : cases) {
    dat::Parsed<dat::PaletteBytes> palette = dat::ParsePaletteText(c.text, "p.txt");
    ASSERT_FALSE(palette.errors.empty()) << c.what;
    EXPECT_THAT(palette.errors.front(), HasSubstr(c.error)) << c.what;
  }
  dat::Parsed<dat::PaletteBytes> palette = dat::ParsePaletteText("# comment\n\n" + good, "p.txt");
  EXPECT_TRUE(palette.errors.empty());
  // The last byte is entry 255, component 2: 255 * 3 + 2 = 767. The comment and the blank line
  // before the entries must not shift it.
  EXPECT_EQ(palette.value[767], 3);
  EXPECT_EQ(dat::ParsePaletteText(dat::FormatPaletteText(palette.value), "q").value, palette.value);
}

TEST(PaletteText, OurPaletteHasItsRegions) {
  dat::Parsed<dat::PaletteBytes> p = dat::ParsePaletteText(ReadAsset("palette.txt"), "palette.txt");
  ASSERT_TRUE(p.errors.empty()) << p.errors.front();
  auto at = [&](int entry, int component) { return int(p.value[size_t(entry * 3 + component)]); };
  auto sum = [&](int entry) { return at(entry, 0) + at(entry, 1) + at(entry, 2); };
  EXPECT_EQ(sum(0), 0);
  // Equal neighbours are allowed, so the ramp may have flat stretches. Components go up to 63,
  // which makes 189 the largest sum and 170 close to white.
  for (int i = 1; i < 116; ++i) EXPECT_GE(sum(i), sum(i - 1)) << "the flame ramp darkens at " << i;
  EXPECT_GT(at(20, 0), at(20, 1)) << "20 is a dim red";
  EXPECT_GE(at(100, 0) + at(100, 1), 120) << "100 is a bright flame";
  EXPECT_GE(sum(115), 170) << "the ramp ends near white";
  // RunBuild warns when either of these two entries is not black.
  EXPECT_EQ(sum(127), 0);
  EXPECT_EQ(sum(128), 0);
}

}  // namespace
