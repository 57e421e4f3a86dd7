// The CPU canvas the window uses without a GPU: its scaler against a plain reference (the
// picture multiplied by whole numbers on each axis into a big image, then sampled linearly at
// each output pixel's centre), and its frames drawn where they changed against frames drawn
// whole.
#include "host/cpu_canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace host {
namespace {

uint32_t Pixel(int x, int y) {
  // Distinct, unrelated channel values, so a wrong tap or a carry between channels shows.
  const auto c = [](int v) { return static_cast<uint32_t>(v & 0xFF); };
  return c(x * 37 + y * 11) | c(x * 5 + y * 71 + 40) << 8 | c(x * x + y * 3 + 90) << 16 |
         c(x + y * y + 7) << 24;
}

// One span a row, none given: every pixel.
const std::vector<SharpScaler::Span> kEverything;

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
      // The same width with blended rows: a window whose width the X server multiplies.
      {7, 5, 7, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const std::vector<uint32_t> src = Picture(c.sw, c.sh);
    SharpScaler scaler;
    scaler.Configure(c.sw, c.sh, c.dw, c.dh);
    const int pitch = c.dw * 4 + 12;  // a surface's rows may be longer than its pixels
    std::vector<uint8_t> dst(static_cast<size_t>(pitch) * c.dh, 0xEE);
    const auto rects = scaler.Scale(src.data(), kEverything, dst.data(), pitch);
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
          worst = std::max(
              worst, static_cast<int>(std::lround(std::fabs(((got >> shift) & 0xFF) - want))));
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
  scaler.Scale(src.data(), kEverything, dst.data(), 960 * 4);
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 960; ++x) {
      uint32_t got;
      std::memcpy(&got, dst.data() + (static_cast<size_t>(y) * 960 + x) * 4, 4);
      ASSERT_EQ(got, Pixel(x / 3, y / 3)) << x << "," << y;
    }
  }
}

