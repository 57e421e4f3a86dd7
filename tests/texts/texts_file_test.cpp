// The texts file: what it refuses and how it says so, what it accepts at the edges of each
// rule, the room measured from the text renderer, and today's file giving the built-in texts.
#include "texts/texts_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fx/page_fixture.h"
#include "fx/text.h"
#include "media/text_font.h"
#include "show/invitation_text.h"
#include "texts/code_page.h"
#include "texts/texts_output.h"

namespace {

// Glyphs take 16 bytes each, one byte for a row, so the bytes of character c start at 16 * c. The
// room tests below change and build fonts by that rule.
texts::Font RealFont() {
  texts::Font font{};
  std::memcpy(font.data(), kTextModeFont, font.size());
  return font;
}

// The name given here is what the expected messages begin with: "t.txt:" and a line number when
// the fault belongs to a line, "t.txt:" alone when it belongs to the whole file. The limits the
// reader applies are measured from the real font, so the 18 and 9 in the messages hold for that
// font only.
texts::Checked Read(const std::string& file) { return texts::ReadTexts(file, "t.txt", RealFont()); }

// Puts each message on a line of its own, for the text that a failed check prints.
std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// A small file that passes, with one section's body replaced.
struct Parts {
  // Each body must end with a line end, because File() writes the next header straight after it
  // and a header is only found on its own line. The default [lines] body makes four entries
  // (empty, HOLA, MUNDO, empty), the smallest count the reader accepts.
  std::string title = "ULMAR TEK\nOS INVITA A\n";
  std::string logo = "FIESTA\n97\n";
  std::string lines = "\nHOLA\nMUNDO\n\n";
  std::string scroller = "UNA FIESTA DE PRUEBA\n";
  std::string closing = "Fin\nCreditos\n";
  // A body with more or fewer lines than the default moves every header below it. A test that
  // replaces one body can therefore rely on the usual line numbers up to that section, but not
  // after it.
  std::string File() const {
    return "[title]\n" + title + "[logo]\n" + logo + "[lines]\n" + lines + "[scroller]\n" +
           scroller + "[closing]\n" + closing;
  }
};
// Line numbers of that file: [title] 1, [logo] 4, [lines] 7 and its lines 8-11, [scroller] 12
// and its words 13, [closing] 14 and its lines 15-16.

std::string Lines(int count, const std::string& text = "LINEA") {
  std::string s;
  for (int i = 0; i < count; ++i) s += text + "\n";
  return s;
}

// Each file carries one mistake and must give exactly one error. That also checks that a fault
// does not set off others: a line that is too long, for instance, must not make its section look
// miscounted as well.
TEST(TextsFile, BadFilesAreRefusedWithTheLineTheTextAndWhatWouldGoWrong) {
  struct Case {
    const char* what;
    std::string file;
    // Only the start has to match, so a case can stop once the part that matters to it has been
    // compared.
    std::string message;  // the one error, in full or its start
  };
  Parts p;
  // Takes the parts by value, so each case changes its own copy and p stays the good file for the
  // next one. The member pointer picks the section whose body is replaced.
  auto with = [](Parts parts, std::string Parts::*part, std::string body) {
    parts.*part = std::move(body);
    return parts.File();
  };
  const std::vector<Case> cases = {
      {"an invitation line too long at 2x",
       with(p, &Parts::lines, "\nSOLO 1500 PESETAS!!\nMUNDO\n\n"),
       "t.txt:9: \"SOLO 1500 PESETAS!!\" is 19 characters, and 18 fit across the screen at 2x: "
       "its first letters would wrap round to the right edge of the row above, its last to the "
       "left edge of the row below"},
      {"a title line too long at 2x", with(p, &Parts::title, "ULMAR TEK Y AMIGOS!\nOS\n"),
       "t.txt:2: \"ULMAR TEK Y AMIGOS!\" is 19 characters, and 18 fit across the screen at 2x"},
      {"the logo too long at 3x", with(p, &Parts::logo, "KARVONIA97\n97\n"),
       "t.txt:5: \"KARVONIA97\" is 10 characters, and 9 fit across the screen at 3x"},
      {"a closing line wider than the text screen",
       with(p, &Parts::closing, "Fin\n" + std::string(81, 'x') + "\n"),
       "t.txt:16: \"" + std::string(80, 'x') +
           "…\" is 81 characters, and the text screen has 80 columns: the rest would wrap onto "
           "the next row"},
      {"a character whose glyph is empty", with(p, &Parts::lines, "\n1500 ₧\nMUNDO\n\n"),
       "t.txt:9: \"1500 ₧\": the font has no glyph for '₧' (code 158, column 6): its glyph is "
       "empty, so it would show as a gap"},
      {"a character outside the font's code page", with(p, &Parts::lines, "\nHOLA €\nMUNDO\n\n"),
       "t.txt:9: \"HOLA €\": '€' (U+20AC, column 6) is not among the font's 256 characters (code "
       "page 437), so the show cannot draw it"},
      {"a 'W' in the scroller", with(p, &Parts::scroller, "UNA FIESTA EN WARSAW\n"),
       "t.txt:13: \"WARSAW\" has 'W' (column 15): in this artwork the cells of 'W' and 'Z' are "
       "the scroller's two space glyphs (each blank becomes one of them), so it would show as a "
       "gap; write the word without it"},
      {"a 'Z' in the scroller", with(p, &Parts::scroller, "ZOCO\n"),
       "t.txt:13: \"ZOCO\" has 'Z' (column 1): in this artwork the cells of 'W' and 'Z'"},
      {"small letters in the scroller", with(p, &Parts::scroller, "UNA fiesta\n"),
       "t.txt:13: \"fiesta\" has 'f' (column 5): the scroller's picture letters are capitals"},
      {"a digit in the scroller", with(p, &Parts::scroller, "FIESTA 1997\n"),
       "t.txt:13: \"1997\" has '1' (column 8): the scroller has picture letters for the capitals "
       "A to Z only, and anything else shows as a black gap"},
      {"scroller words ScrollIndex cannot reach",
       with(p, &Parts::scroller, std::string(233, 'A') + "\n"),
       "t.txt:12: the scroller's words are 233 characters; with the 12 blanks before them and "
       "the 11 after, its text is a string of at most 255 characters, every window of which "
       "ScrollIndex (a byte) reaches: at most 232 characters of words, and the last 1 would "
       "never scroll by"},
      {"a scroller without words", with(p, &Parts::scroller, "\n"),
       "t.txt:12: the scroller has no words: it would scroll its space glyphs only"},
      {"61 invitation lines", with(p, &Parts::lines, Lines(61)),
       "t.txt:7: [lines] has 61 lines (file lines 8 to 68), and the show needs a multiple of 4 "
       "from 4 to 252: line n always stands on row ((n - 1) mod 4) + 1 only when the count is a "
       "multiple of 4; with 61, the second round would start line 1 on row 2 and split every "
       "group across two"},
      {"256 invitation lines", with(p, &Parts::lines, Lines(256)),
       "t.txt:7: [lines] has 256 lines (file lines 8 to 263), and the show needs a multiple of "
       "4 from 4 to 252: the show counts the lines in a byte"},
      {"no invitation lines", with(p, &Parts::lines, "\n\n"),
       "t.txt:7: [lines] has no lines, and the show needs a multiple of 4 from 4 to 252"},
      {"an unknown section", p.File() + "[credits]\nyo\n",
       "t.txt:17: unknown section [credits]: the sections are [title], [logo], [lines], "
       "[scroller] and [closing]; the lines under it are not read"},
      {"a section written twice", p.File() + "[logo]\nOTRA\n\n",
       "t.txt:17: a second [logo] section (the first starts at line 4): write each section "
       "once"},
      {"a missing section",
       "[title]\nA\nB\n[logo]\nC\nD\n[lines]\n" + Lines(4) + "[closing]\nE\nF\n",
       "t.txt: no [scroller] section: the show needs the scroller's words"},
      {"text before the first section", "HOLA\n" + p.File(),
       "t.txt:1: \"HOLA\" stands before any section, and no part of the show would draw it"},
      {"three title lines", with(p, &Parts::title, "A\nB\nC\n"),
       "t.txt:1: [title] has 3 lines (file lines 2 to 4), and the show draws two: the makers' "
       "name and the line under it, at 2x"},
      {"three title lines and an empty one", with(p, &Parts::title, "A\nB\nC\n\n"),
       "t.txt:1: [title] has 3 lines (file lines 2 to 4), then an empty line (file line 5) that "
       "only completes a pair, and the show draws two: the makers' name"},
      {"61 invitation lines and two empty ones", with(p, &Parts::lines, Lines(61) + "\n\n"),
       "t.txt:7: [lines] has 61 lines (file lines 8 to 68), then 2 empty lines (file lines 69 to "
       "70) that only complete a group of four, and the show needs a multiple of 4"},
      {"text that is not UTF-8", with(p, &Parts::lines, "\nA\xF1O\nMUNDO\n\n"),
       "t.txt:9: not UTF-8 (byte F1h at column 2): save the file as UTF-8 text"},
      {"a tab", with(p, &Parts::lines, "\nHOLA\tMUNDO\nX\n\n"),
       "t.txt:9: a tab at column 5: the show has no tab stops; write blanks"},
      {"control bytes outside a section, shown escaped", "\x1B[2J\n" + p.File(),
       "t.txt:1: \"\\x1B[2J\" stands before any section"},
      {"the bell in a closing line", with(p, &Parts::closing, "Fin •\nCreditos\n"),
       "t.txt:15: \"Fin •\": '•' (column 5) is code 7, which the text screen takes as the bell "
       "and does not draw"},
  };
  // SCOPED_TRACE adds the case's name to a failure, since all cases fail on the same source lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const texts::Checked checked = Read(c.file);
    // This has to be an assertion that stops the test, because the next line reads errors[0],
    // which does not exist when a bad file was accepted.
    ASSERT_EQ(checked.errors.size(), 1u) << Join(checked.errors);
    // substr clamps to the length of the error, so a message shorter than expected fails the
    // comparison instead of reading past its end.
    EXPECT_EQ(checked.errors[0].substr(0, c.message.size()), c.message) << checked.errors[0];
  }
}

