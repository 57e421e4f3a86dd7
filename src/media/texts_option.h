// karvonia --texts FILE: the show's texts from a texts file, read with the checks of
// karvonia-dat check-texts against the font of the data file the run will mount.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "show/invitation_text.h"

namespace host {

struct LoadedTexts {
  std::unique_ptr<ShowTexts> texts;   // null when the file cannot be read or fails a check
  std::vector<std::string> errors;    // "FILE:LINE: message"
  std::vector<std::string> warnings;  // the texts are still used
};

// `data_file` gives the font; when it cannot be read, the built-in text font stands in for it
// (the program will report the data file itself).
LoadedTexts LoadTextsFile(const std::filesystem::path& file,
                          const std::filesystem::path& data_file);

// The program shows `texts` while this lives, then its built-in texts again.
class ScopedTexts {
 public:
  explicit ScopedTexts(const ShowTexts* texts) { UseTexts(texts); }
  ~ScopedTexts() { UseTexts(nullptr); }
  ScopedTexts(const ScopedTexts&) = delete;
  ScopedTexts& operator=(const ScopedTexts&) = delete;
};

}  // namespace host
