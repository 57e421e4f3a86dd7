/*
 * Builds a complete data file from its parts, reports what a given data file holds and how the
 * program would react to it, and takes one apart again into a module, pictures and a palette
 * swatch. Reading goes through ReadAt, which pads with zeros, so a cut or empty file can be
 * described and extracted by the same code as a whole one. DescribeDataFile first gathers the
 * picture block and the module header into plain structs, then joins the text that the Describe
 * functions make from them. The PNG functions at the end convert between IndexedImage and the PNG
 * module.
 */
#include "data_file_image.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "datafile/picture_block.h"
#include "media/png.h"

namespace dat {
namespace {

// The tool writes the picture block where the program reads it (format/data_file_format.h).
static_assert(kFontOffset == data_format::kFontOffset);
static_assert(kPictureOffset == data_format::kCodedPictureOffset);
static_assert(kPaletteOffset == data_format::kPaletteOffset);
static_assert(kDataFileBytes == data_format::kDataFileBytes);

// The bytes a read of `count` bytes at `offset` delivers, zero beyond the end of the file;
// `short_read` is set when the file did not hold them all.
std::vector<uint8_t> ReadAt(const std::vector<uint8_t>& file, size_t offset, size_t count,
                            bool& short_read) {
  // The result has `count` bytes whatever the file holds, so callers index it without checking.
  // For a file of 100 bytes, a read of 20 at offset 90 gives 10 file bytes, then 10 zeros, and
  // sets short_read.
  std::vector<uint8_t> out(count, 0);
  // Tested before the subtraction below, which would wrap around for an offset past the end.
  if (offset < file.size()) {
    const size_t have = std::min(count, file.size() - offset);
    std::copy_n(file.begin() + std::ptrdiff_t(offset), have, out.begin());
    // The flag is set but never cleared here, so one flag can be passed through several reads and
    // tells whether one of them fell short.
    if (have < count) short_read = true;
  } else if (count > 0) {
    short_read = true;
  }
  return out;
}

// The attribute makes the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not take it on a definition.
std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  // Text beyond 511 characters is cut, but the newline is added afterwards and so survives the
  // cut.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return std::string(buffer) + "\n";
}

// " (only N in the file, the rest taken as 0)" for a part that the file cuts short.
std::string InFile(size_t have, size_t offset, size_t count) {
  // Callers must have ruled out have <= offset, or the subtraction below wraps. With offset 100,
  // count 50 and have 120 the text says "only 20".
  if (have >= offset + count) return "";
  return " (only " + std::to_string(have - offset) + " in the file, the rest taken as 0)";
}

// The line that says which parts of the data file a file of `have` bytes lacks; none for a
// whole one.
std::string MissingParts(size_t have) {
  if (have >= kDataFileBytes) return "";
  // The ranges are half open, in file order and without gaps, so at most one part is cut in the
  // middle and the parts after it are missing altogether. A file that ends 10 bytes before
  // kPictureOffset gives "the last 10 bytes of the font, the coded picture, the palette".
  const struct {
    const char* name;
    size_t start, end;
  } parts[] = {{"module", 0, kModuleEnd},
               {"font", kFontOffset, kPictureOffset},
               {"coded picture", kPictureOffset, kPaletteOffset},
               {"palette", kPaletteOffset, kDataFileBytes}};
  std::string list;
  for (const auto& part : parts) {
    if (part.end <= have) continue;
    if (!list.empty()) list += ", ";
    if (have <= part.start) {
      list += std::string("the ") + part.name;
    } else {
      list += "the last " + std::to_string(part.end - have) + " bytes of the " + part.name;
    }
  }
  return Line("  missing:       bytes %zu to %zu, the file being cut short: %s", have,
              kDataFileBytes, list.c_str());
}

}  // namespace

