#include "fx/scroller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "base/random.h"
#include "fx/pages.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KARVONIA_SCROLLER_X86 1
#endif

namespace {

// Geometry of the composition and the stretch.
constexpr int kWindows = 13;
constexpr int kCellPitch = 23;     // pixels a character advances in the scroller
constexpr int kComposeRow = 125;   // dy of the composition: cell rows 1-22 on rows 126-147
constexpr int kWindowWidth = 276;  // columns 0-275 are composed
constexpr int kBarShift = 15;      // the bars stand 15 pixels right of their source
constexpr int kBarCentreRow = 175;
constexpr int kSourceRows = 24;  // source rows 125 .. 125 + 24
constexpr uint16_t kPhaseStep = 667;
constexpr int kSectionColumns = 69;  // a section spans 69 * (k - 1) .. 69 * k
constexpr int kRowColumns = 64;      // of them, the ones DrawSectionByRows draws by rows

// The tallest column that the levels 0 to 24 give.
constexpr int kMaxShowHeight = 47;

// Source row (from 125) of target row j of a column of height h: (24 j) div h.
struct StretchTable {
  uint8_t row[kMaxShowHeight + 1][kMaxShowHeight + 1];
};
constexpr StretchTable MakeStretchTable() {
  StretchTable table{};
  for (int h = 1; h <= kMaxShowHeight; ++h) {
    for (int j = 0; j <= h; ++j) table.row[h][j] = static_cast<uint8_t>(24 * j / h);
  }
  return table;
}
constexpr StretchTable kStretchRows = MakeStretchTable();

inline int32_t PageIndex(int32_t x, int32_t y) { return y * static_cast<int32_t>(kPageWidth) + x; }

inline bool InWorkPage(int32_t p) { return p >= 0 && p < static_cast<int32_t>(kWorkPageBytes); }

// A byte of ArtSheet; bytes outside the sheet read as black.
inline uint8_t ArtByte(int32_t p) {
  if (ArtSheet == nullptr || p < 0 || p >= static_cast<int32_t>(kArtSheetBytes)) return 0;
  return ArtSheet[p];
}

// The window of a character that has no cell (not 'A'-'Z', or a position outside the text):
// the same pixels as CopyGlyphColumns would write, all black.
void ClearGlyphColumns(int16_t dx, int16_t dy, int16_t first, int16_t end) {
  if (WorkPage == nullptr) return;
  for (int32_t row = 22; row >= 1; --row) {
    for (int32_t col = first; col < end; ++col) {
      const int32_t target = PageIndex(dx + col, dy + row);
      if (InWorkPage(target)) WorkPage[target] = 0;
    }
  }
}

// Column c of source rows 125-149 onto rows top .. top + h of column c + 15: target row
// top + j shows source row 125 + (24 j) div h. Heights outside the show's (bad levels) go pixel
// by pixel in increasing j through CopyPixel, with the quotient kept with its remainder.
void StretchColumn(int c, int top, int h) {
  const int x = c + kBarShift;
  const bool inside = top >= 0 && top + h < 200 && x < static_cast<int>(kPageWidth);
  int row = 0;        // (24 j) div h
  int remainder = 0;  // (24 j) mod h
  if (inside && h >= kSourceRows && h <= kMaxShowHeight) {
    // The show's case. Source and target rows do not meet, so the 25 source bytes are read
    // first and the target rows written from the table of source rows for this height.
    uint8_t column[kSourceRows + 1];
    const uint8_t* source = WorkPage + PageIndex(c, kComposeRow);
    for (int r = 0; r <= kSourceRows; ++r) column[r] = source[r * kPageWidth];
    const uint8_t* rows = kStretchRows.row[h];
    uint8_t* target = WorkPage + PageIndex(x, top);
    for (int j = 0; j <= h; ++j) target[j * kPageWidth] = column[rows[j]];
    return;
  }
  for (int j = 0; j <= h; ++j) {
    if (inside) {
      WorkPage[PageIndex(x, top + j)] = WorkPage[PageIndex(c, kComposeRow + row)];
    } else {
      CopyPixel(static_cast<int16_t>(x), static_cast<int16_t>(top + j), static_cast<int16_t>(c),
                static_cast<int16_t>(kComposeRow + row));
    }
    // A height of 0 (only from a level far outside 0-24) copies the one top source row.
    if (h == 0) break;
    remainder += kSourceRows;
    while (remainder >= h) {
      remainder -= h;
      ++row;
    }
  }
}

// Copies n bytes (1 to 32) between buffers that do not overlap, as two fixed-size moves that
// may share bytes in the middle: no library call for the short rows of the letters.
inline void CopyShort(uint8_t* target, const uint8_t* source, size_t n) {
  const auto pair = [&](auto block) {
    constexpr size_t kSize = sizeof block;
    decltype(block) head;
    decltype(block) tail;
    std::memcpy(&head, source, kSize);
    std::memcpy(&tail, source + n - kSize, kSize);
    std::memcpy(target, &head, kSize);
    std::memcpy(target + n - kSize, &tail, kSize);
  };
  struct Bytes16 {
    uint64_t low, high;
  };
  if (n >= 16) {
    pair(Bytes16{});
  } else if (n >= 8) {
    pair(uint64_t{});
  } else if (n >= 4) {
    pair(uint32_t{});
  } else if (n >= 2) {
    pair(uint16_t{});
  } else if (n == 1) {
    *target = *source;
  }
}

// W neighbouring columns of one height H, stretched as StretchColumn's show case does, with
// the row offsets fixed at compile time: one move of W bytes per target row.
template <int H, int W>
void StretchBlock(const uint8_t* source, uint8_t* target) {
  [&]<int... J>(std::integer_sequence<int, J...>) {
    ((std::memcpy(target + J * kPageWidth, source + kStretchRows.row[H][J] * kPageWidth, W)), ...);
  }
  (std::make_integer_sequence<int, H + 1>{});
}

using StretchFunction = void (*)(const uint8_t*, uint8_t*);
constexpr int kWidths[] = {1, 2, 4, 8};
struct StretchTableOfFunctions {
  StretchFunction at[kMaxShowHeight + 1 - kSourceRows][4];
};
template <int... I>
constexpr StretchTableOfFunctions MakeStretchFunctions(std::integer_sequence<int, I...>) {
  return {{{StretchBlock<kSourceRows + I, 1>, StretchBlock<kSourceRows + I, 2>,
            StretchBlock<kSourceRows + I, 4>, StretchBlock<kSourceRows + I, 8>}...}};
}
constexpr StretchTableOfFunctions kStretchFunctions =
    MakeStretchFunctions(std::make_integer_sequence<int, kMaxShowHeight + 1 - kSourceRows>{});

void SplitIntoRows(const uint8_t* heights, ScrollerSection& section);

// The steps of a section at this level: column i (from 0) stands 24 + level * sine((667 (i + 1)
// mod 65536) div 256) high, cut towards zero. Neighbouring columns of one height in the show's
// range (24-47) go together, in blocks of 8, 4, 2 and 1, the same bytes as StretchColumn gives
// each (their rows never meet); the rest (bad levels) one by one through StretchColumn.
const ScrollerSection& SectionFor(uint8_t level) {
  if (Fx.ScrollerSections.empty()) Fx.ScrollerSections.resize(256);
  ScrollerSection& section = Fx.ScrollerSections[level];
  if (section.known) return section;
  constexpr int kColumns = kSectionColumns + 1;
  static_assert(sizeof section.source / sizeof section.source[0] == kColumns);
  uint8_t heights[kColumns];
  uint16_t phase = 0;
  for (int i = 0; i < kColumns; ++i) {
    phase = static_cast<uint16_t>(phase + kPhaseStep);
    const int angle = phase >> 8;
    heights[i] = static_cast<uint8_t>(24 + static_cast<int>(level * SineTable[angle]));
  }
  int steps = 0;  // at most one a column
  const auto add = [&](StretchFunction stretch, int source, int target) {
    section.stretch[steps] = stretch;
    section.source[steps] = static_cast<uint16_t>(source);
    section.target[steps] = static_cast<uint16_t>(target);
    ++steps;
  };
  // Runs end at column 64 too, so that the steps from there on (tail_step) draw the columns
  // that DrawSectionByRows leaves to them.
  for (int i = 0; i < kColumns;) {
    if (i == kRowColumns) section.tail_step = static_cast<uint8_t>(steps);
    const int h = heights[i];
    const int end = i < kRowColumns ? kRowColumns : kColumns;
    int n = 1;
    while (i + n < end && heights[i + n] == h) ++n;
    if (h >= kSourceRows && h <= kMaxShowHeight) {
      const int top = kBarCentreRow - h / 2;
      const auto& functions = kStretchFunctions.at[h - kSourceRows];
      int done = 0;
      for (int w = 3; w >= 0; --w) {
        while (n - done >= kWidths[w]) {
          add(functions[w], PageIndex(i + done, kComposeRow), PageIndex(i + done + kBarShift, top));
          done += kWidths[w];
        }
      }
    } else {
      for (int j = i; j < i + n; ++j) add(nullptr, j, h);
    }
    i += n;
  }
  section.steps = static_cast<uint8_t>(steps);
  section.by_rows = std::all_of(heights, heights + kRowColumns,
                                [](int h) { return h >= kSourceRows && h <= kMaxShowHeight; });
  if (section.by_rows) SplitIntoRows(heights, section);
  section.known = true;
  return section;
}

// The rows of columns 0-63 of a section whose heights there are all in the show's range, for
// DrawSectionByRows: target row top + j of a column of height h shows source row (24 j) div h,
// as in the steps.
void SplitIntoRows(const uint8_t* heights, ScrollerSection& section) {
  constexpr int kFirstRow = kBarCentreRow - kMaxShowHeight / 2;
  constexpr int kRows = kBarCentreRow + (kMaxShowHeight + 1) / 2 + 1 - kFirstRow;
  static_assert(kFirstRow > kComposeRow + kSourceRows && kFirstRow + kRows <= 200);
  // For each target row, the columns that show each source row there.
  std::vector<uint64_t> mix(kRows * (kSourceRows + 1));
  for (int i = 0; i < kRowColumns; ++i) {
    const int h = heights[i];
    const int top = kBarCentreRow - h / 2;
    for (int j = 0; j <= h; ++j)
      mix[(top + j - kFirstRow) * (kSourceRows + 1) + kStretchRows.row[h][j]] |= uint64_t{1} << i;
  }
  section.rows.clear();
  section.pieces.clear();
  for (int y = 0; y < kRows; ++y) {
    ScrollerBarRow row;
    row.target = static_cast<uint16_t>(PageIndex(kBarShift, kFirstRow + y));
    for (int r = 0; r <= kSourceRows; ++r) {
      const uint64_t columns = mix[y * (kSourceRows + 1) + r];
      if (columns == 0) continue;
      section.pieces.push_back({columns, static_cast<uint16_t>(PageIndex(0, kComposeRow + r))});
      row.covered |= columns;
    }
    row.pieces_end = static_cast<uint16_t>(section.pieces.size());
    if (row.covered != 0) section.rows.push_back(row);
  }
}

// Section k (1-4) of the bars by its steps: a stretch block per run of equal heights.
void DrawSectionBySteps(int k, const ScrollerSection& section, int first_step = 0) {
  const int first = kSectionColumns * (k - 1);
  uint8_t* page = WorkPage + first;
  for (int e = first_step; e < section.steps; ++e) {
    if (section.stretch[e] != nullptr) {
      section.stretch[e](page + section.source[e], page + section.target[e]);
    } else {
      const int h = section.target[e];
      StretchColumn(first + section.source[e], kBarCentreRow - h / 2, h);
    }
  }
}

// The level of section k (1-4), read once, as a whole, so a level that changes meanwhile
// shows in the next frame.
const ScrollerSection& SectionOf(int k) {
  return SectionFor(static_cast<uint8_t>(ChannelLevel[k]));
}

#ifdef KARVONIA_SCROLLER_X86
// Columns 0-63 of section k by their rows: each row gathered from its source rows under their
// column masks (the masks of one row are disjoint, so the pieces are put together by OR) and
// stored under the mask of the columns the bars reach there; a masked load or store touches no
// byte outside its mask. Columns 64-69 by their steps.
__attribute__((target("avx512bw"))) void DrawSectionByRows(int k, const ScrollerSection& section) {
  uint8_t* page = WorkPage + kSectionColumns * (k - 1);
  const ScrollerBarPiece* piece = section.pieces.data();
  for (const ScrollerBarRow& row : section.rows) {
    const ScrollerBarPiece* end = section.pieces.data() + row.pieces_end;
    __m512i bytes = _mm512_setzero_si512();
    for (; piece != end; ++piece)
      bytes = _mm512_or_si512(bytes, _mm512_maskz_loadu_epi8(piece->columns, page + piece->source));
    _mm512_mask_storeu_epi8(page + row.target, row.covered, bytes);
  }
  DrawSectionBySteps(k, section, section.tail_step);
}

// 0xFF in byte i where bit i of `bits` is set: each byte of the mask spread over eight bytes,
// each of which keeps its own bit.
__attribute__((target("avx2"), always_inline)) inline __m256i ByteMask(uint32_t bits) {
  const __m256i spread =
      _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)),
                          _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                           2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// The same rows with AVX2, which has no byte masks of its own: each mask made bytes as above,