TEST(TextsFile, EveryRuleAcceptsItsLimit) {
  Parts p;
  // The second title line is empty but still counts as the second of the pair, so the section is
  // complete. It comes back as the empty invites text checked below.
  p.title = std::string(18, 'M') + "\n\n";
  p.logo = std::string(9, 'M') + "\n\n";
  p.lines = Lines(252, std::string(18, 'M'));
  // 12 blanks, 232 letters and 11 blanks give the 255 characters that ScrollerText() is checked
  // for below.
  p.scroller = std::string(232, 'A') + "\n";
  p.closing = std::string(79, 'x') + "\n¿AÑO?\n";
  const texts::Checked checked = Read(p.File());
  EXPECT_TRUE(checked.ok()) << Join(checked.errors);
  EXPECT_TRUE(checked.warnings.empty()) << Join(checked.warnings);
  // 252 is the largest multiple of four that fits in a byte, which is how the show counts its
  // lines.
  EXPECT_EQ(checked.texts.lines.size(), 252u);
  EXPECT_EQ(checked.texts.ScrollerText().size(), 255u);
  // The reader turns UTF-8 into one glyph code for each character, so the result is compared as
  // raw bytes. The literal is split after A8 because a hex escape takes every hex digit that
  // follows, and the letter A is one.
  EXPECT_EQ(checked.texts.closing_credit,
            "\xA8"
            "A\xA5O?");  // code page 437's ¿ and Ñ
  EXPECT_EQ(checked.texts.invites, "");

  // The other end of the range: one group of four is enough.
  p.lines = Lines(4);
  EXPECT_TRUE(Read(p.File()).ok());
}

