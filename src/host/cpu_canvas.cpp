#include "host/cpu_canvas.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "media/frame_render.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

namespace {

// Two rows blended byte by byte: the same sums as SharpScaler::Blend, each channel alike.
void BlendBytes(const uint8_t* a, const uint8_t* b, int w, uint8_t* out, size_t n) {
  const uint16_t u = static_cast<uint16_t>(w), v = static_cast<uint16_t>(256 - w);
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time in 16-bit lanes (written out, so that builds without the
  // vectorizer get it too). The products wrap modulo 2^16, and the true sum fits.
  const __m128i zero = _mm_setzero_si128();
  const __m128i vu = _mm_set1_epi16(static_cast<short>(u));
  const __m128i vv = _mm_set1_epi16(static_cast<short>(v));
  const __m128i half = _mm_set1_epi16(128);
  auto blend8 = [&](__m128i x, __m128i y) {
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(x, vv), _mm_mullo_epi16(y, vu)), half), 8);
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i lo = blend8(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
    const __m128i hi = blend8(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; ++i) {
    // At most 255 * 256 + 128: sixteen bits hold it.
    const auto sum = static_cast<uint16_t>(a[i] * v + b[i] * u + 128);
    out[i] = static_cast<uint8_t>(sum >> 8);
  }
}

// Each pixel r times: the line of a window that is an exact multiple of the picture across.
template <int R>
void Repeat(const uint32_t* __restrict in, int n, uint32_t* __restrict out) {
  int i = 0;
#if defined(__SSE2__)
  // Four pixels at a time, spread over R vectors by shuffles.
  auto put = [&](int at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v); };
  for (; i + 4 <= n; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if constexpr (R == 2) {
      put(R * i, _mm_unpacklo_epi32(p, p));
      put(R * i + 4, _mm_unpackhi_epi32(p, p));
    } else if constexpr (R == 3) {
      put(R * i, _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 0, 0)));
      put(R * i + 4, _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 2, 1, 1)));
      put(R * i + 8, _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 3, 2)));
    } else if constexpr (R == 4) {
      put(R * i, _mm_shuffle_epi32(p, _MM_SHUFFLE(0, 0, 0, 0)));
      put(R * i + 4, _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 1, 1, 1)));
      put(R * i + 8, _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 2, 2, 2)));
      put(R * i + 12, _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 3, 3)));
    }
  }
#endif
  for (; i < n; ++i) {
    const uint32_t v = in[i];
    for (int k = 0; k < R; ++k) out[R * i + k] = v;
  }
}

// The columns from the first of a and b to the last of either (an empty span adds nothing).
SharpScaler::Span Hull(SharpScaler::Span a, SharpScaler::Span b) {
  if (a.begin >= a.end) return b;
  if (b.begin >= b.end) return a;
  return {std::min(a.begin, b.begin), std::max(a.end, b.end)};
}

// Two lists of rising spans as one into `out`, rising, overlapping or touching ones joined.
void MergeRising(const SharpScaler::Span* i, const SharpScaler::Span* ie,
                 const SharpScaler::Span* j, const SharpScaler::Span* je,
                 std::vector<SharpScaler::Span>* out) {
  out->clear();
  while (i != ie || j != je) {
    // The loop's condition leaves a span in one list at least; the analyzer loses that.
    // NOLINTNEXTLINE(clang-analyzer-core.NonNullParamChecker)
    const SharpScaler::Span next = j == je || (i != ie && i->begin <= j->begin) ? *i++ : *j++;
    if (!out->empty() && next.begin <= out->back().end) {
      out->back().end = std::max(out->back().end, next.end);
    } else {
      out->push_back(next);
    }
  }
}

