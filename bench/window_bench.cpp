// Figures for drawing in a window without a GPU: the CPU scaler turning a 320x200 picture
// into the window's pixels at the default size (960x720) and at --scale 1, all rows and the
// share of a frame that a main-loop frame changes (about 60 of 200 rows, 220 of 320 columns),
// and finding what changed.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/cpu_canvas.h"

namespace {

void BM_SharpScale(benchmark::State& state) {
  const int dst_w = static_cast<int>(state.range(0));
  const int dst_h = dst_w * 3 / 4;
  const int changed_rows = static_cast<int>(state.range(1));
  std::vector<uint32_t> src(320 * 200);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint32_t>(i * 2654435761u);
  // Every pixel, or rows spread over the picture each changed across 220 columns (the
  // average span of a main-loop row).
  std::vector<host::SharpScaler::Span> changed(200);
  const host::SharpScaler::Span span =
      changed_rows == 200 ? host::SharpScaler::Span{0, 320} : host::SharpScaler::Span{53, 273};
  for (int y = 0; y < changed_rows; ++y) changed[y * 200 / changed_rows] = span;
  host::SharpScaler scaler;
  scaler.Configure(320, 200, dst_w, dst_h);
  std::vector<uint8_t> dst(static_cast<size_t>(dst_w) * dst_h * 4);
  for (auto _ : state) {
    auto bands = scaler.Scale(src.data(), changed, dst.data(), dst_w * 4);
    benchmark::DoNotOptimize(bands);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SharpScale)->Args({960, 200})->Args({960, 60})->Args({320, 200})->Args({320, 60});

// A main-loop frame as the window finds it: 50 changed rows, each with three spans of 70
// pixels, into the window's pixels at the default size (or into 320x720, a whole multiple of
// the picture across and none down).
void BM_SharpScaleSpans(benchmark::State& state) {
  const int dst_w = static_cast<int>(state.range(0));
  std::vector<uint32_t> src(320 * 200);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint32_t>(i * 2654435761u);
  host::SharpScaler::Changes changed;
  for (int y = 0; y < 200; ++y) {
    if (y % 4 == 0)
      for (int x : {10, 120, 230}) changed.Add({x, x + 70});
    changed.EndRow();
  }
  host::SharpScaler scaler;
  scaler.Configure(320, 200, dst_w, 720);
  std::vector<uint8_t> dst(static_cast<size_t>(dst_w) * 720 * 4);
  for (auto _ : state) {
    auto bands = scaler.Scale(src.data(), changed, dst.data(), dst_w * 4);
    benchmark::DoNotOptimize(bands);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SharpScaleSpans)->Arg(320)->Arg(960);

// Finding the changed spans of a whole 320x200 frame against the one shown: every row
// compared, a quarter of them changed in scattered bytes.
void BM_DifferingSpans(benchmark::State& state) {
  std::vector<uint8_t> a(320 * 200), b;
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 37 >> 3);
  b = a;
  for (int y = 0; y < 200; y += 4)
    for (int x = 0; x < 320; x += 3) b[static_cast<size_t>(y) * 320 + x] ^= 1;
  host::SharpScaler::Changes changed;
  for (auto _ : state) {
    changed.Clear();
    for (int y = 0; y < 200; ++y) {
      host::SharpScaler::AddDifferingSpans(a.data() + y * 320, b.data() + y * 320, 320, 64,
                                           &changed);
      changed.EndRow();
    }
    benchmark::DoNotOptimize(changed.spans.data());
  }
}
BENCHMARK(BM_DifferingSpans);

}  // namespace

BENCHMARK_MAIN();
