// State that several subsystems of the program share, and the string type of the program.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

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

// 256 glyphs of 8x16, 16 bytes each, bit 7 the leftmost pixel. Loaded from the data file.
extern uint8_t TextFont[4096];
// 256 entries of red, green, blue, 6-bit levels. FilePalette is the data file's and never
// changes after loading; LivePalette is what the DAC was last sent.
extern uint8_t FilePalette[768];
extern uint8_t LivePalette[768];
// Levels of music channels 1 to 4 (index 0 unused): 0 at start, 0 to 24 afterwards.
extern int16_t ChannelLevel[5];
// Set by each fade step: true when that step found nothing left to change.
extern bool FadeDone;

void ResetSharedState();