TEST(TextsFile, EmptyLinesAtASectionsEndCompleteItsGroupAndNoMore) {
  Parts p;
  // Six entries are read here. The three with text need one more to make four, so the first empty
  // line is kept and the last two are dropped.
  p.lines = "A\nB\nC\n\n\n\n";  // the fourth entry is empty; two more lines only set it apart
  p.logo = "FIESTA\n\n\n";      // an empty year
  p.closing = "Fin\nCreditos\n\n\n";
  texts::Checked checked = Read(p.File());
  ASSERT_TRUE(checked.ok()) << Join(checked.errors);
  EXPECT_EQ(checked.texts.lines, (std::vector<std::string>{"A", "B", "C", ""}));
  EXPECT_EQ(checked.texts.logo_year, "");

  // Empty lines before a line with text are entries like any other, since they decide which row
  // the later text stands on. B is therefore the seventh, and with no empty line after it nothing
  // may be added to make eight.
  p.lines = "\n\nA\n\n\n\nB\n";  // empty entries inside count; 7 entries need an eighth
  checked = Read(p.File());
  ASSERT_EQ(checked.errors.size(), 1u);
  // The count in the message must include the inner empty lines. A reader that skipped them would
  // find two lines here, not seven.
  EXPECT_NE(checked.errors[0].find("[lines] has 7 lines"), std::string::npos);
}

