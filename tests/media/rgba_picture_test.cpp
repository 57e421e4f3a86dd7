// The web page's picture: RGBA rows brought up to date from frame to frame, equal to the
// rendered frame after every step, with the changed rows named exactly.
#include "media/rgba_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "media/frame_render.h"

namespace host {
namespace {

pc::Frame Graphics() {
  pc::Frame frame;
  frame.mode = 0x13;
  for (size_t i = 0; i < frame.dac.size(); ++i) frame.dac[i] = static_cast<uint8_t>(i * 5 % 64);
  for (size_t i = 0; i < frame.memory.size(); ++i) {
    frame.memory[i] = static_cast<uint8_t>(i / 320 < 100 ? 10 + i / 320 : 200 + i % 7);
  }
  return frame;
}

pc::Frame Text() {
  pc::Frame frame;
  frame.mode = 0x03;
  for (int i = 0; i < 2000; ++i) {
    frame.memory[2 * i] = static_cast<uint8_t>('A' + i % 50);
    frame.memory[2 * i + 1] = 0x07;
  }
  frame.cursor_visible = false;
  return frame;
}

// The one run of rows from the first to the last that differ between two renderings of the
// same size (the glyphs' own blank rows make a text change smaller than its cell).
std::vector<int32_t> DifferingRows(const pc::Frame& a, const pc::Frame& b) {
  const RgbImage one = RenderFrame(a);
  const RgbImage other = RenderFrame(b);
  std::vector<int32_t> rows;
  for (int y = 0; y < one.height; ++y) {
    if (std::equal(one.At(0, y), one.At(0, y) + one.width * 3, other.At(0, y))) continue;
    if (rows.empty()) rows = {y, y + 1};
    rows.back() = y + 1;
  }
  return rows;
}

void SetRow(pc::Frame& frame, int y, uint8_t index) {
  std::fill_n(frame.memory.begin() + y * 320, 320, index);
}

TEST(RgbaPictureTest, ChangedRowsOnlyAndTheSamePixelsAsTheRenderedFrame) {
  struct Step {
    const char* what;
    pc::Frame frame;
    std::vector<int32_t> spans;
  };
  std::vector<Step> steps;
  pc::Frame frame = Graphics();
  steps.push_back({"the first frame: every row", frame, {0, 200}});
  steps.push_back({"the same frame again: none", frame, {}});
  // Rows 10 and 11 use index 20 and 21 (a row's index is 10 + y up to row 99).
  frame.dac[20 * 3 + 1] ^= 0x15;
  steps.push_back({"a DAC entry one row uses", frame, {10, 11}});
  SetRow(frame, 120, 3);
  SetRow(frame, 126, 3);
  SetRow(frame, 160, 3);
  steps.push_back({"three rows, two of them joined", frame, {120, 127, 160, 161}});
  // Index 250 given the colour row 30's index (40) has: other indexes, the same pixels.
  std::copy_n(&frame.dac[40 * 3], 3, &frame.dac[250 * 3]);
  steps.push_back({"an unused DAC entry", frame, {}});
  SetRow(frame, 30, 250);
  steps.push_back({"other indexes of the same colour", frame, {}});
  frame.memory[199 * 320 + 319] = 0;
  steps.push_back({"the last pixel", frame, {199, 200}});
  pc::Frame text = Text();
  steps.push_back({"the text screen: every row", text, {0, 400}});
  pc::Frame before = text;
  text.memory[2 * (3 * 80 + 5)] = '!';
  const std::vector<int32_t> character_rows = DifferingRows(before, text);
  ASSERT_EQ(character_rows.size(), 2u);
  EXPECT_TRUE(character_rows[0] >= 48 && character_rows[1] <= 64);
  steps.push_back({"a character on text row 3", text, character_rows});
  before = text;
  text.cursor_visible = true;
  text.cursor_row = 10;
  text.number = 0;
  steps.push_back({"the cursor", text, DifferingRows(before, text)});
  ASSERT_EQ(steps.back().spans.size(), 2u);
  steps.push_back({"graphics again: every row", frame, {0, 200}});

  RgbaPicture picture;
  std::vector<int32_t> spans;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    picture.Update(step.frame, spans, 8);
    EXPECT_EQ(spans, step.spans);
    const RgbImage image = RenderFrame(step.frame);
    ASSERT_EQ(picture.Width(), image.width);
    ASSERT_EQ(picture.Height(), image.height);
    const uint8_t* rgba = picture.Data();
    for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i) {
      const uint8_t want[4] = {image.rgb[i * 3], image.rgb[i * 3 + 1], image.rgb[i * 3 + 2], 0xFF};
      ASSERT_TRUE(std::equal(want, want + 4, rgba + i * 4)) << "pixel " << i;
    }
  }
  picture.Reset();
  picture.Update(frame, spans, 8);
  EXPECT_EQ(spans, (std::vector<int32_t>{0, 200})) << "after Reset";
}

}  // namespace
}  // namespace host
