// Build step: checks the texts file against the font the data file gets, and turns it into
// built_in_texts.cpp, the program's text tables. A file that fails the checks fails the build
// with the same messages as karvonia --texts.
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "commands.h"
#include "text_sources.h"
#include "texts/texts_file.h"
#include "texts/texts_output.h"

namespace {

bool ReadText(const char* path, std::string& text) {
  std::vector<uint8_t> bytes;
  if (!dat::ReadWholeFile(path, bytes)) {
    std::cerr << "karvonia-texts-embed: cannot read " << path << "\n";
    return false;
  }
  text.assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: karvonia-texts-embed TEXTS.txt FONT.txt OUT.cpp\n";
    return 2;
  }
  std::string texts_file, font_file, why;
  if (!texts::ReadFileBytes(argv[1], texts_file, &why)) {
    std::cerr << "karvonia-texts-embed: " << why << "\n";
    return 1;
  }
  if (!ReadText(argv[2], font_file)) return 1;
  const dat::Parsed<dat::FontBytes> font = dat::ParseFontText(font_file, argv[2]);
  if (!font.errors.empty()) {
    for (const std::string& e : font.errors) std::cerr << "error: " << e << "\n";
    return 1;
  }
  const texts::Checked checked = texts::ReadTexts(texts_file, argv[1], font.value);
  for (const std::string& w : checked.warnings) std::cerr << "warning: " << w << "\n";
  if (!checked.ok()) {
    for (const std::string& e : checked.errors) std::cerr << "error: " << e << "\n";
    return 1;
  }
  const std::string source =
      texts::BuiltInTextsSource(checked.texts, std::filesystem::path(argv[1]).filename().string());
  const std::string temporary = std::string(argv[3]) + ".tmp";
  std::error_code ec;
  bool written = dat::WriteWholeFile(temporary, std::vector<uint8_t>(source.begin(), source.end()));
  if (written) {
    std::filesystem::rename(temporary, argv[3], ec);
    written = !ec;
  }
  if (!written) {
    std::filesystem::remove(temporary, ec);
    std::cerr << "karvonia-texts-embed: cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
