// The pattern player: rows, effects, levels and the 50 Hz clock, on modules made in the test.
#include "player/player.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "datafile/module_loader.h"
#include "fx/scroller.h"
#include "platform/platform.h"
#include "show/lifecycle.h"
#include "show/program.h"
#include "sound/mixer.h"
#include "support/module_builder.h"
#include "support/test_machine.h"

namespace {

using karvonia_test::TestMachine;
using testing_support::ModuleBuilder;
using testing_support::ModuleCell;

constexpr int kMarkedPatterns = 8;
constexpr uint8_t kMarkerChannelPattern = 3;
constexpr uint8_t kMarkerChannelRow = 4;

// Every row of patterns 0..7 names itself: channel 3 starts "sample" pattern + 1 and channel 4
// "sample" row + 1 (numbers past 32 play silently), so the voice table tells which row played.
ModuleBuilder MarkedModule() {
  ModuleBuilder module;
  for (uint8_t p = 0; p < kMarkedPatterns; ++p) {
    for (uint8_t r = 0; r < 64; ++r) {
      module.Cell(p, r, kMarkerChannelPattern, ModuleCell{static_cast<uint16_t>(p + 1), 0, 0, 0});
      module.Cell(p, r, kMarkerChannelRow, ModuleCell{static_cast<uint16_t>(r + 1), 0, 0, 0});
    }
  }
  return module.Order({0, 1, 2, 3, 4, 5, 6, 7}).SongLength(8);
}

// "pattern:row" of the row the last PlayRow played, or "-" when it played none.
std::string TakePlayedRow() {
  const uint16_t p = VoiceSample[kMarkerChannelPattern];
  const uint16_t r = VoiceSample[kMarkerChannelRow];
  VoiceSample[kMarkerChannelPattern] = 0;
  VoiceSample[kMarkerChannelRow] = 0;
  if (p == 0 || r == 0) return "-";
  return std::to_string(p - 1) + ":" + std::to_string(r - 1);
}

// Loads the module from the data file as the music load does, then runs `body`.
int RunWithModule(TestMachine& machine, const ModuleBuilder& module,
                  const std::function<void()>& body) {
  machine.WriteDosFile("karvonia.dat", module.Build());
  return machine.Run([&] {
    ResetProgramState();
    EndOnDataError(OpenModule());
    EndOnDataError(LoadSamples());
    LoadPatterns();
    body();
  });
}

struct RowsCase {
  const char* name;
  std::function<void(ModuleBuilder&)> edit;
  std::vector<std::string> rows;  // played by successive PlayRow calls
};

TEST(Player, EffectsMoveThroughTheSongAsTheirParametersSay) {
  auto at = [](uint8_t pattern, uint8_t row, uint8_t channel, uint8_t effect, uint8_t x) {
    return [=](ModuleBuilder& m) { m.Cell(pattern, row, channel, ModuleCell{0, 0, effect, x}); };
  };
  auto both = [](std::function<void(ModuleBuilder&)> a, std::function<void(ModuleBuilder&)> b) {
    return [=](ModuleBuilder& m) {
      a(m);
      b(m);
    };
  };
  const std::vector<RowsCase> cases = {
      {"rows in order", [](ModuleBuilder&) {}, {"0:0", "0:1", "0:2", "0:3"}},
      {"B05 goes to row 0 of position 5", at(0, 1, 1, 0xB, 0x05), {"0:0", "0:1", "5:0", "5:1"}},
      {"a jump to the song length ends it", at(0, 1, 1, 0xB, 8), {"0:0", "0:1", "-", "-"}},
      {"a jump past the song length ends it", at(0, 0, 2, 0xB, 0x7F), {"0:0", "-", "-"}},
      {"B00 goes back to position 0", at(1, 0, 1, 0xB, 0), {"0:0"}},
      {"D10h goes to row 10 of the next position",
       at(0, 2, 1, 0xD, 0x10),
       {"0:0", "0:1", "0:2", "1:10", "1:11"}},
      {"D0Ah takes the low digit up to 15", at(0, 0, 1, 0xD, 0x0A), {"0:0", "1:10", "1:11"}},
      {"D00 goes to row 0", at(0, 0, 1, 0xD, 0x00), {"0:0", "1:0", "1:1"}},
      {"D64h skips one more position", at(0, 0, 1, 0xD, 0x64), {"0:0", "2:0", "2:1"}},
      {"D65h continues at row 0 of the position after",
       at(0, 0, 1, 0xD, 0x65),
       {"0:0", "2:0", "2:1"}},
      {"DFFh too", at(0, 0, 2, 0xD, 0xFF), {"0:0", "2:0"}},
      {"two breaks move two positions on",
       both(at(0, 0, 1, 0xD, 0x05), at(0, 0, 2, 0xD, 0x07)),
       {"0:0", "2:7", "2:8"}},
      {"jump then break: the jump's position, the break's row",
       both(at(0, 0, 1, 0xB, 3), at(0, 0, 2, 0xD, 0x05)),
       {"0:0", "3:5"}},
      {"break then jump: just the jump",
       both(at(0, 0, 1, 0xD, 0x05), at(0, 0, 2, 0xB, 3)),
       {"0:0", "3:0"}},
      {"the last row of the last position ends the song",
       [](ModuleBuilder& m) {
         m.Cell(0, 0, 1, ModuleCell{0, 0, 0xB, 7});
         m.Cell(7, 0, 1, ModuleCell{0, 0, 0xD, 0x63});
       },
       {"0:0", "7:0", "-", "-"}},
      {"song length 0 plays nothing", [](ModuleBuilder& m) { m.SongLength(0); }, {"-", "-"}},
      {"a song length above 128 counts as 128",
       [](ModuleBuilder& m) {
         m.SongLength(200).OrderAt(127, 1);
         m.Cell(0, 0, 1, ModuleCell{0, 0, 0xB, 127});
         m.Cell(1, 0, 1, ModuleCell{0, 0, 0xD, 0});
       },
       {"0:0", "1:0", "-", "-"}},
      {"a pattern that was not loaded ends the song there",
       [](ModuleBuilder& m) {
         m.Order({0, 200, 1});
         m.Cell(0, 0, 1, ModuleCell{0, 0, 0xD, 0});
       },
       {"0:0", "-", "-", "-"}},
  };
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleBuilder module = MarkedModule();
    c.edit(module);
    TestMachine machine;
    std::vector<std::string> played;
    RunWithModule(machine, module, [&] {
      Speed = 6;
      Row = 0;
      OrderPos = 0;
      for (size_t i = 0; i < c.rows.size(); ++i) {
        PlayRow();
        played.push_back(TakePlayedRow());
      }
    });
    EXPECT_EQ(played, c.rows);
  }
}

