// cmake --install puts the binaries, the data file, the man page and the desktop entry in
// their usual places (staged under DESTDIR).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/host_runner.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

TEST(HostInstallTest, InstallsEverythingInItsUsualPlace) {
  TempDir dir;
  const std::string command = "DESTDIR=" + dir.path().string() +
                              " cmake --install " KARVONIA_BINARY_DIR + std::string(" > ") +
                              (dir / "log.txt").string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(dir / "log.txt").rdbuf();
  // The install prefix as configured, staged under the folder.
  fs::path bin, man, desktop, data;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    const std::string p = e.path().string();
    if (p.ends_with("/bin/karvonia")) bin = e.path();
    if (p.ends_with("/man/man6/karvonia.6")) man = e.path();
    if (p.ends_with("/applications/karvonia.desktop")) desktop = e.path();
    if (p.ends_with("/karvonia/karvonia.dat")) data = e.path();
  }
  ASSERT_FALSE(bin.empty());
  EXPECT_TRUE(fs::exists(bin.parent_path() / "karvonia-dat"));
  EXPECT_FALSE(man.empty());
  EXPECT_FALSE(data.empty());
  ASSERT_FALSE(desktop.empty());
  std::stringstream entry;
  entry << std::ifstream(desktop).rdbuf();
  EXPECT_NE(entry.str().find("\nExec=karvonia\n"), std::string::npos);
  // The staged binary runs.
  auto r = RunKarvonia({"--version"});
  Process staged(bin, {"--version"});
  EXPECT_EQ(staged.Wait().out, r.out);
}

}  // namespace
}  // namespace host_test
