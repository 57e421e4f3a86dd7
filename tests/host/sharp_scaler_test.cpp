// The CPU scaler the window uses without a GPU, against a plain reference: the picture
// multiplied by whole numbers on each axis into a big image, then sampled linearly at each
// output pixel's centre.
#include "host/sharp_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace host {
namespace {

uint32_t Pixel(int x, int y) {
  // Distinct, unrelated channel values, so a wrong tap or a carry between channels shows.
  const auto c = [](int v) { return static_cast<uint32_t>(v & 0xFF); };
  return c(x * 37 + y * 11) | c(x * 5 + y * 71 + 40) << 8 | c(x * x + y * 3 + 90) << 16 |
         c(x + y * y + 7) << 24;
}

std::vector<uint32_t> Picture(int w, int h) {
  std::vector<uint32_t> p(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = Pixel(x, y);
  return p;
}

// One channel of the reference: the big image's texel (nearest upscale by kx, ky), linear
// filtering clamped at the edges.
double ReferenceChannel(const std::vector<uint32_t>& src, int sw, int sh, int dw, int dh, int x,
                        int y, int shift) {
  const int kx = std::max(1, (dw + sw - 1) / sw), ky = std::max(1, (dh + sh - 1) / sh);
  const int bw = sw * kx, bh = sh * ky;
  auto texel = [&](int bx, int by) {
    bx = std::clamp(bx, 0, bw - 1);
    by = std::clamp(by, 0, bh - 1);
    return static_cast<double>((src[static_cast<size_t>(by / ky) * sw + bx / kx] >> shift) & 0xFF);
  };
  const double u = (x + 0.5) * bw / dw - 0.5, v = (y + 0.5) * bh / dh - 0.5;
  const double fu = std::floor(u), fv = std::floor(v);
  const double au = u - fu, av = v - fv;
  const int iu = static_cast<int>(fu), iv = static_cast<int>(fv);
  const double top = texel(iu, iv) * (1 - au) + texel(iu + 1, iv) * au;
  const double bottom = texel(iu, iv + 1) * (1 - au) + texel(iu + 1, iv + 1) * au;
  return top * (1 - av) + bottom * av;
}

TEST(SharpScalerTest, MatchesTheMultiplyThenFilterReference) {
  struct Case {
    int sw, sh, dw, dh;
  };
  const Case cases[] = {
      {320, 200, 960, 720},   // the window at its default size
      {320, 200, 320, 240},   // --scale 1
      {640, 400, 1000, 750},  // a text screen in a resized window
      {320, 200, 1277, 958},  // odd sizes
      {3, 2, 7, 5},
      {1, 1, 5, 3},
      {4, 4, 2, 2},  // smaller than the picture: filtering alone
      {5, 3, 5, 3},  // the same size: a copy
      // Exact multiples across (each pixel repeated) with blended rows, widths that leave
      // pixels over after whole groups of four.
      {7, 5, 14, 13},
      {6, 4, 18, 11},
      {5, 3, 20, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const std::vector<uint32_t> src = Picture(c.sw, c.sh);
    SharpScaler scaler;
    scaler.Configure(c.sw, c.sh, c.dw, c.dh);
    const int pitch = c.dw * 4 + 12;  // a surface's rows may be longer than its pixels
    std::vector<uint8_t> dst(static_cast<size_t>(pitch) * c.dh, 0xEE);
    const auto bands = scaler.Scale(src.data(), {}, dst.data(), pitch);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0], std::make_pair(0, c.dh));
    int worst = 0;
    for (int y = 0; y < c.dh; ++y) {
      for (int x = 0; x < c.dw; ++x) {
        uint32_t got;
        std::memcpy(&got, dst.data() + static_cast<size_t>(y) * pitch + x * 4, 4);
        for (int shift = 0; shift < 32; shift += 8) {
          const double want = ReferenceChannel(src, c.sw, c.sh, c.dw, c.dh, x, y, shift);
          worst = std::max(worst, static_cast<int>(std::lround(std::fabs(((got >> shift) & 0xFF) - want))));
        }
      }
      // Nothing past the row's pixels is touched.
      const uint8_t* pad = dst.data() + static_cast<size_t>(y) * pitch + c.dw * 4;
      EXPECT_TRUE(std::all_of(pad, pad + 12, [](uint8_t b) { return b == 0xEE; })) << "row " << y;
    }
    // Two rounded blends in a row: at most a step or two from the exact value.
    EXPECT_LE(worst, 2);
  }
}

TEST(SharpScalerTest, WholeMultiplesArePlainCopies) {
  const std::vector<uint32_t> src = Picture(320, 200);
  SharpScaler scaler;
  scaler.Configure(320, 200, 960, 600);
  std::vector<uint8_t> dst(960 * 600 * 4);
  scaler.Scale(src.data(), {}, dst.data(), 960 * 4);
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 960; ++x) {
      uint32_t got;
      std::memcpy(&got, dst.data() + (static_cast<size_t>(y) * 960 + x) * 4, 4);
      ASSERT_EQ(got, Pixel(x / 3, y / 3)) << x << "," << y;
    }
  }
}

