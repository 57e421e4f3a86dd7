// The music in the whole show with the project's own data file: silent until the logo's last
// wait is over, then the song, also when Esc was released during the title.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "show/program.h"
#include "support/test_machine.h"

namespace {

using karvonia_test::BuiltDataFile;
using karvonia_test::TestMachine;

// Machine time in ns of the first trace line that starts with `what` after its time stamp.
pc::Nanos TraceTime(const std::vector<std::string>& trace, const std::string& what) {
  for (const std::string& line : trace) {
    const size_t space = line.find(' ');
    if (line.compare(space + 1, what.size(), what) == 0) return std::stoll(line.substr(0, space));
  }
  return -1;
}

TEST(MusicInShow, StartsAfterTheLogosLastWaitEvenWithEscDuringTheTitle) {
  const std::vector<uint8_t> data = BuiltDataFile();
  if (data.size() < 109572) GTEST_SKIP() << "no karvonia.dat built";
  TestMachine m;
  m.WriteDosFile("karvonia.dat", data);
  m.RecordAudio();
  m.RecordTrace();
  m.ScheduleKeyPress(10 * pc::kMillisecond, 0x1F);  // s
  m.ScheduleKeyPress(50 * pc::kMillisecond, 0x03);  // 2
  m.ScheduleKeyPress(90 * pc::kMillisecond, 0x08);  // 7
  m.ScheduleKeyPress(3 * pc::kSecond, 0x01);        // Esc, released during the title
  const int code = m.Run(ProgramMain);
  EXPECT_EQ(code, 0);

  const double tick_ns = 65536.0 * 1e9 / 1193181.0;
  const pc::Nanos hooks = TraceTime(m.Trace(), "setvec 1c");  // the show's hooks: title begins
  const pc::Nanos player = TraceTime(m.Trace(), "setvec 08");
  ASSERT_GT(hooks, 0);
  ASSERT_GT(player, hooks);
  // Three waits of the title come first: 72, 24 and 64 user ticks.
  EXPECT_GT(static_cast<double>(player - hooks), (72 + 24 + 64 - 1) * tick_ns);

  // The card's bytes: output began at the bring-up; nothing but silence before the first row.
  const pc::Nanos output_start = TraceTime(m.Trace(), "out 022c 1c");
  ASSERT_GT(output_start, 0);
  const std::vector<uint8_t>& audio = m.Audio();
  const auto first_sound = std::find_if(audio.begin(), audio.end(), [](uint8_t b) { return b; });
  ASSERT_NE(first_sound, audio.end());
  const double first_sound_ns =
      static_cast<double>(output_start) + (first_sound - audio.begin()) * 45000.0;
  // The first row comes on the sixth player tick; it is heard within two blocks after.
  EXPECT_GT(first_sound_ns, static_cast<double>(player) + 6 * 19.9995e6);
  EXPECT_LT(first_sound_ns, static_cast<double>(player) + 0.5e9);
  // The title's last 80 ticks and the closing run with the music.
  const auto loud = std::count_if(first_sound, audio.end(), [](uint8_t b) { return b > 64; });
  EXPECT_GT(loud, 22222);
}

}  // namespace
