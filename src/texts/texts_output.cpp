#include "texts/texts_output.h"

#include <cstdio>

#include "texts/code_page.h"

namespace texts {
namespace {

// A C++ string literal of glyph codes; bytes outside printable ASCII as octal escapes, which
// never run on into the next character.
std::string Literal(std::string_view codes) {
  std::string out = "\"";
  for (char c : codes) {
    const auto byte = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 32 && byte < 127 && c != '?') {  // '?' would start a trigraph
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
  }
  return out + "\"";
}

// A line centred in a box as wide as the screen's room at its size (an odd remainder puts the
// extra blank on the right, as near as characters can show the renderer's half-cell).
std::string Boxed(std::string_view codes, int room) {
  const int n = static_cast<int>(codes.size());
  const int left = n < room ? (room - n) / 2 : 0;
  const int right = n < room ? room - n - left : 0;
  return '|' + std::string(size_t(left), ' ') + ToUtf8(codes) + std::string(size_t(right), ' ') +
         "|";
}

ShortString Short(std::string_view text) { return ShortString(text); }

constexpr size_t kPreviewWidth = 76;

// The user tick: 65536 clocks of 1193181 Hz; a line every 24 ticks.
constexpr double kLineSeconds = 24 * 65536.0 / 1193181.0;

}  // namespace

void FillShowTexts(const Texts& texts, ShowTexts& out) {
  // Entry by entry: the whole table is too big for a temporary on a small stack (the web's).
  for (ShortString& line : out.InvitationLines) line = ShortString();
  out.Makers = Short(texts.makers);
  out.Invites = Short(texts.invites);
  out.LogoName = Short(texts.logo_name);
  out.LogoYear = Short(texts.logo_year);
  const size_t count = std::min<size_t>(texts.lines.size(), MaxInvitationLines);
  out.InvitationLineCount = static_cast<uint8_t>(count);
  for (size_t i = 0; i < count; ++i) out.InvitationLines[i + 1] = Short(texts.lines[i]);
  out.ScrollerText = Short(texts.ScrollerText());
  out.ClosingTitle = Short(texts.closing_title);
  out.ClosingCredit = Short(texts.closing_credit);
}

std::string BuiltInTextsSource(const Texts& texts, std::string_view source_name) {
  std::string out = "// Generated from " + std::string(source_name) +
                    " by karvonia-texts-embed; edit the texts file, not this.\n"
                    "#include \"show/invitation_text.h\"\n\n"
                    "const ShowTexts BuiltInTexts = {\n";
  out += "    " + Literal(texts.makers) + ",\n";
  out += "    " + Literal(texts.invites) + ",\n";
  out += "    " + Literal(texts.logo_name) + ",\n";
  out += "    " + Literal(texts.logo_year) + ",\n";
  out += "    " + std::to_string(texts.lines.size()) + ",\n";
  out += "    {\n        \"\",  // entry 0 is not used\n";
  for (size_t i = 0; i < texts.lines.size(); ++i) {
    out += "        " + Literal(texts.lines[i]) + ",  // " + std::to_string(i + 1) + "\n";
  }
  out += "    },\n";
  out += "    " + Literal(texts.ScrollerText()) + ",\n";
  out += "    " + Literal(texts.closing_title) + ",\n";
  out += "    " + Literal(texts.closing_credit) + ",\n";
  out += "};\n";
  return out;
}

std::string FormatPreview(const Texts& texts, const Room& room) {
  std::string out;
  out += "title, at 2x (" + std::to_string(room.line_2x) + " characters fit across):\n";
  out += "  " + Boxed(texts.makers, room.line_2x) + "\n";
  out += "  " + Boxed(texts.invites, room.line_2x) + "\n";
  out += "logo, at 3x (" + std::to_string(room.logo_3x) + " fit):\n";
  out += "  " + Boxed(texts.logo_name, room.logo_3x) + "\n";
  out += "  " + Boxed(texts.logo_year, room.logo_3x) + "\n";

  const size_t count = texts.lines.size();
  char timing[160];
  std::snprintf(timing, sizeof timing,
                "invitation: %zu lines in %zu groups of four rows, a line every %.1f s, %.0f s "
                "a round:\n",
                count, count / 4, kLineSeconds, kLineSeconds * double(count));
  out += timing;
  for (size_t group = 0; group * 4 < count; ++group) {
    const std::string label = "lines " + std::to_string(group * 4 + 1) + "-" +
                              std::to_string(std::min(count, group * 4 + 4));
    for (size_t row = 0; row < 4 && group * 4 + row < count; ++row) {
      std::string head = row == 0 ? label : "";
      head.resize(14, ' ');
      out += "  " + head + Boxed(texts.lines[group * 4 + row], room.line_2x) + "\n";
    }
  }

  const size_t length = texts.ScrollerText().size();
  out += "scroller: " + std::to_string(texts.scroller_words.size()) + " characters of words, " +
         std::to_string(length) + " with the blanks around them; ScrollIndex runs 1 to " +
         std::to_string(length > 12 ? length - 12 : 1) + ":\n";
  // The words wrapped at blanks, as a terminal shows them.
  std::string_view words = texts.scroller_words;
  while (!words.empty()) {
    size_t cut = words.size();
    if (cut > kPreviewWidth) {
      cut = words.rfind(' ', kPreviewWidth);
      if (cut == std::string_view::npos || cut == 0) cut = kPreviewWidth;
    }
    out += "  " + ToUtf8(words.substr(0, cut)) + "\n";
    words.remove_prefix(cut);
    while (words.starts_with(' ')) words.remove_prefix(1);
  }
  out += "closing, in text mode:\n";
  out += "  " + ToUtf8(texts.closing_title) + "\n";
  out += "  " + ToUtf8(texts.closing_credit) + "\n";
  return out;
}

}  // namespace texts
