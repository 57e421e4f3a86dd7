/*
 * Runs the host program behind a failure reporter, then lets the standard-output step settle the
 * exit code.
 */
#include "host/app.h"
#include "media/output_file.h"
#include "media/unexpected_failure.h"

int main(int argc, char** argv) {
  const int code = host::RunReportingFailures("karvonia", host::kExitHostFailure,
                                              [&] { return host::RunKarvonia(argc, argv); });
  return host::FinishStandardOutput("karvonia", code);
}
