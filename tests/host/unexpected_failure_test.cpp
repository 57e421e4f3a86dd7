// What escapes a program's whole run ends it with one line and an exit code, not an abort; the
// run's outputs are cleaned up as on any other failure.
#include "media/unexpected_failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "e2e/host_runner.h"
#include "media/output_file.h"

namespace {

namespace fs = std::filesystem;

// The expected words are compared in full, so every control byte has to come out as \x and two
// upper-case hex digits. The newline in "name\nsecond line" becomes \x0A, which keeps the result
// on one line.
TEST(UnexpectedFailureTest, EachFailureIsNamedOnOneSafeLine) {
  const struct {
    const char* name;
    // make_exception_ptr keeps the object with its own type, so unrelated failures, even a plain
    // int, share one table and reach FailureWords without a throw here.
    std::exception_ptr failure;
    std::string words;
  } cases[] = {
      {"memory", std::make_exception_ptr(std::bad_alloc()), "out of memory"},
      {"a longer array than memory", std::make_exception_ptr(std::bad_array_new_length()),
       "out of memory"},
      {"a library's words", std::make_exception_ptr(std::runtime_error("zlib: stream error")),
       "zlib: stream error"},
      {"words with controls",
       std::make_exception_ptr(std::runtime_error("bad \x1b[2J name\nsecond line")),
       "bad \\x1B[2J name\\x0Asecond line"},
      {"a file system's failure",
       std::make_exception_ptr(fs::filesystem_error(
           "status", fs::path("x"), std::make_error_code(std::errc::filename_too_long))),
       "filesystem error: status: File name too long [x]"},
      {"no words", std::make_exception_ptr(std::runtime_error("")), "an unexpected failure"},
      {"no std::exception", std::make_exception_ptr(42), "an unexpected failure"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::FailureWords(c.failure), c.words) << c.name;
}

TEST(UnexpectedFailureTest, ARunThatThrowsEndsWithItsLineAndTheFailureCode) {
  testing::internal::CaptureStderr();
  // A run that returns has its own value passed on, 3 and not the failure code 1, and prints
  // nothing.
  const int ended = host::RunReportingFailures("prog", 1, [] { return 3; });
  EXPECT_EQ(ended, 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void.
  const int failed = host::RunReportingFailures("prog", 1, []() -> int { throw std::bad_alloc(); });
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: out of memory\n");
}

// An output half written when the run fails is gone, and the user's earlier file is as it was.
TEST(UnexpectedFailureTest, OutputsUnderTheirTemporaryNamesAreRemoved) {
  const host_test::TempDir dir;
  const fs::path target = dir / "show.wav";
  // The unnamed stream is destroyed at the end of this statement, so "earlier" is written and the
  // file closed before OutputFile opens the same target.
  std::ofstream(target) << "earlier";
  testing::internal::CaptureStderr();
  const int code = host::RunReportingFailures("prog", 1, [&]() -> int {
    // It lives inside the run, so the throw leaves it to be destroyed while still unfinished.
    host::OutputFile out;
    std::string error;
    // Returning 0 makes a failed open or write show below, where 1 is expected.
    if (!out.Open(target, &error) || !out.Write("new", 3, &error)) return 0;
    // Without this check, the count at the end could pass because no temporary file was ever made.
    EXPECT_TRUE(fs::exists(out.WritingPath()));
    throw std::runtime_error("lost the disk");
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: lost the disk\n");
  EXPECT_EQ(code, 1);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier");
  // Only show.wav may be left; a forgotten temporary file would make the count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
