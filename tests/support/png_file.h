// Pictures and files as the tests read them: the PNG module's decoder (media/png.h) and a whole
// file's bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "media/png.h"

namespace host_test {

using host::DecodePng;
using host::PngImage;

inline std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace host_test
