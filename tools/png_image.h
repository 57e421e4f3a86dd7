// Small PNG reader and writer for the tool's pictures: 8-bit indexed images (the artwork, the
// font sheet) and 8-bit RGB (the palette swatch). Compression through zlib.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dat {

struct IndexedImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;                 // width * height palette indexes, rows from the top
  std::vector<std::array<uint8_t, 3>> colors;  // the PLTE entries, 8-bit RGB
};

// Decodes an 8-bit indexed, non-interlaced PNG. On failure returns false with a reason.
bool DecodeIndexedPng(const std::vector<uint8_t>& file, IndexedImage& image, std::string& error);

std::vector<uint8_t> EncodeIndexedPng(const IndexedImage& image);
// rgb: width * height * 3 bytes.
std::vector<uint8_t> EncodeRgbPng(int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace dat
