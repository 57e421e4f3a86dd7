// The built-in texts, made by the build from assets/texts.txt: the invitation table's layout
// (which rows stay empty, how wide a line may be at 2x), the scroller text, whose characters
// must all have glyphs, and the title, logo and closing lines.
#include "show/invitation_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace {

TEST(InvitationText, LinesFitTheirRowsAndTheFont) {
  const std::set<int> empty = {1,  4,  8,  13, 14, 16, 21, 24, 28, 29,
                               32, 33, 36, 41, 44, 52, 56, 57, 60};
  const std::set<int> longest = {30, 50, 58, 59};
  const std::string_view drawable = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,:;!?()'-";
  ASSERT_EQ(BuiltInTexts.InvitationLineCount, 60);
  for (int n = 1; n <= BuiltInTexts.InvitationLineCount; ++n) {
    SCOPED_TRACE("line " + std::to_string(n));
    const std::string_view line = BuiltInTexts.InvitationLines[n].View();
    if (empty.count(n)) {
      EXPECT_EQ(line.size(), 0u);
      continue;
    }
    if (longest.count(n)) {
      EXPECT_EQ(line.size(), 18u) << line;
    } else {
      EXPECT_GE(line.size(), 5u) << line;
      EXPECT_LE(line.size(), 17u) << line;
    }
    for (char c : line) EXPECT_NE(drawable.find(c), std::string_view::npos) << line;
  }
  EXPECT_EQ(BuiltInTexts.InvitationLines[2].View(), "KARVONIA 96");
}

TEST(ScrollerText, HasTheBlanksAroundItsWordsAndOnlyLettersWithGlyphs) {
  const std::string_view text = BuiltInTexts.ScrollerText.View();
  ASSERT_EQ(text.size(), 178u);
  EXPECT_EQ(text.find_first_not_of(' '), 12u);
  EXPECT_EQ(text.find_last_not_of(' '), 178u - 12u);
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVXY "), std::string_view::npos);
  EXPECT_EQ(text.substr(12, 8), "TENIENDO");
  EXPECT_EQ(text.find("  ", 12), 178u - 11u);
}

TEST(ShowTexts, TitleLogoAndClosingAreTodays) {
  EXPECT_EQ(BuiltInTexts.Makers.View(), "ULMAR TEK");
  EXPECT_EQ(BuiltInTexts.Invites.View(), "OS INVITA A");
  EXPECT_EQ(BuiltInTexts.LogoName.View(), "KARVONIA");
  EXPECT_EQ(BuiltInTexts.LogoYear.View(), "96");
  EXPECT_EQ(BuiltInTexts.ClosingTitle.View(), "Invtro KARVONA '96");
  EXPECT_EQ(BuiltInTexts.ClosingCredit.View(), "Codigo, graficos y musica: ULMAR TEK");
}

}  // namespace
