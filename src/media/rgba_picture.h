// The picture as RGBA rows (red, green, blue, 255 a pixel), as a web page's canvas takes it,
// kept from frame to frame and brought up to date row by row: a mode 13h frame is compared on
// its palette indexes and only the rows that may have changed are made again through the DAC,
// so a frame costs its changed rows, not 64000 pixels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/frame.h"

namespace host {

class RgbaPicture {
 public:
  // Brings the picture to `frame` (RenderFrame's pixels with alpha 255) and sets `spans` to the
  // runs of rows whose pixels changed, as first and end pairs; runs fewer than `join_gap` rows
  // apart are joined into one. A new size (or the first frame) changes every row.
  void Update(const pc::Frame& frame, std::vector<int32_t>& spans, int join_gap);
  // Forgets the picture: the next frame changes every row.
  void Reset();

  int Width() const { return width_; }
  int Height() const { return height_; }
  const uint8_t* Data() const { return rgba_.data(); }  // Width() * Height() * 4 bytes

 private:
  void UpdateGraphics(const pc::Frame& frame, std::vector<int32_t>& spans, int join_gap);
  void UpdateText(const pc::Frame& frame, std::vector<int32_t>& spans, int join_gap);
  bool Resize(int width, int height);

  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> rgba_;
  // Mode 13h: the palette indexes and DAC the rows were last made from.
  bool graphics_ = false;
  std::array<uint8_t, 64000> indexes_{};
  std::array<uint8_t, 768> dac_{};
  std::vector<uint8_t> row_;  // a row being made
};

}  // namespace host
