// Small crafted data files for the robustness tests and the fuzz corpus: a module from the
// tests' module builder behind a plain picture block (a striped font, a picture of literal
// bytes, a ramp palette).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "datafile/picture_block.h"
#include "support/module_builder.h"

namespace robust {

using testing_support::ModuleBuilder;
using testing_support::ModuleCell;

inline constexpr uint32_t kFontOffset = PictureBlockOffset;
inline constexpr uint32_t kPictureOffset = PictureBlockOffset + FontBytes;
inline constexpr uint32_t kPaletteOffset = kPictureOffset + CodedPictureBytes;

// The picture block, 18385 bytes: every glyph row 0x5A, the coded picture all literals of
// `picture`, palette entry n = (n / 4, n / 4, n / 4).
inline std::vector<uint8_t> PlainPictureBlock(uint8_t picture = 140) {
  std::vector<uint8_t> block(FontBytes + CodedPictureBytes + PaletteBytes, 0);
  std::memset(block.data(), 0x5A, FontBytes);
  std::memset(block.data() + FontBytes, picture, CodedPictureBytes);
  uint8_t* palette = block.data() + FontBytes + CodedPictureBytes;
  for (int n = 0; n < 256; ++n) palette[3 * n] = palette[3 * n + 1] = palette[3 * n + 2] = n / 4;
  return block;
}

// A whole data file: the module's 109572 bytes, then the picture block.
inline std::vector<uint8_t> DataFileWith(const std::vector<uint8_t>& module,
                                         const std::vector<uint8_t>& block = PlainPictureBlock()) {
  std::vector<uint8_t> file = module;
  file.resize(PictureBlockOffset, 0);
  file.insert(file.end(), block.begin(), block.end());
  return file;
}

// A ramp of signed bytes, a short tone.
inline std::vector<int8_t> Tone(size_t bytes) {
  std::vector<int8_t> tone(bytes);
  for (size_t i = 0; i < bytes; ++i) tone[i] = static_cast<int8_t>((i * 37) % 256 - 128);
  return tone;
}

// A small ordinary tune: two looped samples and a one-shot, notes on all four channels at
// speed 3, a volume change, a break into the second pattern, a jump back.
inline ModuleBuilder SmallTune() {
  ModuleBuilder b;
  b.Sample(1, Tone(2000), 200, 600).Sample(2, Tone(600), 0, 1).Sample(3, Tone(3000), 100, 1400);
  b.SongLength(3).Order({0, 1, 0});
  b.Cell(0, 0, 1, {1, 428, 0xF, 3}).Cell(0, 0, 2, {2, 214, 0, 0}).Cell(0, 0, 3, {3, 856, 0, 0});
  b.Cell(0, 0, 4, {1, 113, 0xC, 20});
  b.Cell(0, 4, 1, {0, 320, 0, 0}).Cell(0, 4, 2, {2, 0, 0xC, 8});
  b.Cell(0, 8, 3, {0, 0, 0xD, 0x10});
  b.Cell(1, 10, 1, {3, 160, 0, 0}).Cell(1, 12, 4, {0, 0, 0xB, 2});
  return b;
}

}  // namespace robust
