// Small data files for runs of the show: our own font, a plain coded picture and a palette,
// behind a module part that a silent show never reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "datafile/picture_block.h"
#include "media/text_font.h"

namespace show_test {

// Coded picture: literal bytes only, each its own sheet pixel. Palette: a grey ramp over the
// flame colours 0 to 115, 116 to 126 light, 127 and 128 black, 129 to 255 a mid blue.
inline std::vector<uint8_t> MakeDataFile(size_t bytes = DataFileBytes, uint8_t picture = 140) {
  std::vector<uint8_t> file(DataFileBytes, 0);
  std::memcpy(file.data() + PictureBlockOffset, kTextModeFont, FontBytes);
  std::memset(file.data() + PictureBlockOffset + FontBytes, picture, CodedPictureBytes);
  uint8_t* palette = file.data() + PictureBlockOffset + FontBytes + CodedPictureBytes;
  for (int n = 0; n < 256; ++n) {
    uint8_t r = 0, g = 0, b = 0;
    if (n <= 115) {
      r = static_cast<uint8_t>(n * 63 / 115);
      g = static_cast<uint8_t>(n * 40 / 115);
      b = static_cast<uint8_t>(n * 10 / 115);
    } else if (n <= 126) {
      r = g = b = 50;
    } else if (n >= 129) {
      r = 10;
      g = 20;
      b = 63;
    }
    palette[3 * n] = r;
    palette[3 * n + 1] = g;
    palette[3 * n + 2] = b;
  }
  file.resize(bytes, 0);
  return file;
}

}  // namespace show_test
