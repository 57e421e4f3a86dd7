// The whole data file, laid out as format/data_file_format.h says: the module, then the picture
// block (the font, the coded picture, the palette).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/module_layout.h"
#include "picture_code.h"
#include "text_sources.h"

namespace dat {

// The tool's pictures: 8-bit indexed images (the artwork, the font sheet), read and written
// through the PNG module (media/png.h).
struct IndexedImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;                 // width * height palette indexes, rows from the top
  std::vector<std::array<uint8_t, 3>> colors;  // the PLTE entries, 8-bit RGB
};

// Decodes an 8-bit indexed, non-interlaced PNG of at most 4096 pixels a side. On failure
// returns false with a reason.
bool DecodeIndexedPng(const std::vector<uint8_t>& file, IndexedImage& image, std::string& error);
std::vector<uint8_t> EncodeIndexedPng(const IndexedImage& image);
// rgb: width * height * 3 bytes.
std::vector<uint8_t> EncodeRgbPng(int width, int height, const std::vector<uint8_t>& rgb);

inline constexpr size_t kFontOffset = kModuleEnd;
inline constexpr size_t kPictureOffset = kFontOffset + kFontBytes;
inline constexpr size_t kPaletteOffset = kPictureOffset + kCodedPictureBytes;
inline constexpr size_t kDataFileBytes = kPaletteOffset + kPaletteBytes;
inline constexpr int kSheetWidth = data_format::kSheetWidth;
inline constexpr int kSheetHeight = data_format::kSheetHeight;

struct Assembled {
  std::vector<uint8_t> file;  // kDataFileBytes bytes when errors is empty
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::vector<std::string> changes;  // what was rewritten in the module
};

// Where the module came from, for the messages, and how it is laid out.
struct ModuleSource {
  std::string name = "module";
  LayoutOptions layout;
};

// picture: the 320 x 50 sheet, one palette index per pixel.
Assembled AssembleDataFile(const std::vector<uint8_t>& module, const FontBytes& font,
                           const std::vector<uint8_t>& picture, const PaletteBytes& palette,
                           const ModuleSource& source = {});

// What the program's loaders will make of the file: the layout, what they register, and the
// messages they would show. `exists` false describes a missing file. *whole, when given, is set
// when the file holds every byte the program reads and the program would show no message for
// it. file_bytes is the file's size when `file` holds only its first part.
std::string DescribeDataFile(const std::vector<uint8_t>& file, bool exists, bool* whole = nullptr,
                             std::optional<uint64_t> file_bytes = std::nullopt);

struct ExtractedFiles {
  std::vector<uint8_t> module;              // empty when the module part cannot be read as a module
  std::string module_note;                  // why not, or what was adjusted
  IndexedImage font_sheet;                  // 16 x 16 glyphs, 128 x 256 pixels
  IndexedImage picture;                     // 320 x 50 with the file's palette
  std::vector<uint8_t> palette_swatch_rgb;  // 256 x 256 RGB, 16 x 16 squares
};
ExtractedFiles ExtractDataFile(const std::vector<uint8_t>& file);

// 6-bit DAC level to 8-bit colour.
inline uint8_t Expand6(uint8_t v) { return uint8_t((v & 63) << 2 | (v & 63) >> 4); }

}  // namespace dat
