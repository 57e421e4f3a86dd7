// A standard output that cannot be written (a full disk: /dev/full) is a failed run, said in
// one line on standard error, for each program that prints to it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/host_runner.h"

namespace {

namespace fs = std::filesystem;

const std::string kBuild = KARVONIA_BINARY_DIR;
const std::string kTexts = std::string(KARVONIA_SOURCE_DIR) + "/assets/texts.txt";

TEST(StandardOutput, AWriteThatFailsIsAFailedRunWithOneLine) {
  if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  host_test::TempDir dir;
  struct Case {
    std::string command;  // its standard output goes to /dev/full
    std::string program;
    int code;
  };
  const Case cases[] = {
      {kBuild + "/karvonia --headless --dir " + kBuild + " --keys 'n @2s esc'", "karvonia", 1},
      {kBuild + "/karvonia --help", "karvonia", 1},
      {kBuild + "/karvonia-dat inspect " + kBuild + "/karvonia.dat", "karvonia-dat", 1},
      {kBuild + "/karvonia-dat check-texts " + kTexts, "karvonia-dat", 1},
      {kBuild + "/karvonia-dat --help", "karvonia-dat", 1},
      // A run that fails for its own reason keeps its code.
      {kBuild + "/karvonia --headless --dir " + kBuild + " --keys 'n' --max-time 1s", "karvonia",
       124},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string err = (dir / "err").string();
    const int status = std::system((c.command + " >/dev/full 2>" + err).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    EXPECT_NE(host_test::ReadText(err).find(c.program + ": cannot write standard output"),
              std::string::npos)
        << host_test::ReadText(err);
  }
}

}  // namespace
