// The build steps' files: an asset source read whole, and a generated C++ source written under
// a temporary name and renamed into place, so that a stopped build never leaves half a file that
// the next build would take as made. They use nothing of the tool's own libraries, which link
// what these steps generate.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace embed {

inline bool ReadSource(const std::string& path, std::string& text) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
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
