// What a user or a packager gets: cmake --install staged under DESTDIR puts everything under
// the prefix and nothing elsewhere, and the installed programs work from an empty folder, also
// when the whole prefix has been moved; the Debian package unpacked works the same.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "e2e/host_runner.h"
#include "support/module_builder.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

// The prefix given at install time, unlike the configured one, so that a destination that
// ignores it shows as a file outside.
constexpr const char* kPrefix = "/opt/karvonia-test";
constexpr const char* kClosingLine = "Codigo, graficos y musica: ULMAR TEK";

struct ShellResult {
  bool ok = false;
  std::string output;  // standard output and error
};

// Runs a shell command, its output through the file log.
ShellResult Shell(const std::string& command, const fs::path& log) {
  const std::string full = command + " > '" + log.string() + "' 2>&1";
  const bool ok = std::system(full.c_str()) == 0;
  return {ok, ReadText(log)};
}

// cmake --install of this build with DESTDIR=root and --prefix kPrefix; the staged prefix.
fs::path StageInstall(const TempDir& dir) {
  const fs::path root = dir / "root";
  const ShellResult install = Shell("DESTDIR='" + root.string() + "' cmake --install " +
                                        KARVONIA_BINARY_DIR + " --prefix " + kPrefix,
                                    dir / "install.log");
  EXPECT_TRUE(install.ok) << install.output;
  return root / fs::path(kPrefix).relative_path();
}

// A fresh empty folder under dir for a run, so that nothing is found beside it.
fs::path FreshFolder(const TempDir& dir, const std::string& name) {
  const fs::path folder = dir / name;
  fs::create_directories(folder);
  return folder;
}

// The user's session with installed programs in prefix/bin, each from an empty folder: the
// show to its closing lines; a data file of the user's own module, the other sources taken
// from the installed ones; that data file played; our own data file made again from the
// installed sources, byte for byte the installed one.
void ExpectInstalledProgramsWork(const TempDir& dir, const fs::path& prefix) {
  const fs::path karvonia = prefix / "bin/karvonia";
  const fs::path karvonia_dat = prefix / "bin/karvonia-dat";
  const fs::path installed_data = prefix / "share/karvonia/karvonia.dat";
  ASSERT_TRUE(fs::is_regular_file(installed_data)) << installed_data;

  {
    Process show(karvonia, {"--headless", "--keys", "n @16s esc"}, {}, FreshFolder(dir, "show"));
    const RunResult r = show.Wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(kClosingLine), std::string::npos) << r.out << r.err;
  }

  const fs::path work = FreshFolder(dir, "work");
  testing_support::ModuleBuilder module;
  module.Sample(1, {0, 40, 80, 120, 80, 40, 0, -40, -80, -120, -80, -40}, 0, 6)
      .Cell(0, 0, 1, {1, 428, 0, 0})
      .Order({0});
  const auto bytes = module.Build();
  std::ofstream(work / "mine.mod", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  {
    Process build(karvonia_dat, {"build", "--module", "mine.mod", "-o", "out/karvonia.dat"}, {},
                  work);
    const RunResult r = build.Wait();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  const std::string mine = ReadText(work / "out/karvonia.dat");
  const std::string ours = ReadText(installed_data);
  EXPECT_EQ(mine.size(), ours.size());
  EXPECT_NE(mine, ours);
  {
    Process play(karvonia, {"--headless", "--dir", "out", "--keys", "n @3s esc"}, {}, work);
    const RunResult r = play.Wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(kClosingLine), std::string::npos) << r.out << r.err;
  }
  {
    Process build(karvonia_dat, {"build", "-o", "ours.dat"}, {}, work);
    const RunResult r = build.Wait();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(ReadText(work / "ours.dat") == ours) << "not the installed data file";
  }
}

