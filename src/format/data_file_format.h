// karvonia.dat as the program reads it and the tools write it: one place for its layout, seen by
// the program's loaders, karvonia-dat, the fuzzer and (through the wasm) the web page. Facts
// only, no code that reads or writes: this folder includes nothing of the project.
//
// | offset | bytes  | content                                                   |
// |--------|--------|-----------------------------------------------------------|
// | 0      | 109572 | the module, laid out to end here (its samples end at it)  |
// | 109572 | 4096   | text font, 256 glyphs of 16 rows, bit 7 left              |
// | 113668 | 13521  | run-length coded picture of the scroller sheet            |
// | 127189 | 768    | palette, 256 x red, green, blue, 6-bit levels             |
// | 127957 |        | end of what the program reads                             |
//
// The module (words big-endian):
//   0      20   song name
//   20     930  31 sample records of 30 bytes:
//                 +0 22 name, +22 2 length in words, +24 1 finetune, +25 1 volume,
//                 +26 2 loop start in words, +28 2 loop length in words
//   950    1    song length
//   952    128  order table
//   1080   4    format tag
//   1084   ...  pattern blocks of 1024 bytes, as many as fit before the sample data
//   109572 - S  the samples' signed bytes back to back, sample 1 first; S = sum of lengths
#pragma once

#include <cstdint>
#include <cstring>

namespace data_format {

inline constexpr const char* kFileName = "karvonia.dat";

// The module.
inline constexpr uint32_t kModuleBytes = 109572;  // 1AC04h
inline constexpr uint32_t kSongNameBytes = 20;
inline constexpr uint32_t kSampleRecordsOffset = 20;
inline constexpr uint32_t kSampleRecordBytes = 30;
inline constexpr int kSamples = 31;
inline constexpr uint32_t kSongLengthOffset = 950;
inline constexpr uint32_t kOrderOffset = 952;
inline constexpr int kOrderEntries = 128;
inline constexpr uint32_t kTagOffset = 1080;
inline constexpr uint32_t kModuleHeaderBytes = 1084;
inline constexpr uint32_t kPatternBytes = 1024;
inline constexpr uint32_t kModuleRoom = kModuleBytes - kModuleHeaderBytes;  // 108488
static_assert(kSampleRecordsOffset + kSamples * kSampleRecordBytes == kSongLengthOffset);
static_assert(kOrderOffset + kOrderEntries == kTagOffset && kTagOffset + 4 == kModuleHeaderBytes);

// The four-channel tags the loader accepts; any other ends the program with its message.
inline constexpr const char* kModuleTags[] = {"M.K.", "M!K!", "FLT4", "4CHN"};
inline bool IsModuleTag(const uint8_t* tag) {
  for (const char* accepted : kModuleTags) {
    if (std::memcmp(tag, accepted, 4) == 0) return true;
  }
  return false;
}

// The picture block, right after the module.
inline constexpr uint32_t kPictureBlockOffset = kModuleBytes;
inline constexpr uint32_t kFontOffset = kPictureBlockOffset;
inline constexpr uint16_t kFontBytes = 4096;
inline constexpr uint32_t kCodedPictureOffset = kFontOffset + kFontBytes;  // 113668
inline constexpr uint16_t kCodedPictureBytes = 13521;
inline constexpr uint32_t kPaletteOffset = kCodedPictureOffset + kCodedPictureBytes;  // 127189
inline constexpr uint16_t kPaletteBytes = 768;
inline constexpr uint32_t kDataFileBytes = kPaletteOffset + kPaletteBytes;
static_assert(kDataFileBytes == 127957);

// The scroller's sheet the coded picture decodes to: 320 x 50, one palette index a pixel.
inline constexpr int kSheetWidth = 320;
inline constexpr int kSheetHeight = 50;
inline constexpr uint16_t kSheetBytes = kSheetWidth * kSheetHeight;

}  // namespace data_format
