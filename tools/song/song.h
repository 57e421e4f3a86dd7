// The song compiler: turns our text song format (assets/song.txt, described in
// assets/README.md) into a four-channel "M.K." module, synthesising every sample.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace song {

struct BuildResult {
  std::vector<uint8_t> module;        // empty when errors is not empty
  std::vector<std::string> errors;    // "source:line: message"
  std::vector<std::string> warnings;  // same form; the module is still built
};

// Parses the song text and builds the module: 1084-byte header, patterns, sample data.
BuildResult BuildModuleFromText(std::string_view text, std::string_view source_name);

}  // namespace song
