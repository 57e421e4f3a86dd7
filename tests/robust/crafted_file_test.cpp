// Crafted data files for the cases the layout leaves open, played with sound on through the
// loaders, the player and the mixer: each either reports the loaders' data error or plays on,
// ends with exit code 0, and gives the machine back. Out-of-buffer accesses show under the
// sanitizer build.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "datafile/picture_block.h"
#include "e2e/host_runner.h"
#include "robust/crafted_files.h"
#include "robust/data_file_run.h"

namespace {

using robust::DataFileWith;
using robust::ModuleBuilder;
using robust::PlayDataFile;
using robust::PlayResult;
using robust::PlaySetup;

constexpr const char* kOpenError = "Error en fichero de datos";
constexpr const char* kReadError = "Error al leer los datos.";
constexpr const char* kCredit = "Codigo, graficos y musica: ULMAR TEK";

PlayResult Play(const std::vector<uint8_t>& file, PlaySetup setup = {}) {
  host_test::TempDir dir;
  return PlayDataFile(dir.path(), file, setup);
}

// One looped sample and a note at speed 1 in row 0 of pattern 0; `edit` adds the case.
std::vector<uint8_t> NoteModule(const std::function<void(ModuleBuilder&)>& edit = {}) {
  ModuleBuilder b;
  b.Sample(1, robust::Tone(2000), 200, 600).SongLength(1).Order({0});
  b.Cell(0, 0, 1, {1, 428, 0xF, 1});
  if (edit) edit(b);
  return DataFileWith(b.Build());
}

PlaySetup WithAudio(pc::Nanos music = 3000 * robust::kMs) {
  PlaySetup setup;
  setup.record_audio = true;
  setup.music_time = music;
  return setup;
}

bool Silent(const std::vector<uint8_t>& audio) {
  for (uint8_t b : audio) {
    if (b != 0) return false;
  }
  return true;
}

// The picture decoder never writes past the sheet, whatever the runs say: a guard after the
// 16000 bytes stays untouched, and the decoding still reaches the end of the coded data.
TEST(CraftedDataFile, PictureRunsNeverWritePastTheSheet) {
  struct Case {
    const char* name;
    std::vector<uint8_t> items;  // at the start of the coded data; literals of 7 follow
    uint16_t written;
    uint8_t last_byte;  // sheet byte 15999
  };
  const std::vector<Case> cases = {
      {"a run of count 0 is 65536 copies", {0, 9, 0, 0}, 16000, 9},
      {"a run ending on the last byte", {0, 5, 0x80, 0x3E}, 16000, 5},      // 16000 copies
      {"a run past the end, then literals", {0, 6, 0x20, 0x4E}, 16000, 6},  // 20000
      {"literals past the end after a run", {0, 4, 0x00, 0x10}, 16000, 7},  // 4096 + 13517
      {"a run of 65535", {0, 3, 0xFF, 0xFF}, 16000, 3},
      {"no runs at all", {}, 13521, 0},
  };
  constexpr size_t kGuard = 70000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> coded(CodedPictureBytes + 3, 7);
    coded[CodedPictureBytes] = coded[CodedPictureBytes + 1] = coded[CodedPictureBytes + 2] = 0;
    std::copy(c.items.begin(), c.items.end(), coded.begin());
    std::vector<uint8_t> sheet(ArtSheetBytes + kGuard, 0xEE);
    std::fill(sheet.begin(), sheet.begin() + ArtSheetBytes, 0);
    EXPECT_EQ(DecodePicture(coded.data(), sheet.data()), c.written);
    EXPECT_EQ(sheet[ArtSheetBytes - 1], c.last_byte);
    for (size_t i = ArtSheetBytes; i < sheet.size(); ++i) {
      ASSERT_EQ(sheet[i], 0xEE) << "written past the sheet at byte " << i;
    }
  }
}

