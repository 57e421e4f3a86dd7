// The 8x16 font of the text screen: the same glyphs as the data file's font, built from
// assets/font.txt. Glyph c is bytes 16c to 16c+15, top row first, bit 7 the leftmost pixel.
#pragma once

extern const unsigned char kTextModeFont[4096];
