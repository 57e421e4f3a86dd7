#include "texts/texts_file.h"

#include <algorithm>
#include <optional>

#include "fx/text.h"
#include "show/invitation_text.h"
#include "texts/code_page.h"
#include "texts/input_file.h"
#include "texts/page_section.h"
#include "texts/shown_text.h"

namespace texts {
namespace {

constexpr int kScreenWidth = 320;
constexpr int kTextColumns = 80;
constexpr int kStringMax = 255;

enum class Kind { kTitle, kLogo, kLines, kScroller, kClosing };

struct SectionRule {
  Kind kind;
  const char* name;
  const char* needs;  // what the show does with a fixed pair of lines
};
constexpr SectionRule kSections[] = {
    {Kind::kTitle, "title", "the makers' name and the line under it, at 2x"},
    {Kind::kLogo, "logo", "the event's name and the line under it, at 3x"},
    {Kind::kLines, "lines", nullptr},
    {Kind::kScroller, "scroller", nullptr},
    {Kind::kClosing, "closing", "the title and the credit printed at the end"},
};
constexpr const char* kSectionList = "[title], [logo], [lines], [scroller] and [closing]";

// A line of the file inside a section: as written, and as glyph codes once decoded.
struct Entry {
  int line = 0;
  std::string written;  // UTF-8, for messages
  std::string codes;
  std::vector<int> columns;  // the file's column (in characters, from 1) of each code
  // Codes that stand in for a character already reported (no glyph, a tab, a control): they
  // keep their room for the other checks.
  std::vector<bool> reported;
  bool decoded = false;  // false for text that is not UTF-8
};

struct Section {
  int header_line = 0;  // 0: not in the file
  std::vector<Entry> entries;
};

// The ink of each glyph: its first and last column with a set pixel (first > last: none).
struct GlyphInk {
  int first = 8;
  int last = -1;
  bool any() const { return first <= last; }
};
using FontInk = std::array<GlyphInk, 256>;

FontInk MeasureInk(const Font& font) {
  FontInk ink{};
  for (int code = 0; code < 256; ++code) {
    for (int row = 0; row < 16; ++row) {
      const uint8_t bits = font[16 * size_t(code) + size_t(row)];
      for (int col = 0; col < 8; ++col) {
        if ((bits & (0x80 >> col)) == 0) continue;
        ink[size_t(code)].first = std::min(ink[size_t(code)].first, col);
        ink[size_t(code)].last = std::max(ink[size_t(code)].last, col);
      }
    }
  }
  return ink;
}

// The leftmost and rightmost pixel column that a line's ink covers, as the renderer places it.
struct Extent {
  int left = 0;
  int right = -1;
  bool any() const { return left <= right; }
};
Extent InkExtent(const TextPlacement& at, std::string_view codes, const FontInk& ink) {
  Extent e{1 << 30, -(1 << 30)};
  for (size_t i = 0; i < codes.size(); ++i) {
    const GlyphInk& g = ink[static_cast<uint8_t>(codes[i])];
    if (!g.any()) continue;
    const int cell = at.left + at.pitch * static_cast<int>(i);
    e.left = std::min(e.left, cell + at.scale * g.first);
    e.right = std::max(e.right, cell + at.scale * (g.last + 1) - 1);
  }
  return e;
}

// The longest line of the font's widest glyphs whose ink stays on the screen.
template <typename Place>
int LongestFitting(const FontInk& ink, Place place) {
  int first = 8, last = -1;
  for (const GlyphInk& g : ink) {
    if (!g.any()) continue;
    first = std::min(first, g.first);
    last = std::max(last, g.last);
  }
  if (first > last) return kStringMax;
  int best = 0;
  for (int n = 1; n <= kStringMax; ++n) {
    const TextPlacement at = place(n);
    const int left = at.left + at.scale * first;
    const int right = at.left + at.pitch * (n - 1) + at.scale * (last + 1) - 1;
    if (left >= 0 && right < kScreenWidth) best = n;
  }
  return best;
}

// The longest quote a message holds, in characters: longer text is cut, with "…" at the cut.
constexpr size_t kQuoteCharacters = 80;

// A text as the file has it, for a message: shown safe for a terminal (texts/shown_text.h) and
// cut at kQuoteCharacters.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  if (AppendShown(text, out, kQuoteCharacters) < text.size()) out += "…";
  return out + "\"";
}

std::string Character(uint8_t code) { return "'" + ShownCharacter(CodePointOf(code)) + "'"; }

// The end of a message about the first of several alike faults on one line.
std::string More(int count) {
  return count > 0 ? "; and " + std::to_string(count) + " more on this line" : "";
}

// The most messages of each kind (errors, warnings) a check gives; a file with more is told how
// many more there were.
constexpr size_t kMaxMessages = 30;

class Reader {
 public:
  Reader(std::string_view source, const Font& font)
      : source_(source), ink_(MeasureInk(font)), room_(MeasureRoom(font)) {}

