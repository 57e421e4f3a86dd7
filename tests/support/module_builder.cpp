/*
 * Setters write straight into a header array kept in file form, while cells and sample bytes wait
 * in their own containers until Build lays out one fixed-size image. Build copies in the header,
 * then as many pattern blocks as PatternRoom allows, and sets the sample bytes flush with the end
 * of the file. The room is worked out from the lengths in the header's records, not from the
 * stored bytes. Setters return the builder, so calls chain, and Build is const, so one builder can
 * be built again after more changes.
 */
#include "module_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr uint32_t kRecordStart = 20;
constexpr uint32_t kRecordBytes = 30;
constexpr uint32_t kSongLengthOffset = 950;
constexpr uint32_t kOrderOffset = 952;
constexpr uint32_t kTagOffset = 1080;

// Words are stored high byte first: 0x0120 becomes 01 20.
void PutWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

uint16_t GetWord(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

}  // namespace

// Sample 0x1F, period 0x358, effect 0xC and parameter 0x20 give 13 58 FC 20. Period bits above the
// low 12 are dropped.
std::array<uint8_t, 4> EncodeCell(const ModuleCell& cell) {
  return {static_cast<uint8_t>((cell.sample & 0xF0) | ((cell.period >> 8) & 0x0F)),
          static_cast<uint8_t>(cell.period & 0xFF),
          static_cast<uint8_t>(((cell.sample & 0x0F) << 4) | (cell.effect & 0x0F)), cell.parameter};
}

ModuleBuilder::ModuleBuilder() {
  std::memcpy(header_.data(), "test module", 11);
  Tag("M.K.");
  SongLength(1);
}

// A shorter tag is padded with blanks and a longer one cut to 4 bytes.
ModuleBuilder& ModuleBuilder::Tag(std::string_view tag) {
  for (size_t i = 0; i < 4; ++i) header_[kTagOffset + i] = i < tag.size() ? tag[i] : ' ';
  return *this;
}

ModuleBuilder& ModuleBuilder::SongLength(uint8_t length) {
  header_[kSongLengthOffset] = length;
  return *this;
}

// Leaves the song length alone, so a longer order needs SongLength as well.
ModuleBuilder& ModuleBuilder::Order(std::initializer_list<uint8_t> patterns) {
  uint8_t position = 0;
  for (uint8_t p : patterns) OrderAt(position++, p);
  return *this;
}

ModuleBuilder& ModuleBuilder::OrderAt(uint8_t position, uint8_t pattern) {
  // Position 127 lands on byte 1079, the last before the tag.
  if (position >= 128) throw std::out_of_range("order position");
  header_[kOrderOffset + position] = pattern;
  return *this;
}

ModuleBuilder& ModuleBuilder::Sample(uint16_t number, const std::vector<int8_t>& bytes,
                                     uint16_t loop_start_words, uint16_t loop_length_words) {
  std::vector<int8_t> data = bytes;
  if (data.size() % 2 != 0) data.push_back(0);
  // This must come before the bytes are stored: it checks the number and fills the sample with
  // zeros.
  SampleRecord(number, static_cast<uint16_t>(data.size() / 2), loop_start_words, loop_length_words);
  samples_.at(number) = std::move(data);
  return *this;
}

ModuleBuilder& ModuleBuilder::SampleRecord(uint16_t number, uint16_t length_words,
                                           uint16_t loop_start_words, uint16_t loop_length_words) {
  if (number < 1 || number > 31) throw std::out_of_range("sample number");
  uint8_t* record = header_.data() + kRecordStart + kRecordBytes * (number - 1);
  PutWord(record + 22, length_words);
  record[25] = 64;
  PutWord(record + 26, loop_start_words);
  PutWord(record + 28, loop_length_words);
  // A record set by itself gets silent data of matching length, replacing bytes given earlier for
  // that number.
  samples_.at(number).assign(2u * length_words, 0);
  return *this;
}

ModuleBuilder& ModuleBuilder::Cell(uint8_t pattern, uint8_t row, uint8_t channel,
                                   const ModuleCell& cell) {
  if (row >= 64 || channel < 1 || channel > 4) throw std::out_of_range("cell");
  // Blocks skipped over are created blank: a first cell in pattern 3 makes four blocks.
  if (patterns_.size() <= pattern) patterns_.resize(pattern + 1u, std::array<uint8_t, 1024>{});
  const auto bytes = EncodeCell(cell);
  // A row is 16 bytes, a channel 4: row 2, channel 3 starts at byte 40.
  std::copy(bytes.begin(), bytes.end(), patterns_[pattern].begin() + 16 * row + 4 * (channel - 1));
  return *this;
}

uint32_t ModuleBuilder::SampleBytes() const {
  uint32_t total = 0;
  for (uint16_t i = 1; i <= 31; ++i) {
    total += static_cast<uint16_t>(
        2 * GetWord(header_.data() + kRecordStart + kRecordBytes * (i - 1) + 22));
  }
  return total;
}

int ModuleBuilder::PatternRoom() const {
  // Signed 64-bit, so samples too long for the file give a negative room, returned as 0. With no
  // samples, 108488 / 1024 gives 105 blocks.
  const int64_t room = int64_t{kModuleBytes} - kModuleHeaderBytes - SampleBytes();
  return room < 0 ? 0 : static_cast<int>(room / 1024);
}

std::vector<uint8_t> ModuleBuilder::Build() const {
  std::vector<uint8_t> file(kModuleBytes, 0);
  std::copy(header_.begin(), header_.end(), file.begin());
  const size_t blocks = std::min<size_t>(patterns_.size(), static_cast<size_t>(PatternRoom()));
  for (size_t p = 0; p < blocks; ++p) {
    std::copy(patterns_[p].begin(), patterns_[p].end(),
              file.begin() + kModuleHeaderBytes + 1024 * p);
  }
  // Sample bytes back to back, ending where the module ends; whatever would fall before the
  // header's end (a broken module) is left out.
  std::vector<uint8_t> data;
  for (uint16_t i = 1; i <= 31; ++i) {
    for (int8_t b : samples_[i]) data.push_back(static_cast<uint8_t>(b));
  }
  // 200 sample bytes start at 109372. With 100 bytes too many, the first 100 are skipped and the
  // rest start at 0, where those that would land on the header are dropped.
  const size_t start = data.size() > kModuleBytes ? 0 : kModuleBytes - data.size();
  const size_t skip = data.size() > kModuleBytes ? data.size() - kModuleBytes : 0;
  for (size_t i = skip; i < data.size(); ++i) {
    const size_t at = start + (i - skip);
    if (at >= kModuleHeaderBytes) file[at] = data[i];
  }
  return file;
}

}  // namespace testing_support
