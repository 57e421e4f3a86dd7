// The front-end kit: what the window, the recorder, the web page and karvonia-dat play share.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "frontend/key_script.h"
#include "frontend/line_audio.h"
#include "frontend/prompt_keys.h"
#include "frontend/screen.h"
#include "frontend/stop_signals.h"
#include "media/line_output.h"
#include "platform/platform.h"
#include "show/program.h"
#include "sound/sound_card.h"
#include "support/test_machine.h"

namespace frontend {
namespace {

using pc::kMillisecond;
using pc::kSecond;

// The keys offered follow the program's own questions, read from its table, then Esc in the
// show and any key at a message.
TEST(PromptKeys, FollowTheProgramsQuestions) {
  karvonia_test::TestMachine m;
  ScheduleKeys(m.machine(), *ParseKeyScript("@1s s @2s 2 @3s 7 @6s enter"));
  std::vector<std::string> offered;
  m.machine().AddPeriodicHostTask(10 * kMillisecond, [&] {
    const std::string keys = KeysOffered(m.machine());
    if (!keys.empty() && (offered.empty() || offered.back() != keys)) offered.push_back(keys);
  });
  m.Run([&] {
    ResetProgramState();
    SoundStartup();
    platform::SetVideoMode(0x13);
    while (m.machine().Now() < 4 * kSecond) platform::Halt();
    platform::SetVideoMode(0x03);
    platform::ConsoleWriteLine("Error en fichero de datos");
    platform::ReadKey();
    platform::EndProgram(0);
  });
  const std::vector<std::string> expected = {"s n esc", "0 1 2 3 4 5 6 7 8 9 esc",
                                             "1 2 3 4 5 6 7 8 9 esc", "esc", "enter"};
  EXPECT_EQ(offered, expected);
}

pc::Frame Picture(uint8_t mode, uint64_t number, uint8_t pixel = 0, uint8_t dac0 = 0) {
  pc::Frame frame;
  frame.mode = mode;
  frame.number = number;
  frame.cursor_visible = mode == 0x03;
  frame.memory[100] = pixel;
  frame.dac[0] = dac0;
  return frame;
}

// A front-end that draws only changes draws what the recorder writes: a still picture once,
// the text cursor at each blink (every 16 frames), a colour only where mode 13h shows it.
TEST(PictureChanges, DrawsWhatSamePictureTellsApart) {
  struct Case {
    const char* what;
    std::vector<pc::Frame> frames;
    std::vector<uint64_t> drawn;  // the numbers of the frames drawn
  };
  std::vector<pc::Frame> still_graphics, blinking_text, colours, text_colours;
  for (uint64_t n = 1; n <= 40; ++n) {
    still_graphics.push_back(Picture(0x13, n, 7));
    blinking_text.push_back(Picture(0x03, n, 'A'));
    colours.push_back(Picture(0x13, n, 7, n >= 20 ? 63 : 0));
    text_colours.push_back(Picture(0x03, n, 'A', n >= 20 && n < 30 ? 63 : 0));
  }
  const std::vector<Case> cases = {
      {"a still picture in mode 13h", still_graphics, {1}},
      {"the text cursor's blink", blinking_text, {1, 16, 32}},
      {"a colour of mode 13h", colours, {1, 20}},
      {"a colour in text mode", text_colours, {1, 16, 32}},
      {"a mode set", {Picture(0x13, 1), Picture(0x03, 2), Picture(0x03, 3)}, {1, 2}},
  };
  for (const Case& c : cases) {
    PictureChanges changes;
    std::vector<uint64_t> drawn;
    for (const pc::Frame& frame : c.frames)
      if (changes.Changed(frame)) drawn.push_back(frame.number);
    EXPECT_EQ(drawn, c.drawn) << c.what;
    changes.Reset();
    EXPECT_TRUE(changes.Changed(c.frames.back())) << c.what;
  }
}

// The screen taken at any moment is the retrace's frame of the same state, cursor hidden.
TEST(ScreenNow, IsTheRetracesFrameWithoutTheCursor) {
  for (const uint8_t mode : {uint8_t{0x03}, uint8_t{0x13}}) {
    karvonia_test::TestMachine m;
    m.RecordFrames();
    m.Run([&] {
      platform::SetVideoMode(mode);
      if (mode == 0x13) {
        platform::HostPointer(platform::kDisplayMemory)[321] = 9;
        platform::SetDacRegister(9, 10, 20, 30);
      } else {
        platform::ConsoleWriteLine("karvonia");
      }
      const uint64_t frames = m.machine().GetVga().FramesTaken();
      while (m.machine().GetVga().FramesTaken() < frames + 2) platform::Halt();
      platform::EndProgram(0);
    });
    ASSERT_FALSE(m.Frames().empty());
    const pc::Frame& last = m.Frames().back();
    const pc::Frame now = ScreenNow(m.machine());
    EXPECT_EQ(now.mode, mode);
    EXPECT_EQ(now.memory, last.memory) << int(mode);
    EXPECT_EQ(now.dac, last.dac) << int(mode);
    EXPECT_EQ(now.cursor_row, last.cursor_row);
    EXPECT_EQ(now.number, last.number);
    EXPECT_FALSE(now.cursor_visible);
  }
}

std::vector<int16_t> Line(const CardSound& sound) { return {sound.line, sound.line + sound.count}; }

// Computed once for every sink, the line output is the capacitor's over the run's bytes in
// order; on the run's time line, silence comes before the card's first byte and its last level
// is held (and decays away) while it is quiet.
TEST(LineAudio, OneFilterOverTheRunAndTheQuietTimeOnTheTimeLine) {
  constexpr uint32_t kRate = 22222;
  std::vector<uint8_t> a(3000), b(2000);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(200 - i % 50);
  const pc::Nanos a_time = kSecond;  // 22222 samples of silence before it
  const pc::Nanos a_end = a_time + static_cast<pc::Nanos>(a.size()) * kSecond / kRate;

  struct Case {
    const char* what;
    pc::Nanos b_time;
    size_t held;  // samples of the held level before b
  };
  for (const Case& c : {Case{"b follows a at once", a_end, 0},
                        Case{"b half a second after a", a_end + kSecond / 2, kRate / 2}}) {
    LineAudio audio;
    const CardSound first = audio.Take(a.data(), a.size(), kRate, a_time);
    EXPECT_EQ(first.silence_before, size_t{kRate}) << c.what;
    EXPECT_EQ(first.held_count, 0u) << c.what;
    const std::vector<int16_t> line_a = Line(first);
    const CardSound second = audio.Take(b.data(), b.size(), kRate, c.b_time);
    EXPECT_EQ(second.silence_before, 0u) << c.what;
    EXPECT_NEAR(double(second.held_count), double(c.held), 1.0) << c.what;

    // The same filter, fed the bytes and the held level in order.
    host::LineOutput reference;
    std::vector<int16_t> want_a, want_held, want_b;
    reference.Process(a.data(), a.size(), kRate, want_a);
    const std::vector<uint8_t> level(second.held_count, a.back());
    reference.Process(level.data(), level.size(), kRate, want_held);
    reference.Process(b.data(), b.size(), kRate, want_b);
    EXPECT_EQ(line_a, want_a) << c.what;
    EXPECT_EQ(std::vector<int16_t>(second.held, second.held + second.held_count), want_held)
        << c.what;
    EXPECT_EQ(Line(second), want_b) << c.what;
  }
}

void Previous(int) {}

// A signal ends the run at the machine's next interrupt point with 128 + the signal; the
// handlers that were there before are back afterwards.
TEST(StopOnSignals, ASignalEndsTheRunAndTheOldHandlersComeBack) {
  for (const int signal : {SIGINT, SIGTERM}) {
    std::signal(signal, Previous);
    int code = 0;
    int caught = 0;
    {
      StopOnSignals stop;
      karvonia_test::TestMachine m;
      m.machine().AddPeriodicHostTask(50 * kMillisecond, [&] {
        if (m.machine().Now() >= 200 * kMillisecond) std::raise(signal);
      });
      stop.Attach(&m.machine());
      code = m.Run([] {
        for (;;) platform::Halt();
      });
      stop.Attach(nullptr);
      caught = stop.Signal();
    }
    EXPECT_EQ(code, 128 + signal);
    EXPECT_EQ(caught, signal);
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &Previous);
    std::signal(signal, SIG_DFL);
  }
}

}  // namespace
}  // namespace frontend
