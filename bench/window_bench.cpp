// Figures for drawing in a window without a GPU: the CPU scaler turning a 320x200 picture
// into the window's pixels at the default size (960x720) and at --scale 1, all rows and the
// share of a frame that a main-loop frame changes (about 60 of 200 rows, 220 of 320 columns).
#include <benchmark/benchmark.h>

#include <vector>

#include "host/sharp_scaler.h"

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

}  // namespace

BENCHMARK_MAIN();
