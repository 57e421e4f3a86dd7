// What a module file is, and what will sound different in the intro: modules built here, one
// fixture for each kind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "modules/module_layout.h"
#include "support/mod_file.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tool_test::Joined;
using tool_test::ModFile;
using tool_test::ModSample;
using tool_test::Square;

// A tag the intro accepts has to come through unchanged and without an entry in changes. Another
// four-channel tag is replaced by M.K. and the replacement is reported. IsAcceptedTag decides
// which of the two is expected, so the list of tags needs no second column.
TEST(ModuleRecognition, FourChannelTagsAreLaidOutUnderATagTheIntroReads) {
  for (const char* tag : {"M.K.", "M!K!", "M&K!", "FLT4", "4CHN", "04CH", "FA04", "N.T.", "FEST"}) {
    SCOPED_TRACE(tag);
    ModFile mod;
    mod.Tag(tag).Patterns(2).OrderAt(1).Sample({1, 100});
    dat::LaidOutModule laid = dat::LayOutModule(mod.Bytes());
    ASSERT_THAT(laid.errors, IsEmpty()) << Joined(laid.errors);
    ASSERT_EQ(laid.bytes.size(), dat::kModuleEnd);
    const uint8_t* written = laid.bytes.data() + dat::kTagOffset;
    EXPECT_TRUE(dat::IsAcceptedTag(written)) << dat::TagText(written);
    if (dat::IsAcceptedTag(reinterpret_cast<const uint8_t*>(tag))) {
      EXPECT_EQ(std::memcmp(written, tag, 4), 0);
      EXPECT_THAT(laid.changes, IsEmpty());
    } else {
      EXPECT_EQ(std::memcmp(written, "M.K.", 4), 0);
      EXPECT_THAT(laid.changes, Contains(HasSubstr("is written as \"M.K.\"")));
    }
  }
}

TEST(ModuleRecognition, OtherChannelCountsAreRefusedWithTheCount) {
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> file;
    const char* reason;
  };
  const Case cases[] = {
      {"8 channels tagged M.K.: 11 patterns of 2048 bytes and 9200 sample bytes",
       [] {
         // 22 blocks of 1024 bytes are 11 patterns of eight channels, and the order names pattern
         // 10 as the highest. The size is 1084 + 22528 + 9200 = 32812, which contradicts the four
         // channels of the tag. Read with rows of 32 bytes, row 5 channel 2 of a block falls on
         // channel 6, so the upper channels hold notes.
         ModFile m;
         m.BlankPatterns(22).OrderAt(10).Sample({1, 4600});
         for (int p = 0; p < 22; ++p) m.Note(p, 5, 2, 1, 428);  // notes in channels 5 to 8 too
         return m.Bytes();
       },
       "this module has 8 channels; the intro plays 4 (its tag \"M.K.\" says 4, but its 32812 "
       "bytes are the header, 11 patterns of 2048 bytes and 9200 sample bytes)"},
      {"6 channels by the tag",
       [] {
         ModFile m;
         m.Tag("6CHN").BlankPatterns(1);
         return m.Bytes();
       },
       "this module has 6 channels; the intro plays 4"},
      {"8 channels by the size under a tag no tracker writes",
       [] {
         ModFile m;
         // Three patterns of four channels would need 4176 bytes with the samples, but the file
         // has 7248, exactly what three patterns of eight channels need. The tag says nothing
         // here, so the size has to decide.
         m.Tag("WXYZ").BlankPatterns(6).OrderAt(2).Sample({1, 10});
         for (int p = 0; p < 6; ++p) m.Note(p, 5, 2, 1, 428);
         return m.Bytes();
       },
       "this module has 8 channels; the intro plays 4 (its size is exactly the header, 3 "
       "patterns of 2048 bytes"},
      {"neither layout",
       [] {
         ModFile m;
         m.Tag("WXYZ").BlankPatterns(1).Sample({1, 10});
         std::vector<uint8_t> bytes = m.Bytes();
         // The module alone is 1084 + 1024 + 20 = 2128 bytes. The 100 added bytes make it match no
         // exact size, and the zero at offset 470 rules out the reading with 15 samples.
         bytes.resize(bytes.size() + 100, 0);
         return bytes;
       },
       "the file's 2228 bytes fit neither module layout: with 31 samples and the tag \"WXYZ\" "
       "(not a module tag) its 1 pattern and 20 sample bytes would need 2128 bytes; with 15 "
       "samples its song length would be 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dat::LaidOutModule laid = dat::LayOutModule(c.file());
    // One error per file: the reason for refusing must not be followed by complaints that come
    // from reading the bytes with the wrong channel count.
    ASSERT_EQ(laid.errors.size(), 1u) << Joined(laid.errors);
    EXPECT_THAT(laid.errors.front(), HasSubstr(c.reason));
    EXPECT_TRUE(laid.bytes.empty());
  }
}

