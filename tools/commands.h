// The subcommands of karvonia-dat, apart from their command line.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace dat {

struct BuildOptions {
  std::string module_path;  // a .mod file; empty to use the song or the fallback module
  std::string song_path;    // our text song; empty for the fallback module
  std::string font_path;
  std::string art_path;
  std::string palette_path;
  std::string output_path;
};

// Each returns the process exit code: 0 done, 1 failed (the reason already written to err).
int RunBuild(const BuildOptions& options, std::ostream& out, std::ostream& err);
int RunInspect(const std::string& path, std::ostream& out, std::ostream& err);
int RunExtract(const std::string& path, const std::string& dir, std::ostream& out,
               std::ostream& err);

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace dat