// the source rows read whole and cut by it, and each target row read, blended and written back
// whole (its 64 bytes lie within the page, and no other column of the section writes them).
__attribute__((target("avx2"))) void DrawSectionByRowsAvx2(int k, const ScrollerSection& section) {
  uint8_t* page = WorkPage + kSectionColumns * (k - 1);
  const ScrollerBarPiece* piece = section.pieces.data();
  for (const ScrollerBarRow& row : section.rows) {
    const ScrollerBarPiece* end = section.pieces.data() + row.pieces_end;
    __m256i low = _mm256_setzero_si256();
    __m256i high = _mm256_setzero_si256();
    for (; piece != end; ++piece) {
      const auto* source = reinterpret_cast<const __m256i*>(page + piece->source);
      low = _mm256_or_si256(low, _mm256_and_si256(_mm256_loadu_si256(source),
                                                  ByteMask(static_cast<uint32_t>(piece->columns))));
      high = _mm256_or_si256(
          high, _mm256_and_si256(_mm256_loadu_si256(source + 1),
                                 ByteMask(static_cast<uint32_t>(piece->columns >> 32))));
    }
    auto* target = reinterpret_cast<__m256i*>(page + row.target);
    _mm256_storeu_si256(target, _mm256_blendv_epi8(_mm256_loadu_si256(target), low,
                                                   ByteMask(static_cast<uint32_t>(row.covered))));
    _mm256_storeu_si256(target + 1,
                        _mm256_blendv_epi8(_mm256_loadu_si256(target + 1), high,
                                           ByteMask(static_cast<uint32_t>(row.covered >> 32))));
  }
  DrawSectionBySteps(k, section, section.tail_step);
}
#endif