// A jump to position 0 from later in the song: B00 sets OrderPos to 65535, the next row wraps it.
TEST(Player, JumpToPositionZeroWrapsAround) {
  ModuleBuilder module = MarkedModule();
  module.Cell(1, 0, 1, ModuleCell{0, 0, 0xB, 0}).Cell(0, 0, 1, ModuleCell{0, 0, 0xD, 0});
  TestMachine machine;
  std::vector<std::string> played;
  RunWithModule(machine, module, [&] {
    Row = 0;
    OrderPos = 0;
    for (int i = 0; i < 4; ++i) {
      PlayRow();
      played.push_back(TakePlayedRow());
    }
  });
  EXPECT_THAT(played, testing::ElementsAre("0:0", "1:0", "0:0", "1:0"));
}

// Row and pattern times on the running clock: the first row on the sixth tick, then one row per
// Speed ticks of 23863 timer clocks.
TEST(Player, RowsComeEverySpeedTicksOfTheClock) {
  struct TimingCase {
    const char* name;
    std::function<void(ModuleBuilder&)> edit;
    std::string to;  // the row whose time is measured from the hook
    int64_t ticks;   // clock ticks from the hook to that row
    uint16_t speed;  // Speed afterwards
  };
  const std::vector<TimingCase> cases = {
      {"first row on the sixth tick", [](ModuleBuilder&) {}, "0:0", 6, 6},
      {"speed 6: a row in 120 ms", [](ModuleBuilder&) {}, "0:1", 12, 6},
      {"speed 6: a pattern in 7.68 s", [](ModuleBuilder&) {}, "1:0", 6 + 64 * 6, 6},
      {"F01: a row on every tick",
       [](ModuleBuilder& m) {
         m.Cell(0, 0, 1, ModuleCell{0, 0, 0xF, 1});
       },
       "0:3", 9, 1},
      {"F7Dh: a row in 125 ticks, 2.5 s",
       [](ModuleBuilder& m) {
         m.Cell(0, 0, 1, ModuleCell{0, 0, 0xF, 0x7D});
       },
       "0:1", 131, 125},
      {"F00 leaves the speed",
       [](ModuleBuilder& m) {
         m.Cell(0, 0, 1, ModuleCell{0, 0, 0xF, 0});
       },
       "0:1", 12, 6},
      {"FFFh: 255 ticks",
       [](ModuleBuilder& m) {
         m.Cell(0, 0, 2, ModuleCell{0, 0, 0xF, 0xFF});
       },
       "0:1", 261, 255},
  };
  const double tick_ns = 23863.0 * 1e9 / 1193181.0;
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleBuilder module = MarkedModule();
    c.edit(module);
    TestMachine machine;
    machine.config.sound_blaster.reset();
    pc::Nanos hooked = 0;
    pc::Nanos reached = -1;
    RunWithModule(machine, module, [&] {
      hooked = machine.machine().Now();
      StartPlayer();
      EXPECT_EQ(machine.machine().PitDivisor(), 23863u);
      const pc::Nanos limit = hooked + 10 * pc::kSecond;
      while (reached < 0 && machine.machine().Now() < limit) {
        platform::Halt();
        if (TakePlayedRow() == c.to) reached = machine.machine().Now();
      }
    });
    ASSERT_GE(reached, 0);
    EXPECT_NEAR(static_cast<double>(reached - hooked), c.ticks * tick_ns, 50000.0);
    EXPECT_EQ(Speed, c.speed);
  }
}

