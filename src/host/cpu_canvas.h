// The window's picture drawn on the CPU, for displays without a GPU: CpuCanvas finds what
// changed since the frame drawn last and SharpScaler scales only that into the window's own
// pixels. Sharp scaling multiplies each source pixel to the smallest integer size that covers
// the target rectangle and filters that linearly down to the rectangle: pixels keep equal sizes
// and edges stay crisp at any window size, and only the rows at a pixel boundary need blending,
// so the work is mostly copies.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/frame.h"

namespace host {

// Pixels are 32-bit words of four 8-bit channels in any order: every channel is blended
// alike, so the window's own pixel format can be written directly.
class SharpScaler {
 public:
  // Where one output pixel (or row) takes its colour: source a, or a blend of a and b with
  // weight w of b (0-256; 0 is a alone).
  struct Tap {
    int a = 0;
    int b = 0;
    int w = 0;
  };

  // Tables for a source of src_w x src_h shown at dst_w x dst_h (all at least 1).
  void Configure(int src_w, int src_h, int dst_w, int dst_h);
  bool ConfiguredFor(int src_w, int src_h, int dst_w, int dst_h) const;

  // Source columns [begin, end) of one row; empty when begin >= end.
  struct Span {
    int begin = 0;
    int end = 0;
  };
  struct Rect {
    int x, y, w, h;
  };

  // The source columns that changed, row by row: each row's spans rising and apart. A frame
  // of the main loop changes scattered pixels in a quarter of its rows; scaling only those
  // spans writes about a quarter less than one span from the first change to the last would.
  struct Changes {
    std::vector<Span> spans;
    std::vector<uint32_t> first{0};  // row y: spans[first[y]] up to spans[first[y + 1]]

    void Clear() {
      spans.clear();
      first.assign(1, 0);
    }
    void Add(Span s) { spans.push_back(s); }
    void EndRow() { first.push_back(static_cast<uint32_t>(spans.size())); }
    int Rows() const { return static_cast<int>(first.size()) - 1; }
    bool Any() const { return !spans.empty(); }
    const Span* Begin(int row) const { return spans.data() + first[row]; }
    const Span* End(int row) const { return spans.data() + first[row + 1]; }
  };

  // Writes the output pixels that depend on a changed source pixel into dst (dst_pitch bytes
  // between rows); rows past the end of changed did not change. Returns rectangles that
  // cover what was written: one per run of written rows, as wide as all of them together
  // (valid until the next Scale).
  const std::vector<Rect>& Scale(const uint32_t* src, const Changes& changed, uint8_t* dst,
                                 int dst_pitch);
  // The same with one span per source row; an empty changed means every pixel.
  const std::vector<Rect>& Scale(const uint32_t* src, const std::vector<Span>& changed,
                                 uint8_t* dst, int dst_pitch);
  // The same from a picture of palette indices (src_w x src_h bytes), index i showing as
  // palette[i]: only the source pixels read are looked up, into two rows kept here, so no
  // picture of 32-bit pixels is kept up to date beside the indices.
  const std::vector<Rect>& Scale(const uint8_t* indices, const uint32_t* palette,
                                 const Changes& changed, uint8_t* dst, int dst_pitch);
  const std::vector<Rect>& Scale(const uint8_t* indices, const uint32_t* palette,
                                 const std::vector<Span>& changed, uint8_t* dst, int dst_pitch);
  // The output columns that depend on source columns `in`.
  Span OutputColumns(Span in) const;

  // Adds to `out` the spans of columns where two rows of n bytes differ, in one row: each
  // starts and ends with a differing byte, and two differing bytes share a span when fewer
  // than `gap` equal bytes lie between them (gap is at least kMinSpanGap). A byte of `a`
  // that is one of the `marked` values (colours that changed) counts as differing too.
  // Compared sixteen bytes at a time while there are at most kMaxMarked marked values.
  static constexpr int kMinSpanGap = 16;
  static constexpr int kMaxMarked = 8;
  static void AddDifferingSpans(const uint8_t* a, const uint8_t* b, int n, int gap, Changes* out,
                                const uint8_t* marked = nullptr, int marked_count = 0);

  const std::vector<Tap>& Rows() const { return rows_; }
  const std::vector<Tap>& Columns() const { return columns_; }

