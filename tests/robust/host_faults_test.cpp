// Faults outside the program, on the real binary: stop signals at the prompt and during the
// show, an ffmpeg that dies, an audio device that cannot be opened, a display that goes away.
// Each ends with a clear line (or cleanly), leaves the WAV written so far valid, and never
// hangs: a guard kills a run that outlives its time and fails the case.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e/host_runner.h"

namespace {

namespace fs = std::filesystem;
using host_test::KarvoniaBinary;
using host_test::Process;
using host_test::RunResult;
using host_test::TempDir;

const std::string kDataDir = KARVONIA_BINARY_DIR;
// The display and audio libraries keep a few blocks to the end, which the sanitizer build's
// leak check would report as the run's own.
const std::string kNoLeakCheck = "LSAN_OPTIONS=detect_leaks=0";

// Waits for the process, killing it after `limit`; *hung says whether it had to.
RunResult WaitAtMost(Process& p, std::chrono::seconds limit, bool* hung) {
  std::atomic<bool> done{false};
  *hung = false;
  std::thread guard([&] {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!done) {
      *hung = true;
      p.Signal(SIGKILL);
    }
  });
  RunResult r = p.Wait();
  done = true;
  guard.join();
  return r;
}

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A WAV of 8-bit mono at 22222 Hz whose header agrees with the bytes in the file (`finished`),
// or at least describes a part of them that is all there; returns the number of samples, or -1
// (with a test failure) when the header is not valid.
long ValidWavSamples(const fs::path& path, bool finished = true) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
  if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
      std::string(b.begin() + 8, b.begin() + 12) != "WAVE") {
    ADD_FAILURE() << path << " is not a WAV (" << b.size() << " bytes)";
    return -1;
  }
  EXPECT_EQ(Le32(b, 24), 22222u) << path;
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data") << path;
  // An odd data chunk is followed by its pad byte.
  const uint32_t data = Le32(b, 40);
  if (finished) {
    EXPECT_EQ(Le32(b, 4), b.size() - 8) << path;
    EXPECT_EQ(data + (data & 1), b.size() - 44) << path;
  } else {
    EXPECT_LE(data, b.size() - 44) << path;
  }
  return static_cast<long>(data);
}

