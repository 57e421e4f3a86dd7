// --adapt on modules larger than the data file's room: for a built-in set of them, the bytes
// they were over, the room the steps found, the steps taken, whether the module then fits, and
// the time a whole layout with --adapt takes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "modules/module_layout.h"
#include "modules/module_song.h"

namespace {

// A module in file form: `patterns` patterns (the first `distinct` of them different, the rest
// repeats), played in order, and samples of the given lengths, each a tone of its own with
// harmonics (more above half its rate for higher `bright`), the even ones looped over their
// second half.
std::vector<uint8_t> MakeModule(int patterns, int distinct, const std::vector<size_t>& lengths,
                                double bright) {
  std::vector<uint8_t> m(1084, 0);
  std::memcpy(m.data() + 1080, "M.K.", 4);
  m[950] = uint8_t(patterns);
  for (int p = 0; p < patterns; ++p) m[952 + size_t(p)] = uint8_t(p);
  for (int p = 0; p < patterns; ++p) {
    std::vector<uint8_t> block(1024, 0);
    const int q = p % distinct;
    for (int row = 0; row < 64; row += 2) {
      const int channel = row / 2 % 4;
      const int sample = 1 + (q + row / 2) % int(lengths.size());
      static constexpr int kPeriods[] = {856, 678, 570, 428, 339, 285, 214};
      const int period = kPeriods[(q * 3 + row) % 7];
      uint8_t* cell = &block[size_t(16 * row + 4 * channel)];
      cell[0] = uint8_t((sample & 0xF0) | (period >> 8));
      cell[1] = uint8_t(period);
      cell[2] = uint8_t((sample & 0x0F) << 4);
    }
    m.insert(m.end(), block.begin(), block.end());
  }
  for (size_t i = 0; i < lengths.size(); ++i) {
    uint8_t* r = m.data() + 20 + 30 * i;
    const size_t words = lengths[i] / 2;
    r[22] = uint8_t(words >> 8);
    r[23] = uint8_t(words);
    r[25] = 64;
    const size_t loop_start = i % 2 == 0 ? words / 2 : 0, loop_length = i % 2 == 0 ? words / 2 : 1;
    r[26] = uint8_t(loop_start >> 8);
    r[27] = uint8_t(loop_start);
    r[28] = uint8_t(loop_length >> 8);
    r[29] = uint8_t(loop_length);
  }
  for (size_t i = 0; i < lengths.size(); ++i) {
    const double f = 0.01 + 0.004 * double(i);
    for (size_t b = 0; b < lengths[i]; ++b) {
      const double t = double(b);
      const double v = 80 * std::sin(t * f) + 20 * bright * std::sin(t * (0.6 + 0.05 * i));
      m.push_back(uint8_t(int8_t(std::lround(std::clamp(v, -127.0, 127.0)))));
    }
  }
  return m;
}

struct Case {
  const char* name;
  std::vector<uint8_t> module;
};

std::vector<Case> Cases() {
  return {
      {"samples_over", MakeModule(8, 8, {40000, 40000, 30000, 30000, 20000}, 0.2)},
      {"patterns_over", MakeModule(100, 40, {8000, 6000, 4000}, 0.2)},
      {"long_sample", MakeModule(6, 6, {90000, 4000}, 0.1)},
      {"song_shape", MakeModule(30, 24,
                                {2000, 4000, 8000, 12000, 16000, 20000, 24000, 30000, 6000, 3000,
                                 10000, 14000, 18000, 22000, 26000},
                                0.5)},
      {"bright_samples", MakeModule(10, 10, {50000, 50000, 50000}, 1.0)},
  };
}

void BM_AdaptToFit(benchmark::State& state) {
  const Case c = Cases()[size_t(state.range(0))];
  state.SetLabel(c.name);
  dat::LayoutOptions adapt;
  adapt.adapt = true;
  dat::LaidOutModule laid;
  for (auto _ : state) {
    laid = dat::LayOutModule(c.module, adapt);
    benchmark::DoNotOptimize(laid.bytes.data());
  }
  size_t samples = 0;
  for (int i = 1; i <= 31; ++i)
    samples += 2 * size_t(dat::ReadSampleRecord(c.module, i).length_words);
  const double before = double(samples) + 1024.0 * dat::PatternsOfModule(c.module);
  const double after =
      laid.errors.empty() ? double(laid.sample_bytes) + 1024.0 * laid.patterns : before;
  size_t steps = 0;
  for (const std::string& change : laid.changes) steps += change.rfind("room: ", 0) == 0;
  state.counters["over_by"] = before - double(dat::kModuleRoom);
  state.counters["room_found"] = before - after;
  state.counters["steps"] = double(steps);
  state.counters["fits"] = laid.errors.empty() ? 1 : 0;
}
BENCHMARK(BM_AdaptToFit)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