  // a blended toward b by w/256, each channel rounded to nearest.
  static uint32_t Blend(uint32_t a, uint32_t b, int w) {
    const uint32_t v = static_cast<uint32_t>(256 - w), u = static_cast<uint32_t>(w);
    const uint32_t rb = ((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * u + 0x00800080u) >> 8;
    const uint32_t ga = ((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * u + 0x00800080u;
    return (rb & 0x00FF00FFu) | (ga & 0xFF00FF00u);
  }

 private:
  // A source row (src_w_ pixels) scaled across: output columns [begin, end) of out, which
  // must be whole source pixels where the window is an exact multiple across.
  void Stretch(const uint32_t* in, uint32_t* out, int begin, int end) const;
  // The source row scaled across into one of two cached lines.
  const uint32_t* Line(int row);
  // Source row `row` as 32-bit pixels: valid at every column where it or a row next to it
  // changed (every column where lines are stretched whole).
  const uint32_t* SourceRow(int row);
  const std::vector<Rect>& ScaleChanges(const Changes& changed, uint8_t* dst, int dst_pitch);
  const Changes& OneSpanARow(const std::vector<Span>& changed);

  int src_w_ = 0, src_h_ = 0, dst_w_ = 0, dst_h_ = 0;
  std::vector<Tap> columns_, rows_;
  std::vector<int> first_column_, end_column_;  // per source column: the output columns it feeds
  bool nearest_columns_ = false;                // no column blends: lines are plain copies
  int repeat_ = 0;                              // each source pixel this many times across, or 0
  std::vector<uint32_t> lines_[2];
  int line_row_[2] = {-1, -1};
  // The picture being scaled: 32-bit pixels, or indices and their palette.
  const uint32_t* pixels_ = nullptr;
  const uint8_t* indices_ = nullptr;
  const uint32_t* palette_ = nullptr;
  const Changes* changed_ = nullptr;
  std::vector<uint32_t> looked_up_[2];  // indexed rows in pixels, the columns needed
  int looked_up_row_[2] = {-1, -1};
  std::vector<Span> needed_, needed_next_;
  std::vector<uint32_t> blend_;  // two source rows blended, before scaling across
  std::vector<Span> merged_;     // the changed spans of the two rows an output row reads
  std::vector<Rect> written_;    // what the last Scale wrote
  Changes whole_;                // the one-span-a-row form, converted
};

// A 32-bit pixel format with 8-bit red, green and blue at byte positions (what SharpScaler
// writes), given by its channel masks as SDL reports them. Alpha, if any, is opaque.
struct PixelFormat {
  uint32_t red_mask = 0xFF0000u, green_mask = 0xFF00u, blue_mask = 0xFFu, alpha_mask = 0;

  uint32_t Map(uint8_t r, uint8_t g, uint8_t b) const;
  // Whether the masks are of that kind (each a different whole byte).
  bool Valid() const;
  bool operator==(const PixelFormat&) const = default;
};

// Pixels to draw into: `height` rows of `width` 32-bit pixels, `pitch` bytes apart.
struct CanvasPixels {
  uint8_t* pixels = nullptr;
  int pitch = 0;
  int width = 0, height = 0;
  PixelFormat format;
};

// 4:3 rectangle centred in a window of w x h: {x, y, width, height}.
struct Rect43 {
  int x, y, w, h;
};
Rect43 FitFourThree(int window_w, int window_h);

// Draws frames into window pixels, each frame sharply scaled to the 4:3 rectangle of the
// pixels it is drawn into, with black borders. After the first, a frame is drawn only where it
// differs from the one drawn before (in its pixels or, in mode 13h, its palette), so the pixels
// always hold exactly what drawing the frame whole would give.
class CpuCanvas {
 public:
  // Draws `frame`. Everything is drawn (borders too) when `everything` is set (the pixels are
  // new or were disturbed: a window event), and whenever the pixels' size, place or format
  // changed, or text and graphics took turns. Returns whether everything was drawn; if not,
  // Written() covers every pixel that changed.
  bool Draw(const pc::Frame& frame, const CanvasPixels& target, bool everything);
  // Rectangles in the target's pixels that the last Draw wrote (when it drew not everything).
  const std::vector<SharpScaler::Rect>& Written() const { return written_; }
  // The frame the pixels show (the last one drawn, exactly), or null before the first.
  const pc::Frame* Shown() const { return showing_ ? &shown_ : nullptr; }

  // Changed pixels fewer than this many apart in a row are drawn as one span: a span costs
  // about as much as this many pixels.
  static constexpr int kSpanGap = 64;

 private:
  // Marks in each row the columns where `next` differs from the frame shown, and brings the
  // frame shown up to date there (all of it when `everything`).
  void FindChanges(const pc::Frame& next, const PixelFormat& format, bool everything);

  SharpScaler scaler_;
  pc::Frame shown_;  // the frame the pixels show
  bool showing_ = false;
  CanvasPixels shown_target_;
  SharpScaler::Changes changed_;     // per row, the columns that differ from the shown
  std::array<uint32_t, 256> lut_{};  // the colours of shown_'s palette, in the format
  std::vector<uint8_t> recoloured_;  // palette entries whose colour changed this frame
  std::vector<uint32_t> text_;       // a text picture in the target's format
  std::vector<SharpScaler::Rect> written_;
};
}  // namespace host
