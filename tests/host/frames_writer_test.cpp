// The --frames writer on a file system that fills up (a small tmpfs: mounting needs root). The
// first frame is a text screen, the costliest to encode and the largest; the ones after it are
// small. Whatever order the workers finish in, the folder keeps every frame before the first
// that failed, from frame 1 on, and none after it.
#include "host/frames_writer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "e2e/host_runner.h"
#include "host/outputs.h"

namespace {

namespace fs = std::filesystem;

pc::Frame TextScreen(uint32_t seed) {
  pc::Frame frame;
  frame.mode = 0x03;
  std::mt19937 random(seed);
  for (size_t i = 0; i < 4000; ++i) frame.memory[i] = static_cast<uint8_t>(random());
  for (size_t i = 0; i < frame.dac.size(); ++i) frame.dac[i] = static_cast<uint8_t>(i & 63);
  return frame;
}

pc::Frame SmallPicture(int n) {
  pc::Frame frame;
  frame.mode = 0x13;
  frame.memory[size_t(n)] = 1;  // each differs from the one before, so each is encoded
  return frame;
}

TEST(FramesWriter, AFullDiskKeepsEveryFrameBeforeTheFirstThatFailed) {
  host_test::TempDir dir;
  const fs::path tiny = dir / "tiny";
  fs::create_directory(tiny);
  const std::string mount =
      "mount -t tmpfs -o size=256k karvonia-test " + tiny.string() + " 2>/dev/null";
  if (std::system(mount.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: it needs root (as root: "
                 << KARVONIA_BINARY_DIR
                 << "/tests/test_host "
                    "--gtest_filter=FramesWriter.AFullDiskKeepsEveryFrameBeforeTheFirstThatFailed)";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { std::system(("umount " + at.string()).c_str()); }
  } unmount{tiny};
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const fs::path folder = tiny / ("f" + std::to_string(round));
    fs::create_directory(folder);
    std::string error;
    uint64_t written = 0;
    {
      host::FramesWriter writer(folder, 8);
      writer.Add(TextScreen(uint32_t(round)));
      for (int n = 0; n < 400 && writer.Add(SmallPicture(n)); ++n) {
      }
      EXPECT_FALSE(writer.Finish(&error));
      written = writer.Written();
    }
    const host_test::FramesFolder f = host_test::ReadFramesFolder(folder);
    ASSERT_GE(f.frames.size(), 2u) << error;
    EXPECT_EQ(f.frames.size(), written);
    EXPECT_TRUE(host_test::NoGap(f.frames));
    EXPECT_TRUE(f.others.empty()) << "a temporary file left: " << f.others[0];
    // The error names the frame after the last one there.
    EXPECT_NE(error.find(host_test::FrameName(f.frames.size() + 1)), std::string::npos) << error;
    fs::remove_all(folder);
  }
}

// What an encoding thread throws fails its frame as a full disk does: the frames before it stay,
// from frame 1 with no gap, none after it is written, and the reason reaches the adding thread.
TEST(FramesWriter, AnEncoderThatThrowsKeepsTheFramesBeforeAndIsReported) {
  const struct {
    int workers;
    int throws_at;  // the frame whose encoding throws, from 1
    bool memory;    // std::bad_alloc, else a library's std::runtime_error
    const char* says;
  } cases[] = {
      {1, 1, true, "cannot encode @/frame-000001.png: out of memory"},
      {8, 5, true, "cannot encode @/frame-000005.png: out of memory"},
      {3, 40, false, "cannot encode @/frame-000040.png: deflate gave up"},
      {8, 200, true, "cannot encode @/frame-000200.png: out of memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const host_test::TempDir dir;
    auto encode = [&](const pc::Frame& frame) {
      // SmallPicture(n) marks byte n: frame n + 1 of the run.
      if (frame.memory[size_t(c.throws_at - 1)] == 1) {
        if (c.memory) throw std::bad_alloc();
        throw std::runtime_error("deflate gave up");
      }
      return host::EncodeFramePng(frame);
    };
    std::string error;
    int added = 0;
    {
      host::FramesWriter writer(dir.path(), c.workers, encode);
      while (added < 400 && writer.Add(SmallPicture(added))) ++added;
      EXPECT_FALSE(writer.Finish(&error));
      EXPECT_EQ(writer.Written(), uint64_t(c.throws_at - 1));
      EXPECT_EQ(writer.Error(), error);
    }
    EXPECT_LT(added, 400) << "the writer took frames after the failure";
    std::string says = c.says;
    says.replace(says.find('@'), 1, dir.path().string());
    EXPECT_EQ(error, says);
    const host_test::FramesFolder f = host_test::ReadFramesFolder(dir.path());
    EXPECT_EQ(f.frames.size(), size_t(c.throws_at - 1));
    EXPECT_TRUE(host_test::NoGap(f.frames));
    EXPECT_TRUE(f.others.empty()) << "a temporary file left: " << f.others[0];
  }
}

// Runs `work` in a child process whose address space has room left for about `stacks` more
// thread stacks; its exit code (98 for an exception), or 128 and the signal that ended it.
int WithRoomForThreads(double stacks, const std::function<int()>& work) {
  pthread_attr_t attr;
  size_t stack_bytes = 0;
  pthread_getattr_default_np(&attr);
  pthread_attr_getstacksize(&attr, &stack_bytes);
  pthread_attr_destroy(&attr);
  const pid_t pid = fork();
  if (pid == 0) {
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const auto room = static_cast<rlim_t>(pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) +
                                          static_cast<size_t>(stacks * double(stack_bytes)));
    const rlimit limit{room, room};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(99);
    int code = 98;  // what escaped `work` must not go on into the test in the child
    try {
      code = work();
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A thread the system refuses is a failure with its reason, not an abort of the process.
TEST(FramesWriter, AThreadTheSystemRefusesIsAFailureNotAnAbort) {
  const host_test::TempDir dir;
  // Two workers start and the third is refused: the two are stopped before the failure goes on.
  EXPECT_EQ(WithRoomForThreads(2.5,
                               [&] {
                                 try {
                                   const host::FramesWriter writer(dir.path(), 8);
                                   return 1;
                                 } catch (const std::system_error&) {
                                   return 0;
                                 }
                               }),
            0);
  // Through --frames: the outputs do not open, with the run's one-line reason.
  EXPECT_EQ(WithRoomForThreads(0.5,
                               [&] {
                                 host::Options options;
                                 options.frames = dir / "frames";
                                 host::Outputs outputs;
                                 if (outputs.Open(options)) return 1;
                                 return outputs.Error().starts_with(
                                            "cannot start the threads that write the frames: ")
                                            ? 0
                                            : 2;
                               }),
            0);
}

}  // namespace
