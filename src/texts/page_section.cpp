/*
 * Takes the [page] section out of a texts file and checks its words. Split walks the file once,
 * storing the section's lines and building `rest`, in which they are bare comments; if a header
 * was found, Check then turns the stored lines into title, heading and paragraphs. Both write into
 * the one PageSection, which Read moves out at the end, so a PageReader serves a single file.
 */
#include "texts/page_section.h"

#include <optional>

#include "texts/code_page.h"

namespace texts {
namespace {

// "[name]" followed by nothing but blanks or a comment: the name, else nothing.
std::optional<std::string_view> HeaderName(std::string_view line) {
  if (!line.starts_with('[')) return std::nullopt;
  const size_t close = line.find(']');
  // A close below 2 means "[]", which has no name and is ordinary text.
  if (close == std::string_view::npos || close < 2) return std::nullopt;
  const std::string_view name = line.substr(1, close - 1);
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && c != '-' && c != '_') return std::nullopt;
  }
  // Text after the bracket makes the line ordinary: "[see] the map" inside the section stays part
  // of the about text.
  const size_t after = line.find_first_not_of(' ', close + 1);
  if (after != std::string_view::npos && line[after] != ';' && line[after] != '#')
    return std::nullopt;
  return name;
}

// Strips blanks only, no tabs. The result is a view into `s`, empty when there is nothing but
// blanks.
std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// `text` points into the file given to Read, so it is valid only as long as that is; `number`
// counts the file's lines from 1.
struct Line {
  int number = 0;
  std::string_view text;
};

class PageReader {
 public:
  explicit PageReader(std::string_view source) : source_(source) {}

  PageSection Read(std::string_view file) {
    Split(file);
    if (page_.present) Check();
    return std::move(page_);
  }

 private:
  // The line is kept beside the text because the texts check sorts these messages among its own by
  // it.
  void Error(int line, const std::string& text) { page_.errors.push_back({line, At(line) + text}); }
  void Warn(int line, const std::string& text) {
    page_.warnings.push_back({line, At(line) + text});
  }
  std::string At(int line) const {
    return std::string(source_) + ":" + std::to_string(line) + ": ";
  }

  // The section's lines apart; every line of it becomes a comment in `rest`.
  void Split(std::string_view file) {
    std::string_view bom;
    // Removed so that a header on the first line is recognised, yet kept at the front of `rest`.
    if (file.starts_with("\xEF\xBB\xBF")) {
      bom = file.substr(0, 3);
      file.remove_prefix(3);
    }
    // kSecond is a repeated section: its lines are turned into comments like those of the first,
    // but not stored.
    enum { kOutside, kInside, kSecond } where = kOutside;
    int number = 0;
    page_.rest.reserve(file.size() + bom.size());
    page_.rest += bom;
    while (!file.empty()) {
      const size_t end = file.find('\n');
      std::string_view line = file.substr(0, end);
      const std::string_view whole = file.substr(0, end == std::string_view::npos ? end : end + 1);
      file.remove_prefix(whole.size());
      ++number;
      if (line.ends_with('\r')) line.remove_suffix(1);
      // Any well-formed header ends the section, even one with an unknown name. The comparison is
      // exact, so "[Page]" is not this section.
      if (std::optional<std::string_view> name = HeaderName(line)) {
        if (*name != "page") {
          where = kOutside;
        } else if (page_.present) {
          Error(number, "a second [page] section (the first starts at line " +
                            std::to_string(header_line_) + "): write each section once");
          where = kSecond;
        } else {
          page_.present = true;
          header_line_ = number;
          where = kInside;
        }
      }
      if (where == kOutside) {
        page_.rest += whole;
        continue;
      }
      // The words go and the line stays, which keeps later line numbers right. A last line without
      // a newline gets none, so no line is added.
      page_.rest += whole.ends_with('\n') ? ";\n" : ";";
      const bool comment = line.starts_with(';') || line.starts_with('#');
      // Blank lines are stored, as they part paragraphs and count as a missing title or heading;
      // comments are not, so one may stand above the title.
      if (where == kInside && number != header_line_ && !comment) lines_.push_back({number, line});
    }
  }

