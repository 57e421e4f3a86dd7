// Build step: turns the font source into text_font.cpp, the text-mode font of the window,
// so that the window and the data file draw with the same glyphs.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "generated_source.h"
#include "text_sources.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: karvonia-font-embed FONT.txt OUT.cpp\n";
    return 2;
  }
  std::string text, why;
  if (!embed::ReadSource(argv[1], text, why)) {
    std::cerr << "karvonia-font-embed: " << why << "\n";
    return 1;
  }
  dat::Parsed<dat::FontBytes> font = dat::ParseFontText(text, argv[1]);
  for (const std::string& w : font.warnings) std::cerr << "warning: " << w << "\n";
  if (!font.errors.empty()) {
    for (const std::string& e : font.errors) std::cerr << "error: " << e << "\n";
    return 1;
  }
  std::ostringstream out;
  out << "// Generated from assets/font.txt by karvonia-font-embed; edit the source, not this.\n"
         "#include \"media/text_font.h\"\n\nconst unsigned char kTextModeFont[4096] = {\n";
  for (int i = 0; i < dat::kFontBytes; ++i) {
    char cell[8];
    std::snprintf(cell, sizeof cell, "0x%02x,", font.value[size_t(i)]);
    out << (i % 16 == 0 ? "  " : "") << cell << (i % 16 == 15 ? "\n" : " ");
  }
  out << "};\n";
  if (!embed::WriteGeneratedSource(argv[2], out.str())) {
    std::cerr << "karvonia-font-embed: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
