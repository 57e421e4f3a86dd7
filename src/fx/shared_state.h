// The visual effects' module-level state, some of which other subsystems share, and the string
// type of the program.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/platform.h"

// A length-prefixed string of at most 255 single-byte characters, passed by value.
struct ShortString {
  uint8_t length = 0;
  char chars[255] = {};

  ShortString() = default;
  ShortString(const char* text) : ShortString(std::string_view(text)) {}  // NOLINT: literals
  ShortString(std::string_view text) {                                    // NOLINT
    length = static_cast<uint8_t>(text.size() > 255 ? 255 : text.size());
    std::memcpy(chars, text.data(), length);
  }
  std::string_view View() const { return {chars, length}; }
  // Characters count from 1, as the program counts them.
  char& At(int position) { return chars[position - 1]; }
  char At(int position) const { return chars[position - 1]; }
};

// Where the scroller starts, and starts again after each character: the first visible
// character has one pixel scrolled off.
inline constexpr uint8_t kFirstScrollPixel = 1;

// Every module-level variable of the visual effects, with its start value. `Fx = {}` puts all
// of them back (a second run of the program in the same process). The program uses them by
// their own names, references to these members declared beside the procedures that own them
// (pages.h, scroller.h and below).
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
  // Shared with the data file, the player and the scene script.
  uint8_t TextFont[4096] = {};
  uint8_t FilePalette[768] = {};
  uint8_t LivePalette[768] = {};
  int16_t ChannelLevel[5] = {};
  bool FadeDone = false;
};
extern FxState Fx;

// 256 glyphs of 8x16, 16 bytes each, bit 7 the leftmost pixel. Loaded from the data file.
inline auto& TextFont = Fx.TextFont;
// 256 entries of red, green, blue, 6-bit levels. FilePalette is the data file's and never
// changes after loading; LivePalette is what the DAC was last sent.
inline auto& FilePalette = Fx.FilePalette;
inline auto& LivePalette = Fx.LivePalette;
// Levels of music channels 1 to 4 (index 0 unused): 0 at start, 0 to 24 afterwards.
inline auto& ChannelLevel = Fx.ChannelLevel;
// Set by each fade step: true when that step found nothing left to change.
inline auto& FadeDone = Fx.FadeDone;
