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
    const auto rects = scaler.Scale(src.data(), {}, dst.data(), pitch);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].x, 0);
    EXPECT_EQ(rects[0].y, 0);
    EXPECT_EQ(rects[0].w, c.dw);
    EXPECT_EQ(rects[0].h, c.dh);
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

// Only pixels that depend on a changed source pixel are written, each the same as in a full
// scale, and the rectangles returned cover them all and nothing between runs of rows.
TEST(SharpScalerTest, OnlyPixelsThatDependOnAChangedPixelAreWritten) {
  using Span = SharpScaler::Span;
  struct Case {
    int sw, sh, dw, dh;
    std::vector<std::pair<int, Span>> changed;  // source row, its changed columns
    size_t rects;
  };
  const Case cases[] = {
      // The default window: rows alone and together, a column at each edge.
      {320, 200, 960, 720, {{0, {0, 320}}, {10, {5, 6}}, {11, {100, 140}}, {199, {319, 320}}}, 3},
      // Not an exact multiple across: blended columns widen a span by a pixel either side.
      {320, 200, 1277, 958, {{50, {17, 18}}, {51, {300, 305}}}, 1},
      // Shrinking: a changed column that no output pixel reads writes nothing.
      {8, 8, 4, 4, {{1, {0, 1}}, {5, {6, 8}}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const std::vector<uint32_t> src = Picture(c.sw, c.sh);
    SharpScaler scaler;
    scaler.Configure(c.sw, c.sh, c.dw, c.dh);
    const int pitch = c.dw * 4;
    std::vector<uint8_t> full(static_cast<size_t>(pitch) * c.dh);
    scaler.Scale(src.data(), {}, full.data(), pitch);

    std::vector<Span> changed(static_cast<size_t>(c.sh));
    for (const auto& [row, span] : c.changed) changed[row] = span;
    std::vector<uint8_t> part(full.size(), 0xEE);
    const auto rects = scaler.Scale(src.data(), changed, part.data(), pitch);
    EXPECT_EQ(rects.size(), c.rects);
    for (size_t i = 1; i < rects.size(); ++i) {
      EXPECT_LT(rects[i - 1].y + rects[i - 1].h, rects[i].y);
    }

    // A row is written between its first and last pixel that depends on a changed one.
    auto in_span = [](const Span& s, int x) { return x >= s.begin && x < s.end; };
    for (int y = 0; y < c.dh; ++y) {
      const SharpScaler::Tap& row = scaler.Rows()[y];
      std::vector<bool> depends(static_cast<size_t>(c.dw), false);
      int first = c.dw, last = -1;
      for (int x = 0; x < c.dw; ++x) {
        const SharpScaler::Tap& col = scaler.Columns()[x];
        for (int r : {row.a, row.b})
          for (int k : {col.a, col.b}) depends[x] = depends[x] || in_span(changed[r], k);
        if (depends[x]) first = std::min(first, x), last = x;
      }
      for (int x = 0; x < c.dw; ++x) {
        const size_t at = static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4;
        uint32_t got, want;
        std::memcpy(&got, part.data() + at, 4);
        std::memcpy(&want, full.data() + at, 4);
        const bool covered = std::any_of(rects.begin(), rects.end(), [&](const auto& r) {
          return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
        });
        if (x >= first && x <= last) {
          ASSERT_EQ(got, want) << x << "," << y;
          ASSERT_TRUE(covered) << x << "," << y;
        } else {
          ASSERT_EQ(got, 0xEEEEEEEEu) << "written without a change: " << x << "," << y;
        }
      }
    }
  }
}

TEST(SharpScalerTest, DifferingColumnsSpanTheFirstToTheLastDifference) {
  struct Case {
    int n;
    std::vector<int> differ;  // byte positions changed
    int begin, end;           // expected; begin == end: none
  };
  const Case cases[] = {
      {320, {}, 0, 0},
      {320, {0}, 0, 1},
      {320, {319}, 319, 320},
      {320, {7, 8}, 7, 9},  // across a word boundary
      {320, {5, 300}, 5, 301},
      {13, {12}, 12, 13},  // bytes over after whole words
      {13, {3, 9}, 3, 10},
      {5, {2}, 2, 3},  // shorter than a word
      {0, {}, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> a(static_cast<size_t>(c.n));
    for (int i = 0; i < c.n; ++i) a[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> b = a;
    for (int i : c.differ) b[i] ^= 0x40;
    const SharpScaler::Span got = SharpScaler::DifferingColumns(a.data(), b.data(), c.n);
    if (c.begin == c.end) {
      EXPECT_GE(got.begin, got.end) << c.n;
    } else {
      EXPECT_EQ(got.begin, c.begin) << c.n;
      EXPECT_EQ(got.end, c.end) << c.n;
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