  LineContext Around(std::string_view file, int line) {
    Split(file);
    LineContext context;
    const Section* around = nullptr;
    for (const SectionRule& rule : kSections) {
      const Section& s = Of(rule.kind);
      if (s.header_line == 0 || s.header_line > line) continue;
      if (around == nullptr || s.header_line > around->header_line) {
        around = &s;
        context.section = rule.name;
      }
    }
    if (around == nullptr) return context;
    for (const Entry& e : around->entries) {
      if (e.line <= line) context.entry = context.entries.size();
      context.entries.push_back(e.codes);
    }
    return context;
  }

  // The page's own section, read before, gives its messages to the same bounded lists, in
  // the order of their lines.
  Checked Read(std::string_view file, const PageSection* page = nullptr) {
    if (ReadableText(file)) {
      Split(file);
      CheckTitle();
      CheckLogo();
      CheckLines();
      CheckScroller();
      CheckClosing();
    }
    if (page != nullptr) {
      for (const PageSection::Message& m : page->errors) errors_.Add(m.line, m.text);
      for (const PageSection::Message& m : page->warnings) warnings_.Add(m.line, m.text);
    }
    Checked checked;
    checked.texts = std::move(texts_);
    checked.errors = errors_.Take(At(0), "errors");
    checked.warnings = warnings_.Take(At(0), "warnings");
    return checked;
  }

 private:
  // Messages in the order of their lines, at most kMaxMessages of them kept: the list is cut
  // back whenever it holds twice that, so a file full of faults costs time and memory in
  // proportion to its size, and the count of the rest is kept.
  class Messages {
   public:
    void Add(int line, std::string text) {
      list_.push_back({line, next_++, std::move(text)});
      if (list_.size() >= 2 * kMaxMessages) Trim();
    }
    std::vector<std::string> Take(const std::string& at, const char* kind) {
      Trim();
      std::vector<std::string> out;
      for (Message& m : list_) out.push_back(std::move(m.text));
      if (dropped_ > 0) out.push_back(at + "and " + std::to_string(dropped_) + " more " + kind);
      return out;
    }

   private:
    struct Message {
      int line;
      size_t order;  // among messages of the same line, the order they were found in
      std::string text;
    };
    void Trim() {
      std::sort(list_.begin(), list_.end(), [](const Message& a, const Message& b) {
        return a.line != b.line ? a.line < b.line : a.order < b.order;
      });
      if (list_.size() <= kMaxMessages) return;
      dropped_ += list_.size() - kMaxMessages;
      list_.resize(kMaxMessages);
    }
    std::vector<Message> list_;
    size_t next_ = 0;
    size_t dropped_ = 0;
  };

  void Error(int line, const std::string& text) { errors_.Add(line, At(line) + text); }
  void Warn(int line, const std::string& text) { warnings_.Add(line, At(line) + text); }