// The same pictures in a whole run: the sheet lies between WorkPage and the first sample in
// the heap, so an overrun would land in the music; the show plays on and ends as usual.
TEST(CraftedDataFile, ShowPlaysOnWithRunsPastTheSheet) {
  for (const std::vector<uint8_t>& items :
       {std::vector<uint8_t>{0, 9, 0, 0}, {0, 6, 0x10, 0x27, 0, 1, 0xFF, 0xFF}}) {
    std::vector<uint8_t> block = robust::PlainPictureBlock(7);
    std::copy(items.begin(), items.end(), block.begin() + FontBytes);
    block[FontBytes + CodedPictureBytes - 1] = 0;  // a run in the last coded byte: count 0
    ModuleBuilder b;
    b.Sample(1, robust::Tone(2000), 200, 600).Cell(0, 0, 1, {1, 428, 0, 0});
    const PlayResult r = Play(DataFileWith(b.Build(), block));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.player_started);
    EXPECT_FALSE(r.HasText(kOpenError));
    EXPECT_TRUE(r.HasText(kCredit));
    EXPECT_TRUE(r.Restored()) << robust::Describe(r.after);
  }
}

// A file that ends early: with sound the pending failure of the picture block is reported by
// the module loader's open check; without sound nothing checks it and the show runs.
TEST(CraftedDataFile, ShortFilesReportTheErrorWithSoundAndPlayWithout) {
  const std::vector<uint8_t> whole = NoteModule();
  for (size_t size :
       {size_t{127956}, size_t{120000}, size_t{109572}, size_t{50000}, size_t{1084}, size_t{0}}) {
    SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
    const PlayResult with_sound = Play(cut);
    EXPECT_EQ(with_sound.exit_code, 0);
    EXPECT_TRUE(with_sound.HasText(kOpenError));
    EXPECT_TRUE(with_sound.HasText(kCredit));
    EXPECT_FALSE(with_sound.player_started);
    EXPECT_TRUE(with_sound.Restored()) << robust::Describe(with_sound.after);

    PlaySetup silent;
    silent.sound = false;
    const PlayResult without = Play(cut, silent);
    EXPECT_EQ(without.exit_code, 0);
    EXPECT_FALSE(without.HasText(kOpenError));
    EXPECT_TRUE(without.HasText(kCredit));
    EXPECT_TRUE(without.Restored()) << robust::Describe(without.after);
  }
}

