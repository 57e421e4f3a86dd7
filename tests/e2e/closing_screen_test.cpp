// A recorded show that ends by itself keeps its closing text screen for a moment; one cut short
// from outside (--max-time) ends on its last retrace.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/host_runner.h"
#include "support/png_file.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Frames(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

int ColourType(const fs::path& png) {
  const auto decoded = DecodePng(ReadWholeFile(png));
  return decoded ? decoded->colour_type : -1;
}

TEST(ClosingScreen, StaysInTheFramesOfAShowThatEndedByItself) {
  TempDir dir;
  const RunResult r = RunKarvonia(
      {"--headless", "--sb", "none", "--keys", "n @3s esc", "--frames", (dir / "f").string()}, {},
      dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto frames = Frames(dir / "f");
  ASSERT_GT(frames.size(), 140u);
  // The last two seconds (140 retraces) show the text screen with the closing lines; the show
  // before them is in mode 13h.
  EXPECT_EQ(ColourType(frames.back()), 2);
  EXPECT_EQ(ColourType(frames[frames.size() - 140]), 2);
  EXPECT_EQ(ColourType(frames[frames.size() - 300]), 3);
}

}  // namespace
}  // namespace host_test