TEST(SharpScalerTest, OnlyRowsThatDependOnAChangedRowAreWritten) {
  const std::vector<uint32_t> src = Picture(320, 200);
  SharpScaler scaler;
  scaler.Configure(320, 200, 960, 720);
  const int pitch = 960 * 4;
  std::vector<uint8_t> full(static_cast<size_t>(pitch) * 720);
  scaler.Scale(src.data(), {}, full.data(), pitch);

  std::vector<bool> changed(200, false);
  changed[0] = changed[10] = changed[11] = changed[199] = true;
  std::vector<uint8_t> part(full.size(), 0xEE);
  const auto bands = scaler.Scale(src.data(), changed, part.data(), pitch);

  std::vector<bool> written(720, false);
  for (const auto& [top, bottom] : bands) {
    ASSERT_LT(top, bottom);
    for (int y = top; y < bottom; ++y) written[y] = true;
  }
  for (size_t i = 1; i < bands.size(); ++i) EXPECT_LT(bands[i - 1].second, bands[i].first);
  EXPECT_EQ(bands.size(), 3u);  // rows 10 and 11 make one band
  for (int y = 0; y < 720; ++y) {
    const SharpScaler::Tap& t = scaler.Rows()[y];
    const bool depends = changed[t.a] || (t.w != 0 && changed[t.b]);
    EXPECT_EQ(written[y], depends) << "row " << y;
    const uint8_t* row = part.data() + static_cast<size_t>(y) * pitch;
    if (depends) {
      EXPECT_EQ(std::memcmp(row, full.data() + static_cast<size_t>(y) * pitch, pitch), 0) << y;
    } else {
      EXPECT_TRUE(std::all_of(row, row + pitch, [](uint8_t b) { return b == 0xEE; })) << y;
    }
  }
}

TEST(SharpScalerTest, BlendKeepsChannelsApart) {
  struct Case {
    uint32_t a, b;
    int w;
    uint32_t want;
  };
  const Case cases[] = {
      {0x12345678, 0x9ABCDEF0, 0, 0x12345678},
      {0x12345678, 0x9ABCDEF0, 256, 0x9ABCDEF0},
      {0xFF00FF00, 0x00FF00FF, 128, 0x80808080},  // 127.5 rounds up in every channel
      {0xFFFFFFFF, 0xFFFFFFFF, 77, 0xFFFFFFFF},   // no carry out of a full channel
      {0x00000000, 0x01010101, 128, 0x01010101},
      {0x00000000, 0x01010101, 127, 0x00000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SharpScaler::Blend(c.a, c.b, c.w), c.want)
        << std::hex << c.a << " " << c.b << " " << std::dec << c.w;
  }
}

}  // namespace
}  // namespace host
