// Modules with every field at random play for a while without leaving their tables: any sample
// number, period, effect and parameter, order entries past the loaded patterns, a song length
// past the order table. Meant for the sanitizer builds as much as for the plain one.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "datafile/module_loader.h"
#include "fx/scroller.h"
#include "platform/platform.h"
#include "player/player.h"
#include "show/lifecycle.h"
#include "show/program.h"
#include "sound/mixer.h"
#include "sound/sound_card.h"
#include "support/module_builder.h"
#include "support/test_machine.h"

namespace {

using karvonia_test::TestMachine;
using testing_support::ModuleBuilder;
using testing_support::ModuleCell;

ModuleBuilder RandomModule(uint32_t seed) {
  std::mt19937 random(seed);
  auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  ModuleBuilder module;
  for (uint16_t s = 1; s <= 31; ++s) {
    if (below(3) == 0) continue;
    std::vector<int8_t> bytes(2 * below(600));
    for (int8_t& b : bytes) b = static_cast<int8_t>(random());
    module.Sample(s, bytes, static_cast<uint16_t>(below(700)), static_cast<uint16_t>(below(700)));
  }
  for (uint8_t p = 0; p < 6; ++p) {
    for (uint8_t r = 0; r < 64; ++r) {
      for (uint8_t c = 1; c <= 4; ++c) {
        // Mostly the honoured effects, so that jumps, breaks and speeds come often.
        const uint8_t effects[] = {0xB, 0xC, 0xD, 0xF};
        const auto effect = static_cast<uint8_t>(below(2) ? effects[below(4)] : below(16));
        module.Cell(
            p, r, c,
            ModuleCell{static_cast<uint16_t>(below(256)), static_cast<uint16_t>(below(4096)),
                       effect, static_cast<uint8_t>(below(256))});
      }
    }
  }
  for (uint8_t pos = 0; pos < 128; ++pos) {
    module.OrderAt(pos, static_cast<uint8_t>(below(4) ? below(6) : below(256)));
  }
  return module.SongLength(static_cast<uint8_t>(below(256)));
}

TEST(HostileModule, PlaysWithinItsTables) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    TestMachine m;
    m.WriteDosFile("karvonia.dat", RandomModule(seed).Build());
    for (int k = 0; k < 3; ++k) {
      const uint8_t keys[] = {0x1F, 0x03, 0x08};
      m.ScheduleKeyPress((10 + 40 * k) * pc::kMillisecond, keys[k], 10 * pc::kMillisecond);
    }
    m.RecordAudio();
    const int code = m.Run([&] {
      ResetProgramState();
      SoundStartup();
      ASSERT_TRUE(SoundOn);
      platform::ExitProcedure before = platform::CurrentExitProcedure();
      PlayerClockHooked = false;
      PlayerSavedExitProc = before;
      platform::SetCurrentExitProcedure(PlayerExitHook);
      EndOnDataError(OpenModule());
      EndOnDataError(LoadSamples());
      LoadPatterns();
      StartPlayer();
      const pc::Nanos until = m.machine().Now() + 20 * pc::kSecond;
      while (m.machine().Now() < until) {
        platform::Halt();
        for (int c = 1; c <= 4; ++c) {
          ASSERT_GE(ChannelLevel[c], 0);
          ASSERT_LE(ChannelLevel[c], 24);
        }
        ASSERT_LT(Row, 64 + 100);
      }
    });
    EXPECT_EQ(code, 0);
    EXPECT_GT(m.Audio().size(), 20u * 22000u);
    EXPECT_EQ(m.machine().PitDivisor(), 65536u);
  }
}

}  // namespace
