#include "fx/flames.h"

#include <cstring>

#include "fx/pages.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KARVONIA_FLAMES_X86 1
#endif

namespace {

constexpr int kFirst = 640;  // row 2
constexpr int kEnd = 35200;  // one past row 109

// The plain loop shared by both references: four neighbour offsets, tested in order.
template <int A, int B, int C, int D>
void FilterReference() {
  uint8_t* page = WorkPage;
  if (page == nullptr) return;
  for (int p = kFirst; p < kEnd; ++p) {
    const uint8_t a = page[p + A];
    if (a > kFlameThreshold) continue;
    const uint8_t b = page[p + B];
    if (b > kFlameThreshold) continue;
    const uint8_t c = page[p + C];
    if (c > kFlameThreshold) continue;
    const uint8_t d = page[p + D];
    if (d > kFlameThreshold) continue;
    page[p] = static_cast<uint8_t>((a + b + c + d) >> 2);
  }
}

// Sixteen pixels at once. Within one block of 16 bytes at p, FlameRise reads p-319 .. p-304
// (all below p: already rewritten by earlier blocks, exactly as the plain loop sees them) and
// p+319 .. p+655 (all at or above p+16: not yet rewritten), so no byte the block writes is
// read by the same block, and blocks in increasing order give the plain loop's bytes. This
// holds for any block width up to 319.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

inline Bytes16 Load(const uint8_t* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

void FlameRiseReference() { FilterReference<320, 640, -319, 319>(); }
void FlameBlurReference() { FilterReference<1, -1, -320, 320>(); }

void FlameRisePortable() {
  uint8_t* page = WorkPage;
  if (page == nullptr) return;
  static_assert((kEnd - kFirst) % 16 == 0);
  const Bytes16 zero = {};
  const Bytes16 limit = zero + kFlameThreshold;
  const Bytes16 one = zero + 1;
  for (int p = kFirst; p < kEnd; p += 16) {
    const Bytes16 a = Load(page + p + 320);
    const Bytes16 b = Load(page + p + 640);
    const Bytes16 c = Load(page + p - 319);
    const Bytes16 d = Load(page + p + 319);
    const Bytes16 old = Load(page + p);
    // Where every neighbour is at most 115, a + b and c + d fit a byte, and
    // (a + b + c + d) >> 2 == ((s1 >> 1) + (s2 >> 1) + (s1 & s2 & 1)) >> 1.
    const Bytes16 s1 = a + b;
    const Bytes16 s2 = c + d;
    const Bytes16 average = ((s1 >> 1) + (s2 >> 1) + (s1 & s2 & one)) >> 1;
    const Bytes16 barrier = (Bytes16)((a > limit) | (b > limit) | (c > limit) | (d > limit));
    const Bytes16 result = (old & barrier) | (average & ~barrier);
    std::memcpy(page + p, &result, sizeof result);
  }
}

// Eight pixels in a 64-bit word, for machines whose 16-byte vectors are made of byte
// operations one at a time (WebAssembly without its vector instructions). Any block width up
// to 319 gives the plain loop's bytes (see above). A byte is above the threshold when its high
// bit is set, or when 12 added to its low seven bits sets it (127 + 12 stays within the byte);
// the four neighbours are summed in 16-bit lanes, even and odd bytes apart (at most 1020 each).
void FlameRiseWords() {
  uint8_t* page = WorkPage;
  if (page == nullptr) return;
  static_assert((kEnd - kFirst) % 8 == 0);
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  constexpr uint64_t kLow7 = ~kHigh;
  constexpr uint64_t kEven = 0x00FF00FF00FF00FFull;
  constexpr uint64_t kToHigh = 0x0101010101010101ull * (128 - (kFlameThreshold + 1));
  const auto load = [](const uint8_t* q) {
    uint64_t v;
    std::memcpy(&v, q, sizeof v);
    return v;
  };
  const auto above = [](uint64_t v) { return (((v & kLow7) + kToHigh) | v) & kHigh; };
  for (int p = kFirst; p < kEnd; p += 8) {
    const uint64_t a = load(page + p + 320);
    const uint64_t b = load(page + p + 640);
    const uint64_t c = load(page + p - 319);
    const uint64_t d = load(page + p + 319);
    const uint64_t old = load(page + p);
    const uint64_t barrier = ((above(a) | above(b) | above(c) | above(d)) >> 7) * 0xFF;
    const uint64_t even = (a & kEven) + (b & kEven) + (c & kEven) + (d & kEven);
    const uint64_t odd =
        ((a >> 8) & kEven) + ((b >> 8) & kEven) + ((c >> 8) & kEven) + ((d >> 8) & kEven);
    const uint64_t average = ((even >> 2) & kEven) | (((odd >> 2) & kEven) << 8);
    const uint64_t result = (old & barrier) | (average & ~barrier);
    std::memcpy(page + p, &result, sizeof result);
  }
}

#ifdef KARVONIA_FLAMES_X86
// The same filter in blocks of 32 bytes, with the byte instructions SSE2's generic vectors
// lack: the unsigned maximum for the barrier (one test of the largest neighbour) and the
// rounding average. With s1 = a + b and s2 = c + d (each at most 230 where it counts),
// (s1 + s2) >> 1 == avg(s1, s2) - ((s1 ^ s2) & 1), and a second halving gives the sum >> 2.
// The neighbour up and to the right (p - 319) is a byte of the row above as just rewritten: a
// load from there would straddle two of the blocks stored for that row and wait for both, so
// the two blocks are loaded as they were stored and shifted by a byte in registers.
namespace {

// Bytes 1-32 of the 64 that `low` and `high` hold one after the other.
__attribute__((target("avx2"), always_inline)) inline __m256i NextByte(__m256i low, __m256i high) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(low, high, 0x21), low, 1);
}

// One block of 32 at q, given its neighbours up and to the right (c): stored, and returned.
__attribute__((target("avx2"), always_inline)) inline __m256i RiseBlock(uint8_t* q, __m256i c) {
  const __m256i above_limit = _mm256_set1_epi8(static_cast<char>(kFlameThreshold + 1));
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i low7 = _mm256_set1_epi8(0x7F);
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 320));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 640));
  const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 319));
  const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  const __m256i s1 = _mm256_add_epi8(a, b);
  const __m256i s2 = _mm256_add_epi8(c, d);
  const __m256i half =
      _mm256_sub_epi8(_mm256_avg_epu8(s1, s2), _mm256_and_si256(_mm256_xor_si256(s1, s2), one));
  const __m256i average = _mm256_and_si256(_mm256_srli_epi16(half, 1), low7);
  const __m256i largest = _mm256_max_epu8(_mm256_max_epu8(a, b), _mm256_max_epu8(c, d));
  // 0xFF where the largest neighbour is above the threshold.
  const __m256i barrier = _mm256_cmpeq_epi8(_mm256_max_epu8(largest, above_limit), largest);
  const __m256i result = _mm256_blendv_epi8(average, old, barrier);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), result);
  return result;
}

}  // namespace