// The taps for one axis: n source pixels shown as m, through an integer multiple k.
std::vector<SharpScaler::Tap> SharpTaps(int n, int m, int k) {
  std::vector<SharpScaler::Tap> taps(static_cast<size_t>(std::max(m, 0)));
  if (n <= 0 || k <= 0) return taps;
  const int big = n * k;  // the integer multiple's texels
  for (int i = 0; i < m; ++i) {
    // The output pixel's centre in the multiple's texels, then the two texels around it as
    // linear filtering takes them (clamped at the edges).
    const double u = (i + 0.5) * big / m - 0.5;
    const int j = std::clamp(static_cast<int>(std::floor(u)), 0, big - 1);
    const double f = std::clamp(u - j, 0.0, 1.0);
    SharpScaler::Tap& t = taps[i];
    t.a = j / k;
    t.b = std::min(j + 1, big - 1) / k;
    t.w = t.a == t.b ? 0 : static_cast<int>(std::lround(f * 256));
    if (t.w == 0) t.b = t.a;
    if (t.w == 256) {
      t.a = t.b;
      t.w = 0;
    }
  }
  return taps;
}

}  // namespace

bool SharpScaler::ConfiguredFor(int src_w, int src_h, int dst_w, int dst_h) const {
  return src_w == src_w_ && src_h == src_h_ && dst_w == dst_w_ && dst_h == dst_h_;
}

void SharpScaler::Configure(int src_w, int src_h, int dst_w, int dst_h) {
  src_w = std::max(src_w, 1);
  src_h = std::max(src_h, 1);
  dst_w = std::max(dst_w, 1);
  dst_h = std::max(dst_h, 1);
  src_w_ = src_w;
  src_h_ = src_h;
  dst_w_ = dst_w;
  dst_h_ = dst_h;
  // Each axis its own multiple: where the window is an exact multiple of the picture (the
  // width at 4:3 and --scale N) that axis is plain copies, and the other still stays sharp.
  columns_ = SharpTaps(src_w, dst_w, std::max(1, (dst_w + src_w - 1) / src_w));
  rows_ = SharpTaps(src_h, dst_h, std::max(1, (dst_h + src_h - 1) / src_h));
  nearest_columns_ =
      std::all_of(columns_.begin(), columns_.end(), [](const Tap& t) { return t.w == 0; });
  // An exact multiple across is its own multiple: column x takes pixel x / r, unblended.
  repeat_ = dst_w % src_w == 0 ? dst_w / src_w : 0;
  // The output columns that depend on each source column: taps rise with x, so those of
  // source column c are one run, from the first tap that reads c to the last.
  first_column_.assign(static_cast<size_t>(src_w), dst_w);
  end_column_.assign(static_cast<size_t>(src_w), 0);
  for (int x = 0; x < dst_w; ++x) {
    for (int c : {columns_[x].a, columns_[x].b}) {
      first_column_[c] = std::min(first_column_[c], x);
      end_column_[c] = std::max(end_column_[c], x + 1);
    }
  }
  // Where no output pixel reads a column (a picture shrunk), the run starts with the next
  // column read and ends with the last one before: a span of such columns maps to nothing.
  for (int c = src_w - 2; c >= 0; --c)
    first_column_[c] = std::min(first_column_[c], first_column_[c + 1]);
  for (int c = 1; c < src_w; ++c) end_column_[c] = std::max(end_column_[c], end_column_[c - 1]);
  for (auto& line : lines_) line.assign(static_cast<size_t>(dst_w), 0);
  for (auto& row : looked_up_) row.assign(static_cast<size_t>(src_w), 0);
  looked_up_row_[0] = looked_up_row_[1] = -1;
  blend_.assign(static_cast<size_t>(src_w), 0);
  line_row_[0] = line_row_[1] = -1;
}

void SharpScaler::Stretch(const uint32_t* __restrict in, uint32_t* __restrict out, int begin,
                          int end) const {
  if (repeat_ > 0) {
    // Output columns [begin, end) are whole source pixels here: [begin / r, end / r).
    const int first = begin / repeat_, count = end / repeat_ - first;
    in += first;
    out += begin;
    if (repeat_ == 1) {
      std::memcpy(out, in, static_cast<size_t>(count) * sizeof(uint32_t));
    } else if (repeat_ == 2) {
      Repeat<2>(in, count, out);
    } else if (repeat_ == 3) {
      Repeat<3>(in, count, out);
    } else if (repeat_ == 4) {
      Repeat<4>(in, count, out);
    } else {
      for (int i = 0; i < count; ++i)
        for (int k = 0; k < repeat_; ++k) out[i * repeat_ + k] = in[i];
    }
    return;
  }
  const Tap* __restrict taps = columns_.data();
  if (nearest_columns_) {
    for (int x = begin; x < end; ++x) out[x] = in[taps[x].a];
  } else {
    for (int x = begin; x < end; ++x) {
      const Tap& t = taps[x];
      out[x] = t.w == 0 ? in[t.a] : Blend(in[t.a], in[t.b], t.w);
    }
  }
}