TEST(TextsFile, CommentsWindowsLineEndsAndAByteOrderMarkAreRead) {
  // The byte order mark stands before a comment, and both come before the first header, so neither
  // may be taken for text outside a section. The last line has no line end and must still be read.
  const std::string file =
      "\xEF\xBB\xBF; made on another system\r\n[title]  ; at 2x\r\n# the makers\r\nULMAR "
      "TEK\r\nOS\r\n"
      "[logo]\r\nX\r\nY\r\n[lines]\r\nA\r\n; between\r\nB\r\nC\r\nD\r\n[scroller]\r\nUNA\r\n"
      "   FIESTA  \r\n\r\nMAS\r\n[closing]\r\nE\r\nF";
  const texts::Checked checked = Read(file);
  ASSERT_TRUE(checked.ok()) << Join(checked.errors);
  EXPECT_EQ(checked.texts.makers, "ULMAR TEK");
  // The comment between A and B leaves no entry behind. If it counted as an empty line there would
  // be five entries and the file would be refused.
  EXPECT_EQ(checked.texts.lines, (std::vector<std::string>{"A", "B", "C", "D"}));
  // Scroller lines are trimmed, empty ones are skipped, and the rest are joined with a single
  // blank. The section may thus be broken anywhere between words without changing what scrolls by.
  EXPECT_EQ(checked.texts.scroller_words, "UNA FIESTA MAS");
  EXPECT_EQ(checked.texts.closing_credit, "F");
}

TEST(TextsFile, BlanksThatMoveACentredLineAreWarnedAbout) {
  Parts p;
  // Each blank that has no partner on the other side moves the words by 9 pixels: one before HOLA
  // gives 9 to the right, two after MUNDO give 18 to the left. The blanks around A balance each
  // other, so that line gives no warning.
  p.lines = " HOLA\nMUNDO  \n  A  \n\n";
  const texts::Checked checked = Read(p.File());
  // Warnings leave the result usable: ok() depends on the errors alone.
  ASSERT_TRUE(checked.ok());
  ASSERT_EQ(checked.warnings.size(), 2u) << Join(checked.warnings);
  EXPECT_EQ(checked.warnings[0],
            "t.txt:8: \" HOLA\" has blanks at its start, which take their room: its words "
            "stand 9 pixels right of the centre");
  EXPECT_EQ(checked.warnings[1],
            "t.txt:9: \"MUNDO  \" has blanks at its end, which take their room: its words stand "
            "18 pixels left of the centre");
}

// The room comes from where the renderer puts its cells and from the font's ink.
TEST(TextsRoom, TheRealFontFitsEighteenAt2xAndNineAt3x) {
  // These three numbers are the limits quoted in the refusals above. A change to the font that
  // moves them also changes those messages.
  const texts::Room room = texts::MeasureRoom(RealFont());
  EXPECT_EQ(room.line_2x, 18);
  EXPECT_EQ(room.logo_3x, 9);
  EXPECT_EQ(room.closing, 80);

  texts::Font inked = RealFont();
  // The byte is the sixth row of the letter I, and its top bit is the leftmost pixel. A single
  // glyph with ink there costs one character at both sizes, because the room has to hold for any
  // text and not just for texts without that letter.
  inked[16 * 'I' + 5] |= 0x80;  // one glyph with ink in column 0
  EXPECT_EQ(texts::MeasureRoom(inked).line_2x, 17);
  EXPECT_EQ(texts::MeasureRoom(inked).logo_3x, 8);
}

// Adds nothing to PageTest; it only gives the test its own suite name while keeping the work page
// that the fixture provides.
class TextsRoomOnThePage : public PageTest {};

// A line of the measured length draws inside its own rows; one character more wraps round
// into the row above.
TEST_F(TextsRoomOnThePage, TheMeasuredLengthIsWhatTheRendererKeepsOnTheScreen) {
  // Solid blocks are the strictest font to measure: their ink touches every edge of the cell, so a
  // character that crosses the screen edge is sure to leave pixels in a wrong row. Glyphs outside
  // the printable ASCII range stay empty.
  texts::Font blocks{};
  for (int c = '!'; c <= '~'; ++c) std::fill_n(blocks.begin() + 16 * c, 16, 0xFF);
  // The drawing routines use the global TextFont while MeasureRoom is handed its font. Both must
  // have the same glyphs, or the test would compare the room of one font with the drawing of
  // another.
  std::memcpy(TextFont, blocks.data(), blocks.size());
  const texts::Room room = texts::MeasureRoom(blocks);
  struct Size {
    int room;
    // The glyphs begin a little below y: 42 to 73 is 32 rows, 16 doubled, and 43 to 90 is 48 rows,
    // 16 tripled.
    int first_row, last_row;  // the glyphs' rows at y = 40
    void (*draw)(int16_t, int16_t, ShortString, uint8_t);
  };
  for (const Size& size :
       {Size{room.line_2x, 42, 73, DrawText2x}, Size{room.logo_3x, 43, 90, DrawText3x}}) {
    // Both sides of the limit are tried. The first length shows that the measured room is not too
    // large, the second that it is not smaller than it could be.
    for (int n : {size.room, size.room + 1}) {
      SCOPED_TRACE(std::to_string(n) + " characters, room " + std::to_string(size.room));
      // All four drawings use the same page, so it is cleared each time. Pixels left by an
      // overlong line would otherwise count against the next one.
      std::fill_n(WorkPage, kWorkPageBytes, 0);
      const std::string line(size_t(n), 'M');
      size.draw(0, 40, ShortString(std::string_view(line)), 7);
      bool outside = false;
      for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
          if (Pixel(x, y) != 0 && (y < size.first_row || y > size.last_row)) outside = true;
        }
      }
      // A comparison of two truths, so it fails when a fitting line spills as well as when the
      // overlong one does not.
      EXPECT_EQ(outside, n > size.room);
    }
  }
}