TEST(Player, LevelsFollowTheNotesAndFallByFourARow) {
  const std::vector<uint16_t> periods = {428, 0, 0, 0, 0, 0, 0, 0, 214, 113, 0, 113, 20};
  const std::vector<int16_t> levels = {24, 20, 16, 12, 8, 4, 0, 0, 17, 13, 9, 13, 14};
  ModuleBuilder module;
  for (size_t r = 0; r < periods.size(); ++r) {
    module.Cell(0, static_cast<uint8_t>(r), 2, ModuleCell{0, periods[r], 0, 0});
  }
  TestMachine machine;
  std::vector<int16_t> seen;
  RunWithModule(machine, module, [&] {
    for (size_t r = 0; r < periods.size(); ++r) {
      PlayRow();
      seen.push_back(ChannelLevel[2]);
      EXPECT_EQ(ChannelLevel[1], 0);
    }
  });
  EXPECT_EQ(seen, levels);
}

TEST(Player, NoteLevel) {
  struct NoteCase {
    uint16_t period;
    int16_t level;
  };
  for (const NoteCase c : {NoteCase{428, 24}, NoteCase{214, 17}, NoteCase{113, 13}, NoteCase{0, 0},
                           NoteCase{4095, 24}}) {
    const uint16_t f = c.period ? static_cast<uint16_t>(3546895 / c.period) : 0;
    EXPECT_EQ(NoteLevel(f, c.period), c.level) << c.period;
  }
}

