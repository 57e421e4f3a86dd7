#include "media/rgba_picture.h"

#include <algorithm>
#include <cstring>

#include "media/frame_render.h"

namespace host {

namespace {

// Adds row y to the runs, joining it to the last run when fewer than `gap` rows lie between.
void AddRow(std::vector<int32_t>& spans, int y, int gap) {
  if (!spans.empty() && y - spans.back() < gap) {
    spans.back() = y + 1;
  } else {
    spans.push_back(y);
    spans.push_back(y + 1);
  }
}

// Whether n bytes (a multiple of 8) are the same, eight at a time: the C library's memcmp goes
// byte by byte in WebAssembly, and a frame compares 64000 bytes of indexes.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; i += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void RgbaPicture::Reset() {
  width_ = 0;
  height_ = 0;
  rgba_.clear();
  graphics_ = false;
}

bool RgbaPicture::Resize(int width, int height) {
  if (width == width_ && height == height_) return false;
  width_ = width;
  height_ = height;
  rgba_.assign(static_cast<size_t>(width) * height * 4, 0);
  return true;
}

void RgbaPicture::Update(const pc::Frame& frame, std::vector<int32_t>& spans, int join_gap) {
  spans.clear();
  if (IsGraphicsFrame(frame)) {
    UpdateGraphics(frame, spans, join_gap);
  } else {
    UpdateText(frame, spans, join_gap);
  }
}

void RgbaPicture::UpdateGraphics(const pc::Frame& frame, std::vector<int32_t>& spans,
                                 int join_gap) {
  const bool whole = Resize(kGraphicsWidth, kGraphicsHeight) || !graphics_;
  graphics_ = true;
  // The DAC's entries as RGBA, and which of them differ from the ones the rows were made with.
  std::array<uint8_t, 256 * 4> colours;
  std::array<bool, 256> recoloured{};
  bool any_recoloured = false;
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) colours[i * 4 + c] = Dac6To8(frame.dac[i * 3 + c]);
    colours[i * 4 + 3] = 0xFF;
    recoloured[i] = std::memcmp(&frame.dac[i * 3], &dac_[i * 3], 3) != 0;
    any_recoloured = any_recoloured || recoloured[i];
  }
  constexpr size_t kStride = static_cast<size_t>(kGraphicsWidth) * 4;
  row_.resize(kStride);
  for (int y = 0; y < kGraphicsHeight; ++y) {
    const uint8_t* now = frame.memory.data() + static_cast<size_t>(y) * kGraphicsWidth;
    uint8_t* before = indexes_.data() + static_cast<size_t>(y) * kGraphicsWidth;
    bool maybe = whole || !SameBytes(now, before, kGraphicsWidth);
    if (!maybe && any_recoloured) {
      maybe = std::any_of(now, now + kGraphicsWidth, [&](uint8_t i) { return recoloured[i]; });
    }
    if (!maybe) continue;
    std::memcpy(before, now, kGraphicsWidth);
    for (int x = 0; x < kGraphicsWidth; ++x) std::memcpy(&row_[x * 4], &colours[now[x] * 4], 4);
    // Other indexes may still give the same colours: only a row whose pixels differ counts.
    uint8_t* out = rgba_.data() + y * kStride;
    if (!whole && SameBytes(out, row_.data(), kStride)) continue;
    std::memcpy(out, row_.data(), kStride);
    AddRow(spans, y, join_gap);
  }
  dac_ = frame.dac;
}

void RgbaPicture::UpdateText(const pc::Frame& frame, std::vector<int32_t>& spans, int join_gap) {
  const bool whole = Resize(kTextWidth, kTextHeight);
  graphics_ = false;
  const RgbImage image = RenderFrame(frame);
  const size_t stride = static_cast<size_t>(kTextWidth) * 4;
  row_.resize(stride);
  for (int y = 0; y < kTextHeight; ++y) {
    const uint8_t* src = image.At(0, y);
    for (int x = 0; x < kTextWidth; ++x, src += 3) {
      std::memcpy(&row_[x * 4], src, 3);
      row_[x * 4 + 3] = 0xFF;
    }
    uint8_t* out = rgba_.data() + y * stride;
    if (!whole && SameBytes(out, row_.data(), stride)) continue;
    std::memcpy(out, row_.data(), stride);
    AddRow(spans, y, join_gap);
  }
}

}  // namespace host
