/*
 * Carries out three commands on the show's data file: building it from its sources, describing it,
 * and unpacking it into separate files. Each returns 0 on success and 1 on failure, with errors
 * sent to err. The build gathers problems from its inputs and assembles only when there are no
 * errors, then writes the result. Unpacking stages its outputs first and commits them together.
 */
#include "commands.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "data_file_image.h"
#include "media/output_file.h"
#include "modules/module_layout.h"
#include "song/song.h"
#include "text_sources.h"

namespace dat {
namespace {

void Report(std::ostream& err, const char* kind, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) err << "karvonia-dat: " << kind << ": " << line << "\n";
}

// Prints its own error, so callers just return 1. On failure text is left untouched.
bool ReadText(const std::string& path, std::string& text, std::ostream& err) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!ReadWholeFile(path, bytes, &why)) {
    err << "karvonia-dat: error: " << why << "\n";
    return false;
  }
  text.assign(bytes.begin(), bytes.end());
  return true;
}

// Makes the folder an output goes into, as extract does for its own.
bool MakeFolderFor(const std::string& path, std::string& why) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare file name has no parent, and neither has "-", so there is nothing to make. A folder
  // that already exists is not an error for create_directories.
  if (folder.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) why = "cannot make the folder " + folder.string() + ": " + ec.message();
  return !ec;
}

