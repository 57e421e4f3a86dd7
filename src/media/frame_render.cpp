/*
 * Turns a frame's display memory into packed RGB bytes, and tells whether two frames would give
 * the same bytes. RenderFrame takes one of two paths by mode: a palette lookup for each pixel, or
 * a font glyph for each character cell with the cursor laid over it last. SamePicture compares the
 * inputs RenderFrame reads, so a new input to one belongs in the other too. DrawText writes on a
 * finished image and, unlike the cell loop, clips.
 */
#include "media/frame_render.h"

#include <algorithm>

#include "media/text_font.h"

namespace host {

const std::array<Rgb, 16>& TextColours() {
  static const std::array<Rgb, 16> kColours = {{
      {0x00, 0x00, 0x00},
      {0x00, 0x00, 0xAA},
      {0x00, 0xAA, 0x00},
      {0x00, 0xAA, 0xAA},
      {0xAA, 0x00, 0x00},
      {0xAA, 0x00, 0xAA},
      {0xAA, 0x55, 0x00},
      {0xAA, 0xAA, 0xAA},
      {0x55, 0x55, 0x55},
      {0x55, 0x55, 0xFF},
      {0x55, 0xFF, 0x55},
      {0x55, 0xFF, 0xFF},
      {0xFF, 0x55, 0x55},
      {0xFF, 0x55, 0xFF},
      {0xFF, 0xFF, 0x55},
      {0xFF, 0xFF, 0xFF},
  }};
  return kColours;
}

// Each component goes through Dac6To8, which drops the top two bits and refills the low ones from
// the high: 32 becomes 128 + 2 = 130.
std::array<uint8_t, 768> DacToRgb8(const std::array<uint8_t, 768>& dac) {
  std::array<uint8_t, 768> out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = Dac6To8(dac[i]);
  return out;
}

bool IsGraphicsFrame(const pc::Frame& frame) { return frame.mode == 0x13; }

// Text frames compare only the 4000 bytes on screen (80 x 25 x 2). The frame number counts just by
// its blink phase: frames 3 and 15 match, 15 and 16 do not.
bool SamePicture(const pc::Frame& a, const pc::Frame& b) {
  if (a.mode != b.mode) return false;
  if (IsGraphicsFrame(a)) return a.memory == b.memory && a.dac == b.dac;
  constexpr size_t kTextBytes = kTextColumns * kTextRows * 2;
  return std::equal(a.memory.begin(), a.memory.begin() + kTextBytes, b.memory.begin()) &&
         a.cursor_visible == b.cursor_visible && a.cursor_column == b.cursor_column &&
         a.cursor_row == b.cursor_row && a.number / 16 % 2 == b.number / 16 % 2;
}

const unsigned char* Glyph(uint8_t character) { return kTextModeFont + character * kGlyphHeight; }

namespace {

// Tests each dot against the image bounds, so x0 and y0 may be negative or past the edge. With a
// null bg the unlit dots keep what the image held.
void DrawGlyph(RgbImage& image, int x0, int y0, uint8_t character, const Rgb& fg, const Rgb* bg) {
  const unsigned char* rows = Glyph(character);
  for (int gy = 0; gy < kGlyphHeight; ++gy) {
    const int y = y0 + gy;
    if (y < 0 || y >= image.height) continue;
    for (int gx = 0; gx < kGlyphWidth; ++gx) {
      const int x = x0 + gx;
      if (x < 0 || x >= image.width) continue;
      const bool on = (rows[gy] >> (7 - gx)) & 1;
      if (on) {
        std::copy(fg.begin(), fg.end(), image.At(x, y));
      } else if (bg != nullptr) {
        std::copy(bg->begin(), bg->end(), image.At(x, y));
      }
    }
  }
}

}  // namespace

RgbImage RenderFrame(const pc::Frame& frame) {
  if (IsGraphicsFrame(frame)) {
    RgbImage image(kGraphicsWidth, kGraphicsHeight);
    const std::array<uint8_t, 768> palette = DacToRgb8(frame.dac);
    uint8_t* out = image.rgb.data();
    for (int i = 0; i < kGraphicsWidth * kGraphicsHeight; ++i) {
      // Three bytes an entry: pixel value 255 reads bytes 765 to 767, the last of the 768.
      const uint8_t* p = &palette[frame.memory[i] * 3];
      *out++ = p[0];
      *out++ = p[1];
      *out++ = p[2];
    }
    return image;
  }
  // Text: each cell is a character byte then an attribute byte (bits 0-3 foreground, 4-6
  // background, 7 blink: shown as steady).
  RgbImage image(kTextWidth, kTextHeight);
  const auto& colours = TextColours();
  for (int row = 0; row < kTextRows; ++row) {
    for (int column = 0; column < kTextColumns; ++column) {
      const size_t cell = (static_cast<size_t>(row) * kTextColumns + column) * 2;
      const uint8_t character = frame.memory[cell];
      const uint8_t attribute = frame.memory[cell + 1];
      const Rgb& fg = colours[attribute & 0x0F];
      // The mask drops the blink bit, so 0x1F and 0x9F both give foreground 15 on background 1.
      const Rgb& bg = colours[(attribute >> 4) & 0x07];
      const unsigned char* glyph = Glyph(character);
      // The cell lies wholly inside the image: no clipping, one row of 8 dots at a time.
      for (int gy = 0; gy < kGlyphHeight; ++gy) {
        uint8_t* out = image.At(column * kGlyphWidth, row * kGlyphHeight + gy);
        const unsigned bits = glyph[gy];
        for (int gx = 0; gx < kGlyphWidth; ++gx, out += 3) {
          const Rgb& c = (bits >> (7 - gx)) & 1 ? fg : bg;
          out[0] = c[0];
          out[1] = c[1];
          out[2] = c[2];
        }
      }
    }
  }
  const bool blink_on = (frame.number / 16) % 2 == 0;
  // The bounds check comes before the cell lookup: a cursor placed off the screen is not drawn,
  // and neither memory nor image is indexed with it.
  if (frame.cursor_visible && blink_on && frame.cursor_column < kTextColumns &&
      frame.cursor_row < kTextRows) {
    const size_t cell =
        (static_cast<size_t>(frame.cursor_row) * kTextColumns + frame.cursor_column) * 2;
    const Rgb& fg = colours[frame.memory[cell + 1] & 0x0F];
    // An underline: the cell's bottom two dot rows, in that cell's own foreground colour.
    for (int gy = 14; gy < 16; ++gy) {
      for (int gx = 0; gx < kGlyphWidth; ++gx) {
        uint8_t* p =
            image.At(frame.cursor_column * kGlyphWidth + gx, frame.cursor_row * kGlyphHeight + gy);
        std::copy(fg.begin(), fg.end(), p);
      }
    }
  }
  return image;
}

void DrawText(RgbImage& image, int x, int y, std::string_view text, Rgb colour,
              const Rgb* background) {
  // The pen moves on 8 dots even for a clipped character. Nothing wraps, and a newline byte draws
  // its glyph like any other.
  for (char c : text) {
    DrawGlyph(image, x, y, static_cast<uint8_t>(c), colour, background);
    x += kGlyphWidth;
  }
}

}  // namespace host
