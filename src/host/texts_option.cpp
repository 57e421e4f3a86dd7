/*
 * Turns a texts file into the ShowTexts the program uses. LoadTextsFile reads the whole file, has
 * texts::ReadTexts check it against the font FontFor finds, and fills the result only when there
 * are no errors.
 */
#include "host/texts_option.h"

#include <fstream>
#include <iterator>

#include "datafile/picture_block.h"
#include "texts/texts_file.h"
#include "texts/texts_output.h"
#ifdef KARVONIA_HAVE_TEXT_FONT
#include "text_font.h"
#endif

namespace host {
namespace {

bool ReadBytes(const std::filesystem::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

texts::Font FontFor(const std::filesystem::path& data_file) {
  texts::Font font{};
  std::ifstream in(data_file, std::ios::binary);
  // A file that is missing or too short fails one of these tests and falls through to the
  // substitute font, so a bad data file is not reported here.
  if (in && in.seekg(PictureBlockOffset) &&
      in.read(reinterpret_cast<char*>(font.data()), std::streamsize(font.size()))) {
    return font;
  }
#ifdef KARVONIA_HAVE_TEXT_FONT
  std::copy(std::begin(kTextModeFont), std::end(kTextModeFont), font.begin());
#else
  font.fill(0x7E);  // no font to measure with: every glyph counts as drawn
#endif
  return font;
}

}  // namespace

LoadedTexts LoadTextsFile(const std::filesystem::path& file,
                          const std::filesystem::path& data_file) {
  LoadedTexts loaded;
  std::string bytes;
  std::error_code ec;
  // Tested first because opening a folder for reading can succeed on Linux. With `ec` nothing is
  // thrown: a missing path gives false, and ReadBytes then reports it.
  if (std::filesystem::is_directory(file, ec)) {
    loaded.errors.push_back(file.string() + " is a folder, not a texts file");
    return loaded;
  }
  if (!ReadBytes(file, bytes)) {
    loaded.errors.push_back("cannot read " + file.string());
    return loaded;
  }
  texts::Checked checked = texts::ReadTexts(bytes, file.string(), FontFor(data_file));
  loaded.errors = std::move(checked.errors);
  loaded.warnings = std::move(checked.warnings);
  // Warnings are already moved over, so they are returned beside the errors; `texts` is set only
  // past this point.
  if (!loaded.errors.empty()) return loaded;
  loaded.texts = std::make_unique<ShowTexts>();
  texts::FillShowTexts(checked.texts, *loaded.texts);
  return loaded;
}

}  // namespace host