// Module and picture are both examined before giving up, so one run reports the errors of both.
// Warnings and changes are returned even when errors leave `file` empty.
Assembled AssembleDataFile(const std::vector<uint8_t>& module, const FontBytes& font,
                           const std::vector<uint8_t>& picture, const PaletteBytes& palette,
                           const ModuleSource& source) {
  Assembled out;
  LaidOutModule laid = LayOutModule(module, source.layout);
  for (auto& w : laid.warnings) out.warnings.push_back(source.name + ": " + w);
  for (auto& e : laid.errors) out.errors.push_back(source.name + ": " + e);
  for (auto& c : laid.changes) out.changes.push_back(source.name + ": " + c);
  std::vector<uint8_t> code;
  std::string error;
  if (picture.size() != size_t(kArtSheetBytes)) {
    out.errors.push_back("picture: " + std::to_string(picture.size()) +
                         " pixels, the sheet is 320 x 50");
  } else if (!EncodePicture(picture, kCodedPictureBytes, code, error)) {
    out.errors.push_back("picture: " + error);
  }
  if (!out.errors.empty()) return out;
  // The order of these appends is the layout of the file. Nothing is padded here, so the offsets
  // hold only if the module is kModuleEnd bytes long and the coded picture kCodedPictureBytes.
  out.file = laid.bytes;
  out.file.insert(out.file.end(), font.begin(), font.end());
  out.file.insert(out.file.end(), code.begin(), code.end());
  out.file.insert(out.file.end(), palette.begin(), palette.end());
  return out;
}

namespace {

// The picture block as LoadPictureBlock reads it; its failures stay pending.
struct PictureBlockRead {
  std::vector<uint8_t> font, coded, palette;
  bool short_read = false;
};

// The three reads share one flag, so short_read says that the block is incomplete, not which part.
// Each vector still has its full size.
PictureBlockRead ReadPictureBlock(const std::vector<uint8_t>& file) {
  PictureBlockRead block;
  block.font = ReadAt(file, kFontOffset, kFontBytes, block.short_read);
  block.coded = ReadAt(file, kPictureOffset, kCodedPictureBytes, block.short_read);
  block.palette = ReadAt(file, kPaletteOffset, kPaletteBytes, block.short_read);
  return block;
}

// The module's header as OpenModule and LoadSamples read it, and what they work out from it.
struct ModuleRead {
  // Values in bytes, already reduced as the report prints them; 16 bits wide, so they wrap as the
  // arithmetic in ReadModule does.
  struct Registered {
    int sample;
    uint16_t length, loop_start, loop_end;
  };
  std::vector<uint8_t> header;
  bool short_header = false;
  int song_length = 0;
  int highest_pattern = 0;  // the highest entry of the whole order table
  uint32_t total = 0;       // S, the sum of the sample lengths
  bool wrapped = false;     // a length word above 32767
  int pattern_count = 0;
  std::vector<Registered> registered;
  std::string sample_notes;

