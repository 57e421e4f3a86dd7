/*
 * Pins down two in-place averaging filters, rise and blur, on a 320 by 200 page of bytes. Small
 * pictures with known results, uniform areas and faint values fix the arithmetic; random pages
 * then fix which rows may be read and written. The faster forms are held to the plain reference
 * loops byte for byte, from the same starting page. Because the filters overwrite the page they
 * read, the order in which pixels are visited is part of the result, and a faster form has to
 * reproduce it.
 */
#include "fx/flames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "page_fixture.h"

namespace {

using Point = std::pair<int, int>;  // (x, y)
using Picture = std::map<Point, int>;

class FlameTest : public PageTest {
 protected:
  // Collects the whole page, not just the area of interest, so comparing it with an expected
  // picture also catches a stray write anywhere.
  Picture NonZero() const {
    Picture found;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        if (Pixel(x, y) != 0) found[{x, y}] = Pixel(x, y);
      }
    }
    return found;
  }
};

// The name does more than label a failure: the small-picture test looks for "Rise" in it to pick
// the cases, so a new rise form must have that word in its name.
struct Filter {
  const char* name;
  void (*run)();
};
const Filter kAllForms[] = {
    {"FlameRise", FlameRise},           {"FlameRisePortable", FlameRisePortable},
    {"FlameRiseWords", FlameRiseWords}, {"FlameRiseReference", FlameRiseReference},
    {"FlameBlur", FlameBlur},           {"FlameBlurReference", FlameBlurReference}};

// Rise averages (x+1, y-1), (x-1, y+1), (x, y+1) and (x, y+2), rounding down; blur averages the
// pixels above, left, right and below. Pixels visited earlier already hold new values. In the
// rise, 100 at (160, 50) gives 100/4 = 25 at (160, 48), and that 25 gives 25/4 = 6 at (159, 49).
// In the blur, (160, 50) gets (25 + 25)/4 = 12 from its new upper and left neighbours.
TEST_F(FlameTest, OnePassOverSmallPicturesLeavesExactlyTheseValues) {
  struct Case {
    const char* name;
    bool rise;
    Picture start;
    Picture after;
  };
  // In the barrier case a pixel with 128 among its neighbours keeps its old value: (160, 50) stays
  // 100 and (160, 49) stays 0. The barrier itself has only black neighbours when its turn comes,
  // so it turns to 0 and is missing from the result.
  const Case cases[] = {
      {"rise of a single pixel",
       true,
       {{{160, 50}, 100}},
       {{{160, 48}, 25},
        {{159, 49}, 6},
        {{160, 49}, 25},
        {{161, 49}, 25},
        {{158, 50}, 1},
        {{159, 50}, 6},
        {{160, 50}, 6},
        {{158, 51}, 1},
        {{159, 51}, 1}}},
      {"blur of a single pixel",
       false,
       {{{160, 50}, 100}},
       {{{160, 49}, 25},
        {{161, 49}, 6},
        {{162, 49}, 1},
        {{159, 50}, 25},
        {{160, 50}, 12},
        {{161, 50}, 4},
        {{162, 50}, 1},
        {{159, 51}, 6},
        {{160, 51}, 4},
        {{161, 51}, 2},
        {{159, 52}, 1},
        {{160, 52}, 1}}},
      {"rise with a barrier of 128 below",
       true,
       {{{160, 50}, 100}, {{160, 51}, 128}},
       {{{160, 50}, 100},
        {{160, 48}, 25},
        {{159, 49}, 6},
        {{161, 49}, 25},
        {{158, 50}, 1},
        {{159, 51}, 25},
        {{158, 52}, 6},
        {{157, 53}, 1}}},
  };
  for (const Case& c : cases) {
    for (const Filter& f : kAllForms) {
      const bool is_rise = std::strstr(f.name, "Rise") != nullptr;
      if (is_rise != c.rise) continue;
      SCOPED_TRACE(std::string(c.name) + " by " + f.name);
      std::memset(WorkPage, 0, kWorkPageBytes);
      for (const auto& [point, value] : c.start) Pixel(point.first, point.second) = value;
      f.run();
      EXPECT_EQ(NonZero(), c.after);
    }
  }
}

