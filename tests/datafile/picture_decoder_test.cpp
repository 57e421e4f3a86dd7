// The run-length decoder of the picture block, on coded data laid out as WorkPage holds it:
// CodedPictureBytes of items, then the page's following bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "datafile/picture_block.h"

namespace {

struct Span {
  uint32_t first;
  uint32_t count;
  uint8_t value;
};

struct DecoderCase {
  const char* name;
  // Items placed from coded byte `at`; every other coded byte is the literal 1, unless
  // `zero_fill` leaves them 0 (which then decode as runs of their own).
  uint32_t at;
  std::vector<uint8_t> items;
  std::vector<uint8_t> past_end;  // bytes just after the coded data (0 in the program)
  uint16_t written;
  std::vector<Span> expect;  // sheet bytes that must hold a value; the rest are checked below
};

std::vector<uint8_t> Coded(const DecoderCase& c) {
  std::vector<uint8_t> coded(CodedPictureBytes + 3, 0);
  for (uint32_t i = 0; i < CodedPictureBytes; ++i) coded[i] = 1;
  for (size_t i = 0; i < c.items.size(); ++i) coded[c.at + i] = c.items[i];
  for (size_t i = 0; i < c.past_end.size(); ++i) coded[CodedPictureBytes + i] = c.past_end[i];
  return coded;
}

TEST(PictureDecoder, DecodesItemsAndNeverWritesPastTheSheet) {
  constexpr uint32_t n = CodedPictureBytes;
  const std::vector<DecoderCase> cases = {
      {"literals only: a copy of itself, the rest of the sheet untouched",
       0,
       {7, 200},
       {},
       n,
       {{0, 1, 7}, {1, 1, 200}, {2, n - 2, 1}}},
      {"a single 0 pixel", 0, {0, 0, 1, 0}, {}, n - 3, {{0, 1, 0}, {1, n - 4, 1}}},
      {"a full row of colour 7", 0, {0, 7, 64, 1}, {}, n - 3 + 319, {{0, 320, 7}, {320, n - 4, 1}}},
      // n - 4 literals, then at coded byte n - 4 a run of 16000 - (n - 4) = 2483 copies.
      {"a run ending at the last sheet byte",
       n - 4,
       {0, 9, 2483 % 256, 2483 / 256},
       {},
       ArtSheetBytes,
       {{0, n - 4, 1}, {n - 4, 2483, 9}}},
      {"a run whose count bytes lie past the coded data",
       n - 2,
       {0, 5},
       {3, 0, 0xEE},
       n - 2 + 3,
       {{0, n - 2, 1}, {n - 2, 3, 5}}},
      {"a run that starts on the very last coded byte",
       n - 1,
       {0},
       {4, 2, 0},
       n - 1 + 2,
       {{0, n - 1, 1}, {n - 1, 2, 4}}},
      {"count 0 is 65536 copies, cut at the sheet's end",
       10,
       {0, 6, 0, 0},
       {},
       ArtSheetBytes,
       {{0, 10, 1}, {10, ArtSheetBytes - 10, 6}}},
      {"a run past the end, then literals: nothing past the sheet",
       0,
       {0, 3, 0x80, 0x3E},
       {},
       ArtSheetBytes,
       {{0, ArtSheetBytes, 3}}},
  };
  for (const DecoderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> coded = Coded(c);
    // The sheet with a guard behind it: the decoder must leave the guard alone.
    std::vector<uint8_t> sheet(ArtSheetBytes + 64, 0);
    for (size_t i = ArtSheetBytes; i < sheet.size(); ++i) sheet[i] = 0xA5;
    EXPECT_EQ(DecodePicture(coded.data(), sheet.data()), c.written);
    std::vector<bool> covered(ArtSheetBytes, false);
    for (const Span& s : c.expect) {
      for (uint32_t i = s.first; i < s.first + s.count; ++i) {
        ASSERT_EQ(sheet[i], s.value) << "sheet byte " << i;
        covered[i] = true;
      }
    }
    for (uint32_t i = 0; i < ArtSheetBytes; ++i) {
      if (!covered[i]) {
        ASSERT_EQ(sheet[i], 0) << "sheet byte " << i << " should be untouched";
      }
    }
    for (size_t i = ArtSheetBytes; i < sheet.size(); ++i) ASSERT_EQ(sheet[i], 0xA5);
  }
}

}  // namespace