// A module of the oldest trackers: 15 sample records, song length at 470, order at 472,
// patterns from 600, no tag.
std::vector<uint8_t> FifteenSampleModule() {
  std::vector<uint8_t> file(600, 0);
  std::memcpy(file.data(), "old song", 8);
  // Records of 30 bytes follow the 20-byte title, so the third starts at 80.
  uint8_t* record = file.data() + 20 + 30 * 2;  // sample 3
  std::memcpy(record, "bass", 4);
  // Lengths are big-endian counts of words.
  record[22] = 0;
  record[23] = 50;  // 100 bytes
  record[25] = 64;
  // A loop length of one word is the format's way of saying that there is no loop.
  record[29] = 1;
  file[470] = 2;
  // This byte follows the song length and has to reach offset 951 unchanged. A value other than
  // zero shows that it was copied and not cleared.
  file[471] = 0x78;
  file[472] = 0;
  file[473] = 1;
  // Cells of period 428 and sample 1, each with its own effect parameter.
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 1024; ++i) {
      // 0x01AC is period 428 and the high nibble of 0x10 is the sample's low nibble. Parameters
      // run from 0 to 6 in the first pattern and from 50 to 56 in the second, so swapped or
      // shifted patterns do not compare equal.
      const uint8_t cell[4] = {0x01, 0xAC, 0x10, uint8_t(p * 50 + i % 7)};
      file.push_back(cell[i % 4]);
    }
  }
  for (int i = 0; i < 100; ++i) file.push_back(uint8_t(i * 5));
  return file;
}