const uint32_t* SharpScaler::Line(int row) {
  for (int i = 0; i < 2; ++i) {
    if (line_row_[i] == row) return lines_[i].data();
  }
  // Rows are asked for in rising order: the line with the lower row is done with.
  const int slot = line_row_[0] <= line_row_[1] ? 0 : 1;
  line_row_[slot] = row;
  Stretch(SourceRow(row), lines_[slot].data(), 0, dst_w_);
  return lines_[slot].data();
}

const uint32_t* SharpScaler::SourceRow(int row) {
  if (pixels_ != nullptr) return pixels_ + static_cast<size_t>(row) * src_w_;
  for (int i = 0; i < 2; ++i) {
    if (looked_up_row_[i] == row) return looked_up_[i].data();
  }
  // An output row reads one source row or two next to each other, rising: the kept row with
  // the lower number is done with.
  const int slot = looked_up_row_[0] <= looked_up_row_[1] ? 0 : 1;
  looked_up_row_[slot] = row;
  uint32_t* out = looked_up_[slot].data();
  const uint8_t* in = indices_ + static_cast<size_t>(row) * src_w_;
  const uint32_t* palette = palette_;
  auto look_up = [&](int begin, int end) {
    for (int x = begin; x < end; ++x) out[x] = palette[in[x]];
  };
  if (repeat_ == 0) {
    look_up(0, src_w_);  // stretched lines are made whole
    return out;
  }
  // The columns where this row or one next to it changed: every column any output row
  // reading this row writes.
  const Changes& changed = *changed_;
  needed_.clear();
  for (int r = std::max(row - 1, 0); r <= row + 1 && r < changed.Rows(); ++r) {
    MergeRising(needed_.data(), needed_.data() + needed_.size(), changed.Begin(r), changed.End(r),
                &needed_next_);
    needed_.swap(needed_next_);
  }
  for (const Span& s : needed_)
    look_up(std::clamp(s.begin, 0, src_w_), std::clamp(s.end, 0, src_w_));
  return out;
}

void SharpScaler::AddDifferingSpans(const uint8_t* a, const uint8_t* b, int n, int gap,
                                    Changes* out, const uint8_t* marked, int marked_count) {
  gap = std::max(gap, kMinSpanGap);
  marked_count = std::max(marked_count, 0);
  auto is_marked = [&](uint8_t v) {
    for (int k = 0; k < marked_count; ++k)
      if (marked[k] == v) return true;
    return false;
  };
  Span open{};  // the span being grown; empty until the first differing byte
  // Sixteen bytes at a time as a mask of those that differ. Within a block fewer than
  // kMinSpanGap equal bytes lie between any two, so only its first and last count.
  for (int base = 0; base < n; base += 16) {
    const int count = std::min(16, n - base);
    uint32_t differ = 0;
#if defined(__SSE2__)
    if (count == 16 && marked_count <= kMaxMarked) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + base));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + base));
      __m128i hit = _mm_xor_si128(_mm_cmpeq_epi8(x, y), _mm_set1_epi8(-1));
      for (int k = 0; k < marked_count; ++k)
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(marked[k]))));
      differ = static_cast<uint32_t>(_mm_movemask_epi8(hit));
    } else
#endif
    {
      for (int i = 0; i < count; ++i) {
        const uint8_t v = a[base + i];
        if (v != b[base + i] || is_marked(v)) differ |= 1u << i;
      }
    }
    if (differ == 0) continue;
    const Span run{base + __builtin_ctz(differ), base + 32 - __builtin_clz(differ)};
    if (open.begin < open.end && run.begin - open.end < gap) {
      open.end = run.end;
    } else {
      if (open.begin < open.end) out->Add(open);
      open = run;
    }
  }
  if (open.begin < open.end) out->Add(open);
}

