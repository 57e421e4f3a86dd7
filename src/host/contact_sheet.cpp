/*
 * Thins a run's frames down to small pictures and lays them out as one captioned image. OnFrame
 * expects frames in rising time order and renders only those it keeps; once the store is full it
 * just counts the ones that were due. Compose and LeftOutNote read that state without changing it,
 * so either can be called mid-run.
 */
#include "host/contact_sheet.h"

#include <algorithm>

#include "host/options.h"

namespace host {

namespace {

constexpr int kGap = 4;
constexpr int kCellWidth = kThumbWidth + kGap;
constexpr int kCellHeight = kThumbHeight + kGlyphHeight + kGap;
constexpr Rgb kSheetBackground = {0x20, 0x20, 0x20};
constexpr Rgb kCaptionColour = {0xE0, 0xE0, 0xE0};

}  // namespace

RgbImage ShrinkImage(const RgbImage& source, int w, int h) {
  RgbImage out(w, h);
  for (int y = 0; y < h; ++y) {
    const int y0 = y * source.height / h;
    // At least one source row is taken even when enlarging, so n below is never zero; 200 rows to
    // 100 gives two each.
    const int y1 = std::max(y0 + 1, (y + 1) * source.height / h);
    for (int x = 0; x < w; ++x) {
      const int x0 = x * source.width / w;
      const int x1 = std::max(x0 + 1, (x + 1) * source.width / w);
      unsigned sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const uint8_t* p = source.At(sx, sy);
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      const unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      uint8_t* q = out.At(x, y);
      // Adding n / 2 rounds to nearest: a sum of 7 over 4 pixels gives 2, not 1.
      for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}

void ContactSheet::OnFrame(const pc::Frame& frame) {
  last_frame_at_ = frame.time;
  if (frame.time < next_at_) return;
  if (thumbs_.size() < most_) {
    thumbs_.push_back({frame.time, ShrinkImage(RenderFrame(frame), kThumbWidth, kThumbHeight)});
  } else {
    ++left_out_;
  }
  while (next_at_ <= frame.time) next_at_ += every_;
}

std::optional<std::string> ContactSheet::LeftOutNote() const {
  if (left_out_ == 0) return std::nullopt;
  // most_ thumbnails at 0, e, ... (most_ - 1) e reach the last frame when e > last / (most_ - 1).
  const pc::Nanos covering_ms =
      last_frame_at_ / static_cast<pc::Nanos>(most_ - 1) / pc::kMillisecond + 1;
  // With 1000 thumbnails and a last frame at 1,800,000 ms, 1801 + 1 gives 1802ms. back() exists,
  // as left_out_ grows only once thumbs_ is full.
  return "--contact-sheet: " + std::to_string(most_) + " thumbnails at most: the sheet ends at " +
         FormatMachineTime(thumbs_.back().time) + ", " + std::to_string(left_out_) + " more to " +
         FormatMachineTime(last_frame_at_) + " left out; --sheet-every " +
         std::to_string(covering_ms) + "ms or more covers the run";
}

RgbImage ContactSheet::Compose() const {
  // Counting at least one keeps columns from being zero, a divisor below.
  const int count = std::max<int>(1, static_cast<int>(thumbs_.size()));
  const int columns = std::min(count, kSheetColumns);
  // Rounds up: 9 thumbnails in 8 columns take 2 rows.
  const int rows = (count + columns - 1) / columns;
  RgbImage sheet(columns * kCellWidth + kGap, rows * kCellHeight + kGap);
  for (size_t i = 0; i < sheet.rgb.size(); i += 3)
    std::copy(kSheetBackground.begin(), kSheetBackground.end(), &sheet.rgb[i]);
  for (size_t i = 0; i < thumbs_.size(); ++i) {
    const int x0 = kGap + static_cast<int>(i % columns) * kCellWidth;
    const int y0 = kGap + static_cast<int>(i / columns) * kCellHeight;
    const RgbImage& t = thumbs_[i].image;
    for (int y = 0; y < t.height; ++y) {
      std::copy(t.At(0, y), t.At(0, y) + t.width * 3, sheet.At(x0, y0 + y));
    }
    const std::string caption = FormatMachineTime(thumbs_[i].time);
    const int text_x = x0 + (kThumbWidth - static_cast<int>(caption.size()) * kGlyphWidth) / 2;
    DrawText(sheet, text_x, y0 + kThumbHeight, caption, kCaptionColour);
  }
  return sheet;
}

}  // namespace host
