// A WorkPage and an ArtSheet in host memory, each inside a guard of bytes that no drawing may
// touch, for the tests of the pure drawing code.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fx/pages.h"

class PageTest : public ::testing::Test {
 protected:
  static constexpr size_t kGuard = 70000;
  static constexpr uint8_t kGuardByte = 0xA5;

  void SetUp() override {
    Fx = {};
    work_.assign(kGuard + kWorkPageBytes + kGuard, kGuardByte);
    art_.assign(kGuard + kArtSheetBytes + kGuard, kGuardByte);
    std::fill_n(work_.begin() + kGuard, kWorkPageBytes, 0);
    std::fill_n(art_.begin() + kGuard, kArtSheetBytes, 0);
    SetPageMemory(work_.data() + kGuard, art_.data() + kGuard);
  }
  void TearDown() override {
    ExpectGuardsIntact();
    Fx = {};
  }

  void ExpectGuardsIntact() const {
    auto intact = [](const std::vector<uint8_t>& v, size_t inner) {
      return std::all_of(v.begin(), v.begin() + kGuard,
                         [](uint8_t b) { return b == kGuardByte; }) &&
             std::all_of(v.begin() + kGuard + inner, v.end(),
                         [](uint8_t b) { return b == kGuardByte; });
    };
    EXPECT_TRUE(intact(work_, kWorkPageBytes)) << "a write left WorkPage";
    EXPECT_TRUE(intact(art_, kArtSheetBytes)) << "a write left ArtSheet";
  }

  static uint8_t& Pixel(int x, int y) { return WorkPage[y * 320 + x]; }

  std::vector<uint8_t> work_;
  std::vector<uint8_t> art_;
};