// Keeps two copies of the same texts in step: the file people edit and the constants compiled into
// the show. Changing either one alone makes this fail.
TEST(TextsFile, TodaysFileIsTheBuiltInTexts) {
  // Opened in binary so the reader gets the line ends as they are stored. If the file cannot be
  // opened the text is empty, without any section, and the ok() assertion below stops the test.
  std::ifstream in(std::string(KARVONIA_SOURCE_DIR) + "/assets/texts.txt", std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  const texts::Checked checked = Read(file.str());
  ASSERT_TRUE(checked.ok()) << Join(checked.errors);
  EXPECT_TRUE(checked.warnings.empty()) << Join(checked.warnings);
  auto shown = std::make_unique<ShowTexts>();
  texts::FillShowTexts(checked.texts, *shown);
  const ShowTexts& built = BuiltInTexts;
  EXPECT_EQ(shown->Makers.View(), built.Makers.View());
  EXPECT_EQ(shown->Invites.View(), built.Invites.View());
  EXPECT_EQ(shown->LogoName.View(), built.LogoName.View());
  EXPECT_EQ(shown->LogoYear.View(), built.LogoYear.View());
  // The counts must agree before the loop, which indexes both tables up to the built-in count.
  ASSERT_EQ(shown->InvitationLineCount, built.InvitationLineCount);
  // The invitation lines are numbered from 1, so index 0 is not compared.
  for (int n = 1; n <= built.InvitationLineCount; ++n)
    EXPECT_EQ(shown->InvitationLines[n].View(), built.InvitationLines[n].View()) << "line " << n;
  EXPECT_EQ(shown->ScrollerText.View(), built.ScrollerText.View());
  EXPECT_EQ(shown->ClosingTitle.View(), built.ClosingTitle.View());
  EXPECT_EQ(shown->ClosingCredit.View(), built.ClosingCredit.View());
}

TEST(TextsPreview, EachGroupStandsOnItsFourRows) {
  Parts p;
  // Eight entries, so two full groups; the empty ones hold their rows and must show up as empty
  // frames in the preview.
  p.lines = "\nHOLA\nMUNDO\n\nFIN\n\n\nAÑO\n";
  const texts::Checked checked = Read(p.File());
  ASSERT_TRUE(checked.ok()) << Join(checked.errors);
  // Each frame is as wide as the measured room, and an odd blank goes to the right: FIN leaves 15
  // of 18, set as 7 before and 8 after. AÑO must be padded as three characters and printed as
  // UTF-8 again, although it is held as glyph codes. The scroller's 43 is 20 characters of words
  // plus 12 and 11 blanks.
  EXPECT_EQ(texts::FormatPreview(checked.texts, texts::MeasureRoom(RealFont())),
            "title, at 2x (18 characters fit across):\n"
            "  |    ULMAR TEK     |\n"
            "  |   OS INVITA A    |\n"
            "logo, at 3x (9 fit):\n"
            "  | FIESTA  |\n"
            "  |   97    |\n"
            "invitation: 8 lines in 2 groups of four rows, a line every 1.3 s, 11 s a round:\n"
            "  lines 1-4     |                  |\n"
            "                |       HOLA       |\n"
            "                |      MUNDO       |\n"
            "                |                  |\n"
            "  lines 5-8     |       FIN        |\n"
            "                |                  |\n"
            "                |                  |\n"
            "                |       AÑO        |\n"
            "scroller: 20 characters of words, 43 with the blanks around them; ScrollIndex runs 1 "
            "to 31:\n"
            "  UNA FIESTA DE PRUEBA\n"
            "closing, in text mode:\n"
            "  Fin\n"
            "  Creditos\n");
}

// An editor's preview asks where a line stands: a comment goes with the entry before it, a
// header with the first, an unknown section's lines with the section before, and the file's
// start is in no section.
TEST(TextsFile, EachLineKnowsItsSectionAndEntry) {
  // Five entries stand under [lines] and two sections are absent, so the reader would refuse this
  // file. Finding a line's place must work all the same, because a file that is being edited is
  // often incomplete.
  const std::string file =
      "; start\n[title]\nULMAR\nTEK\n[lines] ; the invitation\n; 1-4\n\nHOLA\n; two\nMUNDO\n\n"
      "QUINTA\n[nada]\nX\n[closing]\nFin \xC3\x91\nCredito\n";
  struct Case {
    int line;
    const char* section;
    size_t entries;
    size_t entry;
  } cases[] = {
      {1, "", 0, 0},         {2, "title", 2, 0},    {3, "title", 2, 0},    {4, "title", 2, 1},
      {5, "lines", 5, 0},    {6, "lines", 5, 0},    {7, "lines", 5, 0},    {8, "lines", 5, 1},
      {9, "lines", 5, 1},    {10, "lines", 5, 2},   {12, "lines", 5, 4},   {14, "lines", 5, 4},
      {16, "closing", 2, 0}, {17, "closing", 2, 1}, {99, "closing", 2, 1},
  };
  for (const Case& c : cases) {
    const texts::LineContext at = texts::ContextOfLine(file, c.line);
    EXPECT_EQ(at.section, c.section) << "line " << c.line;
    EXPECT_EQ(at.entries.size(), c.entries) << "line " << c.line;
    EXPECT_EQ(at.entry, c.entry) << "line " << c.line;
  }
  const texts::LineContext closing = texts::ContextOfLine(file, 16);
  // Checked first because the next line reads an entry by index.
  ASSERT_EQ(closing.entries.size(), 2u);
  EXPECT_EQ(closing.entries[0], "Fin \xA5");  // glyph codes, as the show draws them
}

TEST(TextsSource, LiteralsKeepEveryByteAndNoEscapeRunsOn) {
  texts::Texts t;
  // Holds the characters that cannot stand in a C++ literal as they are: quotes and a backslash,
  // which need escapes, and a question mark, which is expected as \077 so that it can never become
  // part of a trigraph.
  t.makers = "\"A\\B\"?";
  t.invites =
      "\xA5"
      "A";  // Ñ before a hex digit
  // Two lines would not pass the reader, but the source writer takes the texts as given and puts
  // their number out as the count.
  t.lines = {"", "X"};
  const std::string source = texts::BuiltInTextsSource(t, "t.txt");
  EXPECT_NE(source.find("\"\\\"A\\\\B\\\"\\077\","), std::string::npos) << source;
  // An octal escape ends after three digits, so \245 followed by A stays two characters. Written
  // in hex, the A would be taken into the escape.
  EXPECT_NE(source.find("\"\\245A\","), std::string::npos) << source;
  EXPECT_NE(source.find("    2,\n"), std::string::npos) << source;
}

TEST(CodePage, EveryGlyphHasOneCodePointAndBack) {
  // Code 0 is left out; the 255 others must each survive the way to a code point and back. Two
  // codes sharing one code point would fail here, since CodeOf can return only one of them.
  for (int code = 1; code < 256; ++code) {
    const char32_t point = texts::CodePointOf(static_cast<uint8_t>(code));
    EXPECT_EQ(texts::CodeOf(point), code) << code;
    std::string utf8;
    texts::AppendUtf8(point, utf8);
    const texts::Utf8Char back = texts::TakeUtf8(utf8);
    EXPECT_EQ(back.point, point);
    // The number of bytes taken must be the whole sequence, because callers step forward by it and
    // would otherwise land inside a character.
    EXPECT_EQ(back.taken, utf8.size());
  }
  EXPECT_EQ(texts::CodeOf(U'€'), std::nullopt);
}

TEST(CodePage, MalformedUtf8IsRefused) {
  // In order: a continuation byte alone, two overlong forms of a slash, a surrogate (U+D800), a
  // value past the last code point (U+110000), two sequences cut short, and a five-byte form that
  // UTF-8 does not have.
  for (const char* bad : {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xC3", "\xE2\x82", "\xF8\x88\x80\x80\x80"}) {
    EXPECT_FALSE(texts::TakeUtf8(bad).point) << texts::ToUtf8(bad);
  }
}

// Whatever the bytes, reading ends with texts or messages, inside its buffers.
TEST(TextsFile, ArbitraryBytesNeverBreakTheReader) {
  // Whole lines, broken headers and bare bytes are mixed, so that sections repeat, go missing or
  // run into each other. The 300 letters are over the 255 that a text can hold. The zero byte is
  // built with a count because the literal "\0" would convert to an empty string.
  const std::vector<std::string> pieces = {"[title]\n",
                                           "[logo]\n",
                                           "[lines]\n",
                                           "[scroller]\n",
                                           "[closing]\n",
                                           "[x]\n",
                                           "[\n",
                                           "]\n",
                                           "\n",
                                           "\r\n",
                                           "HOLA\n",
                                           "W Z a 1\n",
                                           "\xF0\x9F\n",
                                           "\t",
                                           "; c\n",
                                           "# c\n",
                                           std::string(300, 'M') + "\n",
                                           std::string(1, '\0'),
                                           "\xEF\xBB\xBF"};
  // The seed is fixed and the generator's sequence is laid down by the standard, so a failing
  // round comes back on the next run.
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string file;
    // From 0 to 39 pieces, so the empty file is among the inputs.
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) file += pieces[random() % pieces.size()];
    // Every third file ends in an arbitrary byte without a line end, which may also be the start
    // of a UTF-8 sequence that never finishes.
    if (round % 3 == 0) file += static_cast<char>(random() & 0xFF);
    const texts::Checked checked = Read(file);
    // A refused file needs no further check. An accepted one must keep the rule of four and fit
    // into the show's own structure without losing a line.
    if (checked.ok()) {
      EXPECT_EQ(checked.texts.lines.size() % 4, 0u);
      auto shown = std::make_unique<ShowTexts>();
      texts::FillShowTexts(checked.texts, *shown);
      EXPECT_EQ(shown->InvitationLineCount, checked.texts.lines.size());
    }
  }
}

}  // namespace