  const uint8_t* Tag() const { return header.data() + kTagOffset; }
  // The header is padded to its full size, so positions 0 to 127 can be read even from a cut file.
  // A song length above 128 must be clamped by the caller.
  int Order(int position) const { return header[kOrderOffset + size_t(position)]; }
};

ModuleRead ReadModule(const std::vector<uint8_t>& file) {
  ModuleRead m;
  m.header = ReadAt(file, 0, kModuleHeaderBytes, m.short_header);
  m.song_length = m.header[kSongLengthOffset];
  for (int i = 0; i < 128; ++i) m.highest_pattern = std::max(m.highest_pattern, m.Order(i));
  for (int i = 1; i <= kSampleCount; ++i) {
    SampleRecord s = ReadSampleRecord(m.header, i);
    // Lengths are stored in words, and doubling one can overflow 16 bits: 40000 words are 80000
    // bytes, which wrap to 14464. The cast keeps that wrapped value, and S is summed from it.
    const uint16_t length = uint16_t(2 * s.length_words);
    const uint16_t loop_start = uint16_t(2 * s.loop_start_words);
    const uint16_t loop_end = uint16_t(loop_start + 2 * s.loop_length_words);
    m.total += length;
    if (s.length_words > 32767) {
      m.wrapped = true;
      m.sample_notes +=
          Line("  sample %d: length word %u is above 32767; its length wraps to %u bytes", i,
               s.length_words, length);
    }
    // The test keeps length - 2 from wrapping. A sample of 50 words is 100 bytes and is registered
    // with length 98. The loop end has no such test: start 0 with loop length 0 gives 65534.
    if (length > 2)
      m.registered.push_back({i, uint16_t(length - 2), loop_start, uint16_t(loop_end - 2)});
  }
  // Computed in signed arithmetic so that an S larger than the room gives zero or a negative count
  // instead of a huge unsigned one. The division drops a partial pattern, which DescribeModule
  // reports as slack.
  m.pattern_count = int16_t((int32_t(kModuleRoom) - int32_t(m.total)) / int32_t(kPatternBytes));
  return m;
}

// `size` is the size of the file on disk, while `file` may hold only its first part. The missing
// parts are therefore judged by the bytes held, the surplus by `size`.
std::string DescribeSize(const std::vector<uint8_t>& file, unsigned long long size) {
  std::string out = Line("size: %llu bytes (the program reads %zu)", size, kDataFileBytes);
  if (size > kDataFileBytes) {
    out +=
        Line("  longer than expected: the last %llu bytes are never read", size - kDataFileBytes);
  }
  return out + MissingParts(file.size());
}

std::string DescribeModule(const ModuleRead& m) {
  std::string out = "\nmodule\n";
  out += Line("  tag:           \"%s\"%s", TagText(m.Tag()).c_str(),
              IsAcceptedTag(m.Tag()) ? "" : "  (not accepted)");
  out += Line("  song length:   %d", m.song_length);
  std::string order = "  order:        ";
  // The song length is a byte and can reach 255, but the order table has 128 entries.
  for (int i = 0; i < std::min(m.song_length, 128); ++i) {
    order += ' ';
    order += std::to_string(m.Order(i));
  }
  out += order + "\n";
  // The samples end at kModuleEnd, so their start is counted back from there. The signed type lets
  // an oversized S show as a negative offset.
  out += Line("  S:             %u sample bytes, from offset %ld", m.total,
              long(kModuleEnd) - long(m.total));
  out +=
      Line("  PatternCount:  %d  ((%zu - S) div %zu)", m.pattern_count, kModuleRoom, kPatternBytes);
  // Beyond this limit the unsigned subtraction would wrap and the pattern count would mean
  // nothing.
  if (m.total <= kModuleRoom) {
    out += Line("  slack:         %zu bytes between the last pattern and the samples",
                size_t(kModuleRoom - m.total - kPatternBytes * size_t(m.pattern_count)));
  }
  out += "  samples as registered (length L-2, loop start LS, loop end LE-2):\n";
  for (const ModuleRead::Registered& r : m.registered) {
    out +=
        Line("    %2d  length %5u  loop %5u to %5u", r.sample, r.length, r.loop_start, r.loop_end);
  }
  if (m.registered.empty()) out += "    none (no sample is longer than 2 bytes)\n";
  out += m.sample_notes;
  if (m.total > kModuleRoom) {
    out += Line("  S is above %zu by %u: the samples would begin before the patterns", kModuleRoom,
                unsigned(m.total - kModuleRoom));
  }
  if (m.total <= kModuleRoom) {
    for (int i = 0; i < std::min(m.song_length, 128); ++i) {
      // Patterns are numbered from 0: with a count of 10, entry 9 is loaded and entry 10 is
      // reported.
      if (m.Order(i) >= m.pattern_count) {
        out += Line("  order position %d plays pattern %d, which is not loaded", i, m.Order(i));
      }
    }
  }
  // The highest entry comes from the whole table, so a pattern named only after the song's end is
  // not listed here. With highest entry 7 and a count of 10, patterns 8 to 9 are.
  if (m.highest_pattern + 1 < m.pattern_count) {
    out += Line("  patterns %d to %d are never played", m.highest_pattern + 1, m.pattern_count - 1);
  }
  return out;
}

std::string DescribePictureBlock(const PictureBlockRead& block, size_t have) {
  std::string out = Line("\npicture block at %zu", kFontOffset);
  int ink_in_column_0 = 0;
  for (size_t g = 0; g < 256; ++g) {
    for (size_t r = 0; r < 16; ++r) {
      // Bit 7 is the leftmost pixel of a row. Leaving the loop at the first hit counts a glyph
      // once, however many of its rows have ink there.
      if (block.font[g * 16 + r] & 0x80) {
        ++ink_in_column_0;
        break;
      }
    }
  }
  // Besides choosing the text, this test, like the two below for picture and palette, meets
  // InFile's condition that the file reaches past the part's start.
  if (have <= kFontOffset) {
    out += "  font:          missing\n";
  } else {
    out += Line("  font:          %d bytes%s; %d glyphs with ink in column 0", kFontBytes,
                InFile(have, kFontOffset, kFontBytes).c_str(), ink_in_column_0);
  }
  if (have <= kPictureOffset) {
    out += "  picture:       missing\n";
  } else {
    DecodedPicture decoded = DecodePicture(block.coded);
    out += Line(
        "  picture:       %d coded bytes%s decode to %zu bytes%s", kCodedPictureBytes,
        InFile(have, kPictureOffset, kCodedPictureBytes).c_str(), decoded.output_bytes,
        decoded.output_bytes > size_t(kArtSheetBytes) ? " (clipped at the sheet's 16000)" : "");
    if (decoded.input_end > size_t(kCodedPictureBytes)) {
      out += Line("                 the last run reads %zu bytes past the coded data (taken as 0)",
                  decoded.input_end - size_t(kCodedPictureBytes));
    }
  }
  if (have <= kPaletteOffset) {
    out += "  palette:       missing\n";
  } else {
    int over_63 = 0;
    // A 6-bit DAC level ends at 63. Expand6 keeps only the low six bits, so a stored 64 would come
    // out as 0 in the extracted pictures.
    for (uint8_t v : block.palette) over_63 += v > 63;
    out += Line("  palette:       %d bytes%s; %d values above 63", kPaletteBytes,
                InFile(have, kPaletteOffset, kPaletteBytes).c_str(), over_63);
  }
  return out;
}

// The loaders' course with sound and without: the first message that would stop the program.
// *whole, when given, is set when nothing would.
std::string DescribeOutcome(const PictureBlockRead& block, const ModuleRead& m, bool* whole) {
  std::string out = "\nwhat the program makes of it\n";
  std::vector<std::string> shown_with_sound;  // messages in the order the program would stop
  if (block.short_read) {
    out += "  LoadPictureBlock: the file ends inside the picture block; an error stays pending\n";
    out += "  without sound: nothing checks it; the show runs with what was read\n";
    shown_with_sound.push_back("Error en fichero de datos");
  } else {
    out += "  LoadPictureBlock: reads the whole picture block, no error pending\n";
    if (m.short_header) shown_with_sound.push_back("Error al leer los datos.");
    // The tag is judged before the sample lengths, so a module that fails both is reported for its
    // tag.
    if (!IsAcceptedTag(m.Tag())) {
      shown_with_sound.push_back("Invalid mod file format tag: " + TagText(m.Tag()));
    } else if (m.wrapped || m.total > kModuleRoom) {
      shown_with_sound.push_back("Error al leer los datos.");
    }
  }
  if (shown_with_sound.empty()) {
    out += "  with sound: the module loads; no message\n";
    if (whole != nullptr) *whole = !block.short_read;
  } else {
    // Only the first message is shown, because the program would stop there. The order of the
    // push_back calls above therefore decides the result.
    out += "  with sound the program stops with: \"" + shown_with_sound.front() + "\"\n";
  }
  return out;
}

}  // namespace

