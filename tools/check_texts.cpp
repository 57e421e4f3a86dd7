// karvonia-dat check-texts: the checks of karvonia --texts alone, and a preview of the texts as
// the show will stand them.
#include <algorithm>
#include <ostream>

#include "commands.h"
#include "data_file_image.h"
#include "text_sources.h"
#include "texts/page_section.h"
#include "texts/texts_file.h"
#include "texts/texts_output.h"

namespace dat {
namespace {

// The web page's words of a [page] section, as the page will show them.
void PrintPageSection(const texts::PageSection& page, std::ostream& out) {
  if (!page.present) return;
  out << "the web page (the [page] section, plain text):\n"
      << "  title    " << page.title << "\n"
      << "  heading  " << page.heading << "\n";
  for (const std::string& paragraph : page.paragraphs) out << "  about    " << paragraph << "\n";
}

}  // namespace

// Takes the font from the first source given: a font text, then a data file, then the built-in
// bytes. With none of them the font stays all zero. Returns 0 when the texts pass, even with
// warnings, and 1 on any error.
int RunCheckTexts(const CheckTextsOptions& options, std::ostream& out, std::ostream& err) {
  // Returns 1 so that a caller can print and leave in one statement; the loops over several errors
  // ignore the result and return afterwards.
  auto fail = [&err](const std::string& message) {
    err << "karvonia-dat: error: " << message << "\n";
    return 1;
  };
  texts::Font font{};
  std::vector<uint8_t> bytes;
  if (!options.font_path.empty()) {
    std::string why;
    if (!ReadWholeFile(options.font_path, bytes, &why)) return fail(why);
    Parsed<FontBytes> parsed =
        ParseFontText(std::string(bytes.begin(), bytes.end()), options.font_path);
    if (!parsed.errors.empty()) {
      for (const std::string& e : parsed.errors) fail(e);
      return 1;
    }
    font = parsed.value;
  } else if (!options.data_path.empty()) {
    std::string why;
    if (!ReadWholeFile(options.data_path, bytes, &why)) return fail(why);
    // The file only has to reach the end of the font, not be complete. Without this check the copy
    // below could read past the end of bytes.
    if (bytes.size() < kFontOffset + font.size())
      return fail(options.data_path + " is " + std::to_string(bytes.size()) +
                  " bytes, too short to hold the font");
    std::copy_n(bytes.begin() + std::ptrdiff_t(kFontOffset), font.size(), font.begin());
  } else if (options.built_in_font != nullptr) {
    std::copy_n(options.built_in_font, font.size(), font.begin());
  }

  std::string file, why;
  if (!texts::ReadFileBytes(options.path, file, &why)) return fail(why);
  // The preview below is measured with this same font, so the checks and the preview agree on the
  // glyphs.
  const texts::Checked checked = texts::ReadTexts(file, options.path, font);
  for (const std::string& w : checked.warnings) err << "karvonia-dat: warning: " << w << "\n";
  if (!checked.ok()) {
    for (const std::string& e : checked.errors) fail(e);
    return 1;
  }
  out << options.path << ": the show's texts pass every check\n"
      << texts::FormatPreview(checked.texts, texts::MeasureRoom(font));
  // Parses the bytes already in memory, so the page words come from the same contents that were
  // just checked.
  PrintPageSection(texts::ReadPageSection(file, options.path), out);
  return 0;
}

}  // namespace dat
