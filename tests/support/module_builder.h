// Builds four-channel modules in test code: header, samples, cells and order, laid out as the
// data file holds them (header, pattern blocks, then the sample bytes ending at byte 109572).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace testing_support {

inline constexpr uint32_t kModuleBytes = 109572;
inline constexpr uint32_t kModuleHeaderBytes = 1084;

struct ModuleCell {
  uint16_t sample = 0;  // 0..255 (a module holds 0..31)
  uint16_t period = 0;  // 12 bits
  uint8_t effect = 0;   // 0..15
  uint8_t parameter = 0;
};

// The 4 bytes of a cell: sample high nibble and period high nibble, period low byte, sample
// low nibble and effect, parameter.
std::array<uint8_t, 4> EncodeCell(const ModuleCell& cell);

class ModuleBuilder {
 public:
  ModuleBuilder();

  ModuleBuilder& Tag(std::string_view tag);  // 4 bytes; "M.K." by default
  ModuleBuilder& SongLength(uint8_t length);
  ModuleBuilder& Order(std::initializer_list<uint8_t> patterns);  // positions 0, 1, ...
  ModuleBuilder& OrderAt(uint8_t position, uint8_t pattern);
  // Sample `number` (1..31) with these signed bytes (an odd count is padded with a 0) and a
  // loop in words as the header holds it.
  ModuleBuilder& Sample(uint16_t number, const std::vector<int8_t>& bytes,
                        uint16_t loop_start_words = 0, uint16_t loop_length_words = 1);
  // The raw header words of a sample record, with `data_bytes` bytes of data in the file
  // (which may differ from 2 * length_words, to make broken modules).
  ModuleBuilder& SampleRecord(uint16_t number, uint16_t length_words, uint16_t loop_start_words,
                              uint16_t loop_length_words);
  ModuleBuilder& Cell(uint8_t pattern, uint8_t row, uint8_t channel, const ModuleCell& cell);

  // Sum of the samples' lengths in bytes, as the header gives them.
  uint32_t SampleBytes() const;
  // The pattern blocks that fit between the header and the sample bytes.
  int PatternRoom() const;

  // The module, exactly 109572 bytes: pattern blocks after the header as far as they fit,
  // the sample bytes at the end.
  std::vector<uint8_t> Build() const;

 private:
  std::array<uint8_t, kModuleHeaderBytes> header_{};
  std::array<std::vector<int8_t>, 32> samples_{};
  std::vector<std::array<uint8_t, 1024>> patterns_;
};

}  // namespace testing_support
