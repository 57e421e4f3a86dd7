// The visual effects' module-level state. The folders above fill and read some of it (the data
// file loads the font and the palette, the player sets the levels, the scene script drives the
// fades), through the references declared beside the procedures that own each variable.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "platform/short_string.h"

// Where the scroller starts, and starts again after each character: the first visible
// character has one pixel scrolled off.
inline constexpr uint8_t kFirstScrollPixel = 1;

// One section of the level bars (70 columns) for one level, worked out from SineTable the
// first time the level is drawn: its columns as up to 70 steps, left to right. Step e stretches
// a block of neighbouring columns of one height with stretch[e], from source[e] to target[e]
// (page offsets from the section's first column); where stretch[e] is null (a height outside
// the show's), it draws column source[e] (from the section's first) of height target[e] alone.
//
// Columns 0-63 of the same section by target rows, for a processor with byte masks (AVX-512),
// where all their heights are in the show's range (by_rows): each row of the bars is a mix of
// source rows, one piece per source row with the columns (bits) that show it there. Steps from
// tail_step on draw columns 64-69.
struct ScrollerBarPiece {
  uint64_t columns = 0;
  uint16_t source = 0;  // page offset of the source row's column 0
};
struct ScrollerBarRow {
  uint64_t covered = 0;     // the columns that the bars reach on this row
  uint16_t target = 0;      // page offset of the row's column 0, shifted right as the bars are
  uint16_t pieces_end = 0;  // its pieces: from the previous row's pieces_end
};
struct ScrollerSection {
  bool known = false;
  uint8_t steps = 0;
  void (*stretch[70])(const uint8_t*, uint8_t*) = {};
  uint16_t source[70] = {};
  uint16_t target[70] = {};
  uint8_t tail_step = 0;
  bool by_rows = false;
  std::vector<ScrollerBarRow> rows;
  std::vector<ScrollerBarPiece> pieces;
};

// Every module-level variable of the visual effects, with its start value. `Fx = {}` puts all
// of them back (a second run of the program in the same process). The program uses them by
// their own names, references to these members declared beside the procedures that own them
// (pages.h, scroller.h, text.h and palette_fx.h).
struct FxState {
  // pages.h
  uint8_t* WorkPage = nullptr;
  uint8_t* ArtSheet = nullptr;
  platform::FarPtr WorkPageAddress = {};
  platform::FarPtr ArtSheetAddress = {};
  // True when WorkPage lives in the machine's memory (so its stores go through the platform);
  // false for host memory given by SetPageMemory.
  bool PagesInMachine = false;
  // scroller.h
  double SineTable[361] = {};
  uint16_t GlyphOffset[256] = {};
  ShortString ScrollText = {};
  uint8_t ScrollPixel = kFirstScrollPixel;
  uint8_t ScrollIndex = 1;
  // The sections by level (the low byte of ChannelLevel), 256 once the scroller is first
  // drawn; BuildWaveTables forgets them. Kept on the heap: `Fx = {}` makes a temporary.
  std::vector<ScrollerSection> ScrollerSections;
  // text.h: TextFont; palette_fx.h: FilePalette, LivePalette, FadeDone; scroller.h: ChannelLevel
  uint8_t TextFont[4096] = {};
  uint8_t FilePalette[768] = {};
  uint8_t LivePalette[768] = {};
  int16_t ChannelLevel[5] = {};
  bool FadeDone = false;
};
extern FxState Fx;
