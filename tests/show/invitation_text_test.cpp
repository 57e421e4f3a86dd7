// The built-in texts: the invitation table's layout (which rows stay empty, how wide a line may
// be at 2x) and the scroller text, whose characters must all have glyphs.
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
  for (int n = 1; n <= InvitationLineCount; ++n) {
    SCOPED_TRACE("line " + std::to_string(n));
    const std::string_view line = InvitationLines[n].View();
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
  EXPECT_EQ(InvitationLines[2].View(), "KARVONIA 96");
}

TEST(ScrollerText, HasTheBlanksAroundItsWordsAndOnlyLettersWithGlyphs) {
  const std::string_view text = ScrollerText;
  ASSERT_EQ(text.size(), 178u);
  EXPECT_EQ(text.find_first_not_of(' '), 12u);
  EXPECT_EQ(text.find_last_not_of(' '), 178u - 12u);
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVXY "), std::string_view::npos);
  EXPECT_EQ(text.substr(12, 8), "TENIENDO");
  EXPECT_EQ(text.find("  ", 12), 178u - 11u);
}

}  // namespace
