// Readers and writers of the editable text sources of the picture block: the font and the
// palette. Errors and warnings read "source:line: message".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/data_file_format.h"

namespace dat {

inline constexpr int kFontBytes = data_format::kFontBytes;
inline constexpr int kPaletteBytes = data_format::kPaletteBytes;

using FontBytes = std::array<uint8_t, kFontBytes>;
using PaletteBytes = std::array<uint8_t, kPaletteBytes>;

template <typename T>
struct Parsed {
  T value{};
  std::vector<std::string> errors;    // value is meaningless when this is not empty
  std::vector<std::string> warnings;  // value is still usable
};

// Font text: lines starting with ';' are comments; each glyph is a header "glyph CODE [note]"
// (CODE 0-255, each exactly once) followed by 16 rows of 8 characters, '#' ink and '.' paper,
// the top row first. Ink in column 0 is accepted with a warning: it lands in the wrapped-around
// pixels of a full 2x line.
Parsed<FontBytes> ParseFontText(std::string_view text, std::string_view source_name);
std::string FormatFontText(const FontBytes& font);

// Palette text: 256 lines "red green blue", each 0-63 (6-bit DAC levels), entry 0 first;
// blank lines and anything after '#' or ';' are ignored.
Parsed<PaletteBytes> ParsePaletteText(std::string_view text, std::string_view source_name);
std::string FormatPaletteText(const PaletteBytes& palette);

}  // namespace dat
