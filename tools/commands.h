// The subcommands of karvonia-dat, apart from their command line.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "file_io.h"

namespace dat {

struct BuildOptions {
  std::string module_path;  // a .mod file; empty to use the song or the fallback module
  std::string song_path;    // our text song; empty for the fallback module
  std::string font_path;
  std::string art_path;
  std::string palette_path;
  std::string output_path;
  bool adapt = false;  // rewrite the module so that the intro plays it as a tracker would
};

// Each returns the process exit code: 0 done, 1 failed (the reason already written to err).
int RunBuild(const BuildOptions& options, std::ostream& out, std::ostream& err);
int RunInspect(const std::string& path, std::ostream& out, std::ostream& err);
int RunExtract(const std::string& path, const std::string& dir, std::ostream& out,
               std::ostream& err);

// Checks a texts file as karvonia --texts does and prints the preview. The font is the one of
// font_path (a font source) or data_path (a data file), else `built_in_font`.
struct CheckTextsOptions {
  std::string path;
  std::string font_path;
  std::string data_path;
  const uint8_t* built_in_font = nullptr;  // 4096 bytes
};
int RunCheckTexts(const CheckTextsOptions& options, std::ostream& out, std::ostream& err);

}  // namespace dat
