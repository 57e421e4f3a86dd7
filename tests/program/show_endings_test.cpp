// The ways the whole program ends, run on a virtual PC with a small data file and no card.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "fx/pages.h"
#include "fx/palette_fx.h"
#include "fx/text.h"
#include "program/show_run.h"
#include "show/lifecycle.h"

namespace show_test {
namespace {

constexpr pc::Nanos kSecond = pc::kSecond;
const std::string kTitleLine = "Invtro KARVONA '96";
const std::string kCreditLine = "Codigo, graficos y musica: ULMAR TEK";

// Joins the groups in the order given, without sorting; the callers list them by time.
std::vector<KeyAt> Keys(std::initializer_list<std::vector<KeyAt>> groups) {
  std::vector<KeyAt> all;
  for (const auto& g : groups) all.insert(all.end(), g.begin(), g.end());
  return all;
}

// Looks through every text screen the run left, so text that a later mode change wiped is still
// found.
bool AnyRowHas(const RunResult& run, const std::string& text) {
  for (const auto& screen : run.screens_left) {
    for (const auto& row : screen) {
      if (row.find(text) != std::string::npos) return true;
    }
  }
  return false;
}

// Time of the last frame in mode 13h, or -1 if that mode was never shown; some tests take -1 as
// proof that no graphics came up.
pc::Nanos LastGraphicsFrame(const RunResult& run) {
  pc::Nanos last = -1;
  for (const FrameRecord& f : run.frames) {
    if (f.mode == 0x13) last = f.time;
  }
  return last;
}

// What every end through EndShow leaves: the hooks given back, the two closing lines on the
// first two rows, white then light grey, the colour left at 7, exit code 0.
void ExpectClosedThroughEndShow(const RunResult& run) {
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.keyboard_vector_after, run.keyboard_vector_before);
  EXPECT_EQ(run.tick_vector_after, run.tick_vector_before);
  ASSERT_GE(run.text_rows.size(), 3u);
  EXPECT_EQ(run.text_rows[0], kTitleLine);
  EXPECT_EQ(run.text_rows[1], kCreditLine);
  EXPECT_EQ(run.text_rows[2], "");
  EXPECT_EQ(run.row_attributes[0], 0x0F);
  EXPECT_EQ(run.row_attributes[1], 0x07);
  EXPECT_EQ(run.text_attribute, 7);
}

TEST(ShowEndings, OnlyTheReleaseOfEscEndsTheShow) {
  struct Case {
    const char* name;
    std::vector<KeyAt> keys;
    pc::Nanos esc_released;
  };
  const std::vector<Case> cases = {
      {"Esc typed", Keys({Type(Ms(300), kN), Type(20 * kSecond, kEsc)}), 20 * kSecond + Ms(100)},
      {"Esc held five seconds",
       Keys({Type(Ms(300), kN), {{15 * kSecond, kEsc}}, {{20 * kSecond, Released(kEsc)}}}),
       20 * kSecond},
      {"other keys first",
       Keys({Type(Ms(300), kN),
             Type(15 * kSecond, kA),
             Type(16 * kSecond, kSpace),
             Type(17 * kSecond, kN),
             {{18 * kSecond, 0x1D},
              {18 * kSecond + Ms(10), 0x38},
              {18 * kSecond + Ms(20), 0x53}},  // Ctrl-Alt-Del
             Type(20 * kSecond, kEsc)}),
       20 * kSecond + Ms(100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSetup setup;
    setup.keys = c.keys;
    const RunResult run = RunShow(setup);
    ExpectClosedThroughEndShow(run);
    // The closing fade takes some twenty frames of two retraces each.
    const pc::Nanos last = LastGraphicsFrame(run);
    // The held case tells press from release: a show ended by the press at 15 s would be done by
    // about 17 s, before the release at 20 s.
    EXPECT_GT(last, c.esc_released);
    // Forty retraces at about 70 Hz are some 0.6 s, so 2 s leaves ample room.
    EXPECT_LT(last, c.esc_released + 2 * kSecond);
    EXPECT_EQ(run.bios_keys_waiting, 0);
    // The largest free block equals the whole heap again only if everything was freed and merged.
    EXPECT_EQ(run.largest_free_after, setup.heap_bytes) << "both pages released";
  }
}

int ExitChainRuns = 0;
void CountExitChain() { ++ExitChainRuns; }

TEST(ShowEndings, LowMemoryWarnsAndAFailedAllocationEndsWith203) {
  struct Case {
    uint32_t heap_bytes;
    bool warned;
    int exit_code;
  };
  // The limit is exact: 80000 bytes run the show without a warning, one byte less warns. The
  // warning itself doesn't end the program; after the key it goes on until an allocation fails
  // with 203.
  for (const Case c : {Case{80000, false, 0}, Case{79999, true, 203}}) {
    SCOPED_TRACE(c.heap_bytes);
    RunSetup setup;
    setup.heap_bytes = c.heap_bytes;
    // The key after the warning, then Esc in the show.
    setup.keys = Keys({Type(Ms(300), kN), Type(2 * kSecond, kA), Type(20 * kSecond, kEsc)});
    ExitChainRuns = 0;
    setup.program = [] {
      // Installed before ProgramMain, so it is the oldest link and runs last. A count of 1 shows
      // that the hooks installed after it passed the chain on.
      platform::SetCurrentExitProcedure(CountExitChain);
      ProgramMain();
    };
    const RunResult run = RunShow(setup);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(ExitChainRuns, 1);
    EXPECT_EQ(AnyRowHas(run, "Memoria convencional insuficiente."), c.warned);
    if (c.exit_code == 203) {
      EXPECT_TRUE(AnyRowHas(run, "203"));
      EXPECT_FALSE(AnyRowHas(run, kTitleLine)) << "no EndShow after a failed allocation";
      EXPECT_EQ(LastGraphicsFrame(run), -1);
      // The warning waited for the key at 2 s and took it from the BIOS buffer.
      EXPECT_EQ(run.bios_keys_waiting, 0);
      ASSERT_FALSE(run.frames.empty());
      // A frame lasts about 14 ms at 70 Hz, so the last one before the key can be that much
      // earlier than 2 s; 20 ms allows for it.
      EXPECT_GT(run.frames.back().time, 2 * kSecond - Ms(20));
    } else {
      ExpectClosedThroughEndShow(run);
    }
  }
}

TEST(ShowEndings, WithoutADataFileTheMessageStandsUntilAKey) {
  RunSetup setup;
  setup.with_data_file = false;
  // No Esc here: the key at 3 s dismisses the message and the program then ends by itself.
  setup.keys = Keys({Type(Ms(300), kN), Type(3 * kSecond, kA)});
  const RunResult run = RunShow(setup);
  ExpectClosedThroughEndShow(run);
  EXPECT_EQ(LastGraphicsFrame(run), -1) << "nothing shown in mode 13h";
  // The screen that EndShow's mode change left held the message alone.
  ASSERT_GE(run.screens_left.size(), 2u);
  // The last entry is the closing screen, so the message is one before it; the size check above
  // keeps the unsigned subtraction from wrapping.
  const auto& message_screen = run.screens_left[run.screens_left.size() - 2];
  EXPECT_EQ(message_screen, std::vector<std::string>{"Error en fichero de datos"});
  // The message stood on the screen until the key.
  pc::Nanos text_until = 0;
  for (const FrameRecord& f : run.frames) text_until = f.time;
  EXPECT_GT(text_until, 3 * kSecond - Ms(20));
}

// Loads the picture block alone from a file of the given size and keeps what it read.
struct Loaded {
  bool pending;
  std::vector<uint8_t> font, sheet, palette;
};

// The buffers must exist before the block is read into them, and the results are copied inside the
// run, while the program's memory still stands. A short read doesn't end the program here:
// LoadPictureBlock returns with DataFileError set.
Loaded LoadFrom(const std::vector<uint8_t>& file) {
  karvonia_test::TestMachine machine;
  machine.config.sound_blaster.reset();
  machine.WriteDosFile("karvonia.dat", file);
  Loaded loaded;
  machine.Run([&] {
    ResetProgramState();
    PrepareBuffers();
    LoadPictureBlock();
    loaded.pending = DataFileError;
    loaded.font.assign(TextFont, TextFont + FontBytes);
    loaded.sheet.assign(ArtSheet, ArtSheet + ArtSheetBytes);
    loaded.palette.assign(FilePalette, FilePalette + PaletteBytes);
    platform::EndProgram(0);
  });
  return loaded;
}

TEST(ShowEndings, PictureBlockReadsWhatTheFileHoldsAndLeavesShortReadsPending) {
  const std::vector<uint8_t> full = MakeDataFile();
  const uint32_t font_at = PictureBlockOffset;
  const uint32_t coded_at = font_at + FontBytes;
  const uint32_t palette_at = coded_at + CodedPictureBytes;
  struct Case {
    const char* name;
    uint32_t bytes;
    bool pending;
  };
  const std::vector<Case> cases = {
      {"ends right after the palette", DataFileBytes, false},
      {"longer than what is read", DataFileBytes + 700, false},
      {"short in the palette", DataFileBytes - 100, true},
      {"short in the coded picture", coded_at + 5000, true},
      {"short in the font", font_at + 1000, true},
      {"only part of the module", 500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = full;
    file.resize(c.bytes, 0x55);
    const Loaded loaded = LoadFrom(file);
    EXPECT_EQ(loaded.pending, c.pending);
    // What was not read keeps what it held: zeros.
    auto expect_region = [&](const std::vector<uint8_t>& got, uint32_t at, const char* what) {
      for (uint32_t i = 0; i < got.size(); ++i) {
        // A short read keeps the bytes it got. With 100 bytes missing, the end of the palette must
        // be 0, where the full file holds 10, 20, 63.
        const uint8_t want = at + i < c.bytes ? file[at + i] : 0;
        ASSERT_EQ(got[i], want) << what << " byte " << i;
      }
    };
    expect_region(loaded.font, font_at, "font");
    expect_region(loaded.palette, palette_at, "palette");
    // For a file that ends before the coded picture the unsigned subtraction would wrap, hence the
    // 0. A file of coded_at + 5000 bytes gives 5000.
    const uint32_t coded_read =
        c.bytes <= coded_at ? 0 : std::min<uint32_t>(c.bytes - coded_at, CodedPictureBytes);
    for (uint32_t i = 0; i < ArtSheetBytes; ++i) {
      // Each coded 140 is a literal for one sheet pixel, so 5000 bytes read fill the first 5000
      // pixels and the rest stays 0.
      ASSERT_EQ(loaded.sheet[i], i < coded_read ? 140 : 0) << "sheet byte " << i;
    }
  }
}

TEST(ShowEndings, AShortDataFileStillGivesAShow) {
  RunSetup setup;
  // Cuts off the end of the palette alone. The pending read error must not stop the show: a
  // graphics frame after 20 s proves that it ran until Esc.
  setup.data_file.resize(DataFileBytes - 100);
  setup.keys = Keys({Type(Ms(300), kN), Type(20 * kSecond, kEsc)});
  const RunResult run = RunShow(setup);
  ExpectClosedThroughEndShow(run);
  EXPECT_GT(LastGraphicsFrame(run), 20 * kSecond);
}

}  // namespace
}  // namespace show_test
