// The last catch of a program's main: what escaped its whole run (memory that ran out, a
// library's failure that nothing expected) becomes one line on standard error and an exit code,
// "karvonia: out of memory", instead of an abort and a core dump. The line is written once the
// run's stack is unwound, so every output it left under a temporary name has been removed, as
// on any other failure.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace host {

// Runs `run` and returns its exit code; when it throws, writes "program: WHAT\n" to standard
// error and returns failure_code.
int RunReportingFailures(const char* program, int failure_code, const std::function<int()>& run);

// What failed, for that line: "out of memory" for std::bad_alloc, an exception's own words
// (escaped for a terminal, on one line), "an unexpected failure" for what is no std::exception.
std::string FailureWords(const std::exception_ptr& failure);

}  // namespace host