// The four sections, those that have rows by `by_rows` if given, the rest by their steps.
void DrawBars(void (*by_rows)(int, const ScrollerSection&)) {
  if (WorkPage == nullptr) return;
  for (int k = 1; k <= 4; ++k) {
    const ScrollerSection& section = SectionOf(k);
    if (by_rows != nullptr && section.by_rows) {
      by_rows(k, section);
    } else {
      DrawSectionBySteps(k, section);
    }
  }
}

}  // namespace

void BuildWaveTables() {
  for (int a = 0; a <= 360; ++a) SineTable[a] = std::sin(a * std::numbers::pi / 180.0);
  Fx.ScrollerSections.clear();
}

void BuildGlyphTable() {
  for (int i = 0; i <= 12; ++i) GlyphOffset['A' + i] = static_cast<uint16_t>(24 * i + 320 + 1);
  for (int i = 0; i <= 12; ++i) GlyphOffset['N' + i] = static_cast<uint16_t>(24 * i + 8000 + 1);
}

void SprinkleSpaces() {
  for (int p = 1; p <= ScrollText.length; ++p) {
    if (ScrollText.At(p) == ' ') ScrollText.At(p) = Random(10) > 5 ? 'W' : 'Z';
  }
}

void CopyGlyphColumns(int16_t dx, int16_t dy, int16_t first, int16_t end, uint16_t offset) {
  if (WorkPage == nullptr || end <= first) return;
  // Whole rows at a time when every byte read and written lies inside its page (always, for
  // the show's own windows); byte by byte, dropping what falls outside, otherwise.
  const int32_t first_target = PageIndex(dx + first, dy + 1);
  const int32_t last_target = PageIndex(dx + end - 1, dy + 22);
  const int32_t first_source = offset + 320 + first;
  const int32_t last_source = offset + 22 * 320 + end - 1;
  if (ArtSheet != nullptr && InWorkPage(first_target) && InWorkPage(last_target) &&
      first_source >= 0 && last_source < static_cast<int32_t>(kArtSheetBytes)) {
    const size_t width = static_cast<size_t>(end - first);
    for (int32_t row = 22; row >= 1; --row) {
      CopyShort(WorkPage + PageIndex(dx + first, dy + row), ArtSheet + offset + row * 320 + first,
                width);
    }
    return;
  }
  for (int32_t row = 22; row >= 1; --row) {
    for (int32_t col = first; col < end; ++col) {
      const int32_t target = PageIndex(dx + col, dy + row);
      if (InWorkPage(target)) WorkPage[target] = ArtByte(offset + row * 320 + col);
    }
  }
}

