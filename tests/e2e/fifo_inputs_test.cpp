// Every reader of a user's file, given a FIFO: with no writer it is refused at once, naming
// what it is; with a writer that never writes, the reader waits, and SIGTERM ends the wait as
// it ends a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/host_runner.h"

namespace {

namespace fs = std::filesystem;
using host_test::Process;
using host_test::TempDir;

const fs::path kBuild = KARVONIA_BINARY_DIR;
const fs::path kTexts = fs::path(KARVONIA_SOURCE_DIR) / "assets/texts.txt";

struct Reader {
  const char* what;
  fs::path program;
  // "FIFO" stands for the pipe's path, "DIR" for its folder, "OUT" for an output.
  std::vector<std::string> args;
  int refused_code;
  std::string said;  // after the pipe's path
  int term_code;     // after SIGTERM while a writer keeps the pipe open; -1: killed by it
};

std::vector<std::string> With(std::vector<std::string> args, const fs::path& fifo,
                              const fs::path& out) {
  for (std::string& a : args) {
    if (a == "FIFO") a = fifo.string();
    if (a == "DIR") a = fifo.parent_path().string();
    if (a == "OUT") a = out.string();
  }
  return args;
}

TEST(FifoInputs, NoWriterIsRefusedAtOnceAndSigtermEndsTheWaitForOne) {
  const fs::path karvonia = kBuild / "karvonia";
  const fs::path dat = kBuild / "karvonia-dat";
  const std::string nothing = " is a pipe (FIFO) that nothing was written into";
  const Reader readers[] = {
      {"karvonia --texts",
       karvonia,
       {"--headless", "--dir", kBuild.string(), "--texts", "FIFO"},
       2,
       nothing,
       143},
      {"check-texts", dat, {"check-texts", "FIFO"}, 1, nothing, -1},
      {"check-texts --data",
       dat,
       {"check-texts", "--data", "FIFO", kTexts.string()},
       1,
       nothing,
       -1},
      {"check-texts --font",
       dat,
       {"check-texts", "--font", "FIFO", kTexts.string()},
       1,
       nothing,
       -1},
      {"play", dat, {"play", "FIFO", "--wav", "OUT"}, 1, nothing, -1},
      {"build --module", dat, {"build", "--module", "FIFO", "-o", "OUT"}, 1, nothing, -1},
      {"build --song", dat, {"build", "--song", "FIFO", "-o", "OUT"}, 1, nothing, -1},
      {"build --art",
       dat,
       {"build", "--fallback-module", "--art", "FIFO", "-o", "OUT"},
       1,
       nothing,
       -1},
      {"inspect", dat, {"inspect", "FIFO"}, 1, " is a pipe (FIFO), not a data file", -1},
      // The data file the program opens: not mounted, and told; the program's own message
      // then waits for a key the script does not have.
      {"karvonia --dir",
       karvonia,
       {"--headless", "--dir", "DIR", "--keys", "n"},
       124,
       " is not a regular file",
       0},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.what);
    TempDir dir;
    const fs::path fifo = dir / "karvonia.dat";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> args = With(r.args, fifo, dir / "out");
    {
      const auto start = std::chrono::steady_clock::now();
      Process run(r.program, args);
      // A reader that blocked would hold the test here; ten seconds is far beyond any answer.
      std::thread guard([&run, start] {
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
          if (kill(run.pid(), 0) != 0) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        run.Signal(SIGKILL);
      });
      const host_test::RunResult result = run.Wait();
      guard.join();
      EXPECT_EQ(result.exit_code, r.refused_code) << result.err;
      EXPECT_NE(result.err.find(fifo.string() + r.said), std::string::npos) << result.err;
      EXPECT_FALSE(fs::exists(dir / "out"));
    }
    if (r.said != nothing) continue;  // refused by its kind alone, never read
    // A writer that holds the pipe open and writes nothing: the reader waits, and a SIGTERM
    // ends it. O_CLOEXEC keeps the reader itself from holding the write end.
    const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    Process run(r.program, args);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.Signal(SIGTERM);
    const host_test::RunResult result = run.Wait();
    close(writer);
    EXPECT_EQ(result.exit_code, r.term_code) << result.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

}  // namespace
