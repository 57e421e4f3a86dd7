// The build steps' files: an asset source read whole, and a generated C++ source written under
// a temporary name and renamed into place, so that a stopped build never leaves half a file that
// the next build would take as made. They use only the texts library, not the tool's own
// libraries, which link what these steps generate.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "texts/input_file.h"

namespace embed {

inline constexpr size_t kSourceLimitBytes = 1 << 20;  // the font source is 40 KiB

// The font source, read as the tool reads its inputs (without waiting on what is not a file).
inline bool ReadSource(const std::string& path, std::string& text, std::string& why) {
  return texts::ReadInput(path, {kSourceLimitBytes, false, "a font source"}, text, &why) ==
         texts::InputResult::kRead;
}

inline bool WriteGeneratedSource(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  std::error_code ec;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out) {
      std::filesystem::rename(temporary, path, ec);
      if (!ec) return true;
    }
  }
  std::filesystem::remove(temporary, ec);
  return false;
}

}  // namespace embed