void CopyPixel(int16_t dx, int16_t dy, int16_t sx, int16_t sy) {
  if (WorkPage == nullptr) return;
  const int32_t target = PageIndex(dx, dy);
  const int32_t source = PageIndex(sx, sy);
  if (InWorkPage(target) && InWorkPage(source)) WorkPage[target] = WorkPage[source];
}

//   k        dx            cell columns   target columns
//   0        -P            P .. 22        0 .. 22 - P
//   1 .. 11  23 k - P      0 .. 22        23 k - P .. 23 k - P + 22
//   12       276 - P       0 .. P - 1     276 - P .. 275
void DrawScrollText(uint8_t index) {
  const int P = ScrollPixel;
  for (int k = 0; k < kWindows; ++k) {
    int dx = kCellPitch * k - P;
    int first = 0;
    int end = kCellPitch;
    if (k == 0) first = P;
    if (k == kWindows - 1) {
      dx = kWindowWidth - P;
      end = P;
    }
    const int position = index + k;
    const uint8_t code = position >= 1 && position <= ScrollText.length
                             ? static_cast<uint8_t>(ScrollText.At(position))
                             : 0;
    const auto x = static_cast<int16_t>(dx);
    const auto f = static_cast<int16_t>(first);
    const auto e = static_cast<int16_t>(end);
    if (code >= 'A' && code <= 'Z') {
      CopyGlyphColumns(x, kComposeRow, f, e, GlyphOffset[code]);
    } else {
      ClearGlyphColumns(x, kComposeRow, f, e);
    }
  }
}

