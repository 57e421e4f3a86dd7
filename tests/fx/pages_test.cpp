/*
 * Runs the page, palette and retrace routines on a TestMachine and reads the outcome from host
 * memory, the DAC and the machine's clock. WithPages gives the two pages and the screen distinct
 * contents, so that a test can show which rows a routine changed and which it left alone.
 */
#include "fx/pages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pc/machine.h"
#include "platform/platform.h"
#include "support/test_machine.h"

namespace {

using karvonia_test::TestMachine;

constexpr uint8_t kMark = 0x33;

// Runs body on a fresh machine with both pages allocated and recorded, the work page filled
// with random bytes and the display memory with kMark.
template <typename Body>
void WithPages(TestMachine& m, Body body) {
  m.Run([&] {
    Fx = {};
    platform::SetVideoMode(0x13);
    SetPageBuffers(platform::Allocate(kWorkPageBytes), platform::Allocate(kArtSheetBytes));
    std::mt19937 random(3);
    // Setting the low bit keeps each byte nonzero, so a row of zeros found later can only come
    // from a clear.
    for (uint32_t p = 0; p < kWorkPageBytes; ++p) WorkPage[p] = static_cast<uint8_t>(random() | 1);
    std::memset(ArtSheet, 0x44, kArtSheetBytes);
    std::memset(platform::HostPointer(Screen), kMark, kWorkPageBytes);
    body();
    Fx = {};
  });
}

// Both bounds are included: first and last both 199 check the 320 bytes of one row.
bool RowsAre(const uint8_t* page, int first, int last, uint8_t value) {
  for (int p = first * 320; p < (last + 1) * 320; ++p) {
    if (page[p] != value) return false;
  }
  return true;
}

TEST(PagesTest, ShowPageCopiesExactlyTheTwoShownBands) {
  TestMachine m;
  WithPages(m, [&] {
    const uint8_t* screen = platform::HostPointer(Screen);
    const pc::Nanos before = m.machine().Now();
    ShowPage();
    const pc::Nanos spent = m.machine().Now() - before;
    // 110 rows are rows 0 to 109, and 48 rows from 151 end at 198. Together that is 158 * 320 =
    // 50560 bytes.
    EXPECT_EQ(0, std::memcmp(screen, WorkPage, 110 * 320));
    EXPECT_EQ(0, std::memcmp(screen + 151 * 320, WorkPage + 151 * 320, 48 * 320));
    EXPECT_TRUE(RowsAre(screen, 110, 150, kMark));
    EXPECT_TRUE(RowsAre(screen, 199, 199, kMark));
    // 50560 bytes over the default bus of 4 MB/s: the copy went through display memory.
    EXPECT_NEAR(static_cast<double>(spent), 12.64e6, 0.05e6);
  });
}

TEST(PagesTest, ClearBarAreaClearsOnlyRows151To198) {
  TestMachine m;
  WithPages(m, [&] {
    const std::vector<uint8_t> before(WorkPage, WorkPage + kWorkPageBytes);
    ClearBarArea();
    EXPECT_TRUE(RowsAre(WorkPage, 151, 198, 0));
    EXPECT_EQ(0, std::memcmp(WorkPage, before.data(), 151 * 320));
    EXPECT_EQ(0, std::memcmp(WorkPage + 199 * 320, before.data() + 199 * 320, 320));
  });
}

TEST(PagesTest, ClearPageClearsTheWholeGivenPageOnly) {
  TestMachine m;
  WithPages(m, [&] {
    const uint8_t* screen = platform::HostPointer(Screen);
    ClearPage(WorkPageAddress);
    EXPECT_TRUE(RowsAre(WorkPage, 0, 199, 0));
    // The screen must keep kMark until the second call names it.
    EXPECT_TRUE(RowsAre(screen, 0, 199, kMark));
    EXPECT_TRUE(RowsAre(ArtSheet, 0, 49, 0x44));
    ClearPage(Screen);
    EXPECT_TRUE(RowsAre(screen, 0, 199, 0));
    EXPECT_TRUE(RowsAre(ArtSheet, 0, 49, 0x44));
  });
}

TEST(PagesTest, UploadPaletteLoadsTheEntriesOfTheSameNumbers) {
  struct Case {
    uint16_t first, count;
    int loaded_first, loaded_last;  // -1: nothing loaded
  };
  // The last case adds up to 131070, which a uint16_t would wrap to 65534; it must still load
  // nothing.
  const Case cases[] = {
      {129, 127, 129, 255}, {0, 128, 0, 127},    {0, 256, 0, 255},
      {128, 1, 128, 128},   {250, 10, 250, 255},  // past the end: only the entries that exist
      {256, 5, -1, -1},     {0, 0, -1, -1},      {65535, 65535, -1, -1},
  };
  uint8_t palette[768];
  // Values run from 1 to 61: never 0, so a loaded component differs from the black set first, and
  // never above 63, the limit of the DAC's six bits.
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i % 61 + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.count));
    TestMachine m;
    m.Run([&] {
      platform::SetVideoMode(0x13);
      const uint8_t black[768] = {};
      platform::SetDacBlock(0, 256, black);
      UploadPalette(c.first, c.count, palette);
    });
    const uint8_t* dac = m.machine().GetVga().Dac();
    for (int n = 0; n < 256; ++n) {
      // With -1 for both bounds no n qualifies, so all 256 entries must still be black.
      const bool loaded = n >= c.loaded_first && n <= c.loaded_last;
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(dac[3 * n + k], loaded ? palette[3 * n + k] : 0) << "entry " << n;
      }
    }
  }
}

TEST(PagesTest, WaitRetraceReturnsAtTheStartOfEachRetrace) {
  TestMachine m;
  m.Run([&] {
    platform::SetVideoMode(0x13);
    pc::Vga& vga = m.machine().GetVga();
    const pc::Nanos start = m.machine().Now();
    const uint64_t frames = vga.FramesTaken();
    for (int i = 1; i <= 70; ++i) {
      WaitRetrace();
      // Each call must end exactly one frame later: two returns within one retrace, or a retrace
      // missed, would break the count.
      ASSERT_EQ(vga.FramesTaken(), frames + i);
      // Returned within a few port reads of the retrace's first moment.
      const pc::Nanos edge = pc::Vga::RetraceStart(vga.FramesTaken());
      ASSERT_GE(m.machine().Now(), edge);
      ASSERT_LT(m.machine().Now() - edge, 10 * 1000);
    }
    // 70 frames: just under a second of the 70.086 Hz display.
    EXPECT_NEAR(static_cast<double>(m.machine().Now() - start), 70 / 70.086 * 1e9, 15e6);
  });
}

}  // namespace