SharpScaler::Span SharpScaler::OutputColumns(Span in) const {
  in.begin = std::clamp(in.begin, 0, src_w_);
  in.end = std::clamp(in.end, in.begin, src_w_);
  if (in.begin == in.end) return {};
  return {first_column_[in.begin], end_column_[in.end - 1]};
}

const std::vector<SharpScaler::Rect>& SharpScaler::Scale(const uint32_t* src,
                                                         const Changes& changed, uint8_t* dst,
                                                         int dst_pitch) {
  pixels_ = src;
  indices_ = nullptr;
  return ScaleChanges(changed, dst, dst_pitch);
}

const std::vector<SharpScaler::Rect>& SharpScaler::Scale(const uint32_t* src,
                                                         const std::vector<Span>& changed,
                                                         uint8_t* dst, int dst_pitch) {
  return Scale(src, OneSpanARow(changed), dst, dst_pitch);
}

const std::vector<SharpScaler::Rect>& SharpScaler::Scale(const uint8_t* indices,
                                                         const uint32_t* palette,
                                                         const Changes& changed, uint8_t* dst,
                                                         int dst_pitch) {
  pixels_ = nullptr;
  indices_ = indices;
  palette_ = palette;
  return ScaleChanges(changed, dst, dst_pitch);
}

const std::vector<SharpScaler::Rect>& SharpScaler::Scale(const uint8_t* indices,
                                                         const uint32_t* palette,
                                                         const std::vector<Span>& changed,
                                                         uint8_t* dst, int dst_pitch) {
  return Scale(indices, palette, OneSpanARow(changed), dst, dst_pitch);
}

const SharpScaler::Changes& SharpScaler::OneSpanARow(const std::vector<Span>& changed) {
  whole_.Clear();
  for (int y = 0; y < src_h_; ++y) {
    const Span s = changed.empty()                           ? Span{0, src_w_}
                   : static_cast<size_t>(y) < changed.size() ? changed[y]
                                                             : Span{};
    if (s.begin < s.end) whole_.Add(s);
    whole_.EndRow();
  }
  return whole_;
}

const std::vector<SharpScaler::Rect>& SharpScaler::ScaleChanges(const Changes& changed,
                                                                uint8_t* dst, int dst_pitch) {
  // The cached rows and lines belong to the previous picture.
  line_row_[0] = line_row_[1] = -1;
  looked_up_row_[0] = looked_up_row_[1] = -1;
  changed_ = &changed;
  const int rows = std::min(changed.Rows(), src_h_);
  struct Range {
    const Span *begin = nullptr, *end = nullptr;
  };
  auto spans_of = [&](int row) {
    return row < rows ? Range{changed.Begin(row), changed.End(row)} : Range{};
  };
  // The spans of two rows together, rising, overlapping ones joined.
  auto merge = [&](Range a, Range b) { MergeRising(a.begin, a.end, b.begin, b.end, &merged_); };
  std::vector<Rect>& written = written_;
  written.clear();
  for (int y = 0; y < dst_h_; ++y) {
    const Tap& t = rows_[y];
    // The source columns that changed in either row this one is made of.
    merge(spans_of(t.a), t.w != 0 ? spans_of(t.b) : Range{});
    if (merged_.empty()) continue;
    auto* out = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dst_pitch);
    Span hull{};
    for (const Span& in : merged_) {
      const Span cols = OutputColumns(in);
      if (cols.begin >= cols.end) continue;
      hull = Hull(hull, cols);
      const auto count = static_cast<size_t>(cols.end - cols.begin);
      if (t.w == 0 && repeat_ > 0) {
        // Repeating pixels costs no more than copying a stretched line: straight from the row.
        Stretch(SourceRow(t.a), out, cols.begin, cols.end);
      } else if (t.w == 0) {
        std::memcpy(out + cols.begin, Line(t.a) + cols.begin, count * sizeof(uint32_t));
      } else if (repeat_ == 1) {
        // The same width: the two source rows blended straight into the output.
        BlendBytes(reinterpret_cast<const uint8_t*>(SourceRow(t.a) + cols.begin),
                   reinterpret_cast<const uint8_t*>(SourceRow(t.b) + cols.begin), t.w,
                   reinterpret_cast<uint8_t*>(out + cols.begin), count * sizeof(uint32_t));
      } else if (repeat_ > 0) {
        // Across, a line only repeats pixels: blending the two source rows first and
        // repeating the blend gives the same pixels for a fraction of the sums.
        const int first = cols.begin / repeat_, n = cols.end / repeat_ - first;
        BlendBytes(reinterpret_cast<const uint8_t*>(SourceRow(t.a) + first),
                   reinterpret_cast<const uint8_t*>(SourceRow(t.b) + first), t.w,
                   reinterpret_cast<uint8_t*>(blend_.data() + first),
                   static_cast<size_t>(n) * sizeof(uint32_t));
        Stretch(blend_.data(), out, cols.begin, cols.end);
      } else {
        const uint32_t* a = Line(t.a) + cols.begin;
        const uint32_t* b = Line(t.b) + cols.begin;
        BlendBytes(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), t.w,
                   reinterpret_cast<uint8_t*>(out + cols.begin), count * sizeof(uint32_t));
      }
    }
    if (hull.begin >= hull.end) continue;
    // Rows written one after another make one rectangle, as wide as all of them together.
    Rect* last = written.empty() ? nullptr : &written.back();
    if (last && last->y + last->h == y) {
      const int left = std::min(last->x, hull.begin);
      const int right = std::max(last->x + last->w, hull.end);
      *last = {left, last->y, right - left, last->h + 1};
    } else {
      written.push_back({hull.begin, y, hull.end - hull.begin, 1});
    }
  }
  return written;
}