  // Text that is not in the form a texts file has, told once, before any line is read: UTF-16
  // (what some editors save as "Unicode"), or old Mac line ends (CR alone), which would
  // otherwise read as one long line and five missing sections. Two byte order marks are told
  // about and the file read on.
  bool ReadableText(std::string_view& file) {
    const std::string_view bom = "\xEF\xBB\xBF";
    if (file.starts_with("\xFF\xFE") || file.starts_with("\xFE\xFF")) {
      Error(0, "the file is UTF-16 text (its first bytes, " +
                   Hex(static_cast<uint8_t>(file[0]), 2) + "h " +
                   Hex(static_cast<uint8_t>(file[1]), 2) +
                   "h, are the byte order mark of UTF-16): save it as UTF-8 text");
      return false;
    }
    const size_t head = std::min<size_t>(file.size(), 64);
    const size_t zeros = size_t(std::count(file.begin(), file.begin() + ptrdiff_t(head), '\0'));
    if (head >= 4 && zeros * 4 >= head) {
      Error(0, "the file looks like UTF-16 text (" + std::to_string(zeros) + " of its first " +
                   std::to_string(head) + " bytes are 00h): save it as UTF-8 text");
      return false;
    }
    if (file.find('\n') == std::string_view::npos && file.find('\r') != std::string_view::npos) {
      Error(0,
            "the lines end in a carriage return alone (CR, as on old Macs), which this reader "
            "does not take as a line end: save the file with LF or CR LF line ends");
      return false;
    }
    if (file.starts_with(bom)) file.remove_prefix(bom.size());
    int more = 0;
    while (file.starts_with(bom)) {
      file.remove_prefix(bom.size());
      ++more;
    }
    if (more > 0) {
      Error(1, "the file starts with " + std::to_string(more + 1) +
                   " byte order marks (EF BB BF, U+FEFF), and a UTF-8 file has at most one: "
                   "remove the others");
    }
    return true;
  }
  std::string At(int line) const {
    return std::string(source_) + (line > 0 ? ":" + std::to_string(line) : "") + ": ";
  }

  Section& Of(Kind kind) { return sections_[static_cast<size_t>(kind)]; }

  // Lines into sections; comments and the blank lines before the first section are dropped.
  void Split(std::string_view file) {
    Section* current = nullptr;
    bool skipping = false;  // inside an unknown or repeated section
    bool reported_stray = false;
    int number = 0;
    while (!file.empty()) {
      const size_t end = file.find('\n');
      std::string_view line = file.substr(0, end);
      file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
      ++number;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.starts_with(';') || line.starts_with('#')) continue;
      if (std::optional<std::string> name = SectionName(line)) {
        skipping = false;
        current = nullptr;
        const SectionRule* rule = nullptr;
        for (const SectionRule& r : kSections) {
          if (*name == r.name) rule = &r;
        }
        if (rule == nullptr) {
          Error(number, "unknown section [" + *name + "]: the sections are " + kSectionList +
                            "; the lines under it are not read");
          skipping = true;
        } else if (Of(rule->kind).header_line != 0) {
          Error(number, "a second [" + *name + "] section (the first starts at line " +
                            std::to_string(Of(rule->kind).header_line) +
                            "): write each section once");
          skipping = true;
        } else {
          current = &Of(rule->kind);
          current->header_line = number;
        }
        continue;
      }
      if (skipping) continue;
      if (current == nullptr) {
        if (line.find_first_not_of(' ') == std::string_view::npos) continue;
        if (!reported_stray) {
          Error(number, Quote(line) +
                            " stands before any section, and no part of the show "
                            "would draw it: put it under one of " +
                            kSectionList);
          reported_stray = true;
        }
        continue;
      }
      current->entries.push_back(Decode(number, line));
    }
  }