// What each cell does to its voice, checked in the voice table.
TEST(Player, CellsStartPitchAndSetTheVolumeOfTheirVoice) {
  ModuleBuilder module;
  module.Sample(1, std::vector<int8_t>(2000, 10), 0, 1).Sample(2, std::vector<int8_t>(2000, 20));
  const std::vector<ModuleCell> cells = {
      {1, 0, 0, 0},       // 0: a sample without a period before any: rate 0
      {1, 428, 0xC, 8},   // 1: note at 8287 Hz, C08 in its cell: volume 8
      {0, 214, 0, 0},     // 2: period only: new pitch, same voice, same position
      {2, 0, 0, 0},       // 3: sample only: the channel's last rate, full volume again
      {0, 0, 0xC, 0x10},  // 4: C10h: full volume
      {0, 0, 0xC, 0x00},  // 5: C00: silent but running
      {0, 0, 0xC, 0x40},  // 6: C40h: unchanged
      {0, 0, 0xC, 0x11},  // 7: 17: unchanged
      {200, 428, 0, 0},   // 8: a sample past the table: a silent voice
      {1, 20, 0, 0},      // 9: a period below 55: the top rate
  };
  for (size_t r = 0; r < cells.size(); ++r) module.Cell(0, static_cast<uint8_t>(r), 1, cells[r]);
  struct Expected {
    uint16_t sample, volume, step;
    bool restarted;
  };
  const std::vector<Expected> expected = {
      {1, 16, 0, true},       {1, 8, 24439, true},  {1, 8, 48879, false}, {2, 16, 48879, true},
      {2, 16, 48879, false},  {2, 0, 48879, false}, {2, 0, 48879, false}, {2, 0, 48879, false},
      {200, 16, 24439, true}, {1, 16, 65535, true},
  };
  TestMachine machine;
  RunWithModule(machine, module, [&] {
    for (size_t r = 0; r < cells.size(); ++r) {
      SCOPED_TRACE(r);
      VoicePos[1] = 77;  // a restart puts it back to 0
      PlayRow();
      EXPECT_EQ(VoiceSample[1], expected[r].sample);
      EXPECT_EQ(VoiceVolume[1], expected[r].volume);
      EXPECT_EQ(VoiceStep[1], expected[r].step);
      EXPECT_EQ(VoicePos[1], expected[r].restarted ? 0 : 77);
      EXPECT_TRUE(VoiceActive[1]);
      for (uint16_t v = 2; v <= 4; ++v) EXPECT_FALSE(VoiceActive[v]);
    }
  });
}

// After the song's end the rows still come but change nothing: the bars stand still.
TEST(Player, TheSongsEndFreezesTheBars) {
  ModuleBuilder module;
  module.Cell(0, 0, 1, ModuleCell{0, 428, 0, 0}).Cell(0, 0, 3, ModuleCell{0, 214, 0xD, 0x3F});
  module.Order({0}).SongLength(1);
  TestMachine machine;
  machine.config.sound_blaster.reset();
  RunWithModule(machine, module, [&] {
    StartPlayer();
    while (OrderPos == 0 || Row != 0) platform::Halt();  // the first row's break ends the song
    const int16_t one = ChannelLevel[1];
    const int16_t three = ChannelLevel[3];
    const pc::Nanos until = machine.machine().Now() + 2 * pc::kSecond;
    while (machine.machine().Now() < until) platform::Halt();
    EXPECT_EQ(one, 24);
    EXPECT_EQ(three, 17);
    EXPECT_EQ(ChannelLevel[1], one);
    EXPECT_EQ(ChannelLevel[3], three);
    EXPECT_EQ(OrderPos, 1);
  });
}

// With the player's clock running for an hour, the BIOS still counts 18.2 ticks a second.
TEST(Player, BiosTimeOfDayKeepsItsPace) {
  ModuleBuilder module = MarkedModule();
  TestMachine machine;
  machine.config.sound_blaster.reset();
  machine.max_time = 2 * 3600 * pc::kSecond;
  uint32_t ticks_before = 0;
  uint32_t ticks_after = 0;
  uint64_t player_ticks = 0;
  RunWithModule(machine, module, [&] {
    ticks_before = machine.machine().BiosTickCount();
    const uint64_t irq0_before = machine.machine().InterruptsDelivered(0);
    StartPlayer();
    const pc::Nanos until = machine.machine().Now() + 3600 * pc::kSecond;
    while (machine.machine().Now() < until) platform::Halt();
    ticks_after = machine.machine().BiosTickCount();
    player_ticks = machine.machine().InterruptsDelivered(0) - irq0_before;
  });
  const double expected_bios = 3600.0 * 1193181.0 / 65536.0;  // 65543.0
  EXPECT_NEAR(static_cast<double>(ticks_after - ticks_before), expected_bios, 2.0);
  EXPECT_NEAR(static_cast<double>(player_ticks), 3600.0 * 1193181.0 / 23863.0, 2.0);
}

}  // namespace