TEST_F(FlameTest, UniformAreasKeepOrLoseTheirValueByTheThreshold) {
  struct Case {
    uint8_t fill;    // rows 1-111
    uint8_t expect;  // rows 2-109 afterwards
  };
  // Averages of equal values give the value back; above 115 every pixel is fenced in.
  const Case cases[] = {{0, 0}, {1, 1}, {100, 100}, {115, 115}, {116, 116}, {255, 255}};
  for (const Filter& f : kAllForms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + " fill " + std::to_string(c.fill));
      std::memset(WorkPage, 0, kWorkPageBytes);
      std::memset(WorkPage + 320, c.fill, 111 * 320);
      f.run();
      // Bytes 640 to 35199 are rows 2 to 109, since 110 * 320 = 35200. Rows 1, 110 and 111 are
      // filled only to serve as neighbours.
      for (int p = 640; p < 35200; ++p) ASSERT_EQ(WorkPage[p], c.expect) << "byte " << p;
    }
  }
}

TEST_F(FlameTest, FaintValuesDieOut) {
  // Rows of 1 over a black row: a pixel whose neighbours sum to less than 4 becomes 0.
  std::memset(WorkPage, 0, kWorkPageBytes);
  std::memset(WorkPage + 320, 1, 111 * 320);
  std::memset(WorkPage + 111 * 320, 0, 320);  // two rows below row 109 is black
  FlameRiseReference();
  // Row 109 takes 1 from row 108, 1 + 1 from row 110 and 0 from row 111: 3/4 rounds down to 0.
  for (int x = 1; x < 320; ++x) EXPECT_EQ(Pixel(x, 109), 0) << "x " << x;
  // Further up all four neighbours are 1, and 4/4 keeps the value.
  EXPECT_EQ(Pixel(100, 50), 1);
}

TEST_F(FlameTest, WritesOnlyRows2To109AndReadsOnlyRows1To111) {
  std::mt19937 random(7);
  for (const Filter& f : kAllForms) {
    SCOPED_TRACE(f.name);
    // Rows the filters must not read hold bright values that would show if they were read.
    for (uint32_t p = 0; p < kWorkPageBytes; ++p) WorkPage[p] = static_cast<uint8_t>(random());
    // Rows 1 to 111 are black, so a correct pass leaves the page unchanged. The lowest read is
    // still inside: byte 35199 plus two rows is 35839, the last byte of row 111.
    std::memset(WorkPage + 320, 0, 111 * 320);
    std::vector<uint8_t> before(WorkPage, WorkPage + kWorkPageBytes);
    f.run();
    EXPECT_EQ(std::vector<uint8_t>(WorkPage, WorkPage + kWorkPageBytes), before);

    // A random page: whatever the filter writes, rows 0, 1 and 110-199 keep their bytes.
    for (uint32_t p = 0; p < kWorkPageBytes; ++p)
      WorkPage[p] = static_cast<uint8_t>(random() % 120);
    before.assign(WorkPage, WorkPage + kWorkPageBytes);
    f.run();
    EXPECT_EQ(0, std::memcmp(WorkPage, before.data(), 640));
    EXPECT_EQ(0, std::memcmp(WorkPage + 35200, before.data() + 35200, kWorkPageBytes - 35200));
  }
}

struct FastForm {
  const char* name;
  void (*fast)();
  void (*reference)();
};
// Every form this processor can run: the one chosen at run time and each it chooses from.
std::vector<FastForm> FastForms() {
  // Each form is paired with the plain loop it must equal.
  std::vector<FastForm> forms = {{"FlameRise", FlameRise, FlameRiseReference},
                                 {"FlameRisePortable", FlameRisePortable, FlameRiseReference},
                                 {"FlameRiseWords", FlameRiseWords, FlameRiseReference},
                                 {"FlameBlur", FlameBlur, FlameBlurReference}};
  // The AVX forms are added only when the processor has the instructions, as calling them
  // elsewhere would stop the run with an illegal instruction. They are therefore missing from the
  // table of all forms above, which runs everywhere.
  if (FlameRiseAvx2Available()) {
    forms.push_back({"FlameRiseAvx2", FlameRiseAvx2, FlameRiseReference});
  }
  if (FlameRiseAvx512Available()) {
    forms.push_back({"FlameRiseAvx512", FlameRiseAvx512, FlameRiseReference});
  }
  return forms;
}
const std::vector<FastForm> kFastForms = FastForms();