std::string DescribeDataFile(const std::vector<uint8_t>& file, bool exists, bool* whole,
                             std::optional<uint64_t> file_bytes) {
  // Cleared before anything can return, since DescribeOutcome writes it only on success.
  if (whole != nullptr) *whole = false;
  if (!exists) {
    return "the file cannot be opened\n"
           "LoadPictureBlock: check 1 finds the open failed\n"
           "the program shows: \"Error en fichero de datos\" (then the title and credit lines, "
           "exit code 0)\n";
  }
  const PictureBlockRead block = ReadPictureBlock(file);
  const ModuleRead module = ReadModule(file);
  return DescribeSize(file, file_bytes.value_or(file.size())) + DescribeModule(module) +
         DescribePictureBlock(block, file.size()) + DescribeOutcome(block, module, whole);
}

ExtractedFiles ExtractDataFile(const std::vector<uint8_t>& file) {
  ExtractedFiles out;
  const PictureBlockRead block = ReadPictureBlock(file);
  const std::vector<uint8_t>& font = block.font;
  const std::vector<uint8_t>& coded = block.coded;
  const std::vector<uint8_t>& palette = block.palette;

  std::vector<std::array<uint8_t, 3>> colors(256);
  for (size_t i = 0; i < 256; ++i) {
    // The palette holds three 6-bit levels per colour. Repeating the top bits at the bottom makes
    // the scale reach both ends: 0 stays 0, 32 becomes 130 and 63 becomes 255.
    colors[i] = {Expand6(palette[3 * i]), Expand6(palette[3 * i + 1]), Expand6(palette[3 * i + 2])};
  }

  out.font_sheet.width = 128;
  out.font_sheet.height = 256;
  out.font_sheet.colors = {{0, 0, 0}, {255, 255, 255}};
  out.font_sheet.pixels.assign(128 * 256, 0);
  for (size_t g = 0; g < 256; ++g) {
    for (size_t r = 0; r < 16; ++r) {
      for (size_t c = 0; c < 8; ++c) {
        // Glyphs lie 16 to a row in cells 8 pixels wide and 16 high. Glyph 65 is in row 4, column
        // 1, so its top left pixel is x 8, y 64, at index 64 * 128 + 8 = 8200.
        if (font[g * 16 + r] & (0x80 >> c))
          out.font_sheet.pixels[((g / 16) * 16 + r) * 128 + (g % 16) * 8 + c] = 1;
      }
    }
  }

  DecodedPicture decoded = DecodePicture(coded);
  out.picture.width = kSheetWidth;
  out.picture.height = kSheetHeight;
  out.picture.colors = colors;
  out.picture.pixels = decoded.sheet;

  out.palette_swatch_rgb.assign(256 * 256 * 3, 0);
  for (size_t y = 0; y < 256; ++y) {
    for (size_t x = 0; x < 256; ++x) {
      // Each colour fills a square of 16 x 16 pixels, 16 squares to a row: colour 17 covers x and
      // y from 16 to 31.
      const auto& c = colors[(y / 16) * 16 + x / 16];
      std::copy(c.begin(), c.end(),
                out.palette_swatch_rgb.begin() + std::ptrdiff_t((y * 256 + x) * 3));
    }
  }

  // The module: header, the PatternCount blocks as stored, the samples; the order table's
  // highest entry made to match the blocks written, so that trackers find the samples.
  bool module_short = false;
  std::vector<uint8_t> header = ReadAt(file, 0, kModuleHeaderBytes, module_short);
  uint32_t total = 0;
  // The lengths are added in full here, without the 16-bit wrap that ReadModule applies.
  for (int i = 1; i <= kSampleCount; ++i) total += 2 * ReadSampleRecord(header, i).length_words;
  // From here on a return leaves `module` empty with the reason in module_note; the font sheet,
  // picture and swatch are already filled in.
  if (!IsAcceptedTag(header.data() + kTagOffset)) {
    out.module_note =
        "no module: format tag \"" + TagText(header.data() + kTagOffset) + "\" is not accepted";
    return out;
  }
  // Must come before the subtractions below, which are unsigned and would wrap.
  if (total > kModuleRoom) {
    out.module_note = "no module: its " + std::to_string(total) +
                      " sample bytes do not fit before " + std::to_string(kModuleEnd);
    return out;
  }
  int blocks = int((kModuleRoom - total) / kPatternBytes);
  int highest = 0;
  for (size_t i = 0; i < 128; ++i) highest = std::max<int>(highest, header[kOrderOffset + i]);
  const int song_length = std::min<int>(header[kSongLengthOffset], 128);
  // A tracker takes the highest order entry plus one as the number of patterns and looks for the
  // samples right after them, so `blocks` and the table must agree. With 10 stored and highest
  // entry 11, two blank patterns are added to make 12.
  if (highest + 1 > blocks) {
    out.module_note = "the order plays patterns up to " + std::to_string(highest) +
                      ", beyond the " + std::to_string(blocks) + " stored; blank ones were added";
    blocks = highest + 1;
  } else if (highest + 1 < blocks) {
    // A song shorter than 128 positions never reaches entry 127, so it can carry the count: with
    // 10 stored and highest entry 7 it becomes 9. When all 128 are played no entry is free, and
    // the number of blocks is lowered instead.
    if (song_length < 128) {
      header[kOrderOffset + 127] = uint8_t(blocks - 1);
      out.module_note = "order entry 127 (not played) set to " + std::to_string(blocks - 1) +
                        " so that trackers read all " + std::to_string(blocks) + " stored patterns";
    } else {
      blocks = highest + 1;
      out.module_note =
          "the blank patterns after pattern " + std::to_string(highest) + " were left out";
    }
  }
  // Copied only now, so that a change to entry 127 is included.
  out.module = header;
  std::vector<uint8_t> patterns =
      ReadAt(file, kModuleHeaderBytes, kPatternBytes * size_t(blocks), module_short);
  // The read above ran on into the slack and samples when blocks were added. The start of the fill
  // is the room rounded down to whole patterns, which is where the stored ones end.
  if (size_t(blocks) * kPatternBytes > kModuleRoom - total) {
    // Blocks past the stored ones are blank, not the sample bytes that follow.
    std::fill(patterns.begin() + std::ptrdiff_t(kModuleRoom - total) /
                                     std::ptrdiff_t(kPatternBytes) * std::ptrdiff_t(kPatternBytes),
              patterns.end(), 0);
  }
  out.module.insert(out.module.end(), patterns.begin(), patterns.end());
  // The samples are taken from their place at the end of the module part and put directly after
  // the patterns, so the slack between them is left out.
  std::vector<uint8_t> samples = ReadAt(file, kModuleEnd - total, total, module_short);
  out.module.insert(out.module.end(), samples.begin(), samples.end());
  if (module_short)
    out.module_note += (out.module_note.empty() ? "" : "; ") +
                       std::string("the file is short: missing bytes are 0");
  return out;
}

