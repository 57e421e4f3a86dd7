/*
 * Converts a bitmap font and a colour palette between an editable text form and flat byte arrays,
 * in both directions. The parsers split the text into lines and walk them in order, collecting
 * messages that carry source and line. The first error ends a parse and may leave the value partly
 * filled, so the errors must be looked at before the value is used. Warnings do not stop a parse.
 * What the two formatters write uses the same layout and comment marks that the parsers accept.
 */
#include "text_sources.h"

#include <charconv>
#include <cstdio>

namespace dat {
namespace {

// The returned views point into text, which must outlive them. Empty text still gives one empty
// line, so the result is never empty, and a final newline adds an empty last line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Drops the carriage return of CRLF files, which Trim would leave in place and the pixel count
    // would include.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// line_index counts from 0, the printed line from 1.
std::string At(std::string_view source, size_t line_index, const std::string& message) {
  return std::string(source) + ":" + std::to_string(line_index + 1) + ": " + message;
}

// Reads a whole decimal number from the front of s; advances s past it.
bool TakeNumber(std::string_view& s, int& out) {
  s = Trim(s);
  size_t len = 0;
  while (len < s.size() && s[len] >= '0' && s[len] <= '9') ++len;
  // At most six digits always fit an int, so the from_chars result needs no check. A sign is not a
  // digit and fails here too.
  if (len == 0 || len > 6) return false;
  std::from_chars(s.data(), s.data() + len, out);
  s.remove_prefix(len);
  // The number must end at a blank or the end of the text: "12x" fails, though out and s have
  // already changed by then.
  return s.empty() || s.front() == ' ' || s.front() == '\t';
}

}  // namespace

Parsed<FontBytes> ParseFontText(std::string_view text, std::string_view source_name) {
  Parsed<FontBytes> result;
  std::array<bool, 256> seen{};
  std::vector<std::string_view> lines = SplitLines(text);
  size_t i = 0;
  while (i < lines.size()) {
    std::string_view line = Trim(lines[i]);
    // Only ';' starts a comment here, because '#' is ink. Blank and comment lines are skipped
    // between glyphs, not inside one.
    if (line.empty() || line.front() == ';') {
      ++i;
      continue;
    }
    // A bare "glyph" passes so that it gets the more exact message about the code below.
    if (line.substr(0, 6) != "glyph " && line != "glyph") {
      result.errors.push_back(
          At(source_name, i, "expected \"glyph CODE\", found \"" + std::string(line) + "\""));
      return result;
    }
    // Text after the code is ignored, which leaves room for a note.
    std::string_view rest = line.substr(5);
    int code = 0;
    if (!TakeNumber(rest, code) || code > 255) {
      result.errors.push_back(At(source_name, i, "glyph code must be a number from 0 to 255"));
      return result;
    }
    if (seen[code]) {
      result.errors.push_back(
          At(source_name, i, "glyph " + std::to_string(code) + " is given twice"));
      return result;
    }
    seen[code] = true;
    for (int row = 0; row < 16; ++row) {
      ++i;
      // Checked before the pixel count, so a short glyph is reported by the rows it has. Past the
      // end of the file, the last line is named instead.
      if (i >= lines.size() || Trim(lines[i]).empty() || Trim(lines[i]).front() == ';' ||
          Trim(lines[i]).substr(0, 5) == "glyph") {
        result.errors.push_back(At(
            source_name, i < lines.size() ? i : lines.size() - 1,
            "glyph " + std::to_string(code) + " has " + std::to_string(row) + " rows, needs 16"));
        return result;
      }
      std::string_view pixels = Trim(lines[i]);
      if (pixels.size() != 8) {
        result.errors.push_back(
            At(source_name, i,
               "a glyph row has 8 pixels, this one has " + std::to_string(pixels.size())));
        return result;
      }
      uint8_t bits = 0;
      for (int col = 0; col < 8; ++col) {
        char c = pixels[col];
        if (c == '#') {
          // The leftmost pixel is the highest bit: "..#....#" gives 0x20 | 0x01 = 0x21.
          bits |= uint8_t(0x80 >> col);
        } else if (c != '.') {
          result.errors.push_back(
              At(source_name, i,
                 std::string("pixel '") + c + "' is neither '#' (ink) nor '.' (paper)"));
          return result;
        }
      }
      if (bits & 0x80) {
        result.warnings.push_back(At(source_name, i,
                                     "glyph " + std::to_string(code) +
                                         " has ink in column 0, which wraps around "
                                         "in a full line at 2x"));
      }
      // Sixteen bytes per glyph, top row first: row 3 of glyph 65 lands at 65 * 16 + 3 = 1043.
      result.value[size_t(code) * 16 + size_t(row)] = bits;
    }
    // i still stands on the glyph's last row here.
    ++i;
  }
  for (int code = 0; code < 256; ++code) {
    if (!seen[code]) {
      result.errors.push_back(std::string(source_name) + ": glyph " + std::to_string(code) +
                              " is missing");
      return result;
    }
  }
  return result;
}

std::string FormatFontText(const FontBytes& font) {
  std::string out =
      "; karvonia text font: 256 glyphs of 8x16 pixels in code page 437 order.\n"
      "; A glyph is \"glyph CODE [note]\" and 16 rows of 8 pixels, '#' ink, '.' paper.\n\n";
  for (int code = 0; code < 256; ++code) {
    out += "glyph " + std::to_string(code) + "\n";
    for (int row = 0; row < 16; ++row) {
      for (int col = 0; col < 8; ++col)
        out += (font[size_t(code) * 16 + size_t(row)] & (0x80 >> col)) ? '#' : '.';
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

Parsed<PaletteBytes> ParsePaletteText(std::string_view text, std::string_view source_name) {
  Parsed<PaletteBytes> result;
  std::vector<std::string_view> lines = SplitLines(text);
  int entry = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // Both marks start a comment here, even after the numbers, so the entry index written by
    // FormatPaletteText is cut off.
    size_t cut = line.find_first_of("#;");
    if (cut != std::string_view::npos) line = line.substr(0, cut);
    line = Trim(line);
    if (line.empty()) continue;
    // Tested before storing, so the highest index written is 255 * 3 + 2 = 767.
    if (entry == 256) {
      result.errors.push_back(At(source_name, i, "more than 256 palette entries"));
      return result;
    }
    std::string_view rest = line;
    for (int component = 0; component < 3; ++component) {
      int value = 0;
      if (!TakeNumber(rest, value)) {
        result.errors.push_back(At(source_name, i, "expected three numbers \"red green blue\""));
        return result;
      }
      if (value > 63) {
        result.errors.push_back(
            At(source_name, i,
               "value " + std::to_string(value) + " is above 63 (palette levels are 6-bit)"));
        return result;
      }
      result.value[size_t(entry) * 3 + size_t(component)] = uint8_t(value);
    }
    if (!Trim(rest).empty()) {
      result.errors.push_back(At(source_name, i, "expected three numbers \"red green blue\""));
      return result;
    }
    // Counts entries rather than lines, so blank and comment lines do not shift the colours.
    ++entry;
  }
  if (entry < 256) {
    result.errors.push_back(std::string(source_name) + ": " + std::to_string(entry) +
                            " palette entries, needs 256");
  }
  return result;
}

std::string FormatPaletteText(const PaletteBytes& palette) {
  std::string out;
  // Even three-digit levels need only 19 characters and the terminator.
  char line[32];
  for (int entry = 0; entry < 256; ++entry) {
    std::snprintf(line, sizeof line, "%2d %2d %2d  ; %d\n", palette[size_t(entry) * 3],
                  palette[size_t(entry) * 3 + 1], palette[size_t(entry) * 3 + 2], entry);
    out += line;
  }
  return out;
}

}  // namespace dat
