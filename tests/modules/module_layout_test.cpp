/*
 * Builds small modules in memory, hands their bytes to dat::LayOutModule and checks the image that
 * comes back. A module that fits is expected as exactly kModuleEnd bytes with the header and
 * patterns at the front, the sample bytes against the end and zero bytes between. One that cannot
 * be laid out should give errors that carry the numbers, and the refusals that check the image
 * expect it empty. Differences in playback are reported in warnings, and edits made under the
 * adapt option in changes, so neither stops the layout. The message checks look for substrings, so
 * the wording around them may change but the figures may not.
 */
#include "modules/module_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/mod_file.h"

namespace {

using ::testing::HasSubstr;
using tool_test::ModFile;
using tool_test::ModSample;
using tool_test::Square;

// The three samples take 2 * 4334 = 8668 bytes, which leaves 99820 of the 108488 bytes of room.
// That holds 97 whole blocks of 1024, so pattern_count is 97 although the song has only 3
// patterns, and 492 bytes of slack remain.
TEST(ModuleLayout, EndsAtThePictureBlockWithTheSlackBeforeTheSamples) {
  ModFile mod;
  // The order repeats pattern 2 and is not ascending, so a count taken from the order's length (4)
  // or its last change would not give the expected 3.
  mod.Patterns(3).Order({0, 2, 1, 2}).Sample({1, 1000, 10, 200}).Sample({4, 1}).Sample({9, 3333});
  const std::vector<uint8_t> input = mod.Bytes();
  dat::LaidOutModule laid = dat::LayOutModule(input);
  ASSERT_TRUE(laid.errors.empty()) << laid.errors.front();
  ASSERT_EQ(laid.bytes.size(), dat::kModuleEnd);

  const size_t samples = 2 * (1000 + 1 + 3333);
  EXPECT_EQ(laid.sample_bytes, samples);
  EXPECT_EQ(laid.patterns, 3);
  EXPECT_EQ(laid.pattern_count, int((dat::kModuleRoom - samples) / 1024));
  // Header and patterns as given, blank blocks after them, samples at the very end.
  const size_t pattern_end = 1084 + 3 * 1024;
  EXPECT_TRUE(std::equal(input.begin(), input.begin() + pattern_end, laid.bytes.begin()));
  EXPECT_TRUE(std::all_of(laid.bytes.begin() + pattern_end,
                          laid.bytes.end() - std::ptrdiff_t(samples),
                          [](uint8_t b) { return b == 0; }));
  // The sample bytes follow the patterns directly in the input but end the output, so this range
  // is matched from the back.
  EXPECT_TRUE(std::equal(input.begin() + pattern_end, input.end(),
                         laid.bytes.end() - std::ptrdiff_t(samples)));
  const size_t slack = dat::kModuleRoom - samples - 1024 * size_t(laid.pattern_count);
  // A slack of 1024 or more would mean that another whole pattern block had fitted and was not
  // counted.
  EXPECT_LT(slack, 1024u);
}

TEST(ModuleLayout, TheFullestModulesFit) {
  struct Case {
    const char* what;
    int patterns;
    uint16_t sample_words;
  };
  // The room used is 105 * 1024 = 107520 bytes in the first case, exactly 102400 + 6088 = 108488
  // in the second, and 41984 + 65534 = 107518 in the third, where a 42nd pattern would go over.
  const Case cases[] = {
      {"no sample bytes: 105 patterns", 105, 0},
      {"patterns and samples exactly filling the room", 100, uint16_t((108488 - 100 * 1024) / 2)},
      {"one sample of 65534 bytes", 41, 32767},
  };
  for (const Case& c : cases) {
    ModFile mod;
    // The number of patterns follows from the highest one named in the order table, so the last
    // pattern has to be named there for the full count to be tested.
    mod.Patterns(c.patterns).OrderAt(c.patterns - 1).Sample({1, c.sample_words});
    dat::LaidOutModule laid = dat::LayOutModule(mod.Bytes());
    EXPECT_TRUE(laid.errors.empty())
        << c.what << ": " << (laid.errors.empty() ? "" : laid.errors.front());
    EXPECT_EQ(laid.bytes.size(), dat::kModuleEnd) << c.what;
  }
}

TEST(ModuleLayout, RefusesWhatCannotFitAndSaysByHowMuch) {
  struct Case {
    const char* what;
    ModFile mod;
    const char* reason;
  };
  // Starts from a module with one pattern, so that a case states only what makes it unfit. The
  // module is returned by value and its bytes are built later, in the loop.
  auto with = [](auto&& f) {
    ModFile m;
    m.Patterns(1);
    f(m);
    return m;
  };
  const Case cases[] = {
      {"106 patterns", with([](ModFile& m) { m.Patterns(106).OrderAt(105); }),
       "too many patterns: 106 patterns and 0 sample bytes take 108544 bytes, the room is 108488 "
       "(over by 56 bytes; "
       "105 patterns fit"},
      {"patterns beside big samples", with([](ModFile& m) {
         // 60 patterns and 60000 sample bytes make 121440, which is 12952 over. Beside those
         // samples 48488 bytes are left, enough for 47 patterns.
         m.Patterns(60).OrderAt(59).Sample({1, 30000});
       }),
       "over by 12952 bytes; 47 patterns fit"},
      {"two samples over the room", with([](ModFile& m) {
         // Both samples pass the limit for a single one at 60000 bytes. Only their sum is too
         // large, so the message speaks of the total.
         m.Sample({1, 30000}).Sample({2, 30000});
       }),
       "too many sample bytes: 120000, the room is 108488 (over by 11512)"},
      {"a sample over 65535 bytes", with([](ModFile& m) {
         // 40000 words are 80000 bytes. That is within the room of 108488, so the limit on a
         // single sample is the only one broken and one error is expected.
         m.Sample({7, 40000});
       }),
       "sample 7 is 80000 bytes long, over the most of 65534 by 14466"},
      {"six channels", with([](ModFile& m) { m.Tag("6CHN"); }),
       "this module has 6 channels; the intro plays 4 (its tag is \"6CHN\")"},
      {"eight channels", with([](ModFile& m) { m.Tag("FLT8"); }),
       "this module has 8 channels; the intro plays 4"},
  };
  for (const Case& c : cases) {
    dat::LaidOutModule laid = dat::LayOutModule(c.mod.Bytes());
    // Exactly one error: a module that breaks one limit must not set off a second message about
    // the same bytes.
    ASSERT_EQ(laid.errors.size(), 1u) << c.what;
    EXPECT_THAT(laid.errors.front(), HasSubstr(c.reason)) << c.what;
    EXPECT_TRUE(laid.bytes.empty()) << c.what;
  }
}

TEST(ModuleLayout, ACutModulesMissingSampleBytesPlayAsSilence) {
  ModFile mod;
  mod.Patterns(2).OrderAt(1).SampleData({1, 0}, std::vector<int8_t>(200, 40));
  const std::vector<uint8_t> whole = mod.Bytes();
  // Removes 10 bytes from the end of the file, which are sample bytes. Unlike missing pattern
  // bytes, these can be made up with zeros.
  const std::vector<uint8_t> cut(whole.begin(), whole.end() - 10);
  const dat::LaidOutModule laid = dat::LayOutModule(cut);
  ASSERT_TRUE(laid.errors.empty()) << laid.errors.front();
  EXPECT_THAT(laid.warnings, testing::Contains(HasSubstr(
                                 "the last 10 of its 200 sample bytes are missing and play as "
                                 "silence")));
  ASSERT_EQ(laid.bytes.size(), dat::kModuleEnd);
  // The length stays the 200 bytes that the sample record declares, not the 190 present. The
  // sample therefore starts 200 bytes before the end, and its missing tail is the last 10 bytes.
  EXPECT_EQ(laid.sample_bytes, 200u);
  EXPECT_TRUE(std::all_of(laid.bytes.end() - 200, laid.bytes.end() - 10,
                          [](uint8_t b) { return b == 40; }));
  EXPECT_TRUE(
      std::all_of(laid.bytes.end() - 10, laid.bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST(ModuleLayout, RefusesShortFiles) {
  ModFile mod;
  mod.Patterns(2).OrderAt(1).Sample({1, 100});
  const std::vector<uint8_t> whole = mod.Bytes();
  // Cut in its patterns: refused.
  const std::vector<uint8_t> cut(whole.begin(), whole.begin() + 1084 + 1024 + 500);
  dat::LaidOutModule laid = dat::LayOutModule(cut);
  ASSERT_FALSE(laid.errors.empty());
  EXPECT_THAT(laid.errors.front(), HasSubstr("truncated"));
  // The whole file has 1084 + 2048 + 200 = 3332 bytes and the cut one 2608, so the 724 counts the
  // 200 sample bytes as well as the 524 missing pattern bytes.
  EXPECT_THAT(laid.errors.front(), HasSubstr("(724 short, not all its patterns are there)"));

  // 1000 bytes lie between the two header sizes: enough for the 600 of a 15-sample module, too few
  // for the 1084 of a 31-sample one. The next input, at 599, is one byte short of the smaller
  // header.
  laid = dat::LayOutModule(std::vector<uint8_t>(1000, 0));
  ASSERT_FALSE(laid.errors.empty());
  EXPECT_THAT(laid.errors.front(),
              HasSubstr("fit neither module layout: it is too short for 31 samples"));

  laid = dat::LayOutModule(std::vector<uint8_t>(599, 0));
  ASSERT_FALSE(laid.errors.empty());
  EXPECT_THAT(laid.errors.front(), HasSubstr("shorter than a module's header"));
}

TEST(ModuleLayout, WarnsAboutWhatThePlayerDoesNotHonour) {
  struct Case {
    const char* what;
    void (*edit)(ModFile&);
    const char* warning;  // nullptr: no warning at all
  };
  // Cells are reported as position:row:channel with the channel counted from 1. Cells with the
  // same effect share one entry, which gives their number and the first of them.
  const Case cases[] = {
      {"jump, break, speed",
       [](ModFile& m) {
         m.Effect(0, 0, 1, 0xD, 0x10).Effect(0, 3, 4, 0xF, 6).Effect(1, 10, 3, 0xB, 0);
       },
       nullptr},
      {"vibrato", [](ModFile& m) { m.Effect(0, 5, 2, 0x4, 0x44).Effect(0, 9, 2, 0x4, 0x44); },
       "effects the intro does not play: 4xy vibrato (2 cells, first at 0:5:2)"},
      {"a position in play order",
       [](ModFile& m) {
         // Pattern 0 plays second here, so its cell is reported as 1:5:2. The first number is the
         // place in the order, not the pattern.
         m.Order({1, 0}).Effect(0, 5, 2, 0x4, 0x44);
       },
       "4xy vibrato (1 cell, first at 1:5:2)"},
      {"arpeggio with a parameter", [](ModFile& m) { m.Effect(0, 1, 1, 0x0, 0x37); },
       "0xy arpeggio"},
      {"an extended effect", [](ModFile& m) { m.Effect(0, 1, 1, 0xE, 0x61); },
       "E6x extended effect (1 cell, first at 0:1:1)"},
      {"a cell never played", [](ModFile& m) { m.Effect(1, 5, 2, 0x4, 0x44); }, nullptr},
      {"sample volume",
       [](ModFile& m) {
         m.Sample({3, 50, 0, 1, 40});
       },
       "sample volumes are not played, every note starts at full volume: sample 3 (volume 40, "
       "plays at 64)"},
      {"finetune",
       [](ModFile& m) {
         // A finetune step is an eighth of a semitone, 12.5 cents. Ignoring +5 leaves the note
         // 62.5 cents too low, shown as 63 flat.
         m.Sample({2, 50, 0, 1, 64, 5});
       },
       "finetunes are not played: sample 2 (finetune +5, plays 63 cents flat)"},
      {"finetune down",
       [](ModFile& m) {
         // The finetune is a signed nibble, so 0xF is -1, and ignoring it leaves the note 12.5
         // cents too high, shown as 13 sharp.
         m.Sample({2, 50, 0, 1, 64, 0xF});
       },
       "sample 2 (finetune -1, plays 13 cents sharp)"},
      {"quiet sample that is never loaded",
       [](ModFile& m) {
         // Volume 0 and finetune 3 would both be reported for a longer sample, as the cases above
         // show with 50 words. At one word the sample counts as empty and gives no warning.
         m.Sample({2, 1, 0, 1, 0, 3});
       },
       nullptr},
  };
  for (const Case& c : cases) {
    ModFile mod;
    // Notes of sample 1 at a plain pitch on every row of the two patterns; the song plays
    // pattern 0 only.
    mod.BlankPatterns(2).Sample({1, 64});
    // The order table starts at 952. Naming pattern 1 there makes it part of the file's pattern
    // count without making it part of the song.
    mod.header[952 + 1] = 1;  // pattern 1 stored, past the song's length
    for (int p = 0; p < 2; ++p)
      for (int row = 0; row < 64; ++row) mod.Note(p, row, 1 + row % 4, 1, 428);
    c.edit(mod);
    dat::LaidOutModule laid = dat::LayOutModule(mod.Bytes());
    EXPECT_TRUE(laid.errors.empty()) << c.what;
    if (c.warning) {
      EXPECT_THAT(laid.warnings, ::testing::Contains(HasSubstr(c.warning))) << c.what;
    } else {
      // Stricter than the branch above, which accepts further warnings: here a single unrelated
      // one fails the case.
      EXPECT_THAT(laid.warnings, ::testing::IsEmpty()) << c.what;
    }
  }
}

TEST(ModuleLayout, TheFallbackModuleIsAPlayableFourChannelModule) {
  dat::LaidOutModule laid = dat::LayOutModule(dat::MakeFallbackModule());
  EXPECT_TRUE(laid.errors.empty());
  EXPECT_TRUE(laid.warnings.empty());
  EXPECT_EQ(laid.patterns, 1);
  // More than one word of sample data, so the fallback has something to sound.
  EXPECT_GT(laid.sample_bytes, 2u);
}

}  // namespace

namespace {

TEST(ModuleMessages, NameWhatTheUserCanFind) {
  // Lists of cells in the order the song plays them: pattern 1 plays first.
  ModFile mod;
  // The sample's volume is 32 of 64. The intro's set volume runs to 16, so adapting writes C08,
  // which is half in both scales.
  mod.BlankPatterns(2).Order({1, 0}).SampleData({1, 0, 8, 16, 32}, Square(48, 4));
  mod.Note(0, 0, 1, 1, 428).Note(1, 5, 1, 1, 428).Note(1, 9, 2, 1, 428);
  dat::LayoutOptions adapt;
  adapt.adapt = true;
  const dat::LaidOutModule laid = dat::LayOutModule(mod.Bytes(), adapt);
  ASSERT_TRUE(laid.errors.empty()) << laid.errors.front();
  EXPECT_THAT(laid.changes,
              testing::Contains(HasSubstr("sample volumes as C on the cells that start them, 3 "
                                          "cells: 0:5:1 C08 (sample 1), 0:9:2 C08 (sample 1), "
                                          "1:0:1 C08 (sample 1)")));

  // A high note on a channel that never had a sample plays nothing: no "sample 0".
  ModFile silent;
  silent.BlankPatterns(1).SampleData({1, 0}, Square(48, 4)).Note(0, 0, 1, 1, 428);
  // Sample number 0 keeps whatever the channel has, and channel 3 has nothing yet. Period 100 is
  // high enough for the warning about the mixer's top rate, which must not name a sample 0 here.
  silent.Note(0, 2, 3, 0, 100);
  for (const std::string& w : dat::LayOutModule(silent.Bytes()).warnings)
    EXPECT_THAT(w, testing::Not(HasSubstr("sample 0")));
}

}  // namespace
