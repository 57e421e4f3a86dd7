// Faults outside the program, on the real binary: stop signals at the prompt and during the
// show, an ffmpeg that dies, an audio device that cannot be opened, a display that goes away.
// Each ends with a clear line (or cleanly), leaves the WAV written so far valid, and never
// hangs: a guard kills a run that outlives its time and fails the case.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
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
      fake << "#!/bin/sh\necho 'some chatter' >&2\necho 'Conversion failed!' >&2\n"
           << c.script << "\n";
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

// The libraries under SDL have their own say when a device is missing (ALSA's "cannot find
// card", libwayland's "XDG_RUNTIME_DIR is invalid"); standard error carries only our lines.
TEST(HostFaults, WithoutADeviceOnlyOurOwnLinesReachStandardError) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  VirtualDisplay display;
  ASSERT_TRUE(display.Up());
  struct Case {
    const char* what;
    std::vector<std::string> env;
    bool window_opens;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"ALSA finds no such card",
       {"DISPLAY=" + display.Name(), "SDL_AUDIODRIVER=alsa", "AUDIODEV=hw:57"},
       true,
       "running without sound"},
      {"no display server and no runtime folder",
       {"DISPLAY=:9997", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR="},
       false,
       "karvonia: no display to open a window on (DISPLAY=:9997 does not answer): render the "
       "show to a video instead: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> env = c.env;
    env.push_back(kNoLeakCheck);
    Process p(KarvoniaBinary(), {"--dir", kDataDir, "--keys", "s 2 7"}, env, dir.path());
    if (c.window_opens) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      p.Signal(SIGTERM);
    }
    bool hung = false;
    const RunResult r = WaitAtMost(p, std::chrono::seconds(20), &hung);
    EXPECT_FALSE(hung);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
      EXPECT_EQ(line.rfind("karvonia: ", 0), 0u) << "a line not ours: " << line;
  }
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