uint32_t PixelFormat::Map(uint8_t r, uint8_t g, uint8_t b) const {
  return uint32_t{r} << std::countr_zero(red_mask) | uint32_t{g} << std::countr_zero(green_mask) |
         uint32_t{b} << std::countr_zero(blue_mask) | alpha_mask;
}

bool PixelFormat::Valid() const {
  auto byte = [](uint32_t m) {
    return m == 0xFFu || m == 0xFF00u || m == 0xFF0000u || m == 0xFF000000u;
  };
  return byte(red_mask) && byte(green_mask) && byte(blue_mask) && red_mask != green_mask &&
         red_mask != blue_mask && green_mask != blue_mask;
}

Rect43 FitFourThree(int window_w, int window_h) {
  int w = window_w;
  int h = window_w * 3 / 4;
  if (h > window_h) {
    h = window_h;
    w = window_h * 4 / 3;
  }
  return {(window_w - w) / 2, (window_h - h) / 2, w, h};
}

bool CpuCanvas::Draw(const pc::Frame& frame, const CanvasPixels& target, bool everything) {
  written_.clear();
  const bool graphics = IsGraphicsFrame(frame);
  const int width = graphics ? kGraphicsWidth : kTextWidth;
  const int height = graphics ? kGraphicsHeight : kTextHeight;
  const Rect43 dest = FitFourThree(target.width, target.height);
  everything = everything || !showing_ || target.pixels != shown_target_.pixels ||
               target.pitch != shown_target_.pitch || target.width != shown_target_.width ||
               target.height != shown_target_.height || !(target.format == shown_target_.format) ||
               graphics != IsGraphicsFrame(shown_) ||
               !scaler_.ConfiguredFor(width, height, dest.w, dest.h);
  // A text screen changes seldom (its cursor blinks every 16 frames).
  if (!everything && !graphics && SamePicture(frame, shown_)) return false;
  if (everything) {
    const uint32_t black = target.format.Map(0, 0, 0);
    for (int y = 0; y < target.height; ++y) {
      auto* row =
          reinterpret_cast<uint32_t*>(target.pixels + static_cast<size_t>(y) * target.pitch);
      std::fill_n(row, target.width, black);
    }
    scaler_.Configure(width, height, dest.w, dest.h);
  }
  FindChanges(frame, target.format, everything);
  shown_target_ = target;
  showing_ = true;
  if (dest.w <= 0 || dest.h <= 0 || !changed_.Any()) return everything;
  uint8_t* origin =
      target.pixels + static_cast<size_t>(dest.y) * target.pitch + static_cast<size_t>(dest.x) * 4;
  const std::vector<SharpScaler::Rect>& rects =
      graphics ? scaler_.Scale(shown_.memory.data(), lut_.data(), changed_, origin, target.pitch)
               : scaler_.Scale(text_.data(), changed_, origin, target.pitch);
  if (!everything) {
    for (const SharpScaler::Rect& r : rects)
      written_.push_back({dest.x + r.x, dest.y + r.y, r.w, r.h});
  }
  return everything;
}

