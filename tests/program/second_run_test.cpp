// The whole program run again in the same process: every module-level variable starts from its
// start value, so the second run draws, sounds and prints exactly what the first did. A variable
// left out of its subsystem's state struct (or a reset that misses one) shows up here as a
// frame, a sound byte or a text screen that differs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/frame.h"
#include "show/program.h"
#include "support/test_machine.h"

namespace {

struct ProgramRun {
  int exit_code = -1;
  std::vector<uint64_t> frames;  // a hash of each frame's display memory, DAC and mode
  std::vector<uint8_t> sound;    // the card's bytes as played
  std::vector<std::string> text;
};

uint64_t FrameHash(const pc::Frame& frame) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  };
  add(frame.memory.data(), frame.memory.size());
  add(frame.dac.data(), frame.dac.size());
  add(&frame.mode, 1);
  return h;
}

struct Key {
  pc::Nanos at;
  uint8_t make;
};

ProgramRun RunProgram(const std::vector<uint8_t>& data_file, const std::vector<Key>& keys) {
  karvonia_test::TestMachine test_machine;
  test_machine.WriteDosFile("karvonia.dat", data_file);
  test_machine.RecordAudio();
  for (const Key& key : keys) test_machine.ScheduleKeyPress(key.at, key.make);
  ProgramRun run;
  test_machine.machine().SetFrameCallback(
      [&run](const pc::Frame& frame) { run.frames.push_back(FrameHash(frame)); });
  run.exit_code = test_machine.Run(ProgramMain);
  run.sound = test_machine.Audio();
  run.text = test_machine.AllTextRows();
  return run;
}

void ExpectSameRun(const ProgramRun& first, const ProgramRun& again) {
  EXPECT_EQ(again.exit_code, first.exit_code);
  EXPECT_EQ(again.text, first.text);
  ASSERT_EQ(again.frames.size(), first.frames.size());
  for (size_t i = 0; i < first.frames.size(); ++i) {
    ASSERT_EQ(again.frames[i], first.frames[i]) << "frame " << i + 1 << " differs";
  }
  ASSERT_EQ(again.sound.size(), first.sound.size());
  for (size_t i = 0; i < first.sound.size(); ++i) {
    ASSERT_EQ(again.sound[i], first.sound[i]) << "sound byte " << i << " differs";
  }
}

TEST(SecondRun, TheWholeProgramAgainGivesTheSameFramesSoundAndText) {
  const std::vector<uint8_t> data_file = karvonia_test::BuiltDataFile();
  if (data_file.empty()) GTEST_SKIP() << "no karvonia.dat built";
  constexpr pc::Nanos kS = pc::kSecond;
  constexpr uint8_t kKeyS = 0x1F, kKeyN = 0x31, kKey2 = 0x03, kKey7 = 0x08, kEsc = 0x01;
  // With sound the player, the mixer and the card's driver run; silent, the bars move at
  // random. Each is run between runs of the other, so neither starts from a fresh process.
  const std::vector<Key> with_sound = {
      {kS / 3, kKeyS}, {2 * kS / 3, kKey2}, {kS, kKey7}, {30 * kS, kEsc}};
  const std::vector<Key> silent = {{kS / 3, kKeyN}, {22 * kS, kEsc}};

  const ProgramRun sound_first = RunProgram(data_file, with_sound);
  const ProgramRun silent_first = RunProgram(data_file, silent);
  const ProgramRun sound_again = RunProgram(data_file, with_sound);
  const ProgramRun silent_again = RunProgram(data_file, silent);

  ASSERT_EQ(sound_first.exit_code, 0);
  ASSERT_GT(sound_first.frames.size(), 1000u);
  ASSERT_FALSE(sound_first.sound.empty());
  {
    SCOPED_TRACE("with sound");
    ExpectSameRun(sound_first, sound_again);
  }
  {
    SCOPED_TRACE("silent");
    ExpectSameRun(silent_first, silent_again);
  }
}

}  // namespace
