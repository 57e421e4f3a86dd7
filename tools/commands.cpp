#include "commands.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "data_file_image.h"
#include "module_layout.h"
#include "png_image.h"
#include "song/song.h"
#include "text_sources.h"

namespace dat {
namespace {

void Report(std::ostream& err, const char* kind, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) err << "karvonia-dat: " << kind << ": " << line << "\n";
}

bool ReadText(const std::string& path, std::string& text, std::ostream& err) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) {
    err << "karvonia-dat: error: cannot read " << path << "\n";
    return false;
  }
  text.assign(bytes.begin(), bytes.end());
  return true;
}

// Scroller cells whose shown pixels use the colours 1 to 128 do not fade in with the others.
void CheckArtColours(const IndexedImage& art, std::vector<std::string>& warnings) {
  int count = 0;
  for (int cell = 0; cell < 26; ++cell) {
    const int x0 = 1 + 24 * (cell % 13), y0 = cell < 13 ? 1 : 25;
    for (int y = y0 + 1; y <= y0 + 22; ++y) {
      for (int x = x0; x <= x0 + 22; ++x) {
        const uint8_t v = art.pixels[size_t(y) * size_t(art.width) + size_t(x)];
        if (v != 0 && v < 129) ++count;
      }
    }
  }
  if (count > 0) {
    warnings.push_back(
        "artwork: " + std::to_string(count) +
        " shown pixels use colours 1 to 128, which do not fade in with the scroller");
  }
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  return bool(out);
}

int RunBuild(const BuildOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<std::string> errors, warnings;

  std::vector<uint8_t> module;
  if (!options.module_path.empty()) {
    if (!ReadWholeFile(options.module_path, module))
      errors.push_back("cannot read " + options.module_path);
  } else if (!options.song_path.empty()) {
    std::string text;
    if (!ReadText(options.song_path, text, err)) return 1;
    song::BuildResult song = song::BuildModuleFromText(text, options.song_path);
    warnings.insert(warnings.end(), song.warnings.begin(), song.warnings.end());
    errors.insert(errors.end(), song.errors.begin(), song.errors.end());
    module = std::move(song.module);
  } else {
    module = MakeFallbackModule();
  }

  std::string font_text, palette_text;
  if (!ReadText(options.font_path, font_text, err) ||
      !ReadText(options.palette_path, palette_text, err))
    return 1;
  Parsed<FontBytes> font = ParseFontText(font_text, options.font_path);
  Parsed<PaletteBytes> palette = ParsePaletteText(palette_text, options.palette_path);
  for (auto* parsed : {&font.errors, &palette.errors})
    errors.insert(errors.end(), parsed->begin(), parsed->end());
  for (auto* parsed : {&font.warnings, &palette.warnings})
    warnings.insert(warnings.end(), parsed->begin(), parsed->end());
  if (palette.errors.empty()) {
    for (int entry : {127, 128}) {
      const uint8_t* c = &palette.value[size_t(entry) * 3];
      if (c[0] || c[1] || c[2])
        warnings.push_back(options.palette_path + ": entry " + std::to_string(entry) +
                           " should be black");
    }
  }

  std::vector<uint8_t> art_file;
  IndexedImage art;
  std::string png_error;
  if (!ReadWholeFile(options.art_path, art_file)) {
    errors.push_back("cannot read " + options.art_path);
  } else if (!DecodeIndexedPng(art_file, art, png_error)) {
    errors.push_back(options.art_path + ": " + png_error);
  } else if (art.width != kSheetWidth || art.height != kSheetHeight) {
    errors.push_back(options.art_path + ": the picture is " + std::to_string(art.width) + " x " +
                     std::to_string(art.height) + ", the sheet is 320 x 50");
  } else {
    CheckArtColours(art, warnings);
  }

  Assembled assembled;
  if (errors.empty()) {
    assembled = AssembleDataFile(module, font.value, art.pixels, palette.value);
    warnings.insert(warnings.end(), assembled.warnings.begin(), assembled.warnings.end());
    errors.insert(errors.end(), assembled.errors.begin(), assembled.errors.end());
  }
  Report(err, "warning", warnings);
  if (!errors.empty()) {
    Report(err, "error", errors);
    return 1;
  }
  if (!WriteWholeFile(options.output_path, assembled.file)) {
    err << "karvonia-dat: error: cannot write " << options.output_path << "\n";
    return 1;
  }
  out << "wrote " << options.output_path << " (" << assembled.file.size() << " bytes)\n";
  return 0;
}

int RunInspect(const std::string& path, std::ostream& out, std::ostream& /*err*/) {
  std::vector<uint8_t> bytes;
  const bool exists = ReadWholeFile(path, bytes);
  out << path << "\n" << DescribeDataFile(bytes, exists);
  return exists ? 0 : 1;
}

int RunExtract(const std::string& path, const std::string& dir, std::ostream& out,
               std::ostream& err) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) {
    err << "karvonia-dat: error: cannot read " << path << "\n";
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ExtractedFiles files = ExtractDataFile(bytes);
  const std::filesystem::path base(dir);
  bool ok = true;
  auto write = [&](const char* name, const std::vector<uint8_t>& data) {
    const std::string target = (base / name).string();
    if (WriteWholeFile(target, data)) {
      out << "wrote " << target << "\n";
    } else {
      err << "karvonia-dat: error: cannot write " << target << "\n";
      ok = false;
    }
  };
  if (!files.module.empty()) write("module.mod", files.module);
  if (!files.module_note.empty()) out << "module: " << files.module_note << "\n";
  write("font.png", EncodeIndexedPng(files.font_sheet));
  write("picture.png", EncodeIndexedPng(files.picture));
  write("palette.png", EncodeRgbPng(256, 256, files.palette_swatch_rgb));
  return ok ? 0 : 1;
}

}  // namespace dat