void CpuCanvas::FindChanges(const pc::Frame& next, const PixelFormat& format, bool everything) {
  changed_.Clear();
  if (!IsGraphicsFrame(next)) {
    // Drawn whole, and the pixels compared after.
    shown_ = next;
    text_.resize(static_cast<size_t>(kTextWidth) * kTextHeight);
    const RgbImage image = RenderFrame(next);
    for (int y = 0; y < kTextHeight; ++y) {
      uint32_t* out = text_.data() + static_cast<size_t>(y) * kTextWidth;
      const uint8_t* in = image.At(0, y);
      int begin = everything ? 0 : kTextWidth, end = everything ? kTextWidth : 0;
      for (int x = 0; x < kTextWidth; ++x, in += 3) {
        const uint32_t pixel = format.Map(in[0], in[1], in[2]);
        if (out[x] != pixel) {
          begin = std::min(begin, x);
          end = x + 1;
        }
        out[x] = pixel;
      }
      if (begin < end) changed_.Add({begin, end});
      changed_.EndRow();
    }
    return;
  }
  // Pixels of palette indices: a pixel changed if its index did, or its index's colour. The
  // colours are looked up again only when the palette is not the one shown. The frame shown is
  // brought up to date only where it differs, so a frame costs one pass over its pixels and a
  // copy of its changed spans.
  if (everything) shown_.memory = next.memory;
  std::array<bool, 256> recoloured{};
  recoloured_.clear();
  if (everything || next.dac != shown_.dac) {
    const std::array<uint8_t, 768> palette = DacToRgb8(next.dac);
    for (int i = 0; i < 256; ++i) {
      const uint32_t colour = format.Map(palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]);
      recoloured[i] = colour != lut_[i];
      if (recoloured[i]) recoloured_.push_back(static_cast<uint8_t>(i));
      lut_[i] = colour;
    }
  }
  // A fading line changes a colour or two: its pixels are found as changed ones are. A palette
  // fade changes most of the picture: each row from its first to its last.
  const bool few_recoloured = recoloured_.size() <= static_cast<size_t>(SharpScaler::kMaxMarked);
  for (int y = 0; y < kGraphicsHeight; ++y) {
    const size_t row = static_cast<size_t>(y) * kGraphicsWidth;
    const uint8_t* in = next.memory.data() + row;
    uint8_t* was = shown_.memory.data() + row;
    const size_t first = changed_.spans.size();
    if (everything) {
      changed_.Add({0, kGraphicsWidth});
    } else if (few_recoloured) {
      // Most rows stay as they were: with no colour changed, one whole-row compare finds those.
      // The rest change in scattered places (a scroller's letters, the flames).
      if (!recoloured_.empty() || std::memcmp(in, was, kGraphicsWidth) != 0)
        SharpScaler::AddDifferingSpans(in, was, kGraphicsWidth, kSpanGap, &changed_,
                                       recoloured_.data(), static_cast<int>(recoloured_.size()));
    } else {
      auto differs = [&](int x) { return in[x] != was[x] || recoloured[in[x]]; };
      int begin = 0, end = kGraphicsWidth;
      while (begin < kGraphicsWidth && !differs(begin)) ++begin;
      while (end > begin && !differs(end - 1)) --end;
      if (begin < end) changed_.Add({begin, end});
    }
    if (!everything) {
      for (size_t i = first; i < changed_.spans.size(); ++i) {
        const auto [begin, end] = changed_.spans[i];
        std::memcpy(was + begin, in + begin, static_cast<size_t>(end - begin));
      }
    }
    changed_.EndRow();
  }
  shown_.number = next.number;
  shown_.time = next.time;
  shown_.dac = next.dac;
  shown_.mode = next.mode;
}
}  // namespace host
