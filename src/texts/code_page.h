// Code page 437, the order of the font's 256 glyphs, and UTF-8, the encoding of a texts file:
// each character the font can show has one code point, so a person writes "AÑO" in any editor
// and the show draws glyph 165.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace texts {

// The code point that glyph `code` shows. Codes 1 to 31 and 127 are the symbols the font draws
// for them (a heart for 3); code 0 is U+0000.
char32_t CodePointOf(uint8_t code);

// The glyph that shows `point`, if code page 437 has one.
std::optional<uint8_t> CodeOf(char32_t point);

// One character taken from the front of UTF-8 text; nullopt for a malformed sequence (an
// overlong form, a surrogate, a stray continuation byte, a cut-off end), of which `taken`
// then says how many bytes to step over.
struct Utf8Char {
  std::optional<char32_t> point;
  size_t taken = 1;
};
Utf8Char TakeUtf8(std::string_view text);

// Appends `point` to `out` in UTF-8.
void AppendUtf8(char32_t point, std::string& out);
// Glyph codes back to UTF-8, for messages and the preview.
std::string ToUtf8(std::string_view codes);

}  // namespace texts