  // The characters of a line: UTF-8 without control characters. False after reporting one.
  bool Decode(const Line& line, int& count) {
    // `count` is in characters and doubles as the column in messages: "año" is four bytes and
    // counts 3.
    std::string_view rest = line.text;
    count = 0;
    while (!rest.empty()) {
      ++count;
      const Utf8Char c = TakeUtf8(rest);
      if (!c.point) {
        Error(line.number,
              "not UTF-8 (at column " + std::to_string(count) + "): save the file as UTF-8 text");
        return false;
      }
      const char32_t point = *c.point;
      // 80h to 9Fh are the C1 controls, which are well-formed UTF-8 and so pass TakeUtf8.
      if (point < 0x20 || (point >= 0x7F && point < 0xA0)) {
        Error(line.number, std::string(point == '\t' ? "a tab" : "a control character") +
                               " at column " + std::to_string(count) +
                               " of the [page] section: write blanks instead");
        return false;
      }
      rest.remove_prefix(c.taken);
    }
    return true;
  }

  // Warns once a file, and only where a tag could begin: "<b>", "</p>" and "<!--" do, "a < b" and
  // "<3" do not.
  void WarnOfMarkup(const Line& line) {
    if (warned_markup_) return;
    for (size_t i = line.text.find('<'); i != std::string_view::npos;
         i = line.text.find('<', i + 1)) {
      const char next = i + 1 < line.text.size() ? line.text[i + 1] : ' ';
      const bool letter = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z');
      if (letter || next == '/' || next == '!') {
        Warn(line.number,
             "the page shows \"<\" and what follows as written: the [page] section is plain "
             "text, not HTML");
        warned_markup_ = true;
        return;
      }
    }
  }

  void Check() {
    while (!lines_.empty() && Trim(lines_.back().text).empty()) lines_.pop_back();
    if (lines_.size() < 2 || Trim(lines_[0].text).empty() || Trim(lines_[1].text).empty()) {
      // With fewer than two lines `no_title` is true, so lines_[1] is looked at only when it
      // exists.
      const bool no_title = lines_.size() < 2 || Trim(lines_[0].text).empty();
      const int line = lines_.empty() ? header_line_ : lines_[no_title ? 0 : 1].number;
      Error(line,
            "the [page] section needs the page's title on its first line and its heading on "
            "the second (the about text may follow, a blank line between paragraphs)");
      return;
    }
    const struct {
      const char* what;
      int max;
      std::string* into;
    } kNamed[] = {{"title", kPageTitleMax, &page_.title},
                  {"heading", kPageHeadingMax, &page_.heading}};
    for (size_t i = 0; i < 2; ++i) {
      int count = 0;
      // A line that cannot be decoded leaves its field empty, and the other one is still checked.
      if (!Decode(lines_[i], count)) continue;
      WarnOfMarkup(lines_[i]);
      const std::string_view text = Trim(lines_[i].text);
      if (count > kNamed[i].max) {
        Error(lines_[i].number, std::string("the page's ") + kNamed[i].what + " is " +
                                    std::to_string(count) + " characters; at most " +
                                    std::to_string(kNamed[i].max) + " are taken");
      }
      kNamed[i].into->assign(text);
    }
    int about = 0;
    int about_line = 0;
    bool open = false;  // a paragraph is being written
    for (size_t i = 2; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      const std::string_view text = Trim(line.text);
      if (text.empty()) {
        // The next paragraph is created only when text follows, so several blank lines in a row
        // make one break.
        open = false;
        continue;
      }
      int count = 0;
      if (!Decode(line, count)) continue;
      WarnOfMarkup(line);
      if (!open) page_.paragraphs.emplace_back();
      std::string& paragraph = page_.paragraphs.back();
      if (open) paragraph += ' ';
      paragraph += text;
      open = true;
      // The trimmed part is all blanks, one byte each, so its byte length can be taken from a
      // character count. "  año " has 6 characters and 7 bytes, 4 of them kept: 6 - (7 - 4) is 3.
      // The joining blanks are not counted.
      about += count - static_cast<int>(line.text.size() - text.size());
      // Remembers the line that crosses the limit, while the loop goes on so that the message can
      // give the full total.
      if (about > kPageAboutMax && about_line == 0) about_line = line.number;
    }
    if (about_line != 0) {
      Error(about_line, "the page's about text reaches " + std::to_string(kPageAboutMax) +
                            " characters here (" + std::to_string(about) +
                            " in all); link to a page of your own for more");
    }
  }

  std::string_view source_;
  PageSection page_;
  int header_line_ = 0;
  std::vector<Line> lines_;
  bool warned_markup_ = false;
};

}  // namespace

// The result owns its strings, so `file` may go afterwards. Without a [page] section, `rest`
// equals the file.
PageSection ReadPageSection(std::string_view file, std::string_view source_name) {
  return PageReader(source_name).Read(file);
}

}  // namespace texts