TEST(HostInstallTest, InstallsEverythingInItsUsualPlace) {
  TempDir dir;
  const fs::path prefix = StageInstall(dir);
  for (const auto& e : fs::recursive_directory_iterator(dir / "root")) {
    if (e.is_directory()) continue;
    const auto inside = e.path().lexically_relative(prefix);
    EXPECT_FALSE(inside.empty() || *inside.begin() == "..") << e.path() << " is outside " << prefix;
  }
  for (const char* path : {"bin/karvonia", "bin/karvonia-dat"}) {
    struct stat s {};
    EXPECT_EQ(stat((prefix / path).c_str(), &s), 0) << path;
    EXPECT_TRUE(s.st_mode & S_IXOTH) << path << " is not executable by all";
  }
  for (const char* path :
       {"share/karvonia/karvonia.dat", "share/karvonia/assets/font.txt",
        "share/karvonia/assets/scroller.png", "share/karvonia/assets/palette.txt",
        "share/karvonia/assets/song.txt", "share/man/man6/karvonia.6.gz",
        "share/man/man1/karvonia-dat.1.gz", "share/applications/karvonia.desktop",
        "share/icons/hicolor/128x128/apps/karvonia.png", "share/doc/karvonia/README.md",
        "share/doc/karvonia/copyright"})
    EXPECT_TRUE(fs::is_regular_file(prefix / path)) << path;
  const std::string entry = ReadText(prefix / "share/applications/karvonia.desktop");
  EXPECT_NE(entry.find("\nExec=karvonia\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=karvonia\n"), std::string::npos) << entry;
  // The staged binary runs.
  auto r = RunKarvonia({"--version"});
  Process staged(prefix / "bin/karvonia", {"--version"});
  EXPECT_EQ(staged.Wait().out, r.out);
}

TEST(HostInstallTest, InstalledProgramsWorkFromAnyFolderAndAMovedPrefix) {
  TempDir dir;
  const fs::path staged = StageInstall(dir);
  // Moved as a whole: nothing may depend on the prefix the files were installed for.
  const fs::path moved = dir / "moved";
  fs::rename(staged, moved);
  ExpectInstalledProgramsWork(dir, moved);
}

TEST(HostInstallTest, DebianPackageUnpackedWorksTheSame) {
  if (!HasProgram("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed: nothing to unpack with";
  const fs::path binary = KarvoniaBinary();
  fs::path package;
  for (const auto& e : fs::directory_iterator(KARVONIA_BINARY_DIR)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("karvonia_") && name.ends_with(".deb")) package = e.path();
  }
  if (package.empty())
    GTEST_SKIP() << "no package in " << KARVONIA_BINARY_DIR
                 << ": make package builds it, then make test runs this";
  if (fs::last_write_time(package) < fs::last_write_time(binary))
    GTEST_SKIP() << package << " is older than the build: make package makes it again";

  TempDir dir;
  const fs::path root = dir / "root";
  const ShellResult unpack =
      Shell("dpkg-deb -x '" + package.string() + "' '" + root.string() + "'", dir / "x.log");
  ASSERT_TRUE(unpack.ok) << unpack.output;
  const ShellResult fields = Shell("dpkg-deb -f '" + package.string() + "'", dir / "control");
  ASSERT_TRUE(fields.ok) << fields.output;
  const std::string& control = fields.output;
  EXPECT_NE(control.find("Package: karvonia\n"), std::string::npos) << control;
  // dpkg-shlibdeps found the libraries the binaries link, and SDL, which the window opens
  // by name and no binary links, is named beside them.
  const size_t depends = control.find("\nDepends: ");
  ASSERT_NE(depends, std::string::npos) << control;
  const std::string depends_line =
      control.substr(depends + 1, control.find('\n', depends + 1) - depends - 1);
  for (const char* package : {"libsdl2-2.0-0 (>= 2.0.12)", "zlib1g", "libc6", "libstdc++6"})
    EXPECT_NE(depends_line.find(package), std::string::npos) << package << " in " << depends_line;
  for (const char* path :
       {"usr/share/man/man6/karvonia.6.gz", "usr/share/man/man1/karvonia-dat.1.gz",
        "usr/share/applications/karvonia.desktop",
        "usr/share/icons/hicolor/128x128/apps/karvonia.png"})
    EXPECT_TRUE(fs::is_regular_file(root / path)) << path;
  ExpectInstalledProgramsWork(dir, root / "usr");
}

}  // namespace
}  // namespace host_test