// The two headers differ in the middle. The title and 15 records, 20 + 15 * 30 = 470 bytes, keep
// their place; 16 empty records of 30 bytes fill 470 to 949; then the song length, the next byte
// and the 128 order entries move up by 480. The tag goes in at 1080, so the patterns move by 484,
// from 600 to 1084.
TEST(ModuleRecognition, AFifteenSampleModuleBecomesA31SampleOneTaggedMK) {
  const std::vector<uint8_t> file = FifteenSampleModule();
  dat::LaidOutModule laid = dat::LayOutModule(file);
  ASSERT_THAT(laid.errors, IsEmpty()) << Joined(laid.errors);
  EXPECT_THAT(laid.changes, Contains(HasSubstr("a 15-sample module (no tag)")));
  const std::vector<uint8_t>& m = laid.bytes;
  ASSERT_EQ(m.size(), dat::kModuleEnd);
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 470, m.begin()));  // name, 15 records
  EXPECT_TRUE(std::all_of(m.begin() + 470, m.begin() + 950, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(m[950], 2);
  EXPECT_EQ(m[951], 0x78);
  EXPECT_TRUE(std::equal(file.begin() + 472, file.begin() + 600, m.begin() + 952));
  EXPECT_EQ(std::memcmp(m.data() + 1080, "M.K.", 4), 0);
  EXPECT_TRUE(std::equal(file.begin() + 600, file.begin() + 600 + 2048, m.begin() + 1084));
  // The 100 sample bytes are matched from the end of both, since the layout puts samples last
  // whatever header the file had.
  EXPECT_TRUE(std::equal(file.end() - 100, file.end(), m.end() - 100));
  EXPECT_EQ(laid.sample_bytes, 100u);
}

TEST(ModuleRecognition, AnUnknownTagOnAnExactSizeIsReadAsFourChannels) {
  ModFile mod;
  // The tag differs from a known one only in case and is still unknown. The size, 1084 + 1024 + 20
  // = 2128, is exactly that of a four-channel module, which is enough to accept it with a warning.
  mod.Tag("m.k.").Patterns(1).Sample({1, 10});
  dat::LaidOutModule laid = dat::LayOutModule(mod.Bytes());
  ASSERT_THAT(laid.errors, IsEmpty()) << Joined(laid.errors);
  EXPECT_THAT(laid.warnings, Contains(HasSubstr("the tag \"m.k.\" is none a tracker writes")));
  EXPECT_EQ(std::memcmp(laid.bytes.data() + 1080, "M.K.", 4), 0);
}

// The base module gives no warning, as the first case proves, so what a case reports comes from
// its own edit. A new kind of warning that also matches the base would fail the whole table.
TEST(ModuleDifferences, EachKindIsOneWarningNamingTheSamplesOrCells) {
  struct Case {
    const char* what;
    std::function<void(ModFile&)> edit;
    const char* warning;  // nullptr: none at all
  };
  // Some figures worked out: at speed 6, F50 gives a tracker 6 * 125 / 80 = 9.4 ticks of the usual
  // length per row, shown as 9, while the intro waits 80. 24803 Hz against 22222 Hz is 190 cents.
  // The set volume entries are sorted by value and not by place, so C08 from row 2 comes before
  // C20 from row 1.
  const Case cases[] = {
      {"a plain module", [](ModFile&) {}, nullptr},
      {"a loop from byte 0",
       [](ModFile& m) {
         // Loop start and length are in words: 0 and 32 cover all 64 bytes.
         m.SampleData({1, 0, 0, 32}, Square(64, 8));
       },
       "loops from byte 0 play once in the intro, where a tracker repeats them: sample 1 (64 "
       "bytes); --adapt makes them repeat"},
      {"a short loop",
       [](ModFile& m) {
         // The loop starts at byte 32 and has 32 bytes. Played as 30 it repeats faster by 32/30,
         // which is 112 cents.
         m.SampleData({1, 0, 16, 16}, Square(64, 8));
       },
       "loops play 2 bytes short in the intro, so their tones are sharp: sample 1 (32-byte loop "
       "plays 30, 112 cents sharp)"},
      {"a loop start without a loop",
       [](ModFile& m) {
         // The start is word 8, byte 16, but the length of one word means no loop, so a start is
         // given with nothing to repeat.
         m.SampleData({1, 0, 8, 1}, Square(64, 8));
       },
       "the intro hold one byte for ever (a click) where a tracker stops: sample 1 (loop start "
       "16)"},
      {"F with a tempo", [](ModFile& m) { m.Note(0, 0, 2, 0, 0, 0xF, 0x50); },
       "F of 20h and above is a tempo for a tracker but ticks per row for the intro: F50 (tempo "
       "80: rows of 80 ticks instead of 9 at speed 6; 1 cell, first at 0:0:2)"},
      {"set volume on the tracker's scale",
       [](ModFile& m) { m.Note(0, 1, 2, 0, 0, 0xC, 0x20).Note(0, 2, 2, 0, 0, 0xC, 0x08); },
       "C is set volume 0 to 40h for a tracker but 0 to 10h for the intro, which leaves higher "
       "values unchanged: C08 (8/64 in a tracker, 8/16 in the intro; 1 cell, first at 0:2:2), "
       "C20 (32/64 in a tracker, unchanged in the intro; 1 cell, first at 0:1:2)"},
      {"a note above the mixer's top rate", [](ModFile& m) { m.Note(0, 3, 1, 1, 143); },
       "notes above the mixer's 22222 Hz play at 22222 Hz, flat: period 143 (24803 Hz, 190 cents "
       "flat, sample 1; 1 cell, first at 0:3:1)"},
      {"a sample with no data", [](ModFile& m) { m.Note(0, 2, 3, 2, 428); },
       "samples with no data play silence: sample 2 (1 cell, first at 0:2:3)"},
      {"no sample data at all",
       [](ModFile& m) {
         // The base's note still plays sample 1, which is now empty. Only the warning for the
         // whole module may appear, not the one for single samples with no data as well.
         m.Sample({1, 0});
       },
       "the module has no sample data: it plays silence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModFile mod;
    mod.BlankPatterns(1).SampleData({1, 0}, Square(64, 8)).Note(0, 0, 1, 1, 428);
    // The edit comes last so that it can replace the base's sample 1 or add cells to its pattern.
    c.edit(mod);
    dat::LaidOutModule laid = dat::LayOutModule(mod.Bytes());
    ASSERT_THAT(laid.errors, IsEmpty()) << Joined(laid.errors);
    if (c.warning == nullptr) {
      EXPECT_THAT(laid.warnings, IsEmpty()) << Joined(laid.warnings);
    } else {
      // The exact count matters as much as the text: one difference must not be reported under two
      // headings.
      ASSERT_EQ(laid.warnings.size(), 1u) << Joined(laid.warnings);
      EXPECT_THAT(laid.warnings.front(), HasSubstr(c.warning));
    }
  }
}

}  // namespace

namespace {

// Damaged modules: whatever the bytes say, the tool answers with a module that fits or a
// reason, with and without --adapt, and never reads outside the file.
TEST(ModuleRecognition, DamagedModulesGiveALayoutOrAReason) {
  // The undamaged module already has loops, finetunes, a lowered volume, a loop start without a
  // loop and all 16 effect numbers, so the checks and the adapting code have work to do even after
  // small damage.
  ModFile base;
  base.BlankPatterns(3).Order({0, 1, 2, 1});
  base.SampleData({1, 0, 0, 32, 40, 3}, Square(64, 8))
      .SampleData({2, 0, 8, 16, 64, 0xC}, Square(48, 4))
      .SampleData({3, 0, 2, 1}, Square(30, 5));
  for (int row = 0; row < 64; ++row) {
    base.Note(row % 3, row, 1 + row % 4, 1 + row % 3, 113 + row * 9, row % 16, row * 37);
  }
  const std::vector<uint8_t> good = base.Bytes();
  // The fixed seed makes the damage the same on each run, so a trial number from a failure message
  // can be run again. Adding or removing a draw changes the trials after it.
  std::mt19937 random(11);
  int laid_out = 0;
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> bytes = good;
    const int flips = 1 + int(random() % 12);
    for (int f = 0; f < flips; ++f) {
      // Mostly the header, where the sizes and the tag are.
      const size_t at = random() % 2 == 0 ? random() % 1084 : random() % bytes.size();
      bytes[at] = uint8_t(random());
    }
    // One trial in seven also loses its tail. The new length is below the old one and may be 0, so
    // empty input is covered too. The cut comes after the changed bytes, because their offsets are
    // drawn from the full size.
    if (trial % 7 == 0) bytes.resize(random() % bytes.size());
    // Both settings get the same damaged bytes, so a difference between them comes from adapting
    // alone.
    for (bool adapt : {false, true}) {
      SCOPED_TRACE("trial " + std::to_string(trial) + (adapt ? " adapted" : ""));
      dat::LayoutOptions options;
      options.adapt = adapt;
      const dat::LaidOutModule laid = dat::LayOutModule(bytes, options);
      if (laid.errors.empty()) {
        ++laid_out;
        ASSERT_EQ(laid.bytes.size(), dat::kModuleEnd);
        EXPECT_TRUE(dat::IsAcceptedTag(laid.bytes.data() + dat::kTagOffset));
        // Damaged lengths and order entries can claim far more than the room. What was accepted
        // must still fit, or patterns and samples would overlap in the image.
        EXPECT_LE(laid.sample_bytes + 1024 * size_t(laid.patterns), dat::kModuleRoom);
      } else {
        EXPECT_TRUE(laid.bytes.empty());
      }
    }
  }
  // Most damage leaves a module to lay out, so that the checks and --adapt see it.
  EXPECT_GT(laid_out, 200);
}

}  // namespace

