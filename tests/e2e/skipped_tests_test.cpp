// scripts/skipped-tests, which make test runs after ctest: the tests that skipped themselves in
// the last run, each with its reason (one line, though GoogleTest may print it on several), and
// nothing at all when none skipped or there was no run.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/host_runner.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

// A test's part of ctest's LastTest.log, with GoogleTest's output for it.
std::string Logged(const std::string& name, const std::string& result) {
  return "1/3 Testing: " + name + "\nOutput:\n----------\n[ RUN      ] " + name + "\n" + result +
         "<end of output>\nTest time =   0.01 sec\n----------\n";
}

TEST(SkippedTests, EachIsListedWithItsReason) {
  const std::string passed = Logged("A.Passes", "[       OK ] A.Passes (3 ms)\n");
  const std::string skipped =
      Logged("B.NeedsAPackage",
             "/src/tests/b.cpp:12: Skipped\nno package in build: make package builds it\n"
             "[  SKIPPED ] B.NeedsAPackage (0 ms)\n") +
      Logged("C.IsLong",
             "/src/tests/c.cpp:3: Skipped\na day of machine time:\nKARVONIA_LONG_RUN=1 make test "
             "runs it\n[  SKIPPED ] C.IsLong (0 ms)\n");
  struct Case {
    const char* name;
    std::string log;  // "" for no log at all
    std::string printed;
  };
  const Case cases[] = {
      {"two skipped", passed + skipped,
       "\n2 tests skipped themselves; what would run them:\n"
       "  B.NeedsAPackage: no package in build: make package builds it\n"
       "  C.IsLong: a day of machine time: KARVONIA_LONG_RUN=1 make test runs it\n"},
      {"none skipped", passed, ""},
      {"no run yet", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.log.empty()) {
      fs::create_directories(dir / "Testing/Temporary");
      std::ofstream(dir / "Testing/Temporary/LastTest.log") << c.log;
    }
    Process script(fs::path(KARVONIA_SOURCE_DIR) / "scripts/skipped-tests", {dir.path().string()});
    const RunResult r = script.Wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.printed);
  }
}

}  // namespace
}  // namespace host_test