// Every way a run can end, on the real binary: each ends with the exit code a script can rely
// on and one line saying why and what was written, every earlier file of the user's survives a
// failed or killed run byte for byte, and a run that fails puts none of its own files in place.
TEST(HostFaults, EveryEndingTellsTheTruthAndLosesNoFile) {
  enum class Act { kNone, kSigint, kSigterm, kSigkill };
  struct Case {
    const char* name;
    std::vector<std::string> args;                             // "@/" is the case's folder
    std::vector<std::pair<std::string, std::string>> earlier;  // files made before the run
    Act act;
    int code;          // -1: killed
    const char* said;  // in the one line on standard error ("" when it must say nothing)
    std::vector<std::string> valid_wavs;  // finished WAV files afterwards
    std::vector<std::string> absent;      // names nothing may have afterwards
    std::vector<std::string> env = {};
    bool frames_in_f = false;  // "f" holds frame-000001.png ... with no gap
  };
  const std::string kWav = "an earlier run's WAV, which must survive";
  const std::vector<Case> cases = {
      {"SIGINT during a render",
       {"--keys", "s 2 7", "--wav", "@/a.wav", "--frames", "@/f"},
       {},
       Act::kSigint,
       130,
       "stopped by SIGINT",
       {"a.wav"},
       {},
       {},
       true},
      {"SIGTERM during a render",
       {"--keys", "s 2 7", "--wav", "@/a.wav", "--frames", "@/f"},
       {},
       Act::kSigterm,
       143,
       "stopped by SIGTERM",
       {"a.wav"},
       {},
       {},
       true},
      {"SIGKILL during a render",
       {"--keys", "s 2 7", "--wav", "@/keep.wav", "--trace", "@/t.txt"},
       {{"keep.wav", kWav}},
       Act::kSigkill,
       -1,
       "",
       {},
       {"t.txt"}},
      {"a video into a missing folder",
       {"--keys", "s 2 7", "--wav", "@/keep.wav", "--video", "/nonexistent/x.mp4"},
       {{"keep.wav", kWav}},
       Act::kNone,
       1,
       "/nonexistent",
       {},
       {}},
      {"no ffmpeg",
       {"--keys", "s 2 7", "--wav", "@/keep.wav", "--contact-sheet", "@/sheet.png", "--trace",
        "@/t.txt", "--video", "@/v.mp4"},
       {{"keep.wav", kWav}, {"sheet.png", "an earlier sheet"}, {"t.txt", "an earlier trace"}},
       Act::kNone,
       1,
       "ffmpeg",
       {},
       {"v.mp4"},
       {"PATH=/nonexistent"}},
      {"a full device",
       {"--keys", "s 2 7", "--wav", "@/keep.wav", "--trace", "/dev/full"},
       {{"keep.wav", kWav}},
       Act::kNone,
       1,
       "No space left on device",
       {},
       {}},
      {"two outputs naming one file",
       {"--wav", "@/keep.wav", "--trace", "@/keep.wav"},
       {{"keep.wav", kWav}},
       Act::kNone,
       1,
       "name the same file",
       {},
       {}},
      {"a frames folder that holds frames",
       {"--frames", "@/f"},
       {{"f/frame-000001.png", "an earlier frame"}, {"f/notes.txt", "notes"}},
       Act::kNone,
       1,
       "--overwrite",
       {},
       {}},
      {"--overwrite removes only the earlier frames",
       {"--keys", "s 2 7", "--frames", "@/f", "--overwrite", "--wav", "@/a.wav"},
       {{"f/frame-099999.png", "an earlier frame"},
        {"f/.frame-000002.png.0123456789abcdef.part", "a killed run's frame"},
        {"f/notes.txt", "notes"}},
       Act::kNone,
       124,
       "--max-time",
       {"a.wav"},
       {"f/frame-099999.png", "f/.frame-000002.png.0123456789abcdef.part"},
       {},
       true},
      {"--vga-bus 0 headless",
       {"--vga-bus", "0", "--wav", "@/keep.wav"},
       {{"keep.wav", kWav}},
       Act::kNone,
       2,
       "--vga-bus",
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, text] : c.earlier) {
      fs::create_directories((dir / name).parent_path());
      std::ofstream(dir / name) << text;
    }
    std::vector<std::string> args = {"--headless", "--dir", kDataDir, "--max-time", "2s"};
    if (c.act != Act::kNone) args.back() = "999h";
    for (std::string a : c.args) {
      if (a.starts_with("@/")) a = (dir / a.substr(2)).string();
      args.push_back(a);
    }
    Process p(KarvoniaBinary(), args, c.env, dir.path());
    if (c.act != Act::kNone) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      p.Signal(c.act == Act::kSigint ? SIGINT : c.act == Act::kSigterm ? SIGTERM : SIGKILL);
    }
    bool hung = false;
    const RunResult r = WaitAtMost(p, std::chrono::seconds(60), &hung);
    EXPECT_FALSE(hung);
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    if (c.act != Act::kSigkill) {
      EXPECT_EQ(Lines(r.err), 1) << r.err;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    for (const auto& [name, text] : c.earlier) {
      if (std::find(c.absent.begin(), c.absent.end(), name) != c.absent.end()) continue;
      if (c.code == 1 || c.code == 2 || c.code == -1 || name == "f/notes.txt") {
        EXPECT_EQ(host_test::ReadText(dir / name), text) << name << " was not kept";
      }
    }
    for (const auto& name : c.valid_wavs) EXPECT_GT(ValidWavSamples(dir / name), 0) << name;
    for (const auto& name : c.absent) EXPECT_FALSE(fs::exists(dir / name)) << name;
    // No temporary file is left, but by a killed run.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      const std::string name = e.path().filename();
      if (c.act != Act::kSigkill) {
        EXPECT_FALSE(name.ends_with(".part")) << e.path();
      }
    }
    if (c.frames_in_f) {
      std::vector<std::string> frames;
      for (const auto& e : fs::directory_iterator(dir / "f")) {
        if (e.path().extension() == ".png") frames.push_back(e.path().filename());
      }
      std::sort(frames.begin(), frames.end());
      ASSERT_FALSE(frames.empty());
      char last[32];
      std::snprintf(last, sizeof last, "frame-%06zu.png", frames.size());
      EXPECT_EQ(frames.back(), last) << "a gap among the frames";
    }
  }
}

