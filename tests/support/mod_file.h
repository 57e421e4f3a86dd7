// A small maker of ordinary module files (header, patterns, samples) for the tool's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tool_test {

struct ModSample {
  int number;  // 1 to 31
  uint16_t length_words;
  uint16_t loop_start_words = 0;
  uint16_t loop_length_words = 1;
  uint8_t volume = 64;
  uint8_t finetune = 0;
};

struct ModFile {
  std::vector<uint8_t> header = std::vector<uint8_t>(1084, 0);
  std::vector<std::vector<uint8_t>> patterns;
  std::vector<uint8_t> samples;
  std::map<int, std::vector<int8_t>> sample_bytes;  // bytes given by SampleData

  ModFile() {
    std::memcpy(header.data() + 1080, "M.K.", 4);
    header[950] = 1;
  }
  ModFile& Tag(std::string_view tag) {
    std::memcpy(header.data() + 1080, tag.data(), 4);
    return *this;
  }
  // Patterns numbered 0 to count-1, each filled with a pattern of its own so that they differ.
  ModFile& Patterns(int count) {
    patterns.clear();
    for (int p = 0; p < count; ++p) {
      std::vector<uint8_t> block(1024, 0);
      for (int row = 0; row < 64; ++row) {
        uint8_t* cell = &block[size_t(16 * row + 4 * (row % 4))];
        const int period = 113 + (p * 7 + row) % 700;
        cell[0] = uint8_t(0x00 | (period >> 8));
        cell[1] = uint8_t(period & 0xFF);
        cell[2] = 0x10;  // sample 1, no effect
      }
      patterns.push_back(block);
    }
    return *this;
  }
  ModFile& Order(std::initializer_list<uint8_t> order) {
    header[950] = uint8_t(order.size());
    int i = 0;
    for (uint8_t p : order) header[952 + size_t(i++)] = p;
    return *this;
  }
  ModFile& OrderAt(uint8_t highest) {  // a song of one position playing `highest`
    header[950] = 1;
    header[952] = highest;
    return *this;
  }
  ModFile& Sample(const ModSample& s) {
    uint8_t* r = header.data() + 20 + 30 * (s.number - 1);
    r[22] = uint8_t(s.length_words >> 8);
    r[23] = uint8_t(s.length_words);
    r[24] = s.finetune;
    r[25] = s.volume;
    r[26] = uint8_t(s.loop_start_words >> 8);
    r[27] = uint8_t(s.loop_start_words);
    r[28] = uint8_t(s.loop_length_words >> 8);
    r[29] = uint8_t(s.loop_length_words);
    return *this;
  }
  // Patterns 0 to count-1 with every cell empty.
  ModFile& BlankPatterns(int count) {
    patterns.assign(size_t(count), std::vector<uint8_t>(1024, 0));
    return *this;
  }
  // A sample's record (lengths from the bytes) and its own bytes.
  ModFile& SampleData(ModSample s, const std::vector<int8_t>& bytes) {
    s.length_words = uint16_t(bytes.size() / 2);
    sample_bytes[s.number] = bytes;
    return Sample(s);
  }
  // The whole cell of channel (1 to 4) at pattern/row.
  ModFile& Note(int pattern, int row, int channel, int sample, int period, int effect = 0,
                int parameter = 0) {
    uint8_t* cell = &patterns[size_t(pattern)][size_t(16 * row + 4 * (channel - 1))];
    cell[0] = uint8_t((sample & 0xF0) | ((period >> 8) & 0x0F));
    cell[1] = uint8_t(period & 0xFF);
    cell[2] = uint8_t(((sample & 0x0F) << 4) | (effect & 0x0F));
    cell[3] = uint8_t(parameter);
    return *this;
  }
  // The cell of channel (1 to 4) at pattern/row.
  ModFile& Effect(int pattern, int row, int channel, int effect, int parameter) {
    uint8_t* cell = &patterns[size_t(pattern)][size_t(16 * row + 4 * (channel - 1))];
    cell[2] = uint8_t((cell[2] & 0xF0) | effect);
    cell[3] = uint8_t(parameter);
    return *this;
  }
  // The samples' bytes follow the header's lengths, in sample order: their own where given,
  // otherwise each byte distinct per sample.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out = header;
    for (const auto& p : patterns) out.insert(out.end(), p.begin(), p.end());
    for (int i = 1; i <= 31; ++i) {
      const uint8_t* r = header.data() + 20 + 30 * (i - 1);
      const size_t length = 2 * size_t(r[22] << 8 | r[23]);
      const auto own = sample_bytes.find(i);
      for (size_t b = 0; b < length; ++b) {
        if (own != sample_bytes.end()) {
          out.push_back(uint8_t(b < own->second.size() ? own->second[b] : 0));
        } else {
          out.push_back(uint8_t(i * 37 + b * 3));
        }
      }
    }
    return out;
  }
  // The same module as the oldest trackers wrote it: 15 sample records, no tag, the song
  // length at 470 and the order at 472. Loop starts are written as given (the caller says
  // bytes or words).
  std::vector<uint8_t> FifteenSampleBytes() const {
    const std::vector<uint8_t> wide = Bytes();
    std::vector<uint8_t> out(wide.begin(), wide.begin() + 470);
    out.push_back(header[950]);
    out.push_back(header[951]);
    out.insert(out.end(), header.begin() + 952, header.begin() + 1080);
    out.insert(out.end(), wide.begin() + 1084, wide.end());
    return out;
  }
};

// A square wave of `level` and -`level`, `half` bytes each, `length` bytes in all.
inline std::vector<int8_t> Square(size_t length, size_t half, int level = 100) {
  std::vector<int8_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = int8_t((i % (2 * half)) < half ? level : -level);
  return out;
}

// Messages one a line, for a failure's report.
inline std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace tool_test
