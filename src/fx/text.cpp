#include "fx/text.h"

void PlotPixel(int16_t, int16_t, uint8_t) {}
void PlotBlock2x2(int16_t, int16_t, uint8_t) {}
void DrawText2x(int16_t, int16_t, ShortString, uint8_t) {}
void DrawText3x(int16_t, int16_t, ShortString, uint8_t) {}