// Sample lengths whose bytes no 16-bit length or offset can hold are a read error of the
// module; the loader never seeks before the file or into the header.
TEST(CraftedDataFile, SampleSizesBeyondTheRoomAreAReadError) {
  struct Case {
    const char* name;
    std::function<void(ModuleBuilder&)> edit;
    bool error;
  };
  const std::vector<Case> cases = {
      {"a length word of 32768", [](ModuleBuilder& b) { b.SampleRecord(2, 32768, 0, 1); }, true},
      {"a length word of 65535", [](ModuleBuilder& b) { b.SampleRecord(5, 65535, 0, 1); }, true},
      {"S of 108490",
       [](ModuleBuilder& b) {
         b.SampleRecord(1, 32767, 0, 1).SampleRecord(2, 21477, 0, 1);  // 65534 + 42954
         b.SampleRecord(3, 1, 0, 1);
       },
       true},
      {"S of exactly 108488, no pattern block",
       [](ModuleBuilder& b) { b.SampleRecord(1, 32767, 0, 1).SampleRecord(2, 21477, 0, 1); },
       false},
      {"a length word of 32767", [](ModuleBuilder& b) { b.SampleRecord(4, 32767, 0, 1); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlayResult r = Play(NoteModule(c.edit));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.HasText(kReadError), c.error);
    EXPECT_EQ(r.player_started, !c.error);
    EXPECT_TRUE(r.HasText(kCredit));
    EXPECT_TRUE(r.Restored()) << robust::Describe(r.after);
  }
}

// Pattern data the player takes as it stands, each compared with a module that means the same:
// the two must sound byte for byte alike, and neither may be silent when the case plays a note.
TEST(CraftedDataFile, OpenPatternCasesPlayAsTheirEquivalents) {
  struct Case {
    const char* name;
    std::function<void(ModuleBuilder&)> odd;
    std::function<void(ModuleBuilder&)> same;
    bool sounds;  // differs from `plain`, the row-0 note alone in the same sample layout
    std::function<void(ModuleBuilder&)> plain;
  };
  auto note = [](uint16_t sample, uint16_t period) {
    return [=](ModuleBuilder& b) { b.Cell(0, 2, 2, {sample, period, 0, 0}); };
  };
  // Three positions; the note to reach is in row 0 of pattern 2.
  auto three = [](uint8_t effect, uint8_t parameter) {
    return [=](ModuleBuilder& b) {
      b.SongLength(3).Order({0, 1, 2});
      b.Cell(0, 1, 3, {0, 0, effect, parameter});
      b.Cell(2, 0, 2, {1, 300, 0, 0});
    };
  };
  // 200 (or 128) positions of one row each (a break at row 0); position 127 plays a note.
  auto long_song = [](uint8_t length) {
    return [=](ModuleBuilder& b) {
      b.SongLength(length);
      for (uint8_t i = 0; i < 128; ++i) b.OrderAt(i, i == 127 ? 1 : 0);
      b.Cell(0, 0, 2, {0, 0, 0xD, 0});
      b.Cell(1, 0, 3, {1, 200, 0xD, 0});
    };
  };
  // Big samples leave 8 pattern blocks: pattern 9 and 200 were never loaded.
  auto big_samples = [](ModuleBuilder& b) {
    b.SampleRecord(10, 30000, 0, 1).SampleRecord(11, 19000, 0, 1);
  };
  auto unloaded = [=](std::vector<uint8_t> order) {
    return [=](ModuleBuilder& b) {
      big_samples(b);
      b.SongLength(static_cast<uint8_t>(order.size()));
      for (uint8_t i = 0; i < order.size(); ++i) b.OrderAt(i, order[i]);
      b.Cell(0, 1, 2, {0, 0, 0xB, 1});
      b.Cell(1, 5, 2, {1, 500, 0, 0});
    };
  };
  const std::vector<Case> cases = {
      {"sample 33 is silent like no note", note(33, 300), note(0, 0), false, {}},
      {"sample 255 is silent like no note", note(255, 300), note(0, 0), false, {}},
      {"sample 32 is silent like no note", note(32, 300), note(0, 0), false, {}},
      {"period 1 plays at the top rate, as period 159", note(1, 1), note(1, 159), true, {}},
      {"period 54 plays at the top rate, as period 159", note(1, 54), note(1, 159), true, {}},
      {"a break to row 99 moves on like a jump", three(0xD, 0x99), three(0xB, 2), true, {}},
      {"a break to row 64 moves on like a jump", three(0xD, 0x64), three(0xB, 2), true, {}},
      {"a song length of 200 stops at the table's end", long_song(200), long_song(128), true, {}},
      {"an unloaded pattern ends the song", unloaded({0, 1, 9}), unloaded({0, 1}), true,
       big_samples},
      {"an unloaded pattern 200 ends the song", unloaded({0, 200}), unloaded({0}), false,
       big_samples},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlayResult odd = Play(NoteModule(c.odd), WithAudio());
    const PlayResult same = Play(NoteModule(c.same), WithAudio());
    EXPECT_EQ(odd.exit_code, 0);
    EXPECT_TRUE(odd.player_started);
    EXPECT_TRUE(odd.Restored()) << robust::Describe(odd.after);
    ASSERT_GT(odd.audio.size(), 60000u);
    EXPECT_TRUE(odd.audio == same.audio);
    // The note of row 0 sounds in every case; the case's own note, where it has one, makes
    // the sound differ from that note alone.
    EXPECT_FALSE(Silent(odd.audio));
    const PlayResult plain = Play(NoteModule(c.plain), WithAudio());
    EXPECT_EQ(odd.audio != plain.audio, c.sounds);
  }
}

}  // namespace