TEST(HostFaults, StopSignalsEndCleanlyAtThePromptAndDuringTheShow) {
  struct Case {
    const char* name;
    int signal;
    std::vector<std::string> keys;  // empty: the run waits at the prompt
    bool sound;                     // the WAV holds sound
  };
  const std::vector<Case> cases = {
      // A key scripted for much later keeps the prompt waiting for the signal.
      {"SIGINT at the prompt", SIGINT, {"--keys", "@900h n"}, false},
      {"SIGTERM at the prompt", SIGTERM, {"--keys", "@900h n"}, false},
      {"SIGTERM during the show", SIGTERM, {"--keys", "s 2 7"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> args = {
        "--headless", "--dir", kDataDir, "--wav", (dir / "a.wav").string(), "--max-time", "999h"};
    args.insert(args.end(), c.keys.begin(), c.keys.end());
    Process p(KarvoniaBinary(), args, {}, dir.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    p.Signal(c.signal);
    bool hung = false;
    const RunResult r = WaitAtMost(p, std::chrono::seconds(20), &hung);
    EXPECT_FALSE(hung);
    // As shell tools end: 128 + the signal's number, with one line saying so and what was
    // written.
    EXPECT_EQ(r.exit_code, 128 + c.signal) << r.err;
    EXPECT_NE(r.out.find("Sonido por SoundBlaster (s/n):"), std::string::npos) << r.out;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.signal == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("a.wav"), std::string::npos) << r.err;
    const long samples = ValidWavSamples(dir / "a.wav");
    if (c.sound) {
      EXPECT_GT(samples, 22222);
    }
  }
}

// A fake ffmpeg first on PATH: the run stops with one line naming ffmpeg and quoting the last
// thing it said, exit code 1, and the WAV of an earlier run at the same name is as it was.
TEST(HostFaults, AnFfmpegThatDiesIsOneLineQuotingItAndTheEarlierWavStays) {
  struct Case {
    const char* name;
    const char* script;
  };
  const std::vector<Case> cases = {
      {"exits at once", "exit 1"},
      {"exits after a few frames", "head -c 3000000 > /dev/null; exit 1"},
      {"is killed after a few frames", "head -c 3000000 > /dev/null; kill -9 $$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir / "bin");
    {
      std::ofstream fake(dir / "bin" / "ffmpeg");
      fake << "#!/bin/sh\necho 'some chatter' >&2\necho 'Conversion failed!' >&2\n" << c.script
           << "\n";
    }
    const std::string earlier = "an earlier run's a.wav";
    std::ofstream(dir / "a.wav") << earlier;
    fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
    Process p(KarvoniaBinary(),
              {"--headless", "--dir", kDataDir, "--keys", "s 2 7", "--max-time", "2m", "--video",
               (dir / "v.mp4").string(), "--wav", (dir / "a.wav").string()},
              {"PATH=" + (dir / "bin").string() + ":/usr/bin:/bin"}, dir.path());
    bool hung = false;
    const RunResult r = WaitAtMost(p, std::chrono::seconds(60), &hung);
    EXPECT_FALSE(hung);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("ffmpeg"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"Conversion failed!\""), std::string::npos) << r.err;
    EXPECT_EQ(host_test::ReadText(dir / "a.wav"), earlier);
    EXPECT_FALSE(fs::exists(dir / "v.mp4"));
  }
}

// Regression: the contact sheet was written beside its path and renamed over it, which as root
// replaced /dev/full with a plain file and reported nothing.
TEST(HostFaults, AContactSheetOnAFullDiskIsOneLineAndTheDeviceStays) {
  if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const RunResult r = host_test::RunKarvonia({"--headless", "--dir", kDataDir, "--keys", "s 2 7",
                                              "--max-time", "5s", "--contact-sheet", "/dev/full"},
                                             {}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(Lines(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_character_file("/dev/full")) << "/dev/full was replaced";
}

// A virtual X display for the window cases; its number, or -1.
class VirtualDisplay {
 public:
  VirtualDisplay()
      : xvfb_("/usr/bin/Xvfb",
              {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"}) {
    if (auto line = xvfb_.ReadLine(10000)) number_ = std::atoi(line->c_str());
  }
  std::string Name() const { return ':' + std::to_string(number_); }
  bool Up() const { return number_ >= 0; }
  void Kill() { xvfb_.Signal(SIGKILL); }

 private:
  Process xvfb_;
  int number_ = -1;
};

TEST(HostFaults, WithoutAnAudioDeviceTheWindowRunsSilentWithOneWarning) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  VirtualDisplay display;
  ASSERT_TRUE(display.Up());
  TempDir dir;
  Process p(
      KarvoniaBinary(), {"--dir", kDataDir, "--keys", "s 2 7", "--wav", (dir / "a.wav").string()},
      {"DISPLAY=" + display.Name(), "SDL_AUDIODRIVER=no-such-driver", kNoLeakCheck}, dir.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  p.Signal(SIGTERM);
  bool hung = false;
  const RunResult r = WaitAtMost(p, std::chrono::seconds(20), &hung);
  EXPECT_FALSE(hung);
  EXPECT_EQ(r.exit_code, 143) << r.err;
  // The warning, and the stop's own line.
  EXPECT_EQ(Lines(r.err), 2) << r.err;
  EXPECT_NE(r.err.find("running without sound"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("OK..."), std::string::npos) << r.out;  // the show went on
  EXPECT_GT(ValidWavSamples(dir / "a.wav"), 22222 / 2);
}

TEST(HostFaults, ADisplayThatGoesAwayEndsTheRunWithOneLine) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  VirtualDisplay display;
  ASSERT_TRUE(display.Up());
  TempDir dir;
  Process p(KarvoniaBinary(),
            {"--dir", kDataDir, "--keys", "s 2 7", "--wav", (dir / "a.wav").string()},
            {"DISPLAY=" + display.Name(), "SDL_AUDIODRIVER=dummy", kNoLeakCheck}, dir.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  display.Kill();
  bool hung = false;
  const RunResult r = WaitAtMost(p, std::chrono::seconds(20), &hung);
  EXPECT_FALSE(hung);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(Lines(r.err), 1) << r.err;
  // The process is ended by the display's library, so the WAV is not finished: nothing has
  // its name. Its temporary file's header is kept up as it grows, so what it describes is
  // there and readable.
  EXPECT_FALSE(fs::exists(dir / "a.wav"));
  fs::path partial;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with(".a.wav.")) partial = e.path();
  ASSERT_FALSE(partial.empty()) << "no temporary WAV left by the killed run";
  EXPECT_GT(ValidWavSamples(partial, false), 0);
}

}  // namespace