  // "[name]", then nothing but blanks or a comment: a section header.
  static std::optional<std::string> SectionName(std::string_view line) {
    const size_t close = line.find(']');
    if (!line.starts_with('[') || close == std::string_view::npos || close < 2) return std::nullopt;
    std::string_view after = line.substr(close + 1);
    while (after.starts_with(' ')) after.remove_prefix(1);
    if (!after.empty() && !after.starts_with(';') && !after.starts_with('#')) return std::nullopt;
    const std::string_view name = line.substr(1, close - 1);
    for (char c : name) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
        return std::nullopt;
    }
    return std::string(name);
  }

  // The line as glyph codes. Each kind of fault is told once a line, at its first column, with
  // the count of the rest.
  Entry Decode(int number, std::string_view line) {
    Entry entry;
    entry.line = number;
    entry.decoded = true;
    struct Fault {
      int column = 0;  // the first; 0: none
      char32_t point = 0;
      int more = 0;
      void Add(int at, char32_t p) {
        if (column == 0) {
          column = at;
          point = p;
        } else {
          ++more;
        }
      }
    } tabs, controls, outside;
    int column = 0;
    std::string_view rest = line;
    while (!rest.empty()) {
      ++column;
      const Utf8Char c = TakeUtf8(rest);
      if (!c.point) {
        Error(number, "not UTF-8 (byte " + Hex(static_cast<uint8_t>(rest[0]), 2) + "h at column " +
                          std::to_string(column) + "): save the file as UTF-8 text");
        entry.decoded = false;
        break;
      }
      rest.remove_prefix(c.taken);
      const char32_t point = *c.point;
      std::optional<uint8_t> code;
      if (point == '\t') {
        tabs.Add(column, point);
      } else if (point < 32 || point == 127 || (point >= 0x80 && point < 0xA0)) {
        controls.Add(column, point);
      } else if (code = CodeOf(point); !code) {
        outside.Add(column, point);
      }
      entry.codes += static_cast<char>(code.value_or('M'));
      entry.columns.push_back(column);
      entry.reported.push_back(!code);
    }
    if (tabs.column != 0) {
      Error(number, "a tab at column " + std::to_string(tabs.column) +
                        ": the show has no tab stops; write blanks" + More(tabs.more));
    }
    if (controls.column != 0) {
      Error(number, "a control character (U+" + Hex(controls.point, 4) + ") at column " +
                        std::to_string(controls.column) + ", which the show cannot draw" +
                        More(controls.more));
    }
    if (outside.column != 0) {
      Error(number, Quote(line) + ": '" + ShownCharacter(outside.point) + "' (U+" +
                        Hex(outside.point, 4) + ", column " + std::to_string(outside.column) +
                        ") is not among the font's 256 characters (code page 437), so the "
                        "show cannot draw it" +
                        More(outside.more));
    }
    entry.written = std::string(line);
    return entry;
  }

  // A missing section, or a pair section with the wrong number of lines: false.
  bool HavePair(Kind kind, std::string* first, std::string* second) {
    const SectionRule& rule = kSections[static_cast<size_t>(kind)];
    Section& s = Of(kind);
    if (s.header_line == 0) {
      Error(0, std::string("no [") + rule.name + "] section: the show needs its two lines, " +
                   rule.needs + " (an empty line stands for an empty one)");
      return false;
    }
    DropSeparators(s, 2);
    if (s.entries.size() != 2) {
      Error(s.header_line, "[" + std::string(rule.name) + "] has " + Count(s, "a pair") +
                               ", and the show draws two: " + rule.needs);
      return false;
    }
    *first = s.entries[0].codes;
    *second = s.entries[1].codes;
    return true;
  }

  // What the user wrote in a section: the lines up to its last with text, then the empty lines
  // after them that it keeps only to complete its last pair or group (`group`).
  std::string Count(const Section& s, const char* group) const {
    size_t n = s.entries.size();
    while (n > 0 && s.entries[n - 1].written.empty()) --n;
    const size_t empty = s.entries.size() - n;
    auto lines = [&](size_t first, size_t count) {
      const std::string from = std::to_string(s.entries[first].line);
      const std::string to = std::to_string(s.entries[first + count - 1].line);
      return count == 1 ? " (file line " + from + ")" : " (file lines " + from + " to " + to + ")";
    };
    if (n == 0) return "no lines";
    std::string text = std::to_string(n) + (n == 1 ? " line" : " lines") + lines(0, n);
    if (empty > 0) {
      text += ", then " +
              (empty == 1 ? std::string("an empty line") : std::to_string(empty) + " empty lines") +
              lines(n, empty) + " that only complete" + (empty == 1 ? "s " : " ") + group;
    }
    return text;
  }

  // Blank lines at the end of a section complete its last group (the pair, or the group of
  // four invitation lines); any further ones only set it apart from the next section.
  static void DropSeparators(Section& s, size_t group) {
    size_t written = s.entries.size();
    while (written > 0 && s.entries[written - 1].written.empty()) --written;
    size_t keep = (written + group - 1) / group * group;
    if (group == 2 && written <= 2) keep = 2;  // a pair of empty lines is an empty title
    if (keep < s.entries.size()) s.entries.resize(keep);
  }

  // Every character has ink in the font, except the blank.
  bool CheckGlyphs(const Entry& e) {
    size_t first = e.codes.size();
    int more = 0;
    for (size_t i = 0; i < e.codes.size(); ++i) {
      const uint8_t code = static_cast<uint8_t>(e.codes[i]);
      if (e.reported[i] || code == ' ' || ink_[code].any()) continue;
      if (first == e.codes.size()) {
        first = i;
      } else {
        ++more;
      }
    }
    if (first == e.codes.size()) return true;
    const uint8_t code = static_cast<uint8_t>(e.codes[first]);
    Error(e.line, Quote(e.written) + ": the font has no glyph for " + Character(code) + " (code " +
                      std::to_string(code) + ", column " + std::to_string(e.columns[first]) +
                      "): its glyph is empty, so it would show as a gap" + More(more));
    return false;
  }

  // A centred line at 2x or 3x: its ink on the screen, and blanks that move it off the centre.
  void CheckCentred(const Entry& e, bool logo) {
    if (!e.decoded) return;
    CheckGlyphs(e);
    const int n = static_cast<int>(e.codes.size());
    if (n > kStringMax) {
      Error(e.line, Quote(e.written) + " is " + std::to_string(n) +
                        " characters, and a text holds at most 255");
      return;
    }
    const TextPlacement at = logo ? PlaceText3x(0, n) : PlaceText2x(n);
    const int room = logo ? room_.logo_3x : room_.line_2x;
    const std::string size = logo ? "3x" : "2x";
    const Extent ink = InkExtent(at, e.codes, ink_);
    if (ink.any() && (ink.left < 0 || ink.right >= kScreenWidth)) {
      std::string what;
      if (ink.left < 0)
        what = "its first letters would wrap round to the right edge of the row above";
      if (ink.right >= kScreenWidth)
        what += std::string(what.empty() ? "its last letters" : ", its last") +
                " to the left edge of the row below";
      Error(e.line, Quote(e.written) + " is " + std::to_string(n) + " characters, and " +
                        std::to_string(room) + " fit across the screen at " + size + ": " + what);
    }
    const size_t first = e.codes.find_first_not_of(' ');
    if (first == std::string::npos || (first == 0 && e.codes.back() != ' ')) return;
    const int lead = static_cast<int>(first);
    const int trail = n - 1 - static_cast<int>(e.codes.find_last_not_of(' '));
    const int shift = (lead - trail) * at.pitch / 2;
    if (shift == 0) return;
    Warn(e.line, Quote(e.written) + " has blanks at its " +
                     (lead > 0 && trail > 0 ? "ends"
                      : lead > 0            ? "start"
                                            : "end") +
                     ", which take their room: its words stand " + std::to_string(std::abs(shift)) +
                     " pixels " + (shift > 0 ? "right" : "left") + " of the centre");
  }

  void CheckTitle() {
    if (!HavePair(Kind::kTitle, &texts_.makers, &texts_.invites)) return;
    for (const Entry& e : Of(Kind::kTitle).entries) CheckCentred(e, false);
  }

  void CheckLogo() {
    if (!HavePair(Kind::kLogo, &texts_.logo_name, &texts_.logo_year)) return;
    for (const Entry& e : Of(Kind::kLogo).entries) CheckCentred(e, true);
  }

  void CheckLines() {
    Section& s = Of(Kind::kLines);
    if (s.header_line == 0) {
      Error(0,
            "no [lines] section: the show needs its invitation lines, a multiple of 4 from "
            "4 to 252");
      return;
    }
    DropSeparators(s, 4);
    for (const Entry& e : s.entries) {
      CheckCentred(e, false);
      texts_.lines.push_back(e.codes);
    }
    const int n = static_cast<int>(s.entries.size());
    if (n % 4 != 0 || n < 4 || n > MaxInvitationLines) {
      std::string why;
      if (n < 4) {
        why = "the main loop shows one group of four rows after another, and needs at least one";
      } else if (n > MaxInvitationLines) {
        why = "the show counts the lines in a byte, which holds 63 groups of four at most";
      } else {
        why =
            "line n always stands on row ((n - 1) mod 4) + 1 only when the count is a multiple "
            "of 4; with " +
            std::to_string(n) + ", the second round would start line 1 on row " +
            std::to_string(n % 4 + 1) + " and split every group across two";
      }
      Error(s.header_line, "[lines] has " + Count(s, "a group of four") +
                               ", and the show needs a multiple of 4 from 4 to 252: " + why +
                               " (empty lines at the end of the section complete its last "
                               "group)");
    }
  }

  void CheckScroller() {
    Section& s = Of(Kind::kScroller);
    if (s.header_line == 0) {
      Error(0, "no [scroller] section: the show needs the scroller's words");
      return;
    }
    std::string words;
    for (const Entry& e : s.entries) {
      if (!e.decoded) continue;
      const size_t first = e.codes.find_first_not_of(' ');
      if (first == std::string::npos) continue;
      const size_t last = e.codes.find_last_not_of(' ');
      CheckScrollerLetters(e, first, last);
      if (!words.empty()) words += ' ';
      words += e.codes.substr(first, last - first + 1);
    }
    texts_.scroller_words = words;
    const int n = static_cast<int>(words.size());
    if (n == 0) {
      Error(s.header_line, "the scroller has no words: it would scroll its space glyphs only");
    } else if (n > MaxScrollerWords()) {
      Error(s.header_line,
            "the scroller's words are " + std::to_string(n) + " characters; with the " +
                std::to_string(ScrollerLeadingBlanks) + " blanks before them and the " +
                std::to_string(ScrollerTrailingBlanks) +
                " after, its text is a string of at most 255 characters, every window of which "
                "ScrollIndex (a byte) reaches: at most " +
                std::to_string(MaxScrollerWords()) + " characters of words, and the last " +
                std::to_string(n - MaxScrollerWords()) + " would never scroll by");
    }
  }

  // Capitals and blanks; 'W' and 'Z' are the artwork's space glyphs. One message a word.
  void CheckScrollerLetters(const Entry& e, size_t first, size_t last) {
    size_t word_start = first;
    bool reported = false;
    for (size_t i = first; i <= last + 1; ++i) {
      const bool end = i > last || e.codes[i] == ' ';
      if (end) {
        word_start = i + 1;
        reported = false;
        continue;
      }
      if (reported) continue;
      const uint8_t c = static_cast<uint8_t>(e.codes[i]);
      if (c >= 'A' && c <= 'Z' && c != 'W' && c != 'Z') continue;
      size_t word_end = e.codes.find(' ', i);
      if (word_end == std::string::npos || word_end > last + 1) word_end = last + 1;
      const std::string word =
          ToUtf8(std::string_view(e.codes).substr(word_start, word_end - word_start));
      const std::string where =
          Quote(word) + " has " + Character(c) + " (column " + std::to_string(e.columns[i]) + "): ";
      if (c == 'W' || c == 'Z') {
        Error(e.line, where +
                          "in this artwork the cells of 'W' and 'Z' are the scroller's two "
                          "space glyphs (each blank becomes one of them), so it would show as "
                          "a gap; write the word without it");
      } else if (c >= 'a' && c <= 'z') {
        Error(e.line, where +
                          "the scroller's picture letters are capitals; write the word in "
                          "capitals");
      } else {
        Error(e.line, where +
                          "the scroller has picture letters for the capitals A to Z only, "
                          "and anything else shows as a black gap");
      }
      reported = true;
    }
  }

  void CheckClosing() {
    if (!HavePair(Kind::kClosing, &texts_.closing_title, &texts_.closing_credit)) return;
    for (const Entry& e : Of(Kind::kClosing).entries) {
      if (!e.decoded) continue;
      size_t first = e.codes.size();
      const char* meaning = nullptr;
      int more = 0;
      for (size_t i = 0; i < e.codes.size(); ++i) {
        const char* what = nullptr;
        switch (static_cast<uint8_t>(e.codes[i])) {
          case 7:
            what = "the bell";
            break;
          case 8:
            what = "a backspace";
            break;
          case 10:
            what = "a line feed";
            break;
          case 13:
            what = "a carriage return";
            break;
          default:
            break;
        }
        if (what == nullptr) continue;
        if (meaning == nullptr) {
          first = i;
          meaning = what;
        } else {
          ++more;
        }
      }
      const bool controls = meaning != nullptr;
      if (controls) {
        const uint8_t code = static_cast<uint8_t>(e.codes[first]);
        Error(e.line, Quote(e.written) + ": " + Character(code) + " (column " +
                          std::to_string(e.columns[first]) + ") is code " + std::to_string(code) +
                          ", which the text screen takes as " + meaning + " and does not draw" +
                          More(more));
      }
      if (!controls) CheckGlyphs(e);
      const int n = static_cast<int>(e.codes.size());
      if (n > kTextColumns) {
        Error(e.line, Quote(e.written) + " is " + std::to_string(n) +
                          " characters, and the text screen has 80 columns: the rest would wrap "
                          "onto the next row");
      } else if (n == kTextColumns) {
        Warn(e.line, Quote(e.written) +
                         " fills all 80 columns: the cursor wraps after it, and "
                         "an empty row follows");
      }
    }
  }

  std::string_view source_;
  FontInk ink_;
  Room room_;
  std::array<Section, 5> sections_;
  Texts texts_;
  Messages errors_;
  Messages warnings_;
};

}  // namespace

