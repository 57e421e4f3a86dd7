// Big letters from the 8x16 font TextFont, drawn into WorkPage at 2x and 3x scale in one
// colour. Set font pixels are drawn, clear ones leave the page as it was.
//
// Addressing is linear (y * 320 + x, no clipping: an x off the row lands on the neighbouring
// row), but a write whose byte would fall outside WorkPage's 64000 bytes is dropped.
#pragma once

#include <cstdint>

#include "fx/fx_state.h"
#include "platform/short_string.h"

// 256 glyphs of 8x16, 16 bytes each, bit 7 the leftmost pixel. Loaded from the data file.
inline auto& TextFont = Fx.TextFont;

// Where a line of `length` characters stands across the page: its first cell's left edge and
// the advance from cell to cell, in pixels, and the size of a font pixel. The two text
// operations place their cells by these; the texts checker measures with them what fits.
struct TextPlacement {
  int32_t left;
  int32_t pitch;
  int32_t scale;
};
constexpr TextPlacement PlaceText2x(int32_t length) { return {160 - 9 * length, 18, 2}; }
constexpr TextPlacement PlaceText3x(int32_t x, int32_t length) {
  return {x == 0 ? 160 - 18 * length : x, 36, 3};
}

void PlotPixel(int16_t x, int16_t y, uint8_t colour);
// Pixels (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1).
void PlotBlock2x2(int16_t x, int16_t y, uint8_t colour);
// Always centred: the cells start at 160 - 9 * length, whatever x is; 18 pixels a character,
// the glyph's rows at y + 2 .. y + 33.
void DrawText2x(int16_t x, int16_t y, ShortString text, uint8_t colour);
// x = 0 centres the line (160 - 18 * length); any other x is the left edge. 36 pixels a
// character, the glyph's rows at y + 3 .. y + 50.
void DrawText3x(int16_t x, int16_t y, ShortString text, uint8_t colour);
