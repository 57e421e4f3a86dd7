// Regression: an ffmpeg that takes no input held the run in a blocking write
// for ever, where no signal could reach it. It is now stopped after its stall
// limit (a second once a stop has come), with one line; the run ends with exit
// code 1 and puts none of its files in place. Here because the limit takes ten
// seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/host_runner.h"

namespace {

namespace fs = std::filesystem;

TEST(StuckFfmpeg, IsStoppedAfterItsStallLimitWithOneLine) {
  host_test::TempDir dir;
  fs::create_directory(dir / "bin");
  {
    std::ofstream fake(dir / "bin" / "ffmpeg");
    fake << "#!/bin/sh\nexec sleep 120\n";
  }
  fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
  host_test::Process p(
      host_test::KarvoniaBinary(),
      {"--headless", "--dir", KARVONIA_BINARY_DIR, "--keys", "s 2 7", "--max-time", "2m", "--video",
       (dir / "v.mp4").string(), "--wav", (dir / "a.wav").string()},
      {"PATH=" + (dir / "bin").string() + ":/usr/bin:/bin"}, dir.path());
  std::atomic<bool> done{false};
  bool hung = false;
  std::thread guard([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!done) {
      hung = true;
      p.Signal(SIGKILL);
    }
  });
  const host_test::RunResult r = p.Wait();
  done = true;
  guard.join();
  EXPECT_FALSE(hung);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("ffmpeg took nothing"), std::string::npos) << r.err;
  // A failed run puts none of its files in place.
  EXPECT_FALSE(fs::exists(dir / "a.wav"));
  EXPECT_FALSE(fs::exists(dir / "v.mp4"));
}

// A stop while ffmpeg is stuck: the run does not wait out the whole stall limit, but gives
// ffmpeg a second after the stop, and ends as a failed output (the video could not be
// finished), with one line saying so; none of its files is put in place.
TEST(StuckFfmpeg, AStopGivesItOneSecondMore) {
  host_test::TempDir dir;
  fs::create_directory(dir / "bin");
  {
    std::ofstream fake(dir / "bin" / "ffmpeg");
    fake << "#!/bin/sh\nexec sleep 120\n";
  }
  fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
  host_test::Process p(host_test::KarvoniaBinary(),
                       {"--headless", "--dir", KARVONIA_BINARY_DIR, "--keys", "s 2 7", "--max-time",
                        "2m", "--video", (dir / "v.mp4").string()},
                       {"PATH=" + (dir / "bin").string() + ":/usr/bin:/bin"}, dir.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  p.Signal(SIGINT);
  const host_test::RunResult r = p.Wait();
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("ffmpeg took nothing for 1 s after the stop"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "v.mp4"));
}

}  // namespace
