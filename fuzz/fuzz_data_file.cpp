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

#include "format/data_file_format.h"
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

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

// Most of a data file is sample bytes that only change the sound; the header and the first
// pattern blocks steer the loaders and the player. Most mutations go there, in place.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  constexpr size_t kSteering = data_format::kModuleHeaderBytes + 4 * data_format::kPatternBytes;
  constexpr size_t kPictureBlock = data_format::kPictureBlockOffset;
  switch (seed % 8) {
    case 0:
    case 1:
    case 2:
    case 3:
      if (size >= kSteering) {
        LLVMFuzzerMutate(data, kSteering, kSteering);
        return size;
      }
      break;
    case 4:
      if (size > kPictureBlock + 64) {
        const size_t at = kPictureBlock + seed / 8 % (size - kPictureBlock - 64);
        LLVMFuzzerMutate(data + at, 64, 64);
        return size;
      }
      break;
    default:
      break;
  }
  return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const robust::PlayResult r = robust::PlayDataFile(ScratchFolder(), data, size);
  if (r.exit_code == robust::kHung) Fail("the run did not end", r);
  if (r.exit_code != 0 && r.exit_code != 203) Fail("unexpected exit code", r);
  if (!r.Restored()) Fail("the machine was not given back", r);
  return 0;
}
