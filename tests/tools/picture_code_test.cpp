/*
 * Checks the picture coder in both directions: a sheet of 16000 pixels is coded into exactly 13521
 * bytes and decoded back to the same pixels. In the code a byte other than 0 is one pixel, while a
 * 0 begins a run of four bytes: the 0, the colour and a 16-bit count, low byte first. The round
 * trip compares the decoded sheet and also how many bytes the decoder consumed. Refusals are told
 * apart by their messages, and the decoder is tested alone on short codes written by hand, some of
 * which end inside a run.
 */
#include "picture_code.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace {

using ::testing::HasSubstr;

std::vector<uint8_t> Sheet(uint8_t fill = 0) {
  return std::vector<uint8_t>(dat::kArtSheetBytes, fill);
}

// A sheet with `pixels` scattered pixels of random colours 1-255 on black.
std::vector<uint8_t> Sparse(unsigned seed, int pixels) {
  // The standard fixes the generator's sequence, and since C++17 the right side of an assignment
  // is evaluated first, so a seed gives the same sheet everywhere. Two draws may hit one pixel, so
  // `pixels` is an upper bound.
  std::mt19937 random(seed);
  std::vector<uint8_t> sheet = Sheet();
  for (int i = 0; i < pixels; ++i) sheet[random() % sheet.size()] = uint8_t(1 + random() % 255);
  return sheet;
}

TEST(PictureCode, CodesInExactlyTheSizeTheLoaderReadsAndDecodesBack) {
  struct Case {
    const char* what;
    std::vector<uint8_t> sheet;
  };
  std::vector<Case> cases;
  cases.push_back({"scattered pixels", Sparse(1, 900)});
  cases.push_back({"many scattered pixels", Sparse(2, 3000)});
  cases.push_back({"a single pixel in a sea of zeros", [] {
                     auto s = Sheet();
                     // Five bytes would do, a run of 8000 zeros and one literal, since zeros after
                     // the last pixel need no code. The encoder has to stretch that to 13521.
                     s[8000] = 7;
                     return s;
                   }()});
  cases.push_back({"only the last pixel set", [] {
                     auto s = Sheet();
                     s.back() = 200;
                     return s;
                   }()});
  cases.push_back({"one colour everywhere", Sheet(5)});
  cases.push_back({"zero rows between coloured rows", [] {
                     auto s = Sheet();
                     for (int y = 0; y < 50; y += 7)
                       std::fill_n(s.begin() + 320 * y, 320, uint8_t(130 + y));
                     return s;
                   }()});
  cases.push_back({"a literal-heavy picture just under the limit", [] {
                     auto s = Sheet();
                     // These literals leave 521 bytes to use up. A literal written as a run of one
                     // costs 3 bytes more and a further run of zeros 4, so 3 * 3 + 128 * 4 = 521
                     // is one way.
                     for (int i = 0; i < 13000; ++i) s[size_t(i)] = uint8_t(1 + i % 2);
                     return s;
                   }()});
  cases.push_back({"shortest code exactly the limit", [] {
                     // 13516 literals, a 4-byte run of zeros, one literal at the very end.
                     auto s = Sheet();
                     for (int i = 0; i < 13516; ++i) s[size_t(i)] = uint8_t(1 + i % 2);
                     s.back() = 9;
                     return s;
                   }()});
  for (const Case& c : cases) {
    std::vector<uint8_t> code;
    std::string error;
    ASSERT_TRUE(dat::EncodePicture(c.sheet, dat::kCodedPictureBytes, code, error))
        << c.what << ": " << error;
    EXPECT_EQ(code.size(), size_t(dat::kCodedPictureBytes)) << c.what;
    dat::DecodedPicture decoded = dat::DecodePicture(code);
    EXPECT_EQ(decoded.sheet, c.sheet) << c.what;
    // Stretching the code must not add pixels beyond the sheet.
    EXPECT_LE(decoded.output_bytes, size_t(dat::kArtSheetBytes)) << c.what;
    EXPECT_EQ(decoded.input_end, code.size())
        << c.what << ": no run may lean on bytes past the code";
  }
}

TEST(PictureCode, RefusesPicturesWithoutACodeOfThatSize) {
  std::vector<uint8_t> code;
  std::string error;
  // Neighbours always differ, so every pixel is a literal: 16000 bytes at the least.
  std::vector<uint8_t> dense = Sheet();
  for (size_t i = 0; i < dense.size(); ++i) dense[i] = uint8_t(1 + i % 3);
  EXPECT_EQ(dat::ShortestCodeLength(dense), 16000u);
  EXPECT_FALSE(dat::EncodePicture(dense, dat::kCodedPictureBytes, code, error));
  EXPECT_THAT(error, HasSubstr("shortest code is 16000 bytes, 2479 more than the 13521"));

  // One byte over: 13517 literals, a run of zeros and one more literal make 13522.
  std::vector<uint8_t> over = Sheet();
  for (int i = 0; i < 13517; ++i) over[size_t(i)] = uint8_t(1 + i % 2);
  over[15000] = 9;  // keeps the zeros in between from being trailing
  EXPECT_FALSE(dat::EncodePicture(over, dat::kCodedPictureBytes, code, error));
  EXPECT_THAT(error, HasSubstr("1 more than"));

  // Zeros can only be coded as 4-byte runs; 13521 is no multiple of 4.
  EXPECT_FALSE(dat::EncodePicture(Sheet(0), dat::kCodedPictureBytes, code, error));
  // Here the shortest code is not too long; the size cannot be hit: 3380 runs make 13520 bytes,
  // and one more makes 13524.
  EXPECT_THAT(error, HasSubstr("no code of exactly 13521 bytes"));
}

TEST(PictureCode, DecodesAsTheProgramDoes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    // Counts clipped pixels too: one literal and a run of 65536 make 65537, though the sheet holds
    // 16000.
    size_t output_bytes;
    size_t input_end;
    std::vector<std::pair<size_t, uint8_t>> pixels;  // spot checks
  };
  // Bytes past the end of the code read as 0. In {9, 0, 4, 3} the count lacks its high byte, so it
  // is 3 and the input ends at 5, one past the code. In {0, 7, 64, 1} the count is 64 + 256 = 320.
  const Case cases[] = {
      {"literals", {1, 2, 3}, 3, 3, {{0, 1}, {2, 3}, {3, 0}}},
      {"a single zero", {5, 0, 0, 1, 0, 6}, 3, 6, {{0, 5}, {1, 0}, {2, 6}}},
      {"a full row of colour 7", {0, 7, 64, 1}, 320, 4, {{0, 7}, {319, 7}, {320, 0}}},
      {"a run in the last three bytes takes zeros", {9, 0, 4, 3}, 4, 5, {{1, 4}, {3, 4}, {4, 0}}},
      {"a zero as the last byte runs 65536 times", {9, 0}, 65537, 5, {{0, 9}, {15999, 0}}},
      {"count 0 means 65536, clipped at the sheet",
       {0, 8, 0, 0, 3},
       65537,
       5,
       {{0, 8}, {15999, 8}}},
  };
  for (const Case& c : cases) {
    dat::DecodedPicture d = dat::DecodePicture(c.code);
    EXPECT_EQ(d.output_bytes, c.output_bytes) << c.what;
    EXPECT_EQ(d.input_end, c.input_end) << c.what;
    ASSERT_EQ(d.sheet.size(), size_t(dat::kArtSheetBytes));
    for (auto [at, value] : c.pixels) EXPECT_EQ(d.sheet[at], value) << c.what << " at " << at;
  }
}

}  // namespace
