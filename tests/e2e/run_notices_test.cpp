// What a headless run tells beyond the program's own screen: where it looked for the data file
// and what it found, that a key wait the script can never end has stopped it, and the program's
// text with no byte that a terminal would obey.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/host_runner.h"

namespace {

namespace fs = std::filesystem;
using host_test::RunKarvonia;
using host_test::RunResult;
using host_test::TempDir;

const fs::path kBuild = KARVONIA_BINARY_DIR;

std::vector<char> DataFile() {
  std::ifstream in(kBuild / "karvonia.dat", std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(RunNotices, TheDataFileIsFoundOrTheUserIsToldWhereTheRunLooked) {
  if (!fs::exists(kBuild / "karvonia.dat")) GTEST_SKIP() << "no karvonia.dat built";
  const std::vector<char> good = DataFile();
  struct Case {
    const char* what;
    std::vector<char> file;  // karvonia.dat in the folder given with --dir; none when empty
    const char* name;
    std::string says;  // the one line on standard error; empty for none
    const char* shown;
  };
  const Case cases[] = {
      {"a whole data file", good, "karvonia.dat", "", "Invtro KARVONA '96"},
      {"none", {}, "", "no karvonia.dat in ", "Error en fichero de datos"},
      {"cut short",
       {good.begin(), good.begin() + 50000},
       "karvonia.dat",
       "karvonia.dat is 50000 bytes, not the 127957 of a data file",
       "Invtro KARVONA '96"},
      {"longer, in capitals as DOS names go",
       [&] {
         std::vector<char> longer = good;
         longer.push_back(0);
         return longer;
       }(),
       "KARVONIA.DAT", "KARVONIA.DAT is 127958 bytes, not the 127957", "Invtro KARVONA '96"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (!c.file.empty()) Write(dir / c.name, c.file);
    const RunResult r = RunKarvonia(
        {"--headless", "--sb", "none", "--dir", dir.path().string(), "--keys", "n @1s esc"});
    // The program runs as it does: its own message and its ordinary ending.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    if (c.says.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
  }

  // Without --dir: the current folder, the binary's and the installed data folder, all named.
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "here");
  fs::copy_file(host_test::KarvoniaBinary(), dir / "bin" / "karvonia");
  host_test::Process p(dir / "bin" / "karvonia",
                       {"--headless", "--sb", "none", "--keys", "n @1s esc"}, {}, dir / "here");
  const RunResult r = p.Wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  for (const fs::path& folder : {dir / "here", dir / "bin", dir / "share" / "karvonia"})
    EXPECT_NE(r.err.find(folder.string()), std::string::npos) << folder << " in " << r.err;
}

// Headless, the script is the only keyboard: a wait for a key after its last one ends the run at
// once with 124, where --max-time would have let it run on for ten minutes of machine time.
TEST(RunNotices, AKeyWaitThatTheScriptCanNeverEndStopsTheRun) {
  if (!fs::exists(kBuild / "karvonia.dat")) GTEST_SKIP() << "no karvonia.dat built";
  struct Case {
    const char* what;
    bool data_file;
    std::vector<std::string> keys;
    const char* max_time;
    int exit_code;
    const char* says;  // on standard error
    const char* shown;
  };
  const Case cases[] = {
      {"the data error's key",
       false,
       {"--keys", "s 2 7"},
       "10m",
       124,
       "the program waits for a key and the --keys script has none left",
       "Error en fichero de datos"},
      {"the prompt, without a script",
       true,
       {},
       "10m",
       124,
       "the program waits for a key and there is no --keys script to type one",
       "Sonido por SoundBlaster (s/n):"},
      {"the prompt's second question",
       true,
       {"--keys", "s"},
       "10m",
       124,
       "the --keys script has none left",
       "Puerto : 2?0h"},
      {"the data error's key, typed",
       false,
       {"--keys", "n @2s space"},
       "10m",
       0,
       "",
       "Invtro KARVONA '96"},
      {"a key still to come",
       true,
       {"--keys", "@1h n"},
       "3s",
       124,
       "(--max-time)",
       "Sonido por SoundBlaster (s/n):"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> args = {"--headless",
                                     "--max-time",
                                     c.max_time,
                                     "--dir",
                                     c.data_file ? kBuild.string() : dir.path().string(),
                                     "--wav",
                                     (dir / "a.wav").string()};
    args.insert(args.end(), c.keys.begin(), c.keys.end());
    const RunResult r = RunKarvonia(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
  }
}

// A data file's tag on the program's text screen reaches standard output escaped.
TEST(RunNotices, ControlBytesFromTheDataFileReachTheTerminalEscaped) {
  if (!fs::exists(kBuild / "karvonia.dat")) GTEST_SKIP() << "no karvonia.dat built";
  std::vector<char> file = DataFile();
  std::copy_n("\x1b[2J", 4, file.begin() + 1080);
  TempDir dir;
  Write(dir / "karvonia.dat", file);
  const RunResult r =
      RunKarvonia({"--headless", "--dir", dir.path().string(), "--keys", "s 2 7 @1s esc"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Invalid mod file format tag: \\x1B[2J\n"), std::string::npos) << r.out;
  EXPECT_TRUE(std::none_of(r.out.begin(), r.out.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\n') || u == 0x7F;
  })) << r.out;
}

}  // namespace

namespace {

// Answers that name another card than the machine's: the show is silent, as on a real PC, and
// one line says why; answers that name it say nothing. The exit code is the program's.
TEST(RunNotices, AnswersThatMissTheCardAreToldOnce) {
  const struct {
    const char* sb;
    const char* keys;
    const char* said;  // nullptr: no notice
  } cases[] = {
      {"220,7", "s 2 5 @2s esc", "the program waits for its interrupts on another line"},
      {"220,7", "s 4 7 @2s esc", "the answers chose port 240h, IRQ 7, and the card is at 220h"},
      {"none", "s 2 7 @2s esc", "the machine has no card (--sb none)"},
      {"220,7", "s 2 7 @2s esc", nullptr},
      {"220,9", "s 2 2 @2s esc", nullptr},
      {"220,7", "n @2s esc", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sb) + " / " + c.keys);
    const RunResult r = RunKarvonia(
        {"--headless", "--dir", kBuild.string(), "--strict", "--sb", c.sb, "--keys", c.keys});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const size_t at = r.err.find("karvonia: the answers chose");
    if (c.said == nullptr) {
      EXPECT_EQ(at, std::string::npos) << r.err;
      continue;
    }
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("karvonia: the answers chose", at + 1), std::string::npos) << "told twice";
  }
}

}  // namespace
