// A frame as the video encoder takes it: planar YUV 4:2:0 (Y, then U and V at half the size
// each way), BT.601 limited range, at a whole multiple of the picture's own size, so that every
// source row and column becomes the same number of video rows and columns. Mode 13h is made
// straight from the DAC's colours; the text screen from its 640x400 pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/frame.h"

namespace host {

// The scales the video is made at: N times 320x200 (the text screen N / 2 times 640x400),
// even so that both modes' pixels cover whole chroma samples.
inline constexpr int kSmallestVideoScale = 2;
inline constexpr int kLargestVideoScale = 8;
inline constexpr int kDefaultVideoScale = 2;
bool ValidVideoScale(int scale);

struct VideoSize {
  int width;
  int height;
};
VideoSize VideoSizeAt(int scale);  // 320 * scale by 200 * scale

// One colour in BT.601 limited range: Y 16-235, U and V 16-240.
struct Yuv {
  uint8_t y, u, v;
};
Yuv RgbToYuv(uint8_t r, uint8_t g, uint8_t b);

// Writes the frame at the scale into `out` (resized to width * height * 3 / 2 bytes; emptied
// for a scale that is not valid).
void FrameToYuv420(const pc::Frame& frame, int scale, std::vector<uint8_t>& out);

}  // namespace host