bool DecodeIndexedPng(const std::vector<uint8_t>& file, IndexedImage& image, std::string& error) {
  // Reset first, so a failure leaves an empty image and not the caller's old one.
  image = IndexedImage{};
  const std::optional<host::PngImage> png = host::DecodePng(file, &error);
  if (!png) return false;
  // Colour type 3 is PNG's palette type; with the others the pixels would not be palette indexes.
  if (png->colour_type != 3) {
    error = "the picture must be an 8-bit indexed (palette) PNG without interlace";
    return false;
  }
  if (png->width > 4096 || png->height > 4096) {
    error = "PNG size out of range";
    return false;
  }
  image.width = png->width;
  image.height = png->height;
  image.pixels = png->pixels;
  for (size_t i = 0; i + 2 < png->palette.size(); i += 3)
    image.colors.push_back({png->palette[i], png->palette[i + 1], png->palette[i + 2]});
  return true;
}

std::vector<uint8_t> EncodeIndexedPng(const IndexedImage& image) {
  std::vector<uint8_t> plte;
  for (const auto& c : image.colors) plte.insert(plte.end(), c.begin(), c.end());
  // A PNG palette needs at least one entry, so an image without colours gets a single black one.
  if (plte.empty()) plte = {0, 0, 0};
  return host::EncodePngIndexed(image.width, image.height, image.pixels.data(), plte.data(),
                                static_cast<int>(plte.size() / 3));
}

std::vector<uint8_t> EncodeRgbPng(int width, int height, const std::vector<uint8_t>& rgb) {
  // Only the pointer is passed on, so `rgb` must really hold width * height * 3 bytes.
  return host::EncodePngRgb(width, height, rgb.data());
}

}  // namespace dat
