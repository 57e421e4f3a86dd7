/*
 * Checks the parts of the sound path and the keyboard table one by one. The ring hands 16-bit
 * samples from one thread to another in order, the resampler turns unsigned 8-bit samples into
 * signed 16-bit ones at a given ratio, and the nudged ratio steers by how much is buffered. Key
 * usages are looked up separately.
 */
#include "host/audio_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "media/scan_codes.h"

namespace host {
namespace {

TEST(SampleRingTest, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit) {
  SampleRing ring(5);  // rounds up to 8
  EXPECT_EQ(ring.Capacity(), 8u);
  const int16_t a[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ring.Push(a, 6), 6u);
  int16_t out[8] = {};
  EXPECT_EQ(ring.Pop(out, 4), 4u);
  const int16_t b[6] = {7, 8, 9, 10, 11, 12};
  EXPECT_EQ(ring.Push(b, 6), 6u);  // 2 left + 6 = full
  EXPECT_EQ(ring.Push(b, 1), 0u);
  EXPECT_EQ(ring.Size(), 8u);
  EXPECT_EQ(ring.Pop(out, 8), 8u);
  const int16_t expected[8] = {5, 6, 7, 8, 9, 10, 11, 12};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]);
  EXPECT_EQ(ring.Pop(out, 1), 0u);
}

TEST(SampleRingTest, OneProducerOneConsumerLoseNothing) {
  SampleRing ring(64);
  constexpr int kCount = 200000;
  std::thread producer([&] {
    for (int i = 0; i < kCount;) {
      // The count passes 65535, so the value wraps; the consumer casts its own count the same way
      // to compare.
      const int16_t v = static_cast<int16_t>(i);
      if (ring.Push(&v, 1) == 1) ++i;
    }
  });
  int next = 0;
  bool in_order = true;
  while (next < kCount) {
    int16_t v;
    if (ring.Pop(&v, 1) == 1) {
      // A mismatch is only remembered, because leaving early would destroy a thread still
      // unjoined, which ends the program.
      in_order = in_order && v == static_cast<int16_t>(next);
      ++next;
    }
  }
  producer.join();
  EXPECT_TRUE(in_order);
}

TEST(ResamplerTest, OutputCountFollowsTheRatioAndLevelsMap) {
  const struct {
    double ratio;
    size_t in;
  } cases[] = {{48000.0 / 22222, 22222}, {44100.0 / 22222, 22222}, {1.0, 1000}, {0.5, 1000}};
  for (const auto& c : cases) {
    Resampler r;
    std::vector<uint8_t> in(c.in, 0x80);
    std::vector<int16_t> out;
    // In pieces, as the card hands them out: the position carries across calls.
    for (size_t at = 0; at < in.size(); at += 97)
      r.Process(in.data() + at, std::min<size_t>(97, in.size() - at), c.ratio, out);
    EXPECT_NEAR(static_cast<double>(out.size()), c.in * c.ratio, 2.0) << c.ratio;
    for (int16_t v : out) ASSERT_EQ(v, 0);
  }
  Resampler r;
  std::vector<int16_t> out;
  // Output is (level - 128) * 256, so 0xFF gives 127 * 256 = 32512 and 0x80 gives silence. Each
  // level comes twice, which keeps the jump between them away from both checked ends.
  const uint8_t levels[] = {0x00, 0x00, 0xFF, 0xFF};
  r.Process(levels, 4, 1.0, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], -32768);
  EXPECT_EQ(out[3], 127 * 256);
}

TEST(ResamplerTest, NudgeIsAtMostTwoPercentTowardTheTarget) {
  const double nominal = 48000.0 / 22222;
  // The factor is 1 + 0.02 * (1440 - depth) / 1440, held within 2% either way: 720 gives 1.01,
  // while 100000 stops at 0.98. A depth below the target raises the ratio, so more samples come
  // out.
  const struct {
    double depth;
    double factor;
  } cases[] = {{1440, 1.0}, {0, 1.02}, {2880, 0.98}, {100000, 0.98}, {720, 1.01}};
  for (const auto& c : cases)
    EXPECT_NEAR(NudgedRatio(nominal, c.depth, 1440), nominal * c.factor, 1e-9) << c.depth;
}

TEST(ScanCodeTest, WindowKeysMapToSetOneIncludingExtendedOnes) {
  const struct {
    int usage;
    uint8_t make;
    // Usages 40 and 88, the two Enter keys, share make code 0x1C and differ only in this flag.
    bool extended;
  } cases[] = {{4, 0x1E, false},  {29, 0x2C, false}, {30, 0x02, false}, {39, 0x0B, false},
               {40, 0x1C, false}, {41, 0x01, false}, {44, 0x39, false}, {225, 0x2A, false},
               {82, 0x48, true},  {80, 0x4B, true},  {88, 0x1C, true},  {230, 0x38, true}};
  for (const auto& c : cases) {
    auto key = ScanCodeForUsbUsage(c.usage);
    ASSERT_TRUE(key) << c.usage;
    EXPECT_EQ(key->make, c.make) << c.usage;
    EXPECT_EQ(key->extended, c.extended) << c.usage;
  }
  EXPECT_FALSE(ScanCodeForUsbUsage(0));
  EXPECT_FALSE(ScanCodeForUsbUsage(227));  // the Windows key: none on a PC/AT keyboard
}

}  // namespace
}  // namespace host
