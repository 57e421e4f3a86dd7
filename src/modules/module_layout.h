// Four-channel modules as the data file holds them: checked, and laid out so that the module
// ends exactly where the picture block begins.
//
// | offset             | bytes               | content                                         |
// |--------------------|---------------------|-------------------------------------------------|
// | 0                  | 1084                | header: name, 31 sample records, song length,   |
// |                    |                     | restart byte, 128-entry order table, format tag |
// | 1084               | 1024 x N            | pattern blocks; N = (108488 - S) div 1024        |
// | 1084 + 1024 N      | 108488 - S - 1024 N | slack, never read (0 to 1023 bytes)             |
// | 109572 - S         | S                   | the 31 samples' bytes, back to back             |
//
// Sample record i (30 bytes at 20 + 30 (i - 1)): name 22, length in words (big-endian) 2,
// finetune 1, volume 1, loop start in words 2, loop length in words 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/data_file_format.h"

namespace dat {

inline constexpr size_t kModuleHeaderBytes = data_format::kModuleHeaderBytes;
inline constexpr size_t kSongLengthOffset = data_format::kSongLengthOffset;
inline constexpr size_t kOrderOffset = data_format::kOrderOffset;  // 128 entries
inline constexpr size_t kTagOffset = data_format::kTagOffset;
inline constexpr size_t kPatternBytes = data_format::kPatternBytes;
inline constexpr size_t kModuleEnd = data_format::kModuleBytes;  // where the picture block begins
inline constexpr size_t kModuleRoom = data_format::kModuleRoom;
inline constexpr int kSampleCount = data_format::kSamples;

struct SampleRecord {
  uint32_t length_words = 0;
  uint8_t finetune = 0;
  uint8_t volume = 0;
  uint32_t loop_start_words = 0;
  uint32_t loop_length_words = 0;
};

uint16_t ReadBe16(const uint8_t* p);
SampleRecord ReadSampleRecord(const std::vector<uint8_t>& module, int sample);  // sample 1 to 31
std::string TagText(const uint8_t* tag);  // the four tag bytes, unprintable ones as \xNN
bool IsAcceptedTag(const uint8_t* tag);

struct LaidOutModule {
  std::vector<uint8_t> bytes;  // exactly kModuleEnd bytes when errors is empty
  int patterns = 0;            // the module's own patterns (highest in the order table + 1)
  int pattern_count = 0;       // blocks the loader will read, the module's own plus blank ones
  size_t sample_bytes = 0;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::vector<std::string> changes;  // what was rewritten: the tag, a 15-sample layout, --adapt
};

struct LayoutOptions {
  // Rewrite the module so that the intro plays it as a tracker would, as far as it can.
  bool adapt = false;
  // Warn about what a tracker plays differently; off for modules made for the intro (our song).
  bool tracker_module = true;
};

// Recognises a module file a user brings (header, patterns, samples), checks it and lays it
// out for the data file. Refuses, with what and by how much, what the program cannot read;
// warns about what will sound different, or with `adapt` rewrites what it can and says so.
LaidOutModule LayOutModule(const std::vector<uint8_t>& module, const LayoutOptions& options = {});

// A small module of our own (a few notes of one synthesised sample), for a data file without
// a song.
std::vector<uint8_t> MakeFallbackModule();

}  // namespace dat
