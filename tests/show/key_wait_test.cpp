// "Wait for a key" means one key: the program's single waits take all of an extended key (0,
// then its scan code), so its second half cannot end the next wait at once.
#include "base/key_wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "platform/platform.h"
#include "show/lifecycle.h"
#include "show/program.h"
#include "sound/sound_card.h"
#include "support/test_machine.h"

namespace {

using pc::kMillisecond;
using pc::kSecond;

// What the next wait after the one under test got, and when.
char g_next_key = 0;
pc::Nanos g_next_key_at = 0;
void ReadTheNextKey() {
  g_next_key = platform::ReadKey();
  g_next_key_at = pc::Machine::Current().Now();
}

TEST(KeyWaits, EachWaitTakesAWholeKeyPlainOrExtended) {
  const struct {
    const char* name;
    std::function<void()> wait;  // ends the program where the real one does
  } waits[] = {
      {"low conventional memory", [] { ReportLowMemory(); }},
      {"no memory for the music",
       [] {
         PortDigit = 2;
         IrqNumber = 7;
         platform::Allocate(platform::LargestFreeBlock() - 496);
         InitSoundDriver();
         EXPECT_FALSE(SoundMemoryOk);
       }},
      {"a data-file error", [] { ShowDataError("Error en fichero de datos"); }},
  };
  const struct {
    const char* name;
    std::vector<uint8_t> codes;  // what the keyboard sends at 100 ms
  } keys[] = {
      {"Enter", {0x1C, 0x9C}},
      {"a", {0x1E, 0x9E}},
      {"F1", {0x3B, 0xBB}},
      {"F10", {0x44, 0xC4}},
      {"right arrow", {0xE0, 0x4D, 0xE0, 0xCD}},
      {"Alt+x", {0x38, 0x2D, 0xAD, 0xB8}},
  };
  for (const auto& wait : waits) {
    for (const auto& key : keys) {
      SCOPED_TRACE(std::string(wait.name) + ", " + key.name);
      karvonia_test::TestMachine m;
      pc::Nanos at = 100 * kMillisecond;
      for (uint8_t code : key.codes) m.ScheduleKey(at += kMillisecond, code);
      m.ScheduleKeyPress(kSecond, 0x2D);  // 'x', for the next wait
      g_next_key = 0;
      g_next_key_at = 0;
      m.Run([&] {
        ResetProgramState();
        // The next wait runs after the one under test, also when that one ends the program.
        platform::SetCurrentExitProcedure(&ReadTheNextKey);
        wait.wait();
      });
      EXPECT_EQ(g_next_key, 'x');
      EXPECT_GE(g_next_key_at, kSecond);
    }
  }
}

}  // namespace
