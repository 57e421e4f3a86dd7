// The texts file: every text of the show, written by hand, read and checked in one place for
// the build (the built-in texts), `karvonia --texts`, `karvonia-dat check-texts` and the web
// page.
//
//   ; a comment: a line that starts with ';' or '#'
//   [title]        two lines at 2x: the makers' name and the line under it
//   [logo]         two lines at 3x: the event's name and the line under it
//   [lines]        the invitation, one line of the file for each, an empty line for an empty
//                  entry; a multiple of 4 from 4 to 252, shown in groups of four rows
//   [scroller]     the scroller's words, on one line or several (joined with a blank); the
//                  blanks at both ends are added
//   [closing]      two lines printed in text mode at the end: the title and the credit
//
// A line that is a word in square brackets (and perhaps a comment after it) starts a section;
// each section is written once, in any order. Text is UTF-8 and is drawn with the font's glyphs in
// code page 437 order. Inside a section every line counts, blank ones included, and is taken as
// written; blank lines at the end of a section complete its last pair or group of four, and any
// more only set it apart.
//
// The checks are the rules the show's drawing imposes: what fits the screen at each size (as
// the text renderer places its cells), characters with a glyph in the font, the scroller's
// letters and length, the number of invitation lines. Messages read "source:line: message".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace texts {

inline constexpr int kFontBytes = 4096;
using Font = std::array<uint8_t, kFontBytes>;

// Glyph codes in code page 437 order, one byte a character.
struct Texts {
  std::string makers, invites;       // the title
  std::string logo_name, logo_year;  // the logo
  std::vector<std::string> lines;    // the invitation lines, the first is line 1
  std::string scroller_words;        // without the blanks around them
  std::string closing_title, closing_credit;

  // The scroller's text as the show runs it: the words with the blanks around them.
  std::string ScrollerText() const;
};

struct Checked {
  Texts texts;                        // meaningless when errors is not empty
  std::vector<std::string> errors;    // each names the file's line, the text and what would
                                      // go wrong on the screen
  std::vector<std::string> warnings;  // the texts are still shown
  bool ok() const { return errors.empty(); }
};

// The bytes of a texts file, read whole: false, with the reason in *why, for a folder, a file
// that cannot be read, or one longer than any texts file needs (1 MiB), whatever it is (a
// device that never ends included).
inline constexpr size_t kMaxFileBytes = 1 << 20;
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string* why);

// Reads and checks a texts file against the font that will draw it.
Checked ReadTexts(std::string_view file, std::string_view source_name, const Font& font);

// The section a line of a texts file (from 1) stands in, for an editor's preview: its name
// ("title", "lines", ...; empty before the first; the lines of a section that is not read go
// with the one before it), its entries as glyph codes, as the checks read them, and the entry
// at the line or the last one before it (the first for the header and what precedes it).
struct LineContext {
  std::string section;
  std::vector<std::string> entries;
  size_t entry = 0;
};
LineContext ContextOfLine(std::string_view file, int line);

// How many characters fit the screen at each size with this font (the widest glyphs' ink, as
// the renderer places its cells); the closing lines have the text screen's 80 columns.
struct Room {
  int line_2x = 0;
  int logo_3x = 0;
  int closing = 80;
};
Room MeasureRoom(const Font& font);

// The longest the scroller's words can be: with the blanks added, the text must stay within the
// 255 characters of a string, whose every window ScrollIndex, a byte, can reach.
int MaxScrollerWords();

}  // namespace texts