namespace {

// Whether a message could reach a terminal as a control, or hide a character: a C0 byte, DEL,
// a C1 control in UTF-8, a byte that is not UTF-8, a byte order mark, a direction override.
bool SafeForATerminal(std::string_view text) {
  while (!text.empty()) {
    const texts::Utf8Char c = texts::TakeUtf8(text);
    // An empty point means the bytes are not UTF-8; a raw high byte copied from the file into a
    // message ends up here.
    if (!c.point) return false;
    const char32_t p = *c.point;
    // A line feed is below 20h too, so this also requires every message to stay on one line.
    if (p < 0x20 || (p >= 0x7F && p < 0xA0) || p == 0xFEFF || p == 0x202E) return false;
    // Moves on by whole characters, so the bytes inside a sequence are never judged by themselves.
    text.remove_prefix(c.taken);
  }
  return true;
}

std::string Utf16(const std::string& ascii, bool mark) {
  std::string out = mark ? "\xFF\xFE" : "";
  // Low byte first, then a zero byte, which is UTF-16LE. It works for ASCII input only, since a
  // UTF-8 sequence would be split into separate units.
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

}  // namespace

// Files a user may really have, and files made to hurt: one message for each kind of fault on
// a line (its first column and how many more), quotes cut, a bound on the messages, and nothing
// in a message that a terminal would act on.
TEST(TextsFile, HostileFilesGetFewClearSafeMessages) {
  struct Case {
    const char* what;
    std::string file;
    // The number of errors has to match exactly, so a case also fails when the reader says more
    // than is listed here.
    std::vector<std::string> messages;  // every error, in full or its start, in order
  };
  Parts p;
  auto with = [](Parts parts, std::string Parts::*part, std::string body) {
    parts.*part = std::move(body);
    return parts.File();
  };
  std::string many_tabs;
  for (int i = 0; i < 400; ++i) many_tabs += "A\tB\n";
  std::string a_acute;
  // Each letter takes two bytes, so the line is 20,000 characters but 40,000 bytes; the messages
  // must give the first number.
  for (int i = 0; i < 20000; ++i) a_acute += "Á";
  const std::string cut = "\"" + std::string(80, 'A') + "…\"";
  // Quotes are cut after 80 characters, not 80 bytes. For this letter that is 160 bytes, and a cut
  // by bytes could fall in the middle of one.
  std::string a_acute_cut = "\"";
  for (int i = 0; i < 80; ++i) a_acute_cut += "Á";
  a_acute_cut += "…\"";
  // Faults of one kind on a line share a message, so 100,000 tabs give "99999 more". Different
  // kinds are reported apart: the first case breaks both the code page rule and the length rule
  // and gets two messages. In UTF-16 every second byte of this ASCII file is zero, hence 32 of the
  // first 64.
  const std::vector<Case> cases = {
      {"20,000 characters outside the code page on one line",
       with(p, &Parts::lines, "\n" + a_acute + "\nMUNDO\n\n"),
       {"t.txt:9: " + a_acute_cut +
            ": 'Á' (U+00C1, column 1) is not among the font's 256 characters (code page 437), "
            "so the show cannot draw it; and 19999 more on this line",
        "t.txt:9: " + a_acute_cut + " is 20000 characters, and a text holds at most 255"}},
      {"100,000 tabs on one line",
       with(p, &Parts::lines, "\n" + std::string(100000, '\t') + "\n\n\n"),
       {"t.txt:9: a tab at column 1: the show has no tab stops; write blanks; and 99999 more on "
        "this line",
        "t.txt:9: \"\\x09\\x09"}},
      {"a long line of capitals",
       with(p, &Parts::lines, "\n" + std::string(5000, 'A') + "\n\n\n"),
       {"t.txt:9: " + cut + " is 5000 characters, and a text holds at most 255"}},
      {"old Mac line ends",
       [&] {
         // Without any line feed the whole file is a single line to the reader. It must name the
         // cause once instead of complaining about the text it finds there.
         std::string f = p.File();
         std::replace(f.begin(), f.end(), '\n', '\r');
         return f;
       }(),
       {"t.txt: the lines end in a carriage return alone (CR, as on old Macs), which this reader "
        "does not take as a line end: save the file with LF or CR LF line ends"}},
      {"UTF-16 with its byte order mark",
       Utf16(p.File(), true),
       {"t.txt: the file is UTF-16 text (its first bytes, FFh FEh, are the byte order mark of "
        "UTF-16): save it as UTF-8 text"}},
      {"UTF-16 without one",
       Utf16(p.File(), false),
       {"t.txt: the file looks like UTF-16 text (32 of its first 64 bytes are 00h): save it as "
        "UTF-8 text"}},
      {"two byte order marks",
       "\xEF\xBB\xBF\xEF\xBB\xBF" + p.File(),
       {"t.txt:1: the file starts with 2 byte order marks (EF BB BF, U+FEFF), and a UTF-8 file "
        "has at most one: remove the others"}},
      {"a byte order mark inside a line",
       with(p, &Parts::lines, "\nHO\xEF\xBB\xBFLA\nX\n\n"),
       {"t.txt:9: \"HO\\uFEFFLA\": '\\uFEFF' (U+FEFF, column 3) is not among"}},
      {"a direction override",
       with(p, &Parts::lines, "\nHO\xE2\x80\xAELA\nX\n\n"),
       {"t.txt:9: \"HO\\u202ELA\": '\\u202E' (U+202E, column 3) is not among"}},
      {"a C1 control sequence in UTF-8",
       with(p, &Parts::lines,
            "\nA\xC2\x9B"
            "2JB\xC2\x85\nX\n\n"),
       {"t.txt:9: a control character (U+009B) at column 2, which the show cannot draw; and 1 "
        "more on this line"}},
      {"raw high bytes before any section",
       "\x9B\x32J\xFF\n" + p.File(),
       {"t.txt:1: \"\\x9B2J\\xFF\" stands before any section"}},
      {"an escape and a delete",
       with(p, &Parts::lines, "\n\x1B[2J\x7F\nX\n\n"),
       {"t.txt:9: a control character (U+001B) at column 1, which the show cannot draw; and 1 "
        "more on this line"}},
      {"three bells in a closing line",
       with(p, &Parts::closing, "Fin •••\nCreditos\n"),
       {"t.txt:15: \"Fin •••\": '•' (column 5) is code 7, which the text screen takes as the bell "
        "and does not draw; and 2 more on this line"}},
      {"empty glyphs",
       with(p, &Parts::lines, "\n₧ ₧ ₧\nX\n\n"),
       {"t.txt:9: \"₧ ₧ ₧\": the font has no glyph for '₧' (code 158, column 1): its glyph is "
        "empty, so it would show as a gap; and 2 more on this line"}},
      {"a fault on every one of 400 lines", with(p, &Parts::lines, many_tabs),
       [] {
         std::vector<std::string> m = {
             "t.txt:7: [lines] has 400 lines (file lines 8 to 407), and "
             "the show needs a multiple of 4 from 4 to 252"};
         for (int line = 8; line < 8 + 29; ++line)
           m.push_back("t.txt:" + std::to_string(line) + ": a tab at column 2");
         m.push_back("t.txt: and 371 more errors");
         return m;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const texts::Checked checked = Read(c.file);
    // Stops before the loop when the counts differ, because the loop indexes the errors by the
    // expected messages.
    ASSERT_EQ(checked.errors.size(), c.messages.size()) << Join(checked.errors);
    for (size_t i = 0; i < c.messages.size(); ++i) {
      const std::string& m = checked.errors[i];
      EXPECT_EQ(m.substr(0, c.messages[i].size()), c.messages[i]) << m;
      EXPECT_TRUE(SafeForATerminal(m)) << m;
      // Counted in bytes, and it holds even for the line of 100,000 tabs, so the length of a
      // message does not grow with the input.
      EXPECT_LT(m.size(), 700u) << m;
    }
  }
}
