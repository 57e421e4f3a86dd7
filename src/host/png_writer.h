// A small PNG encoder: 8-bit indexed with a palette, or 8-bit RGB. Rows are stored unfiltered
// and packed by our own fast deflate (host/deflate.h): frames are written by the thousand, and
// the flat areas of a 256-colour picture compress well without filters.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

// palette_rgb: 3 bytes an entry, `palette_entries` entries (1..256).
std::vector<uint8_t> EncodePngIndexed(int width, int height, const uint8_t* pixels,
                                      const uint8_t* palette_rgb, int palette_entries);
std::vector<uint8_t> EncodePngRgb(int width, int height, const uint8_t* rgb);

}  // namespace host
