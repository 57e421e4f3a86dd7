// --adapt makes room for a module larger than the data file holds, each step said with its
// cost, and what it keeps still plays as the tracker plays it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "modules/module_layout.h"
#include "modules/module_song.h"
#include "played.h"
#include "support/mod_file.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace tool_test;

// The room's messages, each a fixture over the room in one way.
TEST(ModuleRoom, EachStepIsSaidWithItsCostAndTheModuleFits) {
  // Each case is laid out twice from the same bytes: without adapting, where its one error must
  // contain `refusal`, and with adapting, where the messages that start with "room: " must equal
  // `steps`, complete and in order. A reworded message or a changed sum therefore has to be
  // changed here as well.
  struct Case {
    const char* what;
    std::function<void(ModFile&)> make;
    std::vector<const char*> steps;  // --adapt's room changes, in order
    // Searched for as a substring, so it may stop in the middle of the message. Where it runs on
    // into the offer, it also pins which steps --adapt would take.
    const char* refusal;             // without --adapt
  };
  const Case cases[] = {
      {"samples over the room, one never played",
       [](ModFile& m) {
         // The samples add up to 140000 bytes. Without sample 3 they are 120000, still 11512 over
         // 108488, so one has to be halved, and 30000 bytes off sample 1 leave 90000. At period
         // 428 the rate is 3546895 / 428 = 8287 Hz; half of it carries sound up to a quarter of
         // that, the 2.1 kHz of the message.
         m.BlankPatterns(1)
             .SampleData({1, 0}, Square(60000, 20))  // nothing above half its rate
             .SampleData({2, 0}, Square(60000, 1))   // all of it above
             .SampleData({3, 0}, Square(20000, 5))
             .Note(0, 0, 1, 1, 428)
             .Note(0, 0, 2, 2, 428);
       },
       {"room: sample 3, which the song never plays, left out (20000 bytes)",
        "room: sample 1 at 1/2 of its rate: top 2.1 kHz, 0.0% of its energy lost (30000 bytes "
        "saved, the periods of 1 cell doubled)"},
       "too many sample bytes: 140000, the room is 108488 (over by 31512); --adapt can make "
       "room: sample 3, which the song never plays, left out (20000 bytes); sample 1 at 1/2"},
      {"patterns over the room: unplayed and repeated ones",
       [](ModFile& m) {
         // 110 patterns of 1024 bytes take 112640 bytes, which with the 4000 of the sample make
         // the 116640 of the refusal.
         m.Patterns(110).SampleData({1, 0}, Square(4000, 20));
         std::vector<uint8_t> order;
         for (int p = 0; p < 60; ++p) order.push_back(uint8_t(p));
         m.header[950] = 60;
         for (size_t i = 0; i < order.size(); ++i) m.header[952 + i] = order[i];
         // The number of stored patterns follows from the highest of all 128 entries, played or
         // not, so this one makes patterns 60 to 109 part of the file.
         m.header[952 + 127] = 109;  // named past the song's end
         // Patterns 50 to 59 become copies of 0 to 9, ten patterns or 10240 bytes to save. The
         // message names eight pairs and only counts the other two.
         for (int p = 50; p < 60; ++p) m.patterns[size_t(p)] = m.patterns[size_t(p - 50)];
       },
       {"room: patterns 60 to 109, which the song never plays, left out (51200 bytes)",
        "room: identical patterns played from one: 50 as 0, 51 as 1, 52 as 2, 53 as 3, 54 as 4, "
        "55 as 5, 56 as 6, 57 as 7 and 2 more (10240 bytes)"},
       "too many patterns: 110 patterns and 4000 sample bytes take 116640 bytes"},
      {"a sample longer than the loader takes",
       [](ModFile& m) {
         // 80000 bytes are within the total of 108488; what is broken is the limit of 65534 for
         // one sample. Halved to 40000, the sample keeps both.
         m.BlankPatterns(1).SampleData({1, 0}, Square(80000, 20)).Note(0, 0, 1, 1, 428);
       },
       {"room: sample 1 at 1/2 of its rate: top 2.1 kHz, 0.0% of its energy lost (40000 bytes "
        "saved, the periods of 1 cell doubled)"},
       "sample 1 is 80000 bytes long, over the most of 65534 by 14466; --adapt can make room: "
       "sample 1 at 1/2 of its rate"},
      {"two samples reaching the same cells, halved together",
       [](ModFile& m) {
         // The note in pattern 0 has no sample number, so it sounds with the sample last chosen on
         // its channel, here sample 1 and then sample 2. Its period can be doubled only if both
         // are halved, or the other one would play an octave low. The shortest period sets the
         // top: 3546895 / 339 / 4 is about 2.6 kHz.
         m.BlankPatterns(3)
             .Order({1, 0, 2, 0})
             .SampleData({1, 0}, Square(60000, 20))
             .SampleData({2, 0}, Square(60000, 40))
             .Note(1, 0, 1, 1, 428)
             .Note(2, 0, 1, 2, 428)
             .Note(0, 0, 1, 0, 339);  // plays sample 1, then sample 2
       },
       {"room: samples 1 and 2, whose cells are shared, at 1/2 of their rate: top 2.6 kHz, 0.0% "
        "of their energy lost (60000 bytes saved, the periods of 3 cells doubled)"},
       "--adapt can make room: samples 1 and 2, whose cells are shared, at 1/2 of their rate"},
      {"the bytes after a loop and a one-shot sample's silence",
       [](ModFile& m) {
         std::vector<int8_t> tail = Square(60000, 20);
         std::fill(tail.begin() + 30000, tail.end(), 0);
         // Loop values are in words: start 100 and length 10000 end the loop at byte 20200, so
         // 39800 of the 60000 bytes are never reached. That takes the three samples from 170000
         // bytes to 130200, still too many, and the 30000 silent bytes of sample 2 bring them to
         // 100200, which fits with no sample halved.
         m.BlankPatterns(1)
             .SampleData({1, 0, 100, 10000}, Square(60000, 20))
             .SampleData({2, 0}, tail)
             .SampleData({3, 0}, Square(50000, 20))
             .Note(0, 0, 1, 1, 428)
             .Note(0, 0, 2, 2, 428)
             .Note(0, 0, 3, 3, 428);
       },
       {"room: the bytes after the loop of sample 1, never played, cut (39800 bytes)",
        "room: the silence at the end of sample 2 cut (30000 bytes)"},
       "--adapt can make room: the bytes after the loop of sample 1"},
  };
  dat::LayoutOptions adapt;
  adapt.adapt = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModFile mod;
    c.make(mod);
    const dat::LaidOutModule plain = dat::LayOutModule(mod.Bytes());
    // An ASSERT, since the next line reads the first error.
    ASSERT_EQ(plain.errors.size(), 1u) << Joined(plain.errors);
    EXPECT_THAT(plain.errors.front(), HasSubstr(c.refusal));
    const dat::LaidOutModule laid = dat::LayOutModule(mod.Bytes(), adapt);
    ASSERT_THAT(laid.errors, IsEmpty()) << Joined(laid.errors);
    // The laid out bytes have this one length in each case, however much was cut.
    EXPECT_EQ(laid.bytes.size(), dat::kModuleEnd);
    std::vector<std::string> room;
    for (const std::string& change : laid.changes)
      if (change.rfind("room: ", 0) == 0) room.push_back(change);
    EXPECT_THAT(room, ElementsAreArray(c.steps)) << Joined(laid.changes);
  }
}

