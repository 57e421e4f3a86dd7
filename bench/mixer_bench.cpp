// MixHalf, the work of one card interrupt: 256 output bytes from four voices, with interrupts
// off. Prints the time per call and its share of the 11.52 ms that the other half lasts.
#include <benchmark/benchmark.h>

#include <chrono>

#include "pc/machine.h"
#include "platform/platform.h"
#include "sound/mixer.h"
#include "sound/sound_card.h"

namespace {

constexpr double kBlockNs = 256.0 * 1e9 / 22222.2;

// Four voices on looping samples at the rates of ordinary notes (8287 to 16574 Hz); `voices`
// of them active.
void BM_MixHalf(benchmark::State& state) {
  const auto voices = static_cast<uint16_t>(state.range(0));
  pc::MachineConfig config;
  config.sound_blaster.reset();
  pc::Machine machine(config);
  double elapsed_ns = 0;
  machine.Run([&] {
    Sound = {};
    DmaBuffer = platform::Allocate(DmaBufferBytes);
    UpperHalf = false;
    const uint16_t lengths[] = {1632, 8192, 3936, 14976};
    for (uint16_t s = 1; s <= 4; ++s) {
      const uint16_t length = lengths[s - 1];
      const platform::FarPtr data = platform::Allocate(length);
      uint8_t* bytes = platform::HostPointer(data);
      for (uint16_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(128 + (i * 7 * s) % 97);
      RegisterSample(s, length, static_cast<uint16_t>(length / 2), length, data);
    }
    const uint16_t rates[] = {8287, 11084, 13945, 16574};
    for (uint16_t v = 1; v <= voices; ++v) StartVoice(v, v, 16, rates[v - 1]);
    platform::DisableInterrupts();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      MixHalf();
      UpperHalf = !UpperHalf;
      benchmark::ClobberMemory();
    }
    elapsed_ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    platform::EnableInterrupts();
  });
  state.SetItemsProcessed(state.iterations() * 256);
  const double ns_per_call = elapsed_ns / static_cast<double>(state.iterations());
  state.counters["share_of_block_%"] = 100.0 * ns_per_call / kBlockNs;
}

BENCHMARK(BM_MixHalf)->Arg(0)->Arg(1)->Arg(4);

}  // namespace

BENCHMARK_MAIN();
