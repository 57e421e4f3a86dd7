// Figures for the virtual PC: the cost of an interrupt point, of a retrace wait, of the
// scheduler's event dispatch, and of a frame's worth of display-memory traffic on the
// virtual clock.
#include <benchmark/benchmark.h>

#include <vector>

#include "pc/machine.h"
#include "pc/scheduler.h"
#include "platform/platform.h"

namespace {

using namespace platform;

// Runs body inside a machine; the benchmark loop lives in the program.
template <typename Body>
void InMachine(Body body) {
  pc::MachineConfig config;
  config.dos_directory = ".";
  pc::Machine machine(config);
  machine.Run(body);
}

// An interrupt point that has nothing due: the common case of every platform call.
void BM_InterruptPointNothingDue(benchmark::State& state) {
  InMachine([&] {
    for (auto _ : state) benchmark::DoNotOptimize(InterruptsEnabled());
  });
}
BENCHMARK(BM_InterruptPointNothingDue);

// A port access: 1 us of machine time, and now and then a timer event.
void BM_PortRead(benchmark::State& state) {
  InMachine([&] {
    for (auto _ : state) benchmark::DoNotOptimize(InPort(0x21));
  });
}
BENCHMARK(BM_PortRead);

// Waits for the start of a retrace (one frame of 14.27 ms machine time per iteration).
void BM_RetraceWait(benchmark::State& state) {
  InMachine([&] {
    for (auto _ : state) {
      while (InPort(0x3DA) & 8) {
      }
      while (!(InPort(0x3DA) & 8)) {
      }
    }
  });
  state.counters["machine_ms_per_iter"] = 359200.0 / 25175000.0 * 1000.0;
}
BENCHMARK(BM_RetraceWait);

// A page copy into display memory as the show does every frame (12.64 ms at the bus rate).
void BM_ShowPageCopy(benchmark::State& state) {
  static std::vector<uint8_t> page(50560, 7);
  InMachine([&] {
    for (auto _ : state) MoveDwords(kDisplayMemory, page.data(), 50560 / 4);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 50560);
}
BENCHMARK(BM_ShowPageCopy);

// Fills of display memory as the show clears its pages: equal bytes (a memset) and a pattern
// of four different bytes.
void BM_StoreDwords(benchmark::State& state) {
  const uint32_t value = state.range(0) ? 0x04030201u : 0x00000000u;
  InMachine([&] {
    for (auto _ : state) StoreDwords(kDisplayMemory, value, 50560 / 4);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 50560);
  state.SetLabel(state.range(0) ? "four different bytes" : "equal bytes");
}
BENCHMARK(BM_StoreDwords)->Arg(0)->Arg(1);

// The scheduler alone: `range` events pending, one scheduled and one run per iteration, as
// the devices reschedule their next edge.
void BM_SchedulerDispatch(benchmark::State& state) {
  pc::Scheduler scheduler;
  uint64_t ran = 0;
  const auto pending = state.range(0);
  pc::Nanos t = 0;
  for (int64_t i = 0; i < pending; ++i) scheduler.Schedule(t + 1000 * (i + 1), [&ran] { ++ran; });
  for (auto _ : state) {
    scheduler.Schedule(t + 1000 * (pending + 1), [&ran] { ++ran; });
    t += 1000;
    scheduler.AdvanceTo(t);
    scheduler.RunDue();
  }
  benchmark::DoNotOptimize(ran);
}
BENCHMARK(BM_SchedulerDispatch)->Arg(1)->Arg(8)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