// Scroller cells whose shown pixels use the colours 1 to 128 do not fade in with the others.
void CheckArtColours(const IndexedImage& art, std::vector<std::string>& warnings) {
  int count = 0;
  // Cells lie in two rows of 13, 24 pixels apart: cell 14 starts at x 25, y 25. The last pixels
  // looked at are x 311 and y 47, inside the 320 x 50 sheet, so the caller must have checked the
  // picture's size first.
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

int RunBuild(const BuildOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<std::string> errors, warnings;

  std::vector<uint8_t> module;
  // A module path wins over a song path, and the fallback module is used only when neither is
  // given.
  if (!options.module_path.empty()) {
    std::string why;
    if (!ReadWholeFile(options.module_path, module, &why)) errors.push_back(why);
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
  // ReadText has already printed the reason. The || stops at the first failure, so an unreadable
  // font means the palette is not tried.
  if (!ReadText(options.font_path, font_text, err) ||
      !ReadText(options.palette_path, palette_text, err))
    return 1;
  Parsed<FontBytes> font = ParseFontText(font_text, options.font_path);
  Parsed<PaletteBytes> palette = ParsePaletteText(palette_text, options.palette_path);
  for (auto* parsed : {&font.errors, &palette.errors})
    errors.insert(errors.end(), parsed->begin(), parsed->end());
  for (auto* parsed : {&font.warnings, &palette.warnings})
    warnings.insert(warnings.end(), parsed->begin(), parsed->end());
  // The entries are looked at only after a clean parse, as a failed one may not have filled them.
  // Entry 127 is bytes 381 to 383; a colour there is a warning and does not stop the build.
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
  // The order matters: the size is known only after decoding, and CheckArtColours indexes the
  // pixels without bounds checks, so it runs only on a picture of the right size.
  if (!ReadWholeFile(options.art_path, art_file, &png_error)) {
    errors.push_back(png_error);
  } else if (!DecodeIndexedPng(art_file, art, png_error)) {
    errors.push_back(options.art_path + ": " + png_error);
  } else if (art.width != kSheetWidth || art.height != kSheetHeight) {
    errors.push_back(options.art_path + ": the picture is " + std::to_string(art.width) + " x " +
                     std::to_string(art.height) + ", the sheet is 320 x 50");
  } else {
    CheckArtColours(art, warnings);
  }

  Assembled assembled;
  // Assembly needs every input valid. If it is skipped, assembled stays empty, but the return on
  // errors below keeps it from being written.
  if (errors.empty()) {
    ModuleSource source;
    if (!options.module_path.empty()) source.name = options.module_path;
    source.layout.adapt = options.adapt;
    // Only a module read from a path is marked this way; one built from a song text or the
    // fallback is not.
    source.layout.tracker_module = !options.module_path.empty();
    assembled = AssembleDataFile(module, font.value, art.pixels, palette.value, source);
    for (const std::string& change : assembled.changes) out << change << "\n";
    warnings.insert(warnings.end(), assembled.warnings.begin(), assembled.warnings.end());
    errors.insert(errors.end(), assembled.errors.begin(), assembled.errors.end());
  }
  // Warnings are printed whether or not the build goes on, and before the errors.
  Report(err, "warning", warnings);
  if (!errors.empty()) {
    Report(err, "error", errors);
    return 1;
  }
  std::string why;
  if (host::IsStandardOutput(options.output_path) && isatty(STDOUT_FILENO)) {
    err << "karvonia-dat: error: a data file is not for a terminal: send standard output to a "
           "file or a pipe\n";
    return 1;
  }
  // If the folder cannot be made the write is not tried, so why holds the reason of the step that
  // failed.
  if (!MakeFolderFor(options.output_path, why) ||
      !WriteWholeFile(options.output_path, assembled.file, &why)) {
    err << "karvonia-dat: error: " << why << "\n";
    return 1;
  }
  // Written to standard output (-o -), the data file is all that goes there.
  (host::IsStandardOutput(options.output_path) ? err : out)
      << "wrote " << options.output_path << " (" << assembled.file.size() << " bytes)\n";
  return 0;
}

int RunInspect(const std::string& path, std::ostream& out, std::ostream& err) {
  std::vector<uint8_t> bytes;
  uint64_t file_bytes = 0;
  std::string why;
  // A little more than the program reads, to tell a longer file from one of the right size.
  const ReadOutcome read = ReadRegularFile(path, kDataFileBytes + 1, bytes, file_bytes, why);
  // Only a refused read ends here. Any other outcome is still described, with the second argument
  // telling whether the read was complete.
  if (read == ReadOutcome::kRefused) {
    err << "karvonia-dat: error: " << why << "\n";
    return 1;
  }
  // Drops the extra byte, so the description gets at most kDataFileBytes; file_bytes is passed
  // along with it to carry the length.
  if (bytes.size() > kDataFileBytes) bytes.resize(kDataFileBytes);
  bool whole = false;
  out << path << "\n" << DescribeDataFile(bytes, read == ReadOutcome::kRead, &whole, file_bytes);
  return whole ? 0 : 1;
}

int RunExtract(const std::string& path, const std::string& dir, std::ostream& out,
               std::ostream& err) {
  std::vector<uint8_t> bytes;
  uint64_t file_bytes = 0;
  std::string why;
  // Stricter than RunInspect: anything but a full read is an error, so nothing is unpacked from a
  // partial file.
  if (ReadRegularFile(path, kDataFileBytes, bytes, file_bytes, why) != ReadOutcome::kRead) {
    err << "karvonia-dat: error: " << why << "\n";
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    err << "karvonia-dat: error: cannot make the folder " << dir << ": " << ec.message() << "\n";
    return 1;
  }
  ExtractedFiles files = ExtractDataFile(bytes);
  const std::filesystem::path base(dir);
  // All four are written before any is put in place, so a failure leaves the folder as it was.
  OutputSet outputs;
  std::vector<std::string> written;
  auto write = [&](const char* name, const std::vector<uint8_t>& data) {
    const std::string target = (base / name).string();
    // A reason left by an earlier output turns the later calls into no-ops, so the first failure
    // is the one reported. This is why the string has to be empty before the first call.
    if (!why.empty()) return;
    if (outputs.Add(target, data, why)) written.push_back(target);
  };
  why.clear();
  // An empty module gives no module.mod, and the list printed at the end leaves it out.
  if (!files.module.empty()) write("module.mod", files.module);
  write("font.png", EncodeIndexedPng(files.font_sheet));
  write("picture.png", EncodeIndexedPng(files.picture));
  write("palette.png", EncodeRgbPng(256, 256, files.palette_swatch_rgb));
  // Commit runs only if every output was staged. The "wrote" lines come after it, so they never
  // name a file that was not put in place.
  if (!why.empty() || !outputs.Commit(why)) {
    err << "karvonia-dat: error: " << why << "\n";
    return 1;
  }
  for (const std::string& target : written) out << "wrote " << target << "\n";
  if (!files.module_note.empty()) out << "module: " << files.module_note << "\n";
  return 0;
}

}  // namespace dat
