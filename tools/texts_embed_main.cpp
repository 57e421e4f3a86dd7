// Build step: checks the texts file against the font the data file gets, and turns it into
// built_in_texts.cpp, the program's text tables. A file that fails the checks fails the build
// with the same messages as karvonia --texts.
#include <filesystem>
#include <iostream>

#include "generated_source.h"
#include "text_sources.h"
#include "texts/texts_file.h"
#include "texts/texts_output.h"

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
  if (!embed::ReadSource(argv[2], font_file, why)) {
    std::cerr << "karvonia-texts-embed: " << why << "\n";
    return 1;
  }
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
  if (!embed::WriteGeneratedSource(argv[3], source)) {
    std::cerr << "karvonia-texts-embed: cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