TEST_F(FlameTest, FastFormsGiveTheBytesOfThePlainLoops) {
  struct Case {
    const char* name;
    // Repeating a value raises its share: in the sparse case ten of the twelve entries are 0, so
    // about five pixels in six are black.
    std::vector<uint8_t> values;  // drawn from uniformly
    int passes;
  };
  std::vector<uint8_t> all(256);
  for (int v = 0; v < 256; ++v) all[v] = static_cast<uint8_t>(v);
  const Case cases[] = {
      {"any byte", all, 4},
      {"around the threshold", {113, 114, 115, 116, 117}, 4},
      {"mostly burning, some barriers", {0, 50, 100, 110, 115, 115, 116, 128, 255}, 8},
      {"sparse", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 255}, 8},
      {"sums near 4 and 460", {0, 1, 2, 3, 112, 113, 114, 115}, 6},
  };
  // The fixed seed makes a failure repeatable. The generator runs on through the loops, so each
  // form and trial gets its own page.
  std::mt19937 random(1996);
  std::vector<uint8_t> expected(kWorkPageBytes);
  for (const FastForm& form : kFastForms) {
    for (const Case& c : cases) {
      for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(std::string(form.name) + ", " + c.name + ", trial " + std::to_string(trial));
        for (uint32_t p = 0; p < kWorkPageBytes; ++p) {
          WorkPage[p] = c.values[random() % c.values.size()];
        }
        const std::vector<uint8_t> start(WorkPage, WorkPage + kWorkPageBytes);
        // Several passes feed a filter its own output, so a single wrong byte can spread and
        // values beyond the starting set turn up.
        for (int pass = 0; pass < c.passes; ++pass) form.reference();
        expected.assign(WorkPage, WorkPage + kWorkPageBytes);

        std::memcpy(WorkPage, start.data(), kWorkPageBytes);
        for (int pass = 0; pass < c.passes; ++pass) form.fast();
        ASSERT_EQ(std::vector<uint8_t>(WorkPage, WorkPage + kWorkPageBytes), expected);
      }
    }
  }
}

TEST_F(FlameTest, FastFormsMatchAtTheRowEnds) {
  // Bright columns at x = 0 and x = 319, where the neighbours wrap to the next or previous row.
  for (const FastForm& form : kFastForms) {
    for (const uint8_t value : {uint8_t{100}, uint8_t{115}, uint8_t{116}, uint8_t{255}}) {
      SCOPED_TRACE(std::string(form.name) + " " + std::to_string(value));
      std::memset(WorkPage, 0, kWorkPageBytes);
      // Covers every row the filters read. The last line adds one bright pixel a row at x = y + 1,
      // a diagonal across the inner columns.
      for (int y = 1; y < 112; ++y) {
        Pixel(0, y) = value;
        Pixel(319, y) = static_cast<uint8_t>(value / 2);
        Pixel(1 + y % 318, y) = value;
      }
      const std::vector<uint8_t> start(WorkPage, WorkPage + kWorkPageBytes);
      form.reference();
      const std::vector<uint8_t> expected(WorkPage, WorkPage + kWorkPageBytes);
      std::memcpy(WorkPage, start.data(), kWorkPageBytes);
      form.fast();
      EXPECT_EQ(std::vector<uint8_t>(WorkPage, WorkPage + kWorkPageBytes), expected);
    }
  }
}

// Runs without the fixture and clears Fx first, so the filters have to return without touching a
// page. There is nothing to compare; the test passes if the calls come back.
TEST(FlameWithoutPage, DoesNothing) {
  Fx = {};
  FlameRise();
  FlameBlur();
  FlameRiseReference();
  SUCCEED();
}

}  // namespace
