// make install, make run and make test on a copy of the Makefile and its scripts, with a stand-in
// cmake: as the user it builds first and installs stripped files, and says when the folder it put
// the programs in is not on PATH; as root on a user's checkout (sudo make install) it never builds
// there, so that no file of the user's build becomes root's: a missing or out-of-date build is
// refused with what to run as the user, a current one is installed, and the list cmake writes into
// the build folder stays the user's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "e2e/host_runner.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  if (executable) fs::permissions(path, fs::perms::owner_all | fs::perms::others_read);
}

TEST(MakeInstall, BuildsAsTheUserAndNeverAsRootInTheirFolder) {
  enum class Build { kNone, kOlderThanASource, kCurrent };
  struct Case {
    const char* name;
    bool root;
    Build build;
    const char* prefix;  // PREFIX=, "@/" standing for the case's folder; "" for none
    int exit_code;
    std::vector<std::string> cmake_calls;  // "@/" as above
    const char* says;                      // in standard error
  };
  const Case cases[] = {
      {"root, no build yet",
       true,
       Build::kNone,
       "",
       2,
       {},
       "there is no finished build in build (build/CMakeCache.txt is missing), and root does not "
       "build in"},
      {"root, a source changed since the build",
       true,
       Build::kOlderThanASource,
       "",
       2,
       {},
       "the build in build is older than src/host/main.cpp, and root does not build in"},
      {"root, a current build",
       true,
       Build::kCurrent,
       "",
       0,
       {"--install build --strip --prefix @/usr-local"},
       "@/usr-local/bin is not on your PATH: to run karvonia by its name"},
      {"the user, into ~/.local",
       false,
       Build::kCurrent,
       "@/home/.local",
       0,
       {"--build build -j 1", "--install build --strip --prefix @/home/.local"},
       "@/home/.local/bin is not on your PATH yet: Debian's ~/.profile adds it at your next login"},
      {"the user, a prefix that cannot be written",
       false,
       Build::kCurrent,
       "@/a-file/usr",
       2,
       {"--build build -j 1"},
       "cannot write to @/a-file, under which @/a-file/usr is;\nmake install: as root: sudo make "
       "install    or elsewhere, no root needed: make install PREFIX=~/.local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto at = [&](std::string text) {
      for (size_t i; (i = text.find("@/")) != std::string::npos;)
        text.replace(i, 2, dir.path().string() + "/");
      return text;
    };
    const fs::path tree = dir / "karvonia";
    for (const char* file : {"Makefile", "scripts/make-install", "scripts/install-deps"}) {
      fs::create_directories((tree / file).parent_path());
      fs::copy_file(fs::path(KARVONIA_SOURCE_DIR) / file, tree / file);
    }
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const char* source : {"CMakeLists.txt", "src/host/main.cpp", "tools/main.cpp",
                               "assets/texts.txt", "cmake/packaging.cmake"}) {
      WriteFile(tree / source, "source\n");
      fs::last_write_time(tree / source, long_ago);
    }
    if (c.build != Build::kNone) {
      WriteFile(tree / "build/CMakeCache.txt", at("CMAKE_INSTALL_PREFIX:PATH=@/usr-local\n"
                                                  "CMAKE_INSTALL_BINDIR:PATH=bin\n"));
      for (const char* built : {"build/karvonia", "build/karvonia-dat", "build/karvonia.dat"}) {
        WriteFile(tree / built, "built\n");
        fs::last_write_time(tree / built, long_ago + std::chrono::hours(1));
      }
    }
    if (c.build == Build::kOlderThanASource) WriteFile(tree / "src/host/main.cpp", "changed\n");
    WriteFile(dir / "a-file", "not a folder\n");

    const fs::path bin = dir / "stand-ins";
    const std::string calls = (dir / "calls").string();
    WriteFile(bin / "id", c.root ? "#!/bin/sh\necho 0\n" : "#!/bin/sh\necho 1000\n", true);
    WriteFile(bin / "dpkg-query", "#!/bin/sh\necho 'install ok installed'\n", true);
    WriteFile(bin / "nproc", "#!/bin/sh\necho 1\n", true);
    WriteFile(bin / "cmake",
              "#!/bin/sh\necho \"$*\" >> '" + calls +
                  "'\n[ \"$1\" = --install ] && echo files > \"$2/install_manifest.txt\"\nexit 0\n",
              true);
    // The checkout is someone else's when root runs in it.
    if (geteuid() == 0) std::system(("chown -R 65534:65534 '" + tree.string() + "'").c_str());

    std::vector<std::string> args = {"-i",
                                     "PATH=" + bin.string() + ":/usr/bin:/bin",
                                     "HOME=" + (dir / "home").string(),
                                     "make",
                                     "-s",
                                     "-C",
                                     tree.string(),
                                     "install"};
    if (*c.prefix != '\0') args.push_back("PREFIX=" + at(c.prefix));
    Process make("/usr/bin/env", args);
    const RunResult r = make.Wait();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE(r.err.find(at(c.says)), std::string::npos) << r.err;
    std::string expected_calls;
    for (const std::string& call : c.cmake_calls) expected_calls += at(call) + "\n";
    EXPECT_EQ(ReadText(calls), expected_calls);
    if (c.root && c.build == Build::kNone) {
      EXPECT_FALSE(fs::exists(tree / "build"));
    }
    if (c.root && c.exit_code == 0) {
      struct stat folder {
      }, manifest{};
      ASSERT_EQ(stat((tree / "build").c_str(), &folder), 0);
      ASSERT_EQ(stat((tree / "build/install_manifest.txt").c_str(), &manifest), 0);
      EXPECT_EQ(manifest.st_uid, folder.st_uid) << "the list of installed files is root's";
    }
  }
}