void DrawScroller() {
  ++ScrollPixel;
  if (ScrollPixel > 22) {
    ScrollPixel = kFirstScrollPixel;
    if (ScrollIndex + 13 > ScrollText.length) {
      ScrollIndex = 1;
    } else {
      ++ScrollIndex;
    }
  }
  DrawScrollText(ScrollIndex);

  DrawLevelBars();
}

// Within a section no two columns write the same byte, so only the order of the sections
// matters (their shared column is drawn twice, the second wins).
void DrawLevelBarsPortable() { DrawBars(nullptr); }

#ifdef KARVONIA_SCROLLER_X86
void DrawLevelBarsAvx512() { DrawBars(DrawSectionByRows); }
bool LevelBarsAvx512Available() { return __builtin_cpu_supports("avx512bw"); }
void DrawLevelBarsAvx2() { DrawBars(DrawSectionByRowsAvx2); }
bool LevelBarsAvx2Available() { return __builtin_cpu_supports("avx2"); }
#else
void DrawLevelBarsAvx512() { DrawLevelBarsPortable(); }
bool LevelBarsAvx512Available() { return false; }
void DrawLevelBarsAvx2() { DrawLevelBarsPortable(); }
bool LevelBarsAvx2Available() { return false; }
#endif

// The widest form this processor runs, chosen once.
void DrawLevelBars() {
  static void (*const chosen)() = LevelBarsAvx512Available() ? DrawLevelBarsAvx512
                                  : LevelBarsAvx2Available() ? DrawLevelBarsAvx2
                                                             : DrawLevelBarsPortable;
  chosen();
}

int16_t NextChannelLevel(int16_t current, int16_t level) {
  constexpr int16_t kLevelDecay = 4;
  const int16_t next = current > level ? static_cast<int16_t>(current - kLevelDecay) : level;
  return next < 0 ? 0 : next;
}