std::string Texts::ScrollerText() const {
  return std::string(size_t(ScrollerLeadingBlanks), ' ') + scroller_words +
         std::string(size_t(ScrollerTrailingBlanks), ' ');
}

Room MeasureRoom(const Font& font) {
  const FontInk ink = MeasureInk(font);
  Room room;
  room.line_2x = LongestFitting(ink, [](int n) { return PlaceText2x(n); });
  room.logo_3x = LongestFitting(ink, [](int n) { return PlaceText3x(0, n); });
  return room;
}

int MaxScrollerWords() { return kStringMax - ScrollerLeadingBlanks - ScrollerTrailingBlanks; }

bool ReadFileBytes(const std::string& path, std::string& bytes, std::string* why) {
  const InputResult result = ReadInput(path, {kMaxFileBytes, true, "a texts file"}, bytes, why);
  if (result == InputResult::kTooLong && why != nullptr)
    *why = path + " is longer than 1 MiB, which no texts file needs";
  return result == InputResult::kRead;
}

Checked ReadTexts(std::string_view file, std::string_view source_name, const Font& font) {
  // The web page's own words: checked here, then out of the show's way.
  const PageSection page = ReadPageSection(file, source_name);
  if (!page.present) return Reader(source_name, font).Read(file);
  return Reader(source_name, font).Read(page.rest, &page);
}

LineContext ContextOfLine(std::string_view file, int line) {
  return Reader("", Font{}).Around(file, line);
}

}  // namespace texts