// make run asks for the program's packages and builds only the programs and the data file
// before it starts the show; make test asks for the tests' packages too, configures the build
// again (so that one made by make run finds GoogleTest) and builds everything. Stand-ins for
// cmake, ctest and dpkg-query (every package installed) record what was asked.
TEST(MakeRunAndTest, EachInstallsAndBuildsOnlyWhatItNeeds) {
  struct Case {
    const char* target;
    std::vector<std::string> calls;  // of cmake, ctest and the program, in order
    bool asks_for_tests;             // whether GoogleTest was among the packages asked for
  };
  const Case cases[] = {
      {"run",
       {"cmake --build build -j 1 --target karvonia karvonia-dat karvonia_data",
        "karvonia --headless"},
       false},
      {"test",
       {"cmake -S . -B build", "cmake --build build -j 1",
        "ctest --test-dir build --output-on-failure -j 1"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TempDir dir;
    const fs::path tree = dir / "karvonia";
    for (const char* file : {"Makefile", "scripts/install-deps", "scripts/skipped-tests"}) {
      fs::create_directories((tree / file).parent_path());
      fs::copy_file(fs::path(KARVONIA_SOURCE_DIR) / file, tree / file);
    }
    const std::string calls = (dir / "calls").string();
    const std::string asked = (dir / "asked").string();
    WriteFile(tree / "build/CMakeCache.txt", "\n");
    WriteFile(tree / "build/karvonia", "#!/bin/sh\necho \"karvonia $*\" >> '" + calls + "'\n",
              true);
    const fs::path bin = dir / "stand-ins";
    WriteFile(bin / "dpkg-query",
              "#!/bin/sh\necho \"$3\" >> '" + asked + "'\necho 'install ok installed'\n", true);
    WriteFile(bin / "nproc", "#!/bin/sh\necho 1\n", true);
    for (const char* tool : {"cmake", "ctest"})
      WriteFile(bin / tool, std::string("#!/bin/sh\necho \"") + tool + " $*\" >> '" + calls + "'\n",
                true);
    Process make("/usr/bin/env", {"-i", "PATH=" + bin.string() + ":/usr/bin:/bin", "make", "-s",
                                  "-C", tree.string(), c.target, "ARGS=--headless"});
    const RunResult r = make.Wait();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string expected;
    for (const std::string& call : c.calls) expected += call + "\n";
    EXPECT_EQ(ReadText(calls), expected);
    const std::string packages = ReadText(asked);
    EXPECT_NE(packages.find("libsdl2-dev\n"), std::string::npos) << packages;
    EXPECT_NE(packages.find("ffmpeg\n"), std::string::npos) << packages;
    EXPECT_EQ(packages.find("libgtest-dev\n") != std::string::npos, c.asks_for_tests) << packages;
    for (const char* never : {"clang\n", "libbenchmark-dev\n"})
      EXPECT_EQ(packages.find(never), std::string::npos) << never << " asked for";
  }
}

}  // namespace
}  // namespace host_test