// A file system that fills up during --frames: a tmpfs of a few hundred kilobytes (mounting
// needs root). The error names the first frame that failed, the frames before it are all there,
// from the first on, and none after, and the WAV of an earlier run, elsewhere, is as it was: a
// failed run puts none of its files in place.
TEST(HostFaults, AFullFileSystemStopsAtTheFirstFrameWithNoGap) {
  TempDir dir;
  const fs::path tiny = dir / "tiny";
  fs::create_directory(tiny);
  const std::string mount =
      "mount -t tmpfs -o size=300k karvonia-test " + tiny.string() + " 2>/dev/null";
  if (std::system(mount.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: it needs root (as root: " << kDataDir
                 << "/tests/test_robust "
                    "--gtest_filter=HostFaults.AFullFileSystemStopsAtTheFirstFrameWithNoGap)";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { std::system(("umount " + at.string()).c_str()); }
  } unmount{tiny};
  const std::string kWav = "an earlier run's WAV, which must survive";
  std::ofstream(dir / "keep.wav") << kWav;
  const RunResult r = host_test::RunKarvonia(
      {"--headless", "--dir", kDataDir, "--keys", "s 2 7", "--max-time", "2m", "--frames",
       (tiny / "f").string(), "--wav", (dir / "keep.wav").string()},
      {}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(Lines(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(host_test::ReadText(dir / "keep.wav"), kWav);
  const host_test::FramesFolder f = host_test::ReadFramesFolder(tiny / "f");
  const std::vector<std::string>& names = f.frames;
  ASSERT_FALSE(names.empty()) << "dozens of frames fit: " << r.err;
  EXPECT_TRUE(host_test::NoGap(names));
  EXPECT_TRUE(f.others.empty()) << "a temporary file left: " << f.others[0];
  // The error names the frame after the last one there, and says how many are.
  EXPECT_NE(r.err.find(host_test::FrameName(names.size() + 1)), std::string::npos) << r.err;
  EXPECT_NE(
      r.err.find(names.empty() ? "nothing written" : std::to_string(names.size()) + " frames in"),
      std::string::npos)
      << r.err;
}

// SIGKILL during --frames: what the README promises a kill leaves. The frames from the first
// to the last renamed into place, with no gap, and at most one hidden temporary file beside
// them, of the frame after the last.
TEST(HostFaults, AKilledFramesRunLeavesNoGapAndAtMostOneTemporaryFrame) {
  for (int delay_ms : {150, 400, 700}) {
    SCOPED_TRACE(delay_ms);
    TempDir dir;
    Process run(KarvoniaBinary(), {"--headless", "--dir", kDataDir, "--keys", "s 2 7 @60s esc",
                                   "--frames", (dir / "f").string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    run.Signal(SIGKILL);
    run.Wait();
    const host_test::FramesFolder f = host_test::ReadFramesFolder(dir / "f");
    EXPECT_TRUE(host_test::NoGap(f.frames));
    ASSERT_LE(f.others.size(), 1u);
    if (!f.others.empty()) {
      const std::string next = "." + host_test::FrameName(f.frames.size() + 1) + ".";
      EXPECT_TRUE(f.others[0].starts_with(next)) << f.others[0];
      EXPECT_TRUE(f.others[0].ends_with(".part")) << f.others[0];
    }
  }
}

// --wav to standard output: a stream with the streaming sizes, and standard output carries
// only the sound (the text screen goes to standard error). As a pipe, and as a file that
// standard output was sent to (/dev/stdout then names a regular file).
TEST(HostFaults, AWavOnStandardOutputIsTheOnlyThingThere) {
  for (const bool to_file : {false, true}) {
    SCOPED_TRACE(to_file ? "stdout is a file" : "stdout is a pipe");
    TempDir dir;
    std::string out;
    std::string err;
    int code = -1;
    const std::vector<std::string> args = {"--headless", "--dir", kDataDir,
                                           "--keys",     "s 2 7", "--max-time",
                                           "3s",         "--wav", to_file ? "/dev/stdout" : "-"};
    if (to_file) {
      std::string command = "'" + KarvoniaBinary().string() + "'";
      for (const auto& a : args) command += " '" + a + "'";
      command += " > " + (dir / "out.wav").string() + " 2> " + (dir / "err.txt").string();
      code = WEXITSTATUS(std::system(command.c_str()));
      out = host_test::ReadText(dir / "out.wav");
      err = host_test::ReadText(dir / "err.txt");
    } else {
      const RunResult r = host_test::RunKarvonia(args, {}, dir.path());
      code = r.exit_code;
      out = r.out;
      err = r.err;
    }
    EXPECT_EQ(code, 124) << err;
    ASSERT_GT(out.size(), 44u + 22222) << err;
    EXPECT_EQ(out.substr(0, 4), "RIFF");
    const std::vector<uint8_t> head(out.begin(), out.begin() + 44);
    EXPECT_EQ(Le32(head, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(head, 40), 0xFFFFFFFFu);
    EXPECT_EQ(out.find("Sonido"), std::string::npos) << "text inside the sound";
    EXPECT_NE(err.find("Sonido por SoundBlaster (s/n):"), std::string::npos) << err;
  }
}

}  // namespace
