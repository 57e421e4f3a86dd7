#include "fx/scroller.h"

double SineTable[361];
uint16_t GlyphOffset[256];
ShortString ScrollText;
uint8_t ScrollPixel = 1;
uint8_t ScrollIndex = 1;
const char* const kScrollStartText = "";

void BuildWaveTables() {}
void BuildGlyphTable() {}
void SprinkleSpaces() {}
void DrawScroller() {}
void DrawScrollText(uint8_t) {}
void CopyGlyphColumns(int16_t, int16_t, int16_t, int16_t, uint16_t) {}
void CopyPixel(int16_t, int16_t, int16_t, int16_t) {}