// Exactly the pixels that depend on a changed source pixel are written, each the same as in a
// full scale, and the rectangles returned cover them all and nothing between runs of rows.
TEST(SharpScalerTest, ExactlyThePixelsThatDependOnAChangedPixelAreWritten) {
  using Span = SharpScaler::Span;
  struct Case {
    int sw, sh, dw, dh;
    std::vector<std::pair<int, Span>> changed;  // source row, a changed span; rows rising
    size_t rects;
  };
  const Case cases[] = {
      // The default window: rows alone and together, a column at each edge.
      {320, 200, 960, 720, {{0, {0, 320}}, {10, {5, 6}}, {11, {100, 140}}, {199, {319, 320}}}, 3},
      // Several spans in a row, and rows blended from two rows with spans of their own that
      // overlap, touch or lie apart.
      {320,
       200,
       960,
       720,
       {{20, {3, 9}},
        {20, {40, 41}},
        {20, {300, 320}},
        {21, {8, 12}},
        {21, {41, 60}},
        {21, {200, 201}}},
       1},
      // The picture's own width, rows multiplied: the image the X server stretches across.
      {320, 200, 320, 720, {{20, {3, 9}}, {20, {100, 180}}, {21, {5, 30}}, {150, {0, 320}}}, 2},
      // Not an exact multiple across: blended columns widen a span by a pixel either side,
      // so spans two columns apart meet in the output.
      {320, 200, 1277, 958, {{50, {17, 18}}, {50, {20, 22}}, {50, {90, 91}}, {51, {300, 305}}}, 1},
      // Shrinking: a changed column that no output pixel reads writes nothing.
      {8, 8, 4, 4, {{1, {0, 1}}, {5, {2, 3}}, {5, {6, 8}}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const std::vector<uint32_t> src = Picture(c.sw, c.sh);
    SharpScaler scaler;
    scaler.Configure(c.sw, c.sh, c.dw, c.dh);
    const int pitch = c.dw * 4;
    std::vector<uint8_t> full(static_cast<size_t>(pitch) * c.dh);
    scaler.Scale(src.data(), kEverything, full.data(), pitch);

    SharpScaler::Changes changed;
    std::vector<std::vector<bool>> in_change(static_cast<size_t>(c.sh),
                                             std::vector<bool>(static_cast<size_t>(c.sw)));
    size_t next = 0;
    for (int row = 0; row < c.sh; ++row) {
      for (; next < c.changed.size() && c.changed[next].first == row; ++next) {
        const Span s = c.changed[next].second;
        changed.Add(s);
        for (int x = s.begin; x < s.end; ++x) in_change[row][x] = true;
      }
      changed.EndRow();
    }
    std::vector<uint8_t> part(full.size(), 0xEE);
    const auto rects = scaler.Scale(src.data(), changed, part.data(), pitch);
    EXPECT_EQ(rects.size(), c.rects);
    for (size_t i = 1; i < rects.size(); ++i) {
      EXPECT_LT(rects[i - 1].y + rects[i - 1].h, rects[i].y);
    }

    for (int y = 0; y < c.dh; ++y) {
      const SharpScaler::Tap& row = scaler.Rows()[y];
      for (int x = 0; x < c.dw; ++x) {
        const SharpScaler::Tap& col = scaler.Columns()[x];
        bool depends = false;
        for (int r : {row.a, row.b})
          for (int k : {col.a, col.b}) depends = depends || in_change[r][k];
        const size_t at = static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4;
        uint32_t got, want;
        std::memcpy(&got, part.data() + at, 4);
        std::memcpy(&want, full.data() + at, 4);
        const bool covered = std::any_of(rects.begin(), rects.end(), [&](const auto& r) {
          return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
        });
        if (depends) {
          ASSERT_EQ(got, want) << x << "," << y;
          ASSERT_TRUE(covered) << x << "," << y;
        } else {
          ASSERT_EQ(got, 0xEEEEEEEEu) << "written without a change: " << x << "," << y;
        }
      }
    }
  }
}

// A picture of palette indices scales exactly as the same picture in colours, writing the same
// pixels: each call a new picture, so a colour looked up for an earlier one would show.
TEST(SharpScalerTest, IndexedPicturesScaleAsTheirColoursDo) {
  struct Size {
    int sw, sh, dw, dh;
  };
  const Size sizes[] = {
      {320, 200, 960, 720},   // the default window, wider than the picture
      {320, 200, 320, 720},   // the image the X server stretches across
      {320, 200, 640, 400},   // whole multiples both ways: no blends
      {320, 200, 1277, 958},  // not a multiple across: lines stretched whole
      {8, 8, 4, 4},           // shrunk
  };
  std::mt19937 random(11);
  for (const Size& z : sizes) {
    SCOPED_TRACE(testing::Message() << z.sw << "x" << z.sh << " -> " << z.dw << "x" << z.dh);
    SharpScaler by_colour, by_index;
    by_colour.Configure(z.sw, z.sh, z.dw, z.dh);
    by_index.Configure(z.sw, z.sh, z.dw, z.dh);
    const int pitch = z.dw * 4;
    std::vector<uint8_t> want(static_cast<size_t>(pitch) * z.dh, 0xEE), got = want;
    for (int round = 0; round < 8; ++round) {
      std::vector<uint8_t> indices(static_cast<size_t>(z.sw) * z.sh);
      for (uint8_t& i : indices) i = static_cast<uint8_t>(random());
      std::vector<uint32_t> palette(256), colours(indices.size());
      for (uint32_t& c : palette) c = static_cast<uint32_t>(random());
      for (size_t i = 0; i < indices.size(); ++i) colours[i] = palette[indices[i]];
      // Everything first; then scattered spans, some rows without, and fewer rows than the
      // picture's now and then.
      SharpScaler::Changes changed;
      const int rows = round % 3 == 2 ? z.sh / 2 : z.sh;
      for (int y = 0; y < rows && round > 0; ++y) {
        for (int x = static_cast<int>(random() % 40); x < z.sw;
             x += 20 + static_cast<int>(random() % 80)) {
          if (random() % 3 == 0)
            changed.Add({x, std::min(z.sw, x + 1 + static_cast<int>(random() % 30))});
        }
        changed.EndRow();
      }
      const auto expected = round == 0
                                ? by_colour.Scale(colours.data(), kEverything, want.data(), pitch)
                                : by_colour.Scale(colours.data(), changed, want.data(), pitch);
      const auto actual =
          round == 0
              ? by_index.Scale(indices.data(), palette.data(), kEverything, got.data(), pitch)
              : by_index.Scale(indices.data(), palette.data(), changed, got.data(), pitch);
      ASSERT_EQ(actual.size(), expected.size()) << "round " << round;
      for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].x, expected[i].x);
        EXPECT_EQ(actual[i].y, expected[i].y);
        EXPECT_EQ(actual[i].w, expected[i].w);
        EXPECT_EQ(actual[i].h, expected[i].h);
      }
      ASSERT_TRUE(got == want) << "round " << round;
    }
  }
}

