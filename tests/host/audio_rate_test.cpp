// The window's sound follows the rate at which the audio device really takes samples, so a
// driver that runs a few percent off its nominal rate neither starves the ring nor fills it.
#include <gtest/gtest.h>

#include "host/audio_output.h"

namespace {

TEST(AudioRateTest, MeasuredRateIsTheDevicesOwnWithinTenPercentOnceAFifthOfASecondHasPassed) {
  const struct {
    const char* name;
    uint64_t taken;
    double seconds;
    double expected_hz;
  } cases[] = {
      {"too soon to tell", 7000, 0.15, 48000},
      {"twenty buffers of a device 6.7% fast (whole-millisecond pacing of 10.67 ms buffers)", 10240,
       0.2, 51200},
      {"a device 5% fast (whole-millisecond pacing of 5.33 ms buffers)", 100800, 2.0, 50400},
      {"a device 2% slow", 470400, 10.0, 47040},
      {"a stalled device is held at 10% below", 1000, 5.0, 43200},
      {"a runaway count is held at 10% above", 10000000, 5.0, 52800},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(host::MeasuredDeviceRate(c.taken, c.seconds, 48000), c.expected_hz, 1e-6) << c.name;
  }
}

}  // namespace
