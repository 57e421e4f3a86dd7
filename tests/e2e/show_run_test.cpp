// Runs of the real binary, headless and silent: the show from the prompt to the closing lines.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The -1 stays when the command could not be started or did not exit normally, so a check for 0
// fails in those cases too.
struct Outcome {
  int exit_code = -1;
  std::string out;
};

// The arguments pass through the shell as one string, so a value with spaces, such as a key
// script, must carry its own quotes. Standard error is dropped, and only standard output reaches
// the outcome.
Outcome RunKarvonia(const std::string& arguments) {
  const std::string command =
      std::string(KARVONIA_BINARY_DIR) + "/karvonia " + arguments + " 2>/dev/null";
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  std::array<char, 4096> buffer;
  size_t n;
  // Reads to the end of the output before pclose waits, since a child blocked on a full pipe would
  // never finish.
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    outcome.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

const std::string kDataDir = KARVONIA_BINARY_DIR;

TEST(ShowRun, EscAfterThreeSecondsEndsWithTheClosingLines) {
  if (!std::filesystem::exists(kDataDir + "/karvonia.dat")) GTEST_SKIP() << "no karvonia.dat built";
  const Outcome run =
      RunKarvonia("--headless --sb none --dir " + kDataDir + " --keys \"n @3s esc\" --max-time 2m");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // The last title is taken, and the credits are searched for from there on, so the two must stand
  // in that order at the end.
  const size_t title = run.out.rfind("Invtro KARVONA '96");
  ASSERT_NE(title, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Codigo, graficos y musica: ULMAR TEK", title), std::string::npos)
      << run.out;
}

TEST(ShowRun, WithoutTheDataFileTheMessageAndTheClosingLinesFollowAKey) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("karvonia-show-e2e-" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  const Outcome run = RunKarvonia("--headless --sb none --dir " + empty.string() +
                                  " --keys \"n @2s space\" --max-time 1m");
  // Removed before the checks, because a failed ASSERT returns from the test at once.
  std::filesystem::remove_all(empty);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const size_t message = run.out.find("Error en fichero de datos");
  ASSERT_NE(message, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Invtro KARVONA '96", message), std::string::npos) << run.out;
}

// Keys named at one time reach the prompt one after another, a capital's Shift on itself only.
TEST(ShowRun, KeysNamedAtOneTimeAnswerThePromptInTurn) {
  if (!std::filesystem::exists(kDataDir + "/karvonia.dat")) GTEST_SKIP() << "no karvonia.dat built";
  // Each answer is matched with its line end, so "s 4 5" must give exactly 240h and then 5, with
  // nothing typed after either.
  const struct {
    const char* keys;
    std::vector<const char*> lines;
  } cases[] = {
      {"s 2 7 @2s esc", {"(s/n): s\n", "Puerto : 220h\n", "IRQ : 7\n"}},
      {"S 2 7 @2s esc", {"(s/n): S\n", "Puerto : 220h\n", "IRQ : 7\n"}},
      {"s 4 5 @2s esc", {"Puerto : 240h\n", "IRQ : 5\n"}},
  };
  for (const auto& c : cases) {
    const Outcome run = RunKarvonia("--headless --sb none --dir " + kDataDir + " --keys \"" +
                                    c.keys + "\" --max-time 1m");
    EXPECT_EQ(run.exit_code, 0) << c.keys << "\n" << run.out;
    for (const char* line : c.lines)
      EXPECT_NE(run.out.find(line), std::string::npos) << c.keys << ": " << line << "\n" << run.out;
  }
}

}  // namespace