// Against a byte-at-a-time reference, for random rows: spans rise, start and end on a
// differing byte, cover every one, and are split exactly where `gap` equal bytes lie between.
// Bytes of marked values differ too, however many values are marked.
TEST(SharpScalerTest, DifferingSpansSplitWhereGapEqualBytesLieBetween) {
  uint32_t seed = 12345;
  auto random = [&](uint32_t below) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % below;
  };
  for (int trial = 0; trial < 3000; ++trial) {
    const int n = static_cast<int>(random(trial < 300 ? 40 : 330));  // short rows and long
    const int gap = 1 + static_cast<int>(random(80));                // below the least gap too
    std::vector<uint8_t> a(static_cast<size_t>(n)), b;
    // Few distinct values, so that marked ones turn up in runs and alone.
    for (auto& v : a) v = static_cast<uint8_t>(random(trial % 3 == 0 ? 256 : 24));
    b = a;
    // A few clusters of changes, so spans and gaps of every length turn up.
    const int changes = static_cast<int>(random(8));
    for (int i = 0; i < changes && n > 0; ++i) {
      const int at = static_cast<int>(random(static_cast<uint32_t>(n)));
      const int len = 1 + static_cast<int>(random(40));
      for (int x = at; x < std::min(n, at + len); ++x)
        if (random(3) != 0) b[x] ^= static_cast<uint8_t>(1 + random(255));
    }
    // None, a few, or more than the vector compare takes.
    std::vector<uint8_t> marked(random(4) == 0 ? random(SharpScaler::kMaxMarked + 4) : 0);
    for (auto& v : marked) v = static_cast<uint8_t>(random(24));
    auto differs = [&](int x) {
      return a[x] != b[x] || std::find(marked.begin(), marked.end(), a[x]) != marked.end();
    };
    const int least = std::max(gap, SharpScaler::kMinSpanGap);
    std::vector<SharpScaler::Span> want;
    int last = -1;
    for (int x = 0; x < n; ++x) {
      if (!differs(x)) continue;
      if (last >= 0 && x - last - 1 < least) {
        want.back().end = x + 1;
      } else {
        want.push_back({x, x + 1});
      }
      last = x;
    }
    SharpScaler::Changes got;
    got.Add({-5, -4});  // what a row before left: kept
    SharpScaler::AddDifferingSpans(a.data(), b.data(), n, gap, &got, marked.data(),
                                   static_cast<int>(marked.size()));
    SCOPED_TRACE(testing::Message() << "n " << n << " gap " << gap << " marked " << marked.size());
    ASSERT_EQ(got.spans.size(), want.size() + 1);
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got.spans[i + 1].begin, want[i].begin);
      ASSERT_EQ(got.spans[i + 1].end, want[i].end);
    }
  }
}

