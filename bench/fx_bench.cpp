// The main loop's per-frame drawing work, piece by piece and as one frame, on the virtual PC
// (the page copy goes into its display memory). Prints nanoseconds per call, the frame's share
// of one display frame, and how much faster each flame filter's fast form is than its plain
// loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "fx/flames.h"
#include "fx/fx_state.h"
#include "fx/pages.h"
#include "fx/scroller.h"
#include "fx/text.h"
#include "pc/machine.h"
#include "platform/platform.h"
#include "show/invitation_text.h"

namespace {

constexpr double kDisplayFrameNs = 1e9 / 70.086;

// Runs the timing loop on a machine whose pages hold a scene like the main loop's: burning
// text in the top band, the scroller's art and text, levels mid-way.
template <typename Work>
void OnShowPages(benchmark::State& state, Work work) {
  pc::MachineConfig config;
  config.sound_blaster.reset();
  pc::Machine machine(config);
  machine.Run([&] {
    Fx = {};
    platform::SetVideoMode(0x13);
    SetPageBuffers(platform::Allocate(kWorkPageBytes), platform::Allocate(kArtSheetBytes));
    ClearPage(WorkPageAddress);
    std::mt19937 random(96);
    for (uint8_t& b : TextFont) b = static_cast<uint8_t>(random());
    for (uint32_t p = 0; p < kArtSheetBytes; ++p) ArtSheet[p] = static_cast<uint8_t>(random());
    DrawText2x(0, 20, "ULMAR TEK", 100);
    DrawText2x(0, 70, "OS INVITA A", 128);
    BuildWaveTables();
    BuildGlyphTable();
    ScrollText = BuiltInTexts.ScrollerText;
    SprinkleSpaces();
    for (int k = 1; k <= 4; ++k) ChannelLevel[k] = static_cast<int16_t>(6 * k);
    for (auto _ : state) {
      work();
      benchmark::ClobberMemory();
    }
    Fx = {};
  });
}

void BM_FlameRise(benchmark::State& state) { OnShowPages(state, FlameRise); }
void BM_FlameRiseReference(benchmark::State& state) { OnShowPages(state, FlameRiseReference); }
// Each form FlameRise chooses from, where this processor runs it.
void BM_FlameRisePortable(benchmark::State& state) { OnShowPages(state, FlameRisePortable); }
void BM_FlameRiseAvx2(benchmark::State& state) {
  if (!FlameRiseAvx2Available()) return state.SkipWithError("no AVX2 here");
  OnShowPages(state, FlameRiseAvx2);
}
void BM_FlameRiseAvx512(benchmark::State& state) {
  if (!FlameRiseAvx512Available()) return state.SkipWithError("no AVX-512 here");
  OnShowPages(state, FlameRiseAvx512);
}
void BM_FlameBlur(benchmark::State& state) { OnShowPages(state, FlameBlur); }
void BM_FlameBlurReference(benchmark::State& state) { OnShowPages(state, FlameBlurReference); }
void BM_ClearBarArea(benchmark::State& state) { OnShowPages(state, ClearBarArea); }
void BM_DrawScroller(benchmark::State& state) { OnShowPages(state, DrawScroller); }
// The level bars alone, in each form DrawLevelBars chooses from where this processor runs it.
void BM_DrawLevelBarsPortable(benchmark::State& state) {
  OnShowPages(state, DrawLevelBarsPortable);
}
void BM_DrawLevelBarsAvx512(benchmark::State& state) {
  if (!LevelBarsAvx512Available()) return state.SkipWithError("no AVX-512 here");
  OnShowPages(state, DrawLevelBarsAvx512);
}
void BM_DrawLevelBarsAvx2(benchmark::State& state) {
  if (!LevelBarsAvx2Available()) return state.SkipWithError("no AVX2 here");
  OnShowPages(state, DrawLevelBarsAvx2);
}
void BM_ShowPage(benchmark::State& state) { OnShowPages(state, ShowPage); }
void BM_Frame(benchmark::State& state) {
  OnShowPages(state, [] {
    FlameRise();
    ClearBarArea();
    DrawScroller();
    ShowPage();
  });
}

BENCHMARK(BM_FlameRise)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FlameRiseReference)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FlameRisePortable)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FlameRiseAvx2)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FlameRiseAvx512)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FlameBlur)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FlameBlurReference)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ClearBarArea)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DrawScroller)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DrawLevelBarsPortable)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DrawLevelBarsAvx512)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DrawLevelBarsAvx2)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ShowPage)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Frame)->Unit(benchmark::kNanosecond);

// Keeps each benchmark's real time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) ns_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Ns(const std::string& name) const {
    const auto it = ns_.find(name);
    return it == ns_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double frame = reporter.Ns("BM_Frame");
  if (frame > 0) {
    std::printf("frame work: %.0f ns per frame, %.3f%% of a %.2f ms display frame\n", frame,
                100.0 * frame / kDisplayFrameNs, kDisplayFrameNs / 1e6);
  }
  for (const char* filter : {"FlameRise", "FlameBlur"}) {
    const double fast = reporter.Ns(std::string("BM_") + filter);
    const double plain = reporter.Ns(std::string("BM_") + filter + "Reference");
    if (fast > 0 && plain > 0) {
      std::printf("%s: fast form %.0f ns, plain loop %.0f ns, %.1f times faster\n", filter, fast,
                  plain, plain / fast);
    }
  }
  return 0;
}
