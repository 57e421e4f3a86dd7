// Turns a frame (the VGA's state at a retrace) into pixels: mode 13h through the DAC, the text
// screen with our own 8x16 font in the sixteen text colours.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pc/frame.h"

namespace host {

inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 25;
inline constexpr int kGlyphWidth = 8;
inline constexpr int kGlyphHeight = 16;
inline constexpr int kTextWidth = kTextColumns * kGlyphWidth;  // 640
inline constexpr int kTextHeight = kTextRows * kGlyphHeight;   // 400
inline constexpr int kGraphicsWidth = 320;
inline constexpr int kGraphicsHeight = 200;

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, row by row
  RgbImage() = default;
  RgbImage(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3) {}
  uint8_t* At(int x, int y) { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
  const uint8_t* At(int x, int y) const {
    return rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
  }
};

using Rgb = std::array<uint8_t, 3>;

// The sixteen colours of the text attribute (bits 0-3 foreground, 4-6 background).
const std::array<Rgb, 16>& TextColours();

// A 6-bit DAC value (0..63) to 8 bits, 63 giving 255.
inline uint8_t Dac6To8(uint8_t v) {
  v &= 0x3F;
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}
// 256 DAC entries to 768 bytes of 8-bit RGB.
std::array<uint8_t, 768> DacToRgb8(const std::array<uint8_t, 768>& dac);

bool IsGraphicsFrame(const pc::Frame& frame);

// Mode 13h: 320x200; text mode: 640x400. The text cursor is drawn while it is visible, in the
// blink phase of the frame number (16 frames on, 16 off).
RgbImage RenderFrame(const pc::Frame& frame);

// True when the two frames give the same pixels (the same mode, display memory in use, DAC
// for mode 13h, and text cursor in the same place and blink phase).
bool SamePicture(const pc::Frame& a, const pc::Frame& b);

// The font's glyph rows for a character: 16 bytes, bit 7 the leftmost dot.
const unsigned char* Glyph(uint8_t character);

// Draws text in the font at (x, y), clipped to the image; background untouched when null.
void DrawText(RgbImage& image, int x, int y, std::string_view text, Rgb colour,
              const Rgb* background = nullptr);

}  // namespace host
