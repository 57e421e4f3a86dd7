/*
 * Sorts a caught exception into words by rethrowing it through typed handlers, and wraps a
 * program's run so that those words reach standard error.
 */
#include "media/unexpected_failure.h"

#include <cstdio>
#include <new>

#include "media/terminal_text.h"

namespace host {

std::string FailureWords(const std::exception_ptr& failure) {
  try {
    // The pointer must not be null, which the caller below ensures by taking it inside a handler.
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    // Short enough for the string's own room: saying so needs no memory.
    return "out of memory";
  } catch (const std::exception& e) {
    const std::string what = EscapeForTerminal(e.what());
    // An empty what() would leave the line blank after the program's name.
    return what.empty() ? "an unexpected failure" : what;
  } catch (...) {
    return "an unexpected failure";
  }
}

int RunReportingFailures(const char* program, int failure_code, const std::function<int()>& run) {
  try {
    return run();
  } catch (...) {
    std::fprintf(stderr, "%s: %s\n", program, FailureWords(std::current_exception()).c_str());
  }
  return failure_code;
}

}  // namespace host
