// PNG files, written and read: 8-bit indexed with a palette, or 8-bit RGB, not interlaced. The
// program's frames, screenshots and contact sheets, the data file tool's pictures and the
// tests all go through here.
//
// Rows are written unfiltered and compressed by zlib at its fastest level: frames are written
// by the thousand, and the flat areas of a 256-colour picture compress well without filters
// (measured on the show's frames, zlib's fastest level is quicker than libdeflate's and within
// a few percent of its size). Reading takes any filter and checks every chunk's CRC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// palette_rgb: 3 bytes an entry, `palette_entries` entries (1..256).
std::vector<uint8_t> EncodePngIndexed(int width, int height, const uint8_t* pixels,
                                      const uint8_t* palette_rgb, int palette_entries);
std::vector<uint8_t> EncodePngRgb(int width, int height, const uint8_t* rgb);

struct PngImage {
  int width = 0;
  int height = 0;
  int colour_type = 0;           // 2 RGB, 3 indexed
  std::vector<uint8_t> palette;  // 3 bytes an entry (indexed)
  std::vector<uint8_t> pixels;   // indexes or RGB triples, row by row from the top
};

// Pictures larger than this on either side are refused before anything is allocated.
inline constexpr int kMaxPngSide = 16384;

// The picture of a PNG file of those kinds; nullopt, with a reason for the user in *why, for
// anything else or anything damaged (a cut file, a bad CRC, image data of the wrong size).
std::optional<PngImage> DecodePng(const std::vector<uint8_t>& file, std::string* why = nullptr);

}  // namespace host
