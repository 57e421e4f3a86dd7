#include "media/line_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace host {
namespace {

constexpr uint32_t kRate = 22222;

TEST(LineOutputTest, ASteadyLevelIsSilentWhateverItIs) {
  for (uint8_t level : {0, 1, 128, 200, 255}) {
    LineOutput line;
    std::vector<uint8_t> in(kRate, level);
    std::vector<int16_t> out;
    line.Process(in.data(), in.size(), kRate, out);
    ASSERT_EQ(out.size(), in.size());
    for (int16_t s : out) ASSERT_EQ(s, 0) << "level " << int(level);
  }
}

TEST(LineOutputTest, AStepJumpsThenDecaysToSilence) {
  LineOutput line;
  std::vector<uint8_t> in(kRate, 0);
  in.insert(in.end(), kRate, 128);  // a step of half the range after one second
  std::vector<int16_t> out;
  line.Process(in.data(), kRate, kRate, out);  // split across calls: state carries over
  line.Process(in.data() + kRate, kRate, kRate, out);
  EXPECT_GT(out[kRate], 32000);  // the step passes at once
  // One time constant later it has fallen to about 1/e.
  const double rc_samples = kRate / (2.0 * 3.14159265358979 * LineOutput::kCornerHz);
  const double at_rc = out[kRate + static_cast<size_t>(rc_samples)];
  EXPECT_NEAR(at_rc / out[kRate], std::exp(-1.0), 0.01);
  EXPECT_LT(std::abs(out.back()), 5);  // a second later it is silence again
}

TEST(LineOutputTest, ATonesMeanIsZeroAndItsSwingKept) {
  LineOutput line;
  std::vector<uint8_t> in;
  for (int i = 0; i < 4 * static_cast<int>(kRate); ++i)  // 441 Hz square around an offset of 40
    in.push_back(((i / 25) % 2) ? 168 + 60 : 168 - 60);
  std::vector<int16_t> out;
  line.Process(in.data(), in.size(), kRate, out);
  double sum = 0;
  int16_t peak = 0;
  for (size_t i = kRate; i < out.size(); ++i) {  // after the first second
    sum += out[i];
    peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(out[i])));
  }
  EXPECT_LT(std::abs(sum / (out.size() - kRate)), 0.01 * 32768);
  EXPECT_NEAR(peak, 60 * 256, 60 * 256 * 0.05);
}

}  // namespace
}  // namespace host
