#include "media/video_picture.h"

#include <array>
#include <cstring>

#include "media/frame_render.h"

namespace host {

namespace {

// The chroma of the sum of four pixels' red, green and blue: for four equal pixels the same
// as the chroma of one.
uint8_t ChromaU(int r4, int g4, int b4) {
  return static_cast<uint8_t>(((-38 * r4 - 74 * g4 + 112 * b4 + 512) >> 10) + 128);
}
uint8_t ChromaV(int r4, int g4, int b4) {
  return static_cast<uint8_t>(((112 * r4 - 94 * g4 - 18 * b4 + 512) >> 10) + 128);
}

// Any RGB picture enlarged `factor` times each way (nearest neighbour): every luma sample is
// its pixel's, every chroma sample the mean of the four pixels under it.
void RgbToYuv420(const RgbImage& image, int factor, std::vector<uint8_t>& out) {
  const int width = image.width * factor;
  const int height = image.height * factor;
  uint8_t* y_plane = out.data();
  uint8_t* u_plane = y_plane + static_cast<size_t>(width) * height;
  uint8_t* v_plane = u_plane + static_cast<size_t>(width / 2) * (height / 2);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = y_plane + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = image.At(x / factor, y / factor);
      row[x] = RgbToYuv(p[0], p[1], p[2]).y;
    }
  }
  for (int cy = 0; cy < height / 2; ++cy) {
    for (int cx = 0; cx < width / 2; ++cx) {
      int r = 0, g = 0, b = 0;
      for (int d = 0; d < 4; ++d) {
        const uint8_t* p = image.At((2 * cx + d % 2) / factor, (2 * cy + d / 2) / factor);
        r += p[0];
        g += p[1];
        b += p[2];
      }
      const size_t at = static_cast<size_t>(cy) * (width / 2) + cx;
      u_plane[at] = ChromaU(r, g, b);
      v_plane[at] = ChromaV(r, g, b);
    }
  }
}

// Mode 13h through a table of the 256 colours: a row of each plane made once from the
// palette indexes and repeated for the rows it covers. The scale is fixed at compile time so
// that each pixel's bytes are plain stores.
template <int Scale>
void GraphicsToYuv420(const pc::Frame& frame, std::vector<uint8_t>& out) {
  const std::array<uint8_t, 768> rgb = DacToRgb8(frame.dac);
  std::array<Yuv, 256> colours;
  for (int i = 0; i < 256; ++i) colours[i] = RgbToYuv(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  constexpr int kWidth = kGraphicsWidth * Scale;
  constexpr int kHeight = kGraphicsHeight * Scale;
  constexpr int kHalf = Scale / 2;  // chroma samples per pixel each way
  uint8_t* y_plane = out.data();
  uint8_t* u_plane = y_plane + static_cast<size_t>(kWidth) * kHeight;
  uint8_t* v_plane = u_plane + static_cast<size_t>(kWidth / 2) * (kHeight / 2);
  for (int sy = 0; sy < kGraphicsHeight; ++sy) {
    const uint8_t* indexes = frame.memory.data() + sy * kGraphicsWidth;
    uint8_t* y_row = y_plane + static_cast<size_t>(sy) * Scale * kWidth;
    uint8_t* u_row = u_plane + static_cast<size_t>(sy) * kHalf * (kWidth / 2);
    uint8_t* v_row = v_plane + static_cast<size_t>(sy) * kHalf * (kWidth / 2);
    for (int sx = 0; sx < kGraphicsWidth; ++sx) {
      const Yuv c = colours[indexes[sx]];
      for (int k = 0; k < Scale; ++k) y_row[sx * Scale + k] = c.y;
      for (int k = 0; k < kHalf; ++k) {
        u_row[sx * kHalf + k] = c.u;
        v_row[sx * kHalf + k] = c.v;
      }
    }
    for (int k = 1; k < Scale; ++k) std::memcpy(y_row + k * kWidth, y_row, kWidth);
    for (int k = 1; k < kHalf; ++k) {
      std::memcpy(u_row + k * (kWidth / 2), u_row, kWidth / 2);
      std::memcpy(v_row + k * (kWidth / 2), v_row, kWidth / 2);
    }
  }
}

}  // namespace

bool ValidVideoScale(int scale) {
  return scale >= kSmallestVideoScale && scale <= kLargestVideoScale && scale % 2 == 0;
}

VideoSize VideoSizeAt(int scale) { return {kGraphicsWidth * scale, kGraphicsHeight * scale}; }

Yuv RgbToYuv(uint8_t r, uint8_t g, uint8_t b) {
  return {static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
          ChromaU(4 * r, 4 * g, 4 * b), ChromaV(4 * r, 4 * g, 4 * b)};
}

void FrameToYuv420(const pc::Frame& frame, int scale, std::vector<uint8_t>& out) {
  if (!ValidVideoScale(scale)) {
    out.clear();
    return;
  }
  const VideoSize size = VideoSizeAt(scale);
  out.resize(static_cast<size_t>(size.width) * size.height * 3 / 2);
  if (IsGraphicsFrame(frame)) {
    switch (scale) {
      case 2:
        return GraphicsToYuv420<2>(frame, out);
      case 4:
        return GraphicsToYuv420<4>(frame, out);
      case 6:
        return GraphicsToYuv420<6>(frame, out);
      default:  // 8, the largest
        return GraphicsToYuv420<8>(frame, out);
    }
  } else {
    RgbToYuv420(RenderFrame(frame), scale * kGraphicsWidth / kTextWidth, out);
  }
}

}  // namespace host
