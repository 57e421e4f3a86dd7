// The scroller of picture letters and its stretched copy, the four level bars.
//
// Each frame the visible stretch of ScrollText is composed at natural size into rows 126-147
// of WorkPage's hidden ScrollBand (columns 0-275), then copied column by column into BarBand,
// 15 pixels to the right and stretched about row 175 by half a sine wave per music channel.
//
// ArtSheet holds the 26 letter cells, two lines of 13 at a pitch of 24 pixels:
//   'A' + i: origin (1 + 24 i, 1)    'N' + i: origin (1 + 24 i, 25)     (i = 0 .. 12)
// Of a cell, columns 0-22 of rows 1-22 below the origin are shown.
#pragma once

#include <cstdint>

#include "fx/fx_state.h"

// sin(a * pi / 180) for whole degrees a = 0 .. 360.
inline auto& SineTable = Fx.SineTable;
// Byte offset in ArtSheet of each letter cell's origin, indexed by character code; only 'A' to
// 'Z' have entries (the others are 0 and are drawn as a black window).
inline auto& GlyphOffset = Fx.GlyphOffset;
inline auto& ScrollText = Fx.ScrollText;
// Pixels of the first visible character already scrolled off the left edge: 1 .. 22.
inline auto& ScrollPixel = Fx.ScrollPixel;
// Position (from 1) in ScrollText of the first visible character: 1 .. length - 12.
inline auto& ScrollIndex = Fx.ScrollIndex;
// Levels of music channels 1 to 4 (index 0 unused): 0 at start, 0 to 24 afterwards; the player
// sets them from its notes, a silent show at random (RandomLevels).
inline auto& ChannelLevel = Fx.ChannelLevel;

// A bar falls by 4 a step towards a lower level and jumps up to a higher one; never below 0.
int16_t NextChannelLevel(int16_t current, int16_t level);

void BuildWaveTables();
void BuildGlyphTable();
// Every space of ScrollText becomes 'Z' (6 in 10) or 'W' (4 in 10) at random.
void SprinkleSpaces();
// Advances the scroll by one pixel, composes the source rows and stretches them into BarBand.
void DrawScroller();
// The stretch into BarBand alone (the four level bars), in the widest form this processor
// runs; each form gives the same bytes. The portable one stretches each run of columns of one
// height with fixed row offsets; the AVX-512 and AVX2 ones build each target row from the
// source rows under byte masks (where the processor has AVX-512BW or AVX2; elsewhere each is
// the portable one).
void DrawLevelBars();
void DrawLevelBarsPortable();
void DrawLevelBarsAvx512();
bool LevelBarsAvx512Available();
void DrawLevelBarsAvx2();
bool LevelBarsAvx2Available();
// Composes the 13 character windows that start at ScrollText position index.
void DrawScrollText(uint8_t index);
// For row = 22 down to 1 and col = first .. end - 1:
// WorkPage (dx + col, dy + row) = ArtSheet byte offset + row * 320 + col.
void CopyGlyphColumns(int16_t dx, int16_t dy, int16_t first, int16_t end, uint16_t offset);
// WorkPage (dx, dy) = WorkPage (sx, sy).
void CopyPixel(int16_t dx, int16_t dy, int16_t sx, int16_t sy);