namespace {

// A file is read by what its bytes hold, not by its size alone.
TEST(ModuleRecognition, TheContentDecidesWhatAFileIs) {
  std::mt19937 random(5);
  // Draws from the shared generator, so the order of the calls below decides the bytes each file
  // gets.
  auto junk = [&](size_t n) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = uint8_t(random());
    return bytes;
  };
  auto with = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* error;    // nullptr: laid out
    const char* warning;  // when laid out
  };
  ModFile nine;
  // 9 patterns and 4000 sample bytes, 14300 bytes in all. With 9216 more the size is 23516,
  // exactly that of 9 patterns of eight channels, so only the content can show that the file has
  // four.
  nine.Patterns(9).OrderAt(8).SampleData({1, 0}, Square(4000, 20));
  // A plausible 15-sample header over bytes that are no patterns.
  std::vector<uint8_t> fifteen(600, 0);
  // Song length 2 with order entries 0 and 1 is a believable header, and 3000 bytes are more than
  // the 2048 that two patterns need. The refusal has to come from the cells themselves.
  fifteen[470] = 2;
  fifteen[473] = 1;
  fifteen = with(fifteen, junk(3000));
  ModFile short_order;  // the order table names pattern 7; the file holds 4 patterns
  // The highest entry, 7, makes it 8 patterns: 1084 + 8192 + 400 = 9676 bytes are needed and 5580
  // are there. The file's size would fit 4 patterns exactly, yet the order table is what counts.
  short_order.Patterns(4).Order({0, 1, 2, 3, 7}).SampleData({1, 0}, Square(400, 20));
  const std::vector<uint8_t> four_patterns = short_order.Bytes();
  std::vector<uint8_t> packed = std::vector<uint8_t>(nine.header);
  // The header asks for 13216 bytes after it and gets 20000, so the file is long enough and is
  // refused for what those bytes hold.
  packed = with(packed, junk(20000));
  std::vector<uint8_t> impulse = junk(2000);
  // Only the first four bytes identify this file and the next one. The rest is random, so no other
  // field can be what gives them away.
  std::memcpy(impulse.data(), "IMPM", 4);
  std::vector<uint8_t> powerpacked = junk(5000);
  std::memcpy(powerpacked.data(), "PP20", 4);
  const Case cases[] = {
      {"M.K. with junk after it that the size would make 8 channels",
       with(nine.Bytes(), junk(9216)), nullptr, "9216 bytes after the last sample are left out"},
      {"M.K. with zero bytes after it that the size would make 8 channels",
       with(nine.Bytes(), std::vector<uint8_t>(9216 + 4000, 0)), nullptr,
       "13216 bytes after the last sample are left out"},
      {"another tracker's file", impulse,
       "this is an Impulse Tracker module, not a four-channel module", nullptr},
      {"a packed file", powerpacked,
       "this is a PowerPacker file, a packed module; unpack it in a tracker first", nullptr},
      {"a packed module under M.K.", packed,
       "this looks like a packed module: its tag is \"M.K.\", but its header and patterns are "
       "not a module's; unpack it in a tracker first",
       nullptr},
      {"a 15-sample header over no patterns", fifteen,
       "with 15 samples its 2 patterns would not be patterns; it may be another tracker's file or "
       "a packed module",
       nullptr},
      {"an order table naming a pattern the file lacks", four_patterns,
       "the module is truncated: its 8 patterns and 400 sample bytes need 9676 bytes, the file "
       "has 5580 (4096 short, not all its patterns are there)",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const dat::LaidOutModule laid = dat::LayOutModule(c.file);
    if (c.error == nullptr) {
      ASSERT_THAT(laid.errors, IsEmpty()) << Joined(laid.errors);
      // The cases that are laid out are both built on the nine-pattern module. One built on
      // another module would need its own expected count.
      EXPECT_EQ(laid.patterns, 9);
      EXPECT_THAT(laid.warnings, Contains(HasSubstr(c.warning))) << Joined(laid.warnings);
    } else {
      ASSERT_EQ(laid.errors.size(), 1u) << Joined(laid.errors);
      EXPECT_THAT(laid.errors.front(), HasSubstr(c.error));
    }
  }
}

}  // namespace