TEST(ModuleRoom, WhatIsKeptPlaysAsTheTrackerPlaysIt) {
  // A sample at half its rate, and a song whose patterns were merged and dropped.
  ModFile halved;
  // The loop, 40000 words from 0, covers all 80000 bytes, so the tone lasts through the measured
  // window. Its length is over the limit for one sample, which forces the halving.
  halved.BlankPatterns(1).SampleData({1, 0, 0, 40000}, Square(80000, 20)).Note(0, 0, 1, 1, 428);
  const Played played = Play(halved.Bytes(), true, 2.5);
  ASSERT_EQ(played.code, 0) << played.err;
  // 3546895 / 428 / 40 is about 207.2 Hz. Halved, the cycle has 20 bytes and the period is 856,
  // which gives the same pitch; one change without the other would be an octave off.
  const double rule_hz = kClock / 428 / 40;  // the square's 40 bytes at the note's rate
  // The window is two seconds long, hence the division by 2.
  EXPECT_NEAR(double(RisingCrossings(played.card, 0.3, 2.3)) / 2, rule_hz, rule_hz * 0.01);

  // The song's length: 40 positions of 64 rows at speed 6, whatever the patterns became.
  ModFile song;
  song.Patterns(120).SampleData({1, 0}, Square(2000, 20));
  song.header[950] = 40;
  // Patterns 0 to 19 are played twice over, so 100 of the 120 stored ones can go.
  for (int i = 0; i < 40; ++i) song.header[952 + size_t(i)] = uint8_t(i % 20);
  song.header[952 + 127] = 119;
  dat::LayoutOptions adapt;
  adapt.adapt = true;
  const dat::LaidOutModule laid = dat::LayOutModule(song.Bytes(), adapt);
  ASSERT_THAT(laid.errors, IsEmpty()) << Joined(laid.errors);
  EXPECT_EQ(laid.patterns, 20);
  // 40 * 64 * 6 * 0.02 is 307.2 s. Dropping patterns may renumber the order's entries but must not
  // shorten it.
  EXPECT_DOUBLE_EQ(dat::SongSeconds(laid.bytes), 0.12 + 40 * 64 * 6 * 0.02);
}

TEST(ModuleRoom, AModuleThatCannotBeMadeToFitSaysWhyFirst) {
  // Every sample played, at periods that cannot be doubled.
  ModFile mod;
  // A cell holds a period in 12 bits, at most 4095, and 4000 and 3000 doubled are 8000 and 6000.
  // That rules out halving either sample, and both are played, so neither can be left out.
  mod.BlankPatterns(1)
      .SampleData({1, 0}, Square(60000, 1))
      .SampleData({2, 0}, Square(60000, 1))
      .Note(0, 0, 1, 1, 4000)  // doubled, the period would not fit a cell
      .Note(0, 0, 2, 2, 3000);
  dat::LayoutOptions adapt;
  adapt.adapt = true;
  const dat::LaidOutModule laid = dat::LayOutModule(mod.Bytes(), adapt);
  ASSERT_EQ(laid.errors.size(), 1u);
  EXPECT_THAT(laid.errors.front(),
              HasSubstr("too many sample bytes: 120000, the room is 108488 (over by 11512); "
                        "--adapt found no room to make"));
  // A refused module lists no changes.
  EXPECT_THAT(laid.changes, IsEmpty());
}

}  // namespace
