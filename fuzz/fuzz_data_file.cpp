// libFuzzer target: the input bytes are karvonia.dat. Each input is played on a fresh virtual
// PC with sound on (prompt "s 2 7"): the picture block, the module loader, the player and the
// mixer for a few seconds of machine time, a few frames of the scroller, then the end. Beyond
// the sanitizers' own reports, a run must end (not be stopped by the guard) with exit code 0
// or 203, and give the hardware back as it found it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "robust/data_file_run.h"

namespace {

const std::filesystem::path& ScratchFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "karvonia-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("karvonia-fuzz: mkdtemp");
      std::abort();
    }
    return std::filesystem::path(pattern);
  }();
  return folder;
}

void Fail(const char* what, const robust::PlayResult& r) {
  std::fprintf(stderr, "karvonia-fuzz: %s (exit code %d)\n  before: %s\n  after:  %s\n", what,
               r.exit_code, robust::Describe(r.before).c_str(), robust::Describe(r.after).c_str());
  for (const auto& row : r.text) std::fprintf(stderr, "  | %s\n", row.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const robust::PlayResult r = robust::PlayDataFile(ScratchFolder(), data, size);
  if (r.exit_code == robust::kHung) Fail("the run did not end", r);
  if (r.exit_code != 0 && r.exit_code != 203) Fail("unexpected exit code", r);
  if (!r.Restored()) Fail("the machine was not given back", r);
  return 0;
}
