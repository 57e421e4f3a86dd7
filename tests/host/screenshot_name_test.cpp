// The screenshot key never ends the show: a folder it cannot look into, or one full of this
// second's screenshots, gives a message and no picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/host_runner.h"
#include "host/window.h"

namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& path) { std::ofstream(path).put('x'); }

// Each case prepares a folder, asks for a free name and expects either that exact path or an empty
// result with a reason.
TEST(ScreenshotNameTest, AFreeNameElseAMessageInsteadOfAnException) {
  // A fixed time keeps the expected names and those the function makes in the same second.
  const std::time_t when = 1'700'000'000;
  const std::string plain = host::ScreenshotName(when);
  const std::string second = plain.substr(0, plain.size() - 4) + "-2.png";
  const std::string third = plain.substr(0, plain.size() - 4) + "-3.png";
  const host_test::TempDir dir;
  // The relative target is resolved inside the temporary folder, so the link points to itself and
  // looking through it fails.
  fs::create_directory_symlink("loop", dir / "loop");
  const struct {
    const char* what;
    fs::path folder;
    int taken;  // of this second's names, before the call
    std::string name;
    const char* says;
  } cases[] = {
      {"free", dir / "free", 0, plain, ""},
      {"first taken", dir / "one", 1, second, ""},
      {"two taken", dir / "two", 2, third, ""},
      {"all taken", dir / "all", 999, "", "999 names of this second are taken"},
      {"a name too long", dir / std::string(300, 'a'), 0, "", "cannot look for"},
      {"a link to itself", dir / "loop", 0, "", "cannot look for"},
  };
  for (const auto& c : cases) {
    // The folder "free" is never made: a missing folder must still give the plain name.
    if (c.taken > 0) fs::create_directory(c.folder);
    for (int n = 1; n <= c.taken; ++n) {
      // The numbering has no "-1": the plain name comes first, then "-2" up to "-999".
      const std::string name =
          plain.substr(0, plain.size() - 4) + (n == 1 ? "" : "-" + std::to_string(n)) + ".png";
      Touch(c.folder / name);
    }
    std::string why;
    const auto name = host::FreeScreenshotName(c.folder, when, &why);
    if (c.name.empty()) {
      EXPECT_FALSE(name) << c.what << ": " << *name;
      EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
      // Searching backwards from position 0 matches only at the start, so the message must begin
      // with these words.
      EXPECT_EQ(why.rfind("no screenshot: ", 0), 0u) << why;
    } else {
      ASSERT_TRUE(name) << c.what << ": " << why;
      EXPECT_EQ(*name, (c.folder / c.name).string()) << c.what;
    }
  }
}

}  // namespace
