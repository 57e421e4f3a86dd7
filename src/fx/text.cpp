#include "fx/text.h"

#include "fx/pages.h"

namespace {

// Coordinates are widened so that a line far off the page stays off it instead of wrapping
// back into it.
void Plot(int32_t x, int32_t y, uint8_t colour) {
  const int32_t p = y * static_cast<int32_t>(kPageWidth) + x;
  if (WorkPage == nullptr || p < 0 || p >= static_cast<int32_t>(kWorkPageBytes)) return;
  WorkPage[p] = colour;
}

bool GlyphBit(uint8_t code, int row, int col) {
  return (TextFont[16 * code + row] & (0x80 >> col)) != 0;
}

// Each character's cell starts `pitch` pixels after the previous one, from `left`; each set
// font pixel (col, k) becomes a Scale x Scale block at (cell + Scale col, y + Scale (k + 1)).
template <int Scale>
void DrawScaled(int32_t left, int32_t y, const ShortString& text, uint8_t colour, int32_t pitch) {
  for (int32_t i = 0; i < text.length; ++i) {
    const uint8_t code = static_cast<uint8_t>(text.chars[i]);
    const int32_t cell = left + pitch * i;
    for (int col = 0; col < 8; ++col) {
      for (int k = 0; k < 16; ++k) {
        if (!GlyphBit(code, k, col)) continue;
        const int32_t px = cell + Scale * col;
        const int32_t py = y + Scale * (k + 1);
        for (int dy = 0; dy < Scale; ++dy) {
          for (int dx = 0; dx < Scale; ++dx) Plot(px + dx, py + dy, colour);
        }
      }
    }
  }
}

}  // namespace

void PlotPixel(int16_t x, int16_t y, uint8_t colour) { Plot(x, y, colour); }

void PlotBlock2x2(int16_t x, int16_t y, uint8_t colour) {
  Plot(x, y, colour);
  Plot(x + 1, y, colour);
  Plot(x, y + 1, colour);
  Plot(x + 1, y + 1, colour);
}

// x is not used: every line at this size is centred.
void DrawText2x(int16_t /*x*/, int16_t y, ShortString text, uint8_t colour) {
  const TextPlacement at = PlaceText2x(text.length);
  DrawScaled<2>(at.left, y, text, colour, at.pitch);
}

void DrawText3x(int16_t x, int16_t y, ShortString text, uint8_t colour) {
  const TextPlacement at = PlaceText3x(x, text.length);
  DrawScaled<3>(at.left, y, text, colour, at.pitch);
}
