// The video's frames as the encoder takes them: each source pixel a whole block of video
// pixels, colours in BT.601 limited range.
#include "media/video_picture.h"

#include <gtest/gtest.h>

#include "media/frame_render.h"

namespace host {
namespace {

// The usual 8-bit integer form of BT.601, within a level of the exact matrix.
TEST(VideoPictureTest, ColoursInLimitedRange) {
  struct Case {
    uint8_t r, g, b;
    Yuv expected;
  };
  const Case cases[] = {
      {0, 0, 0, {16, 128, 128}},   {255, 255, 255, {235, 128, 128}},
      {255, 0, 0, {82, 90, 240}},  {0, 255, 0, {144, 54, 34}},
      {0, 0, 255, {41, 240, 110}}, {128, 128, 128, {126, 128, 128}},
  };
  for (const Case& c : cases) {
    const Yuv got = RgbToYuv(c.r, c.g, c.b);
    EXPECT_EQ(got.y, c.expected.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(got.u, c.expected.u) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(got.v, c.expected.v) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

// Every luma sample is the colour of the source pixel it lies in, every chroma sample the mean
// of the four source pixels under its luma samples, for both modes at every scale.
TEST(VideoPictureTest, EverySourcePixelBecomesAWholeBlock) {
  pc::Frame graphics;
  graphics.mode = 0x13;
  for (size_t i = 0; i < graphics.dac.size(); ++i)
    graphics.dac[i] = static_cast<uint8_t>(i * 7 % 64);
  for (size_t i = 0; i < graphics.memory.size(); ++i) {
    graphics.memory[i] = static_cast<uint8_t>(i * 31 + i / 320);
  }
  pc::Frame text;
  text.mode = 0x03;
  for (int i = 0; i < 2000; ++i) {
    text.memory[2 * i] = static_cast<uint8_t>('A' + i % 50);
    text.memory[2 * i + 1] = static_cast<uint8_t>(i * 13);
  }
  for (const pc::Frame* frame : {&graphics, &text}) {
    const RgbImage source = RenderFrame(*frame);
    for (int scale = kSmallestVideoScale; scale <= kLargestVideoScale; scale += 2) {
      SCOPED_TRACE((frame == &text ? "text, scale " : "graphics, scale ") + std::to_string(scale));
      std::vector<uint8_t> out;
      FrameToYuv420(*frame, scale, out);
      const VideoSize size = VideoSizeAt(scale);
      ASSERT_EQ(out.size(), static_cast<size_t>(size.width) * size.height * 3 / 2);
      const int factor = size.height / source.height;
      ASSERT_EQ(source.height * factor, size.height);
      ASSERT_EQ(source.width * factor, size.width);
      for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
          const uint8_t* p = source.At(x / factor, y / factor);
          ASSERT_EQ(out[static_cast<size_t>(y) * size.width + x], RgbToYuv(p[0], p[1], p[2]).y)
              << x << "," << y;
        }
      }
      const uint8_t* u = out.data() + static_cast<size_t>(size.width) * size.height;
      const uint8_t* v = u + static_cast<size_t>(size.width / 2) * (size.height / 2);
      for (int cy = 0; cy < size.height / 2; cy += 7) {
        for (int cx = 0; cx < size.width / 2; ++cx) {
          int du = 0, dv = 0;
          for (int d = 0; d < 4; ++d) {
            const uint8_t* p = source.At((2 * cx + d % 2) / factor, (2 * cy + d / 2) / factor);
            du += RgbToYuv(p[0], p[1], p[2]).u;
            dv += RgbToYuv(p[0], p[1], p[2]).v;
          }
          const size_t at = static_cast<size_t>(cy) * (size.width / 2) + cx;
          // The mean of the four (rounding aside, within one level).
          ASSERT_NEAR(u[at], du / 4.0, 1.0) << cx << "," << cy;
          ASSERT_NEAR(v[at], dv / 4.0, 1.0) << cx << "," << cy;
        }
      }
    }
  }
}

TEST(VideoPictureTest, OnlyEvenScalesUpToEight) {
  for (const int scale : {-2, 0, 1, 3, 5, 7, 9, 10, 16}) {
    EXPECT_FALSE(ValidVideoScale(scale)) << scale;
    std::vector<uint8_t> out(10, 1);
    FrameToYuv420(pc::Frame{}, scale, out);
    EXPECT_TRUE(out.empty()) << scale;
  }
  for (const int scale : {2, 4, 6, 8}) EXPECT_TRUE(ValidVideoScale(scale)) << scale;
}

}  // namespace
}  // namespace host