__attribute__((target("avx2"))) void FlameRiseAvx2() {
  uint8_t* page = WorkPage;
  if (page == nullptr) return;
  static_assert((kEnd - kFirst) % 32 == 0 && kFirst % 32 == 0 && kPageWidth % 32 == 0);
  for (int p = kFirst; p < kEnd; p += 32) {
    uint8_t* q = page + p;
    const auto* above = reinterpret_cast<const __m256i*>(q - 320);
    RiseBlock(q, NextByte(_mm256_loadu_si256(above), _mm256_loadu_si256(above + 1)));
  }
}

bool FlameRiseAvx2Available() { return __builtin_cpu_supports("avx2"); }

// The same in blocks of 64 bytes with AVX-512's byte instructions (the barrier is a mask), a
// row of five blocks at a time. The neighbour up and to the right (p - 319) is a byte of the
// row above as just rewritten: it is taken from that row's blocks kept in registers, shifted
// down by one byte (two steps: by 16 bytes across the register, then by one within each
// 16-byte lane), not loaded back from memory, where a load that straddles two stores of the
// row before waits for both. The last byte of the last block's shifted row above is this
// row's first byte, rewritten by its first block.
namespace {

// Bytes 1-64 of the 128 that `low` and `high` hold one after the other.
__attribute__((target("avx512bw"), always_inline)) inline __m512i NextByte(__m512i low,
                                                                           __m512i high) {
  // The zero-masked form with every lane kept: GCC 12's plain one warns of its own undefined
  // pass-through value.
  return _mm512_alignr_epi8(_mm512_maskz_alignr_epi64(0xFF, high, low, 2), low, 1);
}

// One block of 64 at q, given its neighbours up and to the right (c): stored, and returned.
__attribute__((target("avx512bw"), always_inline)) inline __m512i RiseBlock(uint8_t* q, __m512i c) {
  const __m512i threshold = _mm512_set1_epi8(static_cast<char>(kFlameThreshold));
  const __m512i one = _mm512_set1_epi8(1);
  const __m512i low7 = _mm512_set1_epi8(0x7F);
  const __m512i a = _mm512_loadu_si512(q + 320);
  const __m512i b = _mm512_loadu_si512(q + 640);
  const __m512i d = _mm512_loadu_si512(q + 319);
  const __m512i old = _mm512_loadu_si512(q);
  const __m512i s1 = _mm512_add_epi8(a, b);
  const __m512i s2 = _mm512_add_epi8(c, d);
  const __m512i half =
      _mm512_sub_epi8(_mm512_avg_epu8(s1, s2), _mm512_and_si512(_mm512_xor_si512(s1, s2), one));
  const __m512i average = _mm512_and_si512(_mm512_srli_epi16(half, 1), low7);
  const __m512i largest = _mm512_max_epu8(_mm512_max_epu8(a, b), _mm512_max_epu8(c, d));
  const __mmask64 barrier = _mm512_cmpgt_epu8_mask(largest, threshold);
  const __m512i result = _mm512_mask_blend_epi8(barrier, average, old);
  _mm512_storeu_si512(q, result);
  return result;
}

}  // namespace

