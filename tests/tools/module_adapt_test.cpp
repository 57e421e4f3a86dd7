// --adapt against the tracker's rules, measured on what the intro plays: the sound of
// `karvonia-dat play` (the program's own loader, player and mixer on the virtual PC), and the
// rows of the program's own player.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "data_file_image.h"
#include "datafile/module_loader.h"
#include "module_play.h"
#include "modules/module_layout.h"
#include "played.h"
#include "player/player.h"
#include "show/lifecycle.h"
#include "show/program.h"
#include "support/mod_file.h"
#include "support/test_machine.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace tool_test;

// A module of one pattern with one note of sample 1 at the start.
ModFile OneNote(const ModSample& sample, const std::vector<int8_t>& bytes, int period) {
  ModFile m;
  m.BlankPatterns(1).SampleData(sample, bytes).Note(0, 0, 1, 1, period);
  return m;
}

TEST(ModuleAdapt, LoopsRepeatTheTrackersBytes) {
  struct Case {
    const char* what;
    ModFile mod;
    size_t loop_bytes;
  };
  const int period = 214;
  const Case cases[] = {
      {"a loop from byte 0", OneNote({1, 0, 0, 16}, Square(32, 16), period), 32},
      {"a loop from byte 16", OneNote({1, 0, 8, 16}, Concat(Square(16, 4), Square(32, 16)), period),
       32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The tracker's rule: the loop's bytes at the note's rate, in the card's bytes.
    const double rule = double(c.loop_bytes) * kCardRate / (kClock / period);
    const Played plain = Play(c.mod.Bytes(), false, 2);
    const Played adapted = Play(c.mod.Bytes(), true, 2);
    ASSERT_EQ(adapted.code, 0) << adapted.err;
    ASSERT_EQ(plain.code, 0) << plain.err;
    const size_t rises = RisingCrossings(adapted.card, 0.5, 1.5);
    ASSERT_GT(rises, 0u);
    const double period_bytes = kCardRate / double(rises);
    EXPECT_NEAR(period_bytes, rule, rule * 0.003);
    // As laid out without --adapt the loop stops (from byte 0) or is 2 bytes short.
    const size_t plain_rises = RisingCrossings(plain.card, 0.5, 1.5);
    if (plain_rises > 0) {
      EXPECT_NEAR(kCardRate / double(plain_rises), rule * 30 / 32, rule * 0.003);
    }
    EXPECT_THAT(adapted.out, HasSubstr("sample 1 ("));
  }
}

// The ticks each row lasts in the program's own player, for the first `rows` rows.
std::vector<int> RowTicks(const dat::LaidOutModule& laid, size_t rows) {
  karvonia_test::TestMachine machine;
  machine.WriteDosFile("karvonia.dat", laid.bytes);
  std::vector<int> ticks;
  machine.Run([&] {
    ResetProgramState();
    EndOnDataError(OpenModule());
    EndOnDataError(LoadSamples());
    LoadPatterns();
    Speed = 6;
    int since = 0;
    bool started = false;
    while (ticks.size() < rows) {
      PlayerClockTick();
      ++since;
      if (TickInRow == 0) {
        if (started) ticks.push_back(since);
        started = true;
        since = 0;
      }
    }
  });
  return ticks;
}

// The tracker's rule for a song of positions played in order (no jumps): each row lasts
// speed x 125 / tempo ticks of 1/50 s, times 1 + x for a pattern delay EEx.
std::vector<double> TrackerRowTicks(const ModFile& mod) {
  std::vector<double> rows;
  int speed = 6, tempo = 125;
  for (int order = 0; order < mod.header[950]; ++order) {
    const auto& pattern = mod.patterns[mod.header[952 + size_t(order)]];
    for (int row = 0; row < 64; ++row) {
      int repeats = 1;
      for (int c = 0; c < 4; ++c) {
        const uint8_t* cell = &pattern[size_t(16 * row + 4 * c)];
        const int effect = cell[2] & 0x0F, parameter = cell[3];
        if (effect == 0xF && parameter >= 32) tempo = parameter;
        if (effect == 0xF && parameter > 0 && parameter < 32) speed = parameter;
        if (effect == 0xE && parameter >> 4 == 0xE) repeats = 1 + (parameter & 0x0F);
      }
      rows.push_back(double(speed) * repeats * 125.0 / tempo);
    }
  }
  return rows;
}

TEST(ModuleAdapt, RowsKeepTheTrackersTime) {
  struct Case {
    const char* what;
    std::function<void(ModFile&)> cells;
    const char* change;
  };
  const Case cases[] = {
      {"speeds and tempi",
       [](ModFile& m) {
         m.Note(0, 0, 1, 1, 428, 0xF, 3);  // speed 3
         m.Note(0, 1, 2, 0, 0, 0xF, 100);  // tempo 100: 3.75 ticks a row
         m.Note(1, 0, 3, 0, 0, 0xF, 150);  // tempo 150
         m.Note(1, 4, 1, 0, 0, 0xF, 6);    // speed 6: 5 ticks a row
       },
       "0:1:2 F64 -> F04"},
      {"a tempo of 96: 7.8125 ticks a row", [](ModFile& m) { m.Note(0, 0, 1, 1, 428, 0xF, 96); },
       "0:0:1 F60 -> F08"},
      {"the same, and the time it keeps", [](ModFile& m) { m.Note(0, 0, 1, 1, 428, 0xF, 96); },
       "the song takes 20.00 s in the intro against 20.00 s in a tracker (+0.0%)"},
      {"a pattern delay of 3 rows more",
       [](ModFile& m) { m.Note(0, 0, 1, 1, 428).Note(0, 8, 2, 0, 0, 0xE, 0xE3); },
       "0:8:2 EE3 -> F18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModFile mod;
    mod.BlankPatterns(2).Order({0, 1}).SampleData({1, 0}, Square(64, 8));
    c.cells(mod);
    std::vector<double> rule = TrackerRowTicks(mod);
    dat::LayoutOptions adapt;
    adapt.adapt = true;
    const dat::LaidOutModule laid = dat::LayOutModule(mod.Bytes(), adapt);
    ASSERT_THAT(laid.errors, IsEmpty()) << Joined(laid.errors);
    EXPECT_THAT(laid.warnings, IsEmpty()) << Joined(laid.warnings);
    EXPECT_THAT(laid.changes, Contains(HasSubstr(c.change))) << Joined(laid.changes);
    rule.pop_back();  // the song's last row has no row after it to end it
    // Row by row the intro is within a tick of the tracker, and the song's length within 0.5%.
    const std::vector<int> ticks = RowTicks(laid, rule.size());
    double tracker = 0, intro = 0;
    for (size_t r = 0; r < rule.size(); ++r) {
      tracker += rule[r];
      intro += ticks[r];
      ASSERT_NEAR(intro, tracker, 1.0) << "row " << r;
    }
    EXPECT_NEAR(intro, tracker, tracker * 0.005);
  }

  // Without --adapt F64 is 100 ticks a row, and EEx is not played.
  ModFile mod;
  mod.BlankPatterns(1).SampleData({1, 0}, Square(64, 8));
  mod.Note(0, 0, 1, 1, 428, 0xF, 3).Note(0, 1, 2, 0, 0, 0xF, 100).Note(0, 2, 2, 0, 0, 0xE, 0xE3);
  const std::vector<int> plain = RowTicks(dat::LayOutModule(mod.Bytes()), 3);
  EXPECT_EQ(plain, (std::vector<int>{3, 100, 100}));
}

TEST(ModuleAdapt, APatternReachedInTwoTempiIsWrittenForTheFirstAndSaid) {
  ModFile mod;
  mod.BlankPatterns(2).Order({0, 1, 0}).SampleData({1, 0}, Square(64, 8));
  mod.Note(0, 0, 1, 1, 428, 0xF, 3);  // speed 3: 3 ticks at tempo 125, 2 at tempo 250
  mod.Note(1, 0, 1, 0, 0, 0xF, 250);  // tempo 250
  dat::LayoutOptions adapt;
  adapt.adapt = true;
  const dat::LaidOutModule laid = dat::LayOutModule(mod.Bytes(), adapt);
  ASSERT_THAT(laid.errors, IsEmpty()) << Joined(laid.errors);
  EXPECT_THAT(laid.warnings, Contains(HasSubstr("cells reached in two states are written for the "
                                                "first: 0:0:1 F03 (rows of 3 and 2 ticks)")));
  EXPECT_THAT(laid.changes, Contains(HasSubstr("1:0:1 FFA -> F02")));
}

TEST(ModuleAdapt, PitchesAreTheTrackers) {
  struct Case {
    const char* what;
    ModFile mod;
    double rule_hz;  // the tracker's pitch of the note
  };
  const Case cases[] = {
      {"a note above the mixer's top rate",
       OneNote({1, 0, 4, 4}, Concat(Square(8, 4), Square(8, 4)), 113), kClock / 113 / 8},
      {"two octaves above it", OneNote({1, 0, 8, 8}, Concat(Square(16, 8), Square(16, 8)), 56),
       kClock / 56 / 16},
      {"finetune +4", OneNote({1, 0, 8, 16, 64, 4}, Concat(Square(16, 4), Square(32, 16)), 428),
       kClock / 428 * std::pow(2.0, 4 / 96.0) / 32},
      {"finetune -8", OneNote({1, 0, 8, 16, 64, 8}, Concat(Square(16, 4), Square(32, 16)), 428),
       kClock / 428 * std::pow(2.0, -8 / 96.0) / 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Played adapted = Play(c.mod.Bytes(), true, 2.5);
    ASSERT_EQ(adapted.code, 0) << adapted.err;
    const double hz = double(RisingCrossings(adapted.card, 0.3, 2.3)) / 2;
    EXPECT_NEAR(hz, c.rule_hz, c.rule_hz * 0.003);
    const Played plain = Play(c.mod.Bytes(), false, 2.5);
    const double plain_hz = double(RisingCrossings(plain.card, 0.3, 2.3)) / 2;
    EXPECT_GT(std::fabs(plain_hz - c.rule_hz), c.rule_hz * 0.02) << "plain " << plain_hz;
  }
}

TEST(ModuleAdapt, LevelsAreTheTrackers) {
  // Sample 2 (volume 64) plays on row 0 for a reference; sample 1 on row 8, as each case says.
  struct Case {
    const char* what;
    int volume;  // sample 1's
    std::function<void(ModFile&)> cells;
    int measured_row;
    double rule;  // the tracker's level there, of the full one
  };
  const Case cases[] = {
      {"C20", 64, [](ModFile& m) { m.Note(0, 8, 1, 1, 428, 0xC, 0x20); }, 10, 32.0 / 64},
      {"C08", 64, [](ModFile& m) { m.Note(0, 8, 1, 1, 428, 0xC, 0x08); }, 10, 8.0 / 64},
      {"a sample volume of 32", 32, [](ModFile& m) { m.Note(0, 8, 1, 1, 428); }, 10, 32.0 / 64},
      {"a sample volume under C", 32, [](ModFile& m) { m.Note(0, 8, 1, 1, 428, 0xC, 0x30); }, 10,
       48.0 / 64},
      {"a volume slide over two rows at speed 6", 64,
       [](ModFile& m) { m.Note(0, 8, 1, 1, 428, 0xA, 0x04).Note(0, 9, 1, 0, 0, 0xA, 0x04); }, 10,
       (64.0 - 2 * 5 * 4) / 64},
  };
  const std::vector<int8_t> tone = Concat(Square(16, 4), Square(32, 16));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModFile mod;
    mod.BlankPatterns(1)
        .SampleData({1, 0, 8, 16, uint8_t(c.volume)}, tone)
        .SampleData({2, 0, 8, 16}, tone)
        .Note(0, 0, 1, 2, 428);
    c.cells(mod);
    auto row_window = [](int row) {
      const double start = 0.12 * (row + 1);  // rows of 6 ticks, the first on the sixth tick
      return std::pair{start + 0.04, start + 0.11};
    };
    const auto [ref_from, ref_to] = row_window(4);
    const auto [from, to] = row_window(c.measured_row);
    const Played adapted = Play(mod.Bytes(), true, 1.6);
    ASSERT_EQ(adapted.code, 0) << adapted.err;
    const int reference = PeakToPeak(adapted.card, ref_from, ref_to);
    ASSERT_GT(reference, 40);
    EXPECT_NEAR(double(PeakToPeak(adapted.card, from, to)) / reference, c.rule, 0.04);
    const Played plain = Play(mod.Bytes(), false, 1.6);
    EXPECT_GT(std::fabs(double(PeakToPeak(plain.card, from, to)) / reference - c.rule), 0.1);
  }
}

TEST(ModuleAdapt, WhatCannotFitIsSaidAndTheRestIsStillAdapted) {
  // A loop from byte 0 of 40000 bytes cannot follow a first copy within 65534 bytes; a note
  // above the mixer's rate on another sample and a tempo are still adapted.
  ModFile mod;
  mod.BlankPatterns(1)
      .SampleData({1, 0, 0, 20000}, Square(40000, 100))
      .SampleData({2, 0, 4, 4}, Square(16, 4))
      .Note(0, 0, 1, 1, 428)
      .Note(0, 0, 2, 2, 143);
  mod.Note(0, 1, 2, 0, 0, 0xF, 0x50);
  dat::LayoutOptions adapt;
  adapt.adapt = true;
  const dat::LaidOutModule laid = dat::LayOutModule(mod.Bytes(), adapt);
  ASSERT_THAT(laid.errors, IsEmpty()) << Joined(laid.errors);
  EXPECT_THAT(laid.changes, Contains(HasSubstr("repeats after 2 lead-in bytes (no room for a "
                                               "first copy)")));
  EXPECT_THAT(laid.changes, Contains(HasSubstr("at 1/2 of its rate")));
  EXPECT_THAT(laid.changes, Contains(HasSubstr("0:1:2 F50 -> F09")));
  const dat::SampleRecord s = dat::ReadSampleRecord(laid.bytes, 1);
  EXPECT_EQ(s.loop_start_words, 1u);           // the 2 lead-in bytes
  EXPECT_EQ(s.loop_length_words, 20000u + 1);  // the loop, and the 2 bytes the loader drops
}

TEST(ModuleAdapt, ASampleWithoutRoomForItsAdaptedBytesStaysAsItWas) {
  // The samples fill the room beside one pattern exactly; the loop from byte 0 would need 4
  // bytes more even in its compact form.
  ModFile mod;
  mod.BlankPatterns(1)
      .SampleData({1, 0}, Square(65534, 50))
      .SampleData({2, 0, 0, 20965}, Square(41930, 10))
      .Note(0, 0, 1, 1, 428)
      .Note(0, 0, 2, 2, 428, 0xC, 0x20);
  dat::LayoutOptions adapt;
  adapt.adapt = true;
  const dat::LaidOutModule laid = dat::LayOutModule(mod.Bytes(), adapt);
  ASSERT_THAT(laid.errors, IsEmpty()) << Joined(laid.errors);
  EXPECT_THAT(laid.warnings, Contains(HasSubstr("sample 2: no room beside the patterns for its "
                                                "41934 adapted bytes (the samples were 4 bytes "
                                                "over the room of 107464); left as it was")));
  EXPECT_THAT(laid.changes, Contains(HasSubstr("C20 -> C08")));
  EXPECT_EQ(dat::ReadSampleRecord(laid.bytes, 2).loop_start_words, 0u);
}

TEST(ModulePlay, ADataFilesModulePlaysAsTheModuleItWasMadeFrom) {
  ModFile mod = OneNote({1, 0, 8, 16}, Concat(Square(16, 4), Square(32, 16)), 300);
  mod.Note(0, 4, 2, 1, 200, 0xC, 0x08);
  const Played from_module = Play(mod.Bytes(), false, 1);
  dat::LaidOutModule laid = dat::LayOutModule(mod.Bytes());
  std::vector<uint8_t> data_file = laid.bytes;
  data_file.resize(dat::kDataFileBytes, 0);  // the picture block: not read by the music load
  ASSERT_TRUE(dat::IsDataFileImage(data_file));
  ASSERT_FALSE(dat::IsDataFileImage(mod.Bytes()));
  const Played from_data = Play(data_file, false, 1);
  ASSERT_EQ(from_module.code, 0) << from_module.err;
  ASSERT_EQ(from_data.code, 0) << from_data.err;
  EXPECT_EQ(from_module.card.size(), size_t(kCardRate));
  EXPECT_EQ(from_data.card, from_module.card);
  EXPECT_THAT(from_data.out, HasSubstr("a data file"));
}

TEST(ModulePlay, FailuresNameTheFileAndTheReasonAndLeaveNoOutput) {
  ModFile eight;
  eight.BlankPatterns(2).Sample({1, 10}).Note(1, 5, 2, 1, 428);
  ModFile fine = OneNote({1, 0, 8, 16}, Concat(Square(16, 4), Square(32, 16)), 300);
  std::vector<uint8_t> data_file = dat::LayOutModule(fine.Bytes()).bytes;
  data_file.resize(dat::kDataFileBytes, 0);
  std::vector<uint8_t> refused = data_file;
  refused[20 + 22] = 0x90;  // sample 1 over 32767 words: the loader's own check stops it
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool adapt;
    const char* error;
  };
  const Case cases[] = {
      {"an 8-channel module", eight.Bytes(), false, "tune.mod: this module has 8 channels"},
      {"no module at all", std::vector<uint8_t>(300, 7), false,
       "tune.mod: the file is 300 bytes, shorter than a module's header"},
      {"--adapt on a data file", data_file, true, "--adapt takes a module file"},
      {"a data file the intro refuses", refused, false,
       "tune.mod: the intro stopped before the music played: \"Error al leer los datos.\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Played played = Play(c.file, c.adapt, 1);
    EXPECT_EQ(played.code, 1);
    EXPECT_THAT(played.err, HasSubstr(c.error));
    EXPECT_TRUE(played.card.empty());
  }

  karvonia_test::TestMachine folder;
  dat::PlayOptions options;
  options.path = (folder.DosDirectory() / "missing.mod").string();
  options.wav_path = (folder.DosDirectory() / "out.wav").string();
  std::ostringstream out, err;
  EXPECT_EQ(dat::RunPlay(options, out, err), 1);
  EXPECT_THAT(err.str(), HasSubstr("cannot read " + options.path));

  options.path = (folder.DosDirectory() / "fine.mod").string();
  std::ofstream(options.path, std::ios::binary)
      .write(reinterpret_cast<const char*>(fine.Bytes().data()),
             std::streamsize(fine.Bytes().size()));
  options.wav_path = (folder.DosDirectory() / "no such folder" / "out.wav").string();
  EXPECT_EQ(dat::RunPlay(options, out, err), 1);
  EXPECT_THAT(err.str(), HasSubstr("cannot write"));
  EXPECT_FALSE(std::filesystem::exists(folder.DosDirectory() / "no such folder"));
}

}  // namespace

namespace {

// The oldest trackers' modules: loop starts in bytes, and their own effect meanings.
TEST(ModuleAdapt, FifteenSampleModulesKeepTheirTrackersRules) {
  // 3326 bytes of silence, a loop of a 70-byte square to byte 8296, silence to 8800: the
  // record's loop start 3326 is in bytes (read as words the loop would run past the end).
  std::vector<int8_t> bytes(8800, 0);
  const std::vector<int8_t> square = Square(8296 - 3326, 35);
  std::copy(square.begin(), square.end(), bytes.begin() + 3326);
  ModFile mod;
  mod.BlankPatterns(1).SampleData({1, 0, 3326, (8296 - 3326) / 2}, bytes);
  mod.Note(0, 0, 1, 1, 428).Note(0, 4, 2, 0, 0, 0x1, 0x37);
  const std::vector<uint8_t> file = mod.FifteenSampleBytes();

  const dat::LaidOutModule plain = dat::LayOutModule(file);
  ASSERT_THAT(plain.errors, IsEmpty()) << Joined(plain.errors);
  EXPECT_THAT(plain.changes, Contains(HasSubstr("loop starts in bytes, as its trackers keep them, "
                                                "written in words: sample 1 (byte 3326)")));
  EXPECT_THAT(plain.warnings, Not(Contains(HasSubstr("loop ends"))));
  EXPECT_THAT(plain.warnings, Contains(HasSubstr("1xy arpeggio (1 cell, first at 0:4:2)")));
  EXPECT_EQ(dat::ReadSampleRecord(plain.bytes, 1).loop_start_words, 1663u);

  // Played, the loop sounds on without a gap at the square's pitch.
  const Played adapted = Play(file, true, 3);
  ASSERT_EQ(adapted.code, 0) << adapted.err;
  EXPECT_THAT(adapted.err, Not(HasSubstr("loop start without a loop")));
  const double rule_hz = kClock / 428 / 70;
  EXPECT_NEAR(double(RisingCrossings(adapted.card, 1.0, 3.0)) / 2, rule_hz, rule_hz * 0.01);
}

}  // namespace

namespace {

TEST(ModulePlay, SaysWhatItPlaysAgainstTheSongsLength) {
  struct Case {
    const char* what;
    std::function<void(ModFile&)> cells;
    double asked;
    const char* said;
  };
  const Case cases[] = {
      {"a song that ends", [](ModFile&) {}, 0,
       "8.8 s: the song once through (7.8 s) and a second after"},
      {"a song that starts again", [](ModFile& m) { m.Effect(0, 63, 1, 0xB, 0); }, 0,
       "8.8 s: the song once through, to where it starts again (7.8 s) and a second after"},
      {"seconds asked", [](ModFile&) {}, 2, "2.0 s asked; the song takes 7.8 s once through"},
      {"a song longer than a play without --seconds",
       [](ModFile& m) {
         m.Order({0, 0}).Effect(0, 0, 1, 0xF, 0xFF);
       },
       0,
       "600.0 s, the most without --seconds: the song takes 652.9 s once through, most of it in "
       "rows of 255 ticks (5.10 s a row); --seconds plays up to 3600 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModFile mod = OneNote({1, 0, 8, 16}, Concat(Square(16, 4), Square(32, 16)), 300);
    c.cells(mod);
    const dat::SongTime song = dat::TimeOfSong(mod.Bytes());
    EXPECT_EQ(dat::PlayLengthLine(song, c.asked), c.said);
  }
  ModFile mod = OneNote({1, 0, 8, 16}, Concat(Square(16, 4), Square(32, 16)), 300);
  const Played played = Play(mod.Bytes(), false, 0);
  ASSERT_EQ(played.code, 0) << played.err;
  EXPECT_THAT(played.out, HasSubstr("8.8 s: the song once through (7.8 s) and a second after"));
  EXPECT_EQ(played.card.size(), size_t(std::llround(8.8 * kCardRate)));
}

}  // namespace

namespace {

TEST(ModuleAdapt, ASampleNumberWithoutANoteOnlySetsTheVolume) {
  // A one-shot tone of 2000 bytes (0.24 s at period 428), played at row 0 and over by row 4;
  // sample 2's number alone at row 4 on the channel where sample 1 (volume 32) is on loop.
  ModFile mod;
  mod.BlankPatterns(1)
      .SampleData({1, 0}, Square(2000, 20))
      .SampleData({2, 0, 8, 16, 32}, Concat(Square(16, 4), Square(32, 16)))
      .Note(0, 0, 1, 1, 428)
      .Note(0, 4, 1, 1, 0)
      .Note(0, 0, 2, 2, 428, 0xC, 0x40)
      .Note(0, 4, 2, 2, 0);
  const dat::LaidOutModule plain = dat::LayOutModule(mod.Bytes());
  ASSERT_THAT(plain.errors, IsEmpty()) << Joined(plain.errors);
  EXPECT_THAT(plain.warnings,
              Contains(HasSubstr("a sample number without a note starts the sample again in the "
                                 "intro, where a tracker only sets the volume (2 cells, first at "
                                 "0:4:1)")));

  // The tracker's rule: nothing starts at row 4 on channel 1, and channel 2 goes on at its
  // sample's volume (32 of 64, where C40 had it at 64).
  const Played adapted = Play(mod.Bytes(), true, 1.2);
  const Played unadapted = Play(mod.Bytes(), false, 1.2);
  ASSERT_EQ(adapted.code, 0) << adapted.err;
  EXPECT_THAT(adapted.out, HasSubstr("sample numbers without a note left out"));
  const double row4 = 0.12 * 5;  // rows of 6 ticks, the first on the sixth tick
  const double before = PeakToPeak(adapted.card, 0.40, 0.55);  // channel 2 alone, at 64
  const double after = PeakToPeak(adapted.card, row4 + 0.05, row4 + 0.2);
  ASSERT_GT(before, 20);
  EXPECT_NEAR(after / before, 0.5, 0.08);
  // Unadapted, the one-shot tone sounds again.
  EXPECT_GT(PeakToPeak(unadapted.card, row4 + 0.05, row4 + 0.2),
            PeakToPeak(unadapted.card, 0.40, 0.55) * 1.5);
}

}  // namespace

namespace {

TEST(ModuleAdapt, AOneShotSampleRestsAtItsZeroLevelInsteadOfStopping) {
  // A 98 ms tone ending on +100, played every 4 rows (120 ms): each note stops far from the
  // zero level, and the voice falls silent between notes.
  ModFile mod;
  mod.BlankPatterns(1).SampleData({1, 0}, Square(810, 10));
  for (int row = 0; row < 64; row += 4) mod.Note(0, row, 1, 1, 428);
  const Played adapted = Play(mod.Bytes(), true, 4);
  const Played plain = Play(mod.Bytes(), false, 4);
  ASSERT_EQ(adapted.code, 0) << adapted.err;
  EXPECT_THAT(adapted.out, HasSubstr("it ends with a 32-byte ramp from 100 to its zero level and "
                                     "rests there"));
  // After the first note (whose start is the mixer's), the level below 20 Hz stays well under
  // the audible one, as in a tracker, where unadapted it is about as large.
  const double rested = LowToAudible(adapted.card, 0.5, 3.5);
  const double stopped = LowToAudible(plain.card, 0.5, 3.5);
  EXPECT_LT(rested, 0.4) << "unadapted " << stopped;
  EXPECT_GT(stopped, 2 * rested);
  // The tone itself is the tracker's: the square's 20 bytes at the note's rate.
  const double rule_hz = kClock / 428 / 20;
  size_t first = 0;  // the first note's first byte, after the card's latency
  while (first < adapted.card.size() && adapted.card[first] == 0) ++first;
  const double from = double(first) / kCardRate + 0.01, to = from + 0.08;
  EXPECT_NEAR(double(RisingCrossings(adapted.card, from, to)) / (to - from), rule_hz,
              rule_hz * 0.05)
      << "from " << from;
}

}  // namespace

namespace {

TEST(ModulePlay, ACutModulePlaysWhatIsThereAndSilenceForTheRest) {
  // A one-shot tone of 4000 bytes (0.48 s at period 428) of which the file holds the first 2000:
  // a tracker plays those and is silent after them, as the laid-out module now is.
  ModFile mod;
  mod.BlankPatterns(1).SampleData({1, 0}, Square(4000, 20)).Note(0, 0, 1, 1, 428);
  const std::vector<uint8_t> whole = mod.Bytes();
  const std::vector<uint8_t> cut(whole.begin(), whole.end() - 2000);
  const Played played = Play(cut, false, 1);
  ASSERT_EQ(played.code, 0) << played.err;
  EXPECT_THAT(played.err, HasSubstr("the module is cut short: the last 2000 of its 4000 sample "
                                    "bytes are missing and play as silence"));
  size_t first = 0;  // the note's first byte, after the card's latency
  while (first < played.card.size() && played.card[first] == 0) ++first;
  const double start = double(first) / kCardRate, bytes_s = 1.0 / (kClock / 428);
  const double rule_hz = kClock / 428 / 40;
  EXPECT_NEAR(double(RisingCrossings(played.card, start + 0.01, start + 0.21)) / 0.2, rule_hz,
              rule_hz * 0.05);
  EXPECT_LT(PeakToPeak(played.card, start + 2000 * bytes_s + 0.02, start + 4000 * bytes_s - 0.02),
            2);
}

}  // namespace
