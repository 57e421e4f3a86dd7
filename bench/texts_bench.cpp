// Figures for the texts checker on hostile files: one line of N characters the font cannot
// draw (or of tabs), for growing N. The time per character and the memory the check takes at
// its peak should stay flat as N grows: the check is linear in the file's size, and its
// messages are bounded whatever the line holds.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "texts/texts_file.h"

namespace {

// The bytes the program holds, and their peak since the last reset: every allocation of this
// binary goes through the operators below.
std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

void Count(size_t bytes) {
  const size_t now = g_live += bytes;
  size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

std::string File(const std::string& line) {
  return "[title]\nA\nB\n[logo]\nC\nD\n[lines]\n" + line + "\nX\nY\nZ\n[scroller]\nHOLA\n" +
         "[closing]\nE\nF\n";
}

void CheckLine(benchmark::State& state, const std::string& character) {
  std::string line;
  for (int64_t i = 0; i < state.range(0); ++i) line += character;
  const std::string file = File(line);
  texts::Font font;
  font.fill(0x7E);
  size_t message_bytes = 0;
  size_t peak = 0;
  for (auto _ : state) {
    const size_t before = g_live.load();
    g_peak = before;
    const texts::Checked checked = texts::ReadTexts(file, "t.txt", font);
    peak = g_peak.load() - before;
    message_bytes = 0;
    for (const std::string& e : checked.errors) message_bytes += e.size();
    benchmark::DoNotOptimize(checked);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["peak_bytes_per_char"] = double(peak) / double(state.range(0));
  state.counters["peak_MiB"] = double(peak) / (1 << 20);
  state.counters["message_bytes"] = double(message_bytes);
}

void BM_LineOfCharactersOutsideTheFont(benchmark::State& state) { CheckLine(state, "Á"); }
void BM_LineOfTabs(benchmark::State& state) { CheckLine(state, "\t"); }

BENCHMARK(BM_LineOfCharactersOutsideTheFont)->RangeMultiplier(4)->Range(1 << 10, 1 << 19);
BENCHMARK(BM_LineOfTabs)->RangeMultiplier(4)->Range(1 << 10, 1 << 20);

}  // namespace

// The size malloc gave each block counts, so no header is needed.
void* operator new(size_t bytes) {
  void* p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  Count(malloc_usable_size(p));
  return p;
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop
BENCHMARK_MAIN();