__attribute__((target("avx512bw"))) void FlameRiseAvx512() {
  uint8_t* page = WorkPage;
  if (page == nullptr) return;
  static_assert(kPageWidth == 5 * 64 && (kEnd - kFirst) % kPageWidth == 0);
  const uint8_t* first_above = page + kFirst - 320;
  __m512i above0 = _mm512_loadu_si512(first_above);
  __m512i above1 = _mm512_loadu_si512(first_above + 64);
  __m512i above2 = _mm512_loadu_si512(first_above + 128);
  __m512i above3 = _mm512_loadu_si512(first_above + 192);
  __m512i above4 = _mm512_loadu_si512(first_above + 256);
  for (int row = kFirst; row < kEnd; row += 320) {
    uint8_t* q = page + row;
    const __m512i now0 = RiseBlock(q, NextByte(above0, above1));
    const __m512i now1 = RiseBlock(q + 64, NextByte(above1, above2));
    const __m512i now2 = RiseBlock(q + 128, NextByte(above2, above3));
    const __m512i now3 = RiseBlock(q + 192, NextByte(above3, above4));
    above4 = RiseBlock(q + 256, NextByte(above4, now0));
    above0 = now0;
    above1 = now1;
    above2 = now2;
    above3 = now3;
  }
}

bool FlameRiseAvx512Available() { return __builtin_cpu_supports("avx512bw"); }

#else
void FlameRiseAvx2() { FlameRisePortable(); }
bool FlameRiseAvx2Available() { return false; }
void FlameRiseAvx512() { FlameRisePortable(); }
bool FlameRiseAvx512Available() { return false; }
#endif

// The widest form this processor runs, chosen once.
#if defined(__wasm__) && !defined(__wasm_simd128__)
constexpr void (*kNarrowest)() = FlameRiseWords;
#else
constexpr void (*kNarrowest)() = FlameRisePortable;
#endif
void FlameRise() {
  static void (*const chosen)() = FlameRiseAvx512Available() ? FlameRiseAvx512
                                  : FlameRiseAvx2Available() ? FlameRiseAvx2
                                                             : kNarrowest;
  chosen();
}

// Each pixel depends on the new value of its left neighbour, so only part of this filter can
// be done many pixels at once. In a run of at most 320 bytes at p, the neighbours p+1, p-320
// and p+320 are the same whether read before the run or pixel by pixel during it (p-320 lies
// before the run and is final, p+1 and p+320 are not yet rewritten when the plain loop reads
// them), so their sum and their barrier test are taken first for the whole run; the left
// neighbour is then added pixel by pixel, read back just after it was written.
void FlameBlur() {
  uint8_t* page = WorkPage;
  if (page == nullptr) return;
  constexpr int kRun = 320;
  static_assert((kEnd - kFirst) % kRun == 0);
  uint16_t sum[kRun];
  uint8_t open[kRun];  // 1 where the three neighbours are all at most 115
  for (int p = kFirst; p < kEnd; p += kRun) {
    const uint8_t* right = page + p + 1;
    const uint8_t* above = page + p - 320;
    const uint8_t* below = page + p + 320;
    for (int i = 0; i < kRun; ++i) {
      sum[i] = static_cast<uint16_t>(right[i] + above[i] + below[i]);
      open[i] = static_cast<uint8_t>((right[i] <= kFlameThreshold) & (above[i] <= kFlameThreshold) &
                                     (below[i] <= kFlameThreshold));
    }
    uint8_t left = page[p - 1];
    uint8_t* out = page + p;
    for (int i = 0; i < kRun;) {
      // Eight open pixels after a left neighbour of at most 115 all take the average, and each
      // average is at most 115 again (345 + 115 over 4), so the chain x = (sum + x) >> 2 runs
      // through all eight; unrolled with floor((a + floor(b / 4)) / 4) == floor((4a + b) / 16),
      // each of them comes from the left neighbour directly instead of from the one before.
      uint64_t open8 = 0;
      if (i + 8 <= kRun) std::memcpy(&open8, open + i, sizeof open8);
      if (open8 == 0x0101010101010101ull && left <= kFlameThreshold) {
        uint32_t weighted = 0;  // sum of sum[i + m] * 4^m so far
        uint32_t value = 0;
#pragma GCC unroll 8
        for (int m = 0; m < 8; ++m) {
          weighted += static_cast<uint32_t>(sum[i + m]) << (2 * m);
          value = (weighted + left) >> (2 * m + 2);
          out[i + m] = static_cast<uint8_t>(value);
        }
        left = static_cast<uint8_t>(value);
        i += 8;
        continue;
      }
      const uint8_t value = (open[i] & (left <= kFlameThreshold))
                                ? static_cast<uint8_t>((sum[i] + left) >> 2)
                                : out[i];
      out[i] = value;
      left = value;
      ++i;
    }
  }
}