// A canvas drawn frame after frame holds exactly what drawing the last frame whole into fresh
// pixels gives, and every pixel that changed lies inside the rectangles it reports: scattered
// changes, a colour or two faded, the whole palette faded, text and graphics taking turns, the
// text cursor's blink, and pixels of another size or format.
TEST(CpuCanvasTest, FramesDrawnInTurnEqualTheLastDrawnWhole) {
  uint32_t seed = 99;
  auto random = [&](uint32_t below) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % below;
  };
  auto graphics = [&] {
    pc::Frame f;
    f.mode = 0x13;
    for (auto& v : f.memory) v = static_cast<uint8_t>(random(16));
    for (size_t i = 0; i < f.dac.size(); ++i) f.dac[i] = static_cast<uint8_t>((i * 7) % 64);
    return f;
  };
  auto text = [&] {
    pc::Frame f;
    f.mode = 0x03;
    for (int i = 0; i < 4000; i += 2) {
      f.memory[i] = static_cast<uint8_t>('A' + random(26));
      f.memory[i + 1] = 0x07;
    }
    return f;
  };
  using Step = std::function<void(pc::Frame&)>;
  const Step scattered = [&](pc::Frame& f) {
    for (int k = 0; k < 40; ++k) f.memory[random(64000)] = static_cast<uint8_t>(random(256));
  };
  const Step one_colour = [&](pc::Frame& f) {
    f.dac[3 * 5 + 1] = static_cast<uint8_t>(random(64));
  };
  const Step fade = [&](pc::Frame& f) {
    for (auto& v : f.dac) v = v > 0 ? static_cast<uint8_t>(v - 1) : 0;
  };
  const Step to_text = [&](pc::Frame& f) { f = text(); };
  const Step to_graphics = [&](pc::Frame& f) { f = graphics(); };
  const Step type = [&](pc::Frame& f) { f.memory[2 * random(2000)] = 'x'; };
  const Step blink = [&](pc::Frame& f) { f.number += 16; };
  struct Case {
    const char* name;
    bool start_in_text;
    std::vector<Step> steps;
    int width, height;
    PixelFormat format;
  };
  const PixelFormat argb{0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u};
  const PixelFormat abgr{0xFFu, 0xFF00u, 0xFF0000u, 0};
  const std::vector<Case> cases = {
      {"scattered changes", false, {scattered, scattered, scattered}, 960, 720, argb},
      {"a colour faded", false, {one_colour, scattered, one_colour}, 960, 720, argb},
      {"the palette faded", false, {fade, fade, scattered}, 700, 500, abgr},
      {"text, then graphics", true, {type, to_graphics, scattered}, 960, 720, argb},
      {"graphics, then text", false, {scattered, to_text, type, blink}, 640, 400, argb},
      {"wide pixels, borders left and right", false, {scattered, fade}, 1200, 600, abgr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int pitch = c.width * 4 + 16;  // rows with a gap after them
    std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * c.height, 0x5A);
    const CanvasPixels target{pixels.data(), pitch, c.width, c.height, c.format};
    CpuCanvas canvas;
    pc::Frame frame = c.start_in_text ? text() : graphics();
    EXPECT_TRUE(canvas.Draw(frame, target, false));  // the first frame: everything
    for (const Step& step : c.steps) {
      step(frame);
      const std::vector<uint8_t> before = pixels;
      const bool whole = canvas.Draw(frame, target, false);
      std::vector<uint8_t> fresh(pixels.size(), 0x5A);
      CpuCanvas reference;
      reference.Draw(frame, {fresh.data(), pitch, c.width, c.height, c.format}, true);
      ASSERT_EQ(pixels, fresh);
      if (whole) continue;
      // Outside the rectangles written nothing changed.
      std::vector<bool> inside(static_cast<size_t>(c.width) * c.height, false);
      for (const SharpScaler::Rect& r : canvas.Written())
        for (int y = r.y; y < r.y + r.h; ++y)
          for (int x = r.x; x < r.x + r.w; ++x) inside[static_cast<size_t>(y) * c.width + x] = true;
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          const size_t at = static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4;
          if (inside[static_cast<size_t>(y) * c.width + x]) continue;
          ASSERT_EQ(std::memcmp(&pixels[at], &before[at], 4), 0) << x << "," << y;
        }
      }
    }
    ASSERT_NE(canvas.Shown(), nullptr);
    EXPECT_EQ(canvas.Shown()->memory, frame.memory);
  }
}

// Pixels of another size or format are drawn whole: nothing of the old ones is trusted.
TEST(CpuCanvasTest, NewPixelsAreDrawnWhole) {
  pc::Frame frame;
  frame.mode = 0x13;
  frame.memory.fill(3);
  frame.dac.fill(40);
  std::vector<uint8_t> a(960 * 4 * 720), b(1280 * 4 * 1024);
  CpuCanvas canvas;
  const PixelFormat argb{0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u};
  EXPECT_TRUE(canvas.Draw(frame, {a.data(), 960 * 4, 960, 720, argb}, false));
  EXPECT_FALSE(canvas.Draw(frame, {a.data(), 960 * 4, 960, 720, argb}, false));
  EXPECT_TRUE(canvas.Draw(frame, {b.data(), 1280 * 4, 1280, 1024, argb}, false));
  EXPECT_TRUE(
      canvas.Draw(frame, {b.data(), 1280 * 4, 1280, 1024, {0xFFu, 0xFF00u, 0xFF0000u, 0}}, false));
  EXPECT_TRUE(
      canvas.Draw(frame, {b.data(), 1280 * 4, 1280, 1024, {0xFFu, 0xFF00u, 0xFF0000u, 0}}, true));
}

TEST(SharpScalerTest, BlendKeepsChannelsApart) {
  struct Case {
    uint32_t a, b;
    int w;
    uint32_t want;
  };
  const Case cases[] = {
      {0x12345678, 0x9ABCDEF0, 0, 0x12345678},   {0x12345678, 0x9ABCDEF0, 256, 0x9ABCDEF0},
      {0xFF00FF00, 0x00FF00FF, 128, 0x80808080},  // 127.5 rounds up in every channel
      {0xFFFFFFFF, 0xFFFFFFFF, 77, 0xFFFFFFFF},   // no carry out of a full channel
      {0x00000000, 0x01010101, 128, 0x01010101}, {0x00000000, 0x01010101, 127, 0x00000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SharpScaler::Blend(c.a, c.b, c.w), c.want)
        << std::hex << c.a << " " << c.b << " " << std::dec << c.w;
  }
}

}  // namespace
}  // namespace host
