/*
 * Loads a texts file and checks it against a font, giving either filled ShowTexts or the errors
 * that prevented it. The font comes from the data file when that can supply one, otherwise from
 * the built-in table.
 */
#include "media/texts_option.h"

#include <algorithm>

#include "datafile/picture_block.h"
#include "media/text_font.h"
#include "texts/input_file.h"
#include "texts/texts_file.h"
#include "texts/texts_output.h"

namespace host {
namespace {

texts::Font FontFor(const std::filesystem::path& data_file) {
  texts::Font font{};
  std::string bytes;
  const texts::InputResult read = texts::ReadInput(
      data_file.string(), {PictureBlockOffset + font.size(), false, "a data file"}, bytes, nullptr);
  // A file longer than the limit still counts, as only its start is needed; the size test makes
  // sure the whole font was read.
  if ((read == texts::InputResult::kRead || read == texts::InputResult::kTooLong) &&
      bytes.size() >= PictureBlockOffset + font.size()) {
    std::copy_n(bytes.begin() + std::ptrdiff_t(PictureBlockOffset), font.size(), font.begin());
    return font;
  }
  std::copy(std::begin(kTextModeFont), std::end(kTextModeFont), font.begin());
  return font;
}

}  // namespace

LoadedTexts LoadTextsFile(const std::filesystem::path& file,
                          const std::filesystem::path& data_file) {
  LoadedTexts loaded;
  std::string bytes, why;
  if (!texts::ReadFileBytes(file.string(), bytes, &why)) {
    loaded.errors.push_back(why);
    return loaded;
  }
  texts::Checked checked = texts::ReadTexts(bytes, file.string(), FontFor(data_file));
  loaded.errors = std::move(checked.errors);
  loaded.warnings = std::move(checked.warnings);
  // Warnings do not stop the load, but any error leaves texts null, so callers must test it.
  if (!loaded.errors.empty()) return loaded;
  loaded.texts = std::make_unique<ShowTexts>();
  texts::FillShowTexts(checked.texts, *loaded.texts);
  return loaded;
}

}  // namespace host
