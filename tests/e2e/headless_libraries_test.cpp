// A run without a window loads no SDL: the dynamic loader's own record (LD_DEBUG) of each
// headless run of the binary names no libSDL2, and the binary does not ask for it at start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/host_runner.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

TEST(HeadlessLibrariesTest, NoHeadlessRunLoadsSdl) {
  TempDir dir;
  const std::string out = dir.path().string();
  const std::vector<std::vector<std::string>> runs = {
      {"--version"},
      {"--help"},
      {"--bogus"},
      {"--headless", "--keys", "s 2 7", "--max-time", "3s", "--wav", out + "/card.wav",
       "--wav-line", out + "/line.wav", "--frames", out + "/frames", "--contact-sheet",
       out + "/sheet.png", "--trace", out + "/trace.txt"},
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    // The record of this process only (its file is named by its id): ffmpeg, started for a
    // video, loads libraries of its own.
    const std::string record = out + "/ld-" + std::to_string(i);
    Process process(KarvoniaBinary(), runs[i], {"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + record});
    const pid_t pid = process.pid();
    const RunResult result = process.Wait();
    EXPECT_NE(result.exit_code, -1) << runs[i][0];
    const std::string libraries = ReadText(record + "." + std::to_string(pid));
    EXPECT_NE(libraries.find("libz.so.1"), std::string::npos)
        << "no loader record for " << runs[i][0];
    EXPECT_EQ(libraries.find("libSDL2"), std::string::npos) << runs[i][0] << ":\n" << libraries;
  }
  if (!HasProgram("readelf")) GTEST_SKIP() << "readelf is not installed";
  const std::string needed = out + "/needed.txt";
  ASSERT_EQ(
      std::system(("readelf -d '" + KarvoniaBinary().string() + "' > '" + needed + "'").c_str()),
      0);
  const std::string dynamic = ReadText(needed);
  EXPECT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("libSDL2"), std::string::npos) << dynamic;
}

}  // namespace
}  // namespace host_test
