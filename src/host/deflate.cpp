#include "host/deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace host {

namespace {

constexpr size_t kWindow = 32768;
constexpr size_t kMinMatch = 4;  // matches are found through hashes of 4 bytes
constexpr size_t kMaxMatch = 258;
constexpr int kHashBits = 13;
// Symbols a block: one block holds a whole 320x200 frame, and a text screen takes a few. A
// block of literals that will not compress is stored, and 65535 fills one stored block.
constexpr size_t kBlockSymbols = 65535;
// After each 2^kSkipShift lookups in a row that found nothing, a miss steps one byte further
// (the bytes stepped over go as literals): a stretch that will not compress costs few lookups,
// and one match brings the step back to one.
constexpr int kSkipShift = 6;

constexpr int kLitLenCodes = 286;
constexpr int kLitLenAll = 288;  // with the two that are never sent but have fixed codes
constexpr int kDistCodes = 30;
constexpr int kCodeLenCodes = 19;
constexpr int kEndOfBlock = 256;
constexpr int kMaxBits = 15;
constexpr int kMaxCodeLenBits = 7;

// The order the code-length code's lengths are sent in.
constexpr uint8_t kCodeLenOrder[kCodeLenCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr uint8_t kCodeLenExtraBits[kCodeLenCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 2, 3, 7};

// The length codes 257..285 as 0..28: extra bits and the first length - 3 of each.
constexpr int LengthCodeExtra(int c) { return c < 8 || c == 28 ? 0 : c / 4 - 1; }
constexpr int LengthCodeBase(int c) {
  return c < 8 ? c : c == 28 ? 255 : (4 | (c & 3)) << LengthCodeExtra(c);
}
// The distance codes 0..29: extra bits and the first distance - 1 of each.
constexpr int DistCodeExtra(int c) { return c < 4 ? 0 : c / 2 - 1; }
constexpr int DistCodeBase(int c) { return c < 4 ? c : (2 | (c & 1)) << DistCodeExtra(c); }

// A block's symbol in 32 bits, the same way for literals and matches so that writing them
// needs no branch. Bits 0-8 are the literal (0-255) or 256 + the length - 3, which a table
// a block turns into the literal/length code and the length's extra bits at once; then the
// distance code (bits 9-13; kNoDistance for a literal, which codes as nothing) and its extra
// bits' value (14-26).
constexpr int kLitOrLength = 512;
constexpr uint32_t kNoDistance = kDistCodes;
constexpr uint32_t kDistShift = 9;
constexpr uint32_t kDistExtraShift = 14;
constexpr uint32_t LiteralSymbol(uint8_t byte) { return byte | kNoDistance << kDistShift; }

// Extra bits of each literal/length symbol and each distance code (none for kNoDistance).
constexpr std::array<uint8_t, kLitLenAll> kLitLenExtraBits = [] {
  std::array<uint8_t, kLitLenAll> t{};
  for (int c = 0; c < 29; ++c) t[257 + c] = static_cast<uint8_t>(LengthCodeExtra(c));
  return t;
}();
constexpr std::array<uint8_t, kDistCodes + 1> kDistExtraBits = [] {
  std::array<uint8_t, kDistCodes + 1> t{};
  for (int c = 0; c < kDistCodes; ++c) t[c] = static_cast<uint8_t>(DistCodeExtra(c));
  return t;
}();
constexpr std::array<uint16_t, kDistCodes> kDistBase = [] {
  std::array<uint16_t, kDistCodes> t{};
  for (int c = 0; c < kDistCodes; ++c) t[c] = static_cast<uint16_t>(DistCodeBase(c));
  return t;
}();

// Length - 3 to its length code (0..28). 258 could also be 284's last value, but has a code of
// its own, which comes last and wins.
constexpr std::array<uint8_t, 256> kLengthCode = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 29; ++c) {
    const int end = LengthCodeBase(c) + (1 << LengthCodeExtra(c));
    for (int l = LengthCodeBase(c); l < end; ++l) t[l] = static_cast<uint8_t>(c);
  }
  return t;
}();

constexpr std::array<uint8_t, 256> kReversedByte = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    for (int i = 0; i < 8; ++i) t[b] |= static_cast<uint8_t>(((b >> i) & 1) << (7 - i));
  }
  return t;
}();

// Distance - 1 (0..32767) to its distance code: from 2 on, twice the top bit's place plus the
// bit below it.
inline uint32_t DistCode(uint32_t d) {
  const int top = std::bit_width(d | 1) - 1;
  return d < 2 ? d : 2 * static_cast<uint32_t>(top) + ((d >> (top - 1)) & 1);
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Eight bytes as a little-endian number, so the first differing byte is the lowest set bit.
inline uint64_t Load64Le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline uint32_t Hash(uint32_t four_bytes) { return (four_bytes * 2654435761u) >> (32 - kHashBits); }

// How far a and b agree, up to n bytes; a lies before b and both have n bytes readable.
inline size_t MatchLength(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t len = 0;
#if defined(__SSE2__)
  while (len + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + len));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + len));
    const unsigned differ =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFF;
    if (differ != 0) return len + static_cast<size_t>(std::countr_zero(differ));
    len += 16;
  }
#endif
  while (len + 8 <= n) {
    const uint64_t diff = Load64Le(a + len) ^ Load64Le(b + len);
    if (diff != 0) return len + (static_cast<size_t>(std::countr_zero(diff)) >> 3);
    len += 8;
  }
  while (len < n && a[len] == b[len]) ++len;
  return len;
}

// Bits go out least significant first through a 64-bit buffer; Flush stores eight bytes
// whole and keeps the bits of an unfinished byte, so the output needs eight bytes of room past
// its end.
struct BitWriter {
  uint8_t* out;
  uint64_t bits = 0;
  unsigned count = 0;

  // value has no bits at or above n; at most 56 bits between flushes.
  void Put(uint64_t value, unsigned n) {
    bits |= value << count;
    count += n;
  }
  void Flush() {
    uint64_t le = bits;
    if constexpr (std::endian::native == std::endian::big) le = __builtin_bswap64(le);
    std::memcpy(out, &le, 8);
    out += count >> 3;
    bits >>= count & ~7u;
    count &= 7;
  }
  void AlignToByte() {
    count = (count + 7) & ~7u;
    Flush();
  }
};

// The low `length` bits of code (1..15) in reverse order.
inline uint32_t Reverse(uint32_t code, int length) {
  const uint32_t r16 =
      uint32_t{kReversedByte[code & 0xFF]} << 8 | kReversedByte[(code >> 8) & 0xFF];
  return r16 >> (16 - length);
}

// A prefix code over N symbols: each one's length, and for writing, its canonical code (RFC
// 1951 3.2.2) reversed (a BitWriter sends the low bit first but Huffman codes go from their
// top bit) in bits 0-15, the length in bits 16-23 and the length with the symbol's extra bits
// in bits 24-31.
template <int N>
struct Code {
  uint8_t length[N];
  uint32_t entry[N];

  void MakeEntries(const uint8_t* extra_bits) {
    int count[kMaxBits + 1] = {};
    for (int s = 0; s < N; ++s) ++count[length[s]];
    count[0] = 0;
    uint32_t next[kMaxBits + 1] = {};
    for (int len = 1; len <= kMaxBits; ++len) next[len] = (next[len - 1] + count[len - 1]) << 1;
    for (int s = 0; s < N; ++s) {
      const uint32_t len = length[s];
      const uint32_t bits = len == 0 ? 0 : Reverse(next[len]++, static_cast<int>(len));
      entry[s] = bits | len << 16 | (len + extra_bits[s]) << 24;
    }
  }
  uint32_t Bits(int s) const { return entry[s] & 0xFFFF; }
};

// The literal/length code and the distance code with its kNoDistance entry of no bits.
using LitLenCode = Code<kLitLenAll>;
using DistanceCode = Code<kDistCodes + 1>;

// A symbol's low nine bits to what a literal/length code writes for them: the bits (0-23),
// with a length's extra bits after its code, and how many (24-31).
void MakeLitOrLengthTable(const LitLenCode& lit, uint32_t* table) {
  for (int b = 0; b < 256; ++b) table[b] = lit.Bits(b) | uint32_t{lit.length[b]} << 24;
  for (int l = 0; l < 256; ++l) {
    const int c = kLengthCode[l];
    const uint32_t e = lit.entry[257 + c];
    const uint32_t extra = static_cast<uint32_t>(l - LengthCodeBase(c));
    table[256 + l] = ((e & 0xFFFF) | extra << ((e >> 16) & 0xFF)) | (e >> 24) << 24;
  }
}

// The fixed codes of block type 1.
struct FixedCodes {
  LitLenCode lit;
  DistanceCode dist;
  uint32_t lit_or_length[kLitOrLength];
  FixedCodes() {
    for (int s = 0; s < kLitLenAll; ++s) {
      lit.length[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    }
    for (int s = 0; s < kDistCodes; ++s) dist.length[s] = 5;
    dist.length[kNoDistance] = 0;
    lit.MakeEntries(kLitLenExtraBits.data());
    dist.MakeEntries(kDistExtraBits.data());
    MakeLitOrLengthTable(lit, lit_or_length);
  }
};

const FixedCodes& Fixed() {
  static const FixedCodes codes;
  return codes;
}

// One item of the run-length coded code lengths: a length 0..15, or 16 (repeat the last
// 3-6 times), 17 (3-10 zeros), 18 (11-138 zeros), with its extra bits' value.
struct CodeLenItem {
  uint8_t symbol;
  uint8_t extra;
};

// Run-length codes lengths[0, n) into items; returns how many.
int RunLengthCode(const uint8_t* lengths, int n, CodeLenItem* items) {
  int k = 0;
  for (int i = 0; i < n;) {
    const uint8_t len = lengths[i];
    int run = 1;
    while (i + run < n && lengths[i + run] == len) ++run;
    i += run;
    if (len == 0) {
      while (run >= 11) {
        const int r = std::min(run, 138);
        items[k++] = {18, static_cast<uint8_t>(r - 11)};
        run -= r;
      }
      if (run >= 3) {
        items[k++] = {17, static_cast<uint8_t>(run - 3)};
        run = 0;
      }
    } else {
      items[k++] = {len, 0};
      --run;
      while (run >= 3) {
        const int r = std::min(run, 6);
        items[k++] = {16, static_cast<uint8_t>(r - 3)};
        run -= r;
      }
    }
    for (; run > 0; --run) items[k++] = {len, 0};
  }
  return k;
}

// Per-thread working state: the hash table, a block's symbols and counts, the stream
// being written.
struct Scratch {
  // Positions by the hash of their four bytes, modulo 2^16: enough to reach back over the
  // window, and small enough to stay in the first-level cache. An entry may be stale (an
  // older position of the input), so a candidate counts only once its bytes compare. It is
  // cleared for each input, so the same input always gives the same bytes whatever the thread
  // packed before (runs with several frame writers must give the same files).
  std::vector<uint16_t> table = std::vector<uint16_t>(size_t{1} << kHashBits);
  std::vector<uint32_t> symbols = std::vector<uint32_t>(kBlockSymbols);
  std::vector<uint8_t> stream;
  uint32_t symbol_freq[kLitOrLength];  // by a symbol's low nine bits
  uint32_t lit_freq[kLitLenCodes];
  uint32_t dist_freq[kDistCodes + 1];  // literals count as kNoDistance
  LitLenCode lit;
  uint32_t lit_or_length[kLitOrLength];
  DistanceCode dist;
  Code<kCodeLenCodes> code_len;
};

Scratch& ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

// Room for n more bytes (and the BitWriter's eight) in s.stream at w.out.
void EnsureRoom(Scratch& s, BitWriter& w, size_t n) {
  const size_t at = static_cast<size_t>(w.out - s.stream.data());
  if (s.stream.size() < at + n + 8) {
    s.stream.resize(std::max(at + n + 8, s.stream.size() * 2));
    w.out = s.stream.data() + at;
  }
}

// Stored blocks of data[0, size), 65535 bytes at most each; the last is final if `final`.
void WriteStored(Scratch& s, BitWriter& w, const uint8_t* data, size_t size, bool final) {
  do {
    const size_t n = std::min<size_t>(size, 65535);
    EnsureRoom(s, w, n + 8);
    w.Put(final && n == size ? 1 : 0, 3);  // BFINAL, then type 00
    w.AlignToByte();
    w.Put(n | ((~n & 0xFFFF) << 16), 32);
    w.Flush();
    std::memcpy(w.out, data, n);
    w.out += n;
    data += n;
    size -= n;
  } while (size > 0);
}

// The block's symbols under lit (through its lit_or_length table) and dist, then the end
// of the block.
void WriteSymbols(const uint32_t* symbols, size_t count, BitWriter& writer, const LitLenCode& lit,
                  const uint32_t* lit_or_length, const DistanceCode& dist) {
  BitWriter w = writer;  // a copy the compiler can keep in registers, past the byte stores
  for (size_t i = 0; i < count; ++i) {
    const uint32_t sym = symbols[i];
    const uint32_t l = lit_or_length[sym & 0x1FF];
    const uint32_t d = dist.entry[(sym >> kDistShift) & 0x1F];
    const uint64_t distance = (d & 0xFFFF) | uint64_t{sym >> kDistExtraShift} << ((d >> 16) & 0xFF);
    w.Put((l & 0xFFFFFF) | distance << (l >> 24), (l >> 24) + (d >> 24));
    w.Flush();
  }
  w.Put(lit.Bits(kEndOfBlock), lit.length[kEndOfBlock]);
  w.Flush();
  writer = w;
}

// Writes a block of the gathered symbols, which cover data[0, size): with its own codes,
// with the fixed codes or stored, whichever takes the fewest bits.
void WriteBlock(Scratch& s, BitWriter& w, size_t count, const uint8_t* data, size_t size,
                bool final) {
  // The literal/length counts from the symbols': literals as they are, lengths by their code.
  std::copy(s.symbol_freq, s.symbol_freq + 256, s.lit_freq);
  s.lit_freq[kEndOfBlock] = 1;
  for (int c = 0; c < 29; ++c) {  // each code's lengths run up to the next code's first
    const int to = c == 28 ? 256 : LengthCodeBase(c + 1);
    uint32_t sum = 0;
    for (int l = LengthCodeBase(c); l < to; ++l) sum += s.symbol_freq[256 + l];
    s.lit_freq[257 + c] = sum;
  }
  deflate_detail::HuffmanLengths(s.lit_freq, kLitLenCodes, kMaxBits, s.lit.length);
  s.lit.length[286] = s.lit.length[287] = 0;
  deflate_detail::HuffmanLengths(s.dist_freq, kDistCodes, kMaxBits, s.dist.length);
  s.dist.length[kNoDistance] = 0;
  int hlit = kLitLenCodes;
  while (hlit > 257 && s.lit.length[hlit - 1] == 0) --hlit;
  int hdist = kDistCodes;
  while (hdist > 1 && s.dist.length[hdist - 1] == 0) --hdist;

  // The code lengths as one sequence, run-length coded, and the code for that.
  uint8_t lengths[kLitLenCodes + kDistCodes];
  std::memcpy(lengths, s.lit.length, static_cast<size_t>(hlit));
  std::memcpy(lengths + hlit, s.dist.length, static_cast<size_t>(hdist));
  CodeLenItem items[kLitLenCodes + kDistCodes];
  const int item_count = RunLengthCode(lengths, hlit + hdist, items);
  uint32_t code_len_freq[kCodeLenCodes] = {};
  for (int i = 0; i < item_count; ++i) ++code_len_freq[items[i].symbol];
  deflate_detail::HuffmanLengths(code_len_freq, kCodeLenCodes, kMaxCodeLenBits, s.code_len.length);
  int hclen = kCodeLenCodes;
  while (hclen > 4 && s.code_len.length[kCodeLenOrder[hclen - 1]] == 0) --hclen;

  // Each way's size in bits. The extra bits of lengths and distances are the same in both
  // coded ways.
  uint64_t extra = 0, dynamic_bits = 0, fixed_bits = 0;
  const FixedCodes& fixed = Fixed();
  for (int sym = 0; sym < kLitLenCodes; ++sym) {
    const uint64_t f = s.lit_freq[sym];
    dynamic_bits += f * s.lit.length[sym];
    fixed_bits += f * fixed.lit.length[sym];
    extra += f * kLitLenExtraBits[sym];
  }
  for (int c = 0; c < kDistCodes; ++c) {
    const uint64_t f = s.dist_freq[c];
    dynamic_bits += f * s.dist.length[c];
    fixed_bits += f * fixed.dist.length[c];
    extra += f * kDistExtraBits[c];
  }
  dynamic_bits += 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(hclen) + extra;
  for (int c = 0; c < kCodeLenCodes; ++c) {
    dynamic_bits += uint64_t{code_len_freq[c]} * (s.code_len.length[c] + kCodeLenExtraBits[c]);
  }
  fixed_bits += 3 + extra;
  const uint64_t pieces = std::max<uint64_t>(1, (size + 65534) / 65535);
  const uint64_t stored_bits =
      ((w.count + 3 + 7) & ~7u) - w.count + 32 + 8 * uint64_t{size} + (pieces - 1) * 40;

  if (stored_bits <= dynamic_bits && stored_bits <= fixed_bits) {
    WriteStored(s, w, data, size, final);
    return;
  }
  // Whatever the counts above, no symbol takes more than 48 bits, nor the header 600 bytes.
  EnsureRoom(s, w, count * 6 + 1024);
  if (fixed_bits <= dynamic_bits) {
    w.Put(final ? 3 : 2, 3);  // BFINAL, type 01 (read low bit first)
    w.Flush();
    WriteSymbols(s.symbols.data(), count, w, fixed.lit, fixed.lit_or_length, fixed.dist);
    return;
  }
  s.lit.MakeEntries(kLitLenExtraBits.data());
  s.dist.MakeEntries(kDistExtraBits.data());
  s.code_len.MakeEntries(kCodeLenExtraBits);
  w.Put(final ? 5 : 4, 3);  // BFINAL, type 10
  w.Put(static_cast<uint64_t>(hlit - 257), 5);
  w.Put(static_cast<uint64_t>(hdist - 1), 5);
  w.Put(static_cast<uint64_t>(hclen - 4), 4);
  w.Flush();
  for (int i = 0; i < hclen; ++i) {
    w.Put(s.code_len.length[kCodeLenOrder[i]], 3);
    w.Flush();
  }
  for (int i = 0; i < item_count; ++i) {
    const CodeLenItem item = items[i];
    w.Put(s.code_len.Bits(item.symbol), s.code_len.length[item.symbol]);
    w.Put(item.extra, kCodeLenExtraBits[item.symbol]);
    w.Flush();
  }
  MakeLitOrLengthTable(s.lit, s.lit_or_length);
  WriteSymbols(s.symbols.data(), count, w, s.lit, s.lit_or_length, s.dist);
}

// Greedy matching from data[pos] until the block's symbols are full or the data ends: each
// position's four bytes look up the last position with the same hash, and a match there within
// the window is taken as far as it goes. The symbols are counted as they come. Returns where
// the block ends.
size_t GatherSymbols(const uint8_t* __restrict data, size_t size, size_t pos,
                     uint16_t* __restrict table, uint32_t* __restrict symbols, size_t& symbol_count,
                     uint32_t* __restrict symbol_freq, uint32_t* __restrict dist_freq) {
  std::fill(symbol_freq, symbol_freq + kLitOrLength, 0);
  std::fill(dist_freq, dist_freq + kDistCodes + 1, 0);
  size_t count = 0;
  size_t misses = 0;  // lookups since the last match
  // Matching stops where the next position's four bytes would run past the end; the last
  // few bytes go as literals.
  const size_t match_end = size > kMinMatch ? size - kMinMatch : 0;
  if (pos < match_end) {
    // The next position's lookup is made before this one's outcome is known: after a literal
    // (the outcome a branch can least guess) it is ready.
    uint32_t four = Load32(data + pos);
    uint32_t h = Hash(four);
    uint32_t entry = table[h];
    while (true) {
      const uint32_t four_next = Load32(data + pos + 1);
      const uint32_t h_next = Hash(four_next);
      table[h] = static_cast<uint16_t>(pos);
      const uint32_t entry_next = table[h_next];
      const uint32_t dist = static_cast<uint16_t>(pos - entry);
      // Out of reach, compare the position with itself and drop the match after, so the only
      // branch is on whether there is a match.
      const bool near = dist - 1 < std::min(kWindow, pos);
      const size_t back = near ? dist : 0;
      bool next_ready = false;
      if (near & (Load32(data + pos - back) == four)) {
        const size_t room = std::min(kMaxMatch, size - pos);
        const size_t len = kMinMatch + MatchLength(data + pos - dist + kMinMatch,
                                                   data + pos + kMinMatch, room - kMinMatch);
        const uint32_t d = dist - 1;
        const uint32_t dc = DistCode(d);
        symbols[count++] = static_cast<uint32_t>(256 + len - 3) | dc << kDistShift |
                           (d - kDistBase[dc]) << kDistExtraShift;
        ++symbol_freq[256 + len - 3];
        ++dist_freq[dc];
        // The match's last position goes in the table too, so a run continues from its end.
        const size_t last = pos + len - 1;
        if (last < match_end) table[Hash(Load32(data + last))] = static_cast<uint16_t>(last);
        pos += len;
        misses = 0;
      } else {
        const size_t n = std::min(
            {size_t{1} + (misses++ >> kSkipShift), match_end - pos, kBlockSymbols - count});
        for (size_t k = 0; k < n; ++k) {
          ++symbol_freq[data[pos]];
          symbols[count++] = LiteralSymbol(data[pos++]);
        }
        next_ready = n == 1;
      }
      if (count == kBlockSymbols || pos >= match_end) break;
      if (next_ready) {
        four = four_next;
        h = h_next;
        entry = entry_next;
      } else {
        four = Load32(data + pos);
        h = Hash(four);
        entry = table[h];
      }
    }
  }
  while (count < kBlockSymbols && pos < size) {
    ++symbol_freq[data[pos]];
    symbols[count++] = LiteralSymbol(data[pos++]);
  }
  symbol_count = count;
  return pos;
}

}  // namespace

namespace deflate_detail {

void HuffmanLengths(const uint32_t* freq, int n, int max_bits, uint8_t* lengths) {
  constexpr int kMaxSymbols = 320;
  constexpr uint32_t kMaxWeight = (uint32_t{1} << 18) - 1;  // what the sort below covers
  // The used symbols in order of frequency (then of symbol): few by insertion, many by a radix
  // sort of up to two passes of nine bits, with no branches on the data.
  uint16_t order[kMaxSymbols], spare[kMaxSymbols];
  int m = 0;
  uint32_t largest = 0;
  for (int s = 0; s < n; ++s) {
    lengths[s] = 0;
    order[m] = static_cast<uint16_t>(s);
    m += freq[s] != 0;
    largest = std::max(largest, freq[s]);
  }
  if (m < 2) {
    // One symbol (or none) still gets a one-bit code, with a partner to make it complete.
    const int used = m == 1 ? order[0] : 0;
    lengths[used] = 1;
    lengths[used == 0 ? 1 : 0] = 1;
    return;
  }
  auto weight_of = [&](int s) { return std::min(freq[s], kMaxWeight); };
  if (m <= 32) {
    for (int i = 1; i < m; ++i) {
      const uint16_t s = order[i];
      int j = i;
      for (; j > 0 && weight_of(order[j - 1]) > weight_of(s); --j) order[j] = order[j - 1];
      order[j] = s;
    }
  } else {
    constexpr int kDigitBits = 9;
    constexpr uint32_t kDigits = 1u << kDigitBits;
    for (int shift = 0; shift < 18 && (std::min(largest, kMaxWeight) >> shift) != 0;
         shift += kDigitBits) {
      int start[kDigits + 1] = {};
      for (int i = 0; i < m; ++i) ++start[((weight_of(order[i]) >> shift) & (kDigits - 1)) + 1];
      for (uint32_t b = 0; b < kDigits; ++b) start[b + 1] += start[b];
      for (int i = 0; i < m; ++i) {
        spare[start[(weight_of(order[i]) >> shift) & (kDigits - 1)]++] = order[i];
      }
      std::copy(spare, spare + m, order);
    }
  }

  // Huffman's tree with two queues: the leaves in order, and the inner nodes, which are made
  // in order of weight. Nodes 0..m-1 are the leaves, m..2m-2 the inner nodes, the last the
  // root.
  uint32_t weight[2 * kMaxSymbols];
  uint16_t parent[2 * kMaxSymbols];
  for (int i = 0; i < m; ++i) weight[i] = weight_of(order[i]);
  int leaf = 0, inner = m;
  for (int node = m; node < 2 * m - 1; ++node) {
    auto take = [&] {
      if (leaf < m && (inner >= node || weight[leaf] <= weight[inner])) return leaf++;
      return inner++;
    };
    const int a = take();
    const int b = take();
    weight[node] = weight[a] + weight[b];
    parent[a] = parent[b] = static_cast<uint16_t>(node);
  }
  // Depths from the root down (a parent comes after its children), counted by length with
  // anything deeper than max_bits cut to max_bits.
  uint16_t depth[2 * kMaxSymbols];
  depth[2 * m - 2] = 0;
  for (int node = 2 * m - 3; node >= 0; --node) depth[node] = depth[parent[node]] + 1;
  int count[kMaxBits + 1] = {};
  int64_t overflow = -(int64_t{1} << max_bits);  // the Kraft sum over 2^-max_bits, less one
  for (int i = 0; i < m; ++i) {
    const int len = std::min<int>(depth[i], max_bits);
    ++count[len];
    overflow += int64_t{1} << (max_bits - len);
  }
  // While the cut codes overfill, move a leaf from the deepest length short of the limit
  // one down, with a leaf from the limit beside it: the sum falls by one unit each time.
  while (overflow > 0) {
    int len = max_bits - 1;
    while (len > 1 && count[len] == 0) --len;
    --count[len];
    count[len + 1] += 2;
    --count[max_bits];
    --overflow;
  }
  // The longest lengths to the rarest symbols.
  int i = 0;
  for (int len = max_bits; len >= 1; --len) {
    for (int k = 0; k < count[len]; ++k) lengths[order[i++]] = static_cast<uint8_t>(len);
  }
}

}  // namespace deflate_detail

// Adler-32 (RFC 1950) a block at a time: over a block of n bytes x[i], a grows by their sum
// and b by n times the old a plus each x[i] weighted by n - i. The vector ways take the bytes
// in chunks of L (16 or 32): with C chunks, byte j of chunk k has weight L (C - 1 - k) + L - j,
// so b gains L times the chunks' sums each weighted by the chunks after it (the sum of the
// running sums before each chunk) plus every chunk's bytes weighted L..1.
namespace {

constexpr uint32_t kAdlerBase = 65521;

// A block of n bytes of these sums into a and b.
inline void AdlerFold(uint32_t& a, uint32_t& b, uint64_t n, uint64_t total, uint64_t weighted) {
  b = static_cast<uint32_t>((b + n * a + weighted) % kAdlerBase);
  a = static_cast<uint32_t>((a + total) % kAdlerBase);
}

// A byte at a time; 1024 bytes keep b inside 32 bits.
void AdlerBytes(uint32_t& a, uint32_t& b, const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t n = std::min<size_t>(size, 1024);
    for (size_t i = 0; i < n; ++i) {
      a += data[i];
      b += a;
    }
    a %= kAdlerBase;
    b %= kAdlerBase;
    data += n;
    size -= n;
  }
}

#if defined(__SSE2__)
// Sixteen bytes a step, leaving fewer than sixteen.
void AdlerSse2(uint32_t& a, uint32_t& b, const uint8_t*& data, size_t& size) {
  constexpr size_t kChunksPerBlock = 4096;  // each 32-bit lane of weighted stays under 2^25
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights_low = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weights_high = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  while (size >= 16) {
    const size_t chunks = std::min(size / 16, kChunksPerBlock);
    __m128i sums = zero;      // the bytes so far, in two 64-bit lanes
    __m128i before = zero;    // sums as it was before each chunk, added up
    __m128i weighted = zero;  // each chunk's bytes times 16..1, in four 32-bit lanes
    for (size_t k = 0; k < chunks; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k));
      before = _mm_add_epi64(before, sums);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_low));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_high));
    }
    uint64_t sum_lanes[2], before_lanes[2];
    uint32_t weighted_lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum_lanes), sums);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(before_lanes), before);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(weighted_lanes), weighted);
    const uint64_t n = chunks * 16;
    AdlerFold(a, b, n, sum_lanes[0] + sum_lanes[1],
              16 * (before_lanes[0] + before_lanes[1]) + weighted_lanes[0] + weighted_lanes[1] +
                  weighted_lanes[2] + weighted_lanes[3]);
    data += n;
    size -= n;
  }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define KARVONIA_ADLER_AVX2 1
// Thirty-two bytes a step, leaving fewer than thirty-two; the weights go on by a multiply of
// unsigned bytes by signed ones that adds pairs.
__attribute__((target("avx2"))) void AdlerAvx2(uint32_t& a, uint32_t& b, const uint8_t*& data,
                                               size_t& size) {
  constexpr size_t kChunksPerBlock = 2048;  // each 32-bit lane of weighted stays under 2^26
  const __m256i zero = _mm256_setzero_si256();
  const __m256i weights =
      _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                       13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  while (size >= 32) {
    const size_t chunks = std::min(size / 32, kChunksPerBlock);
    __m256i sums = zero, before = zero, weighted = zero;
    for (size_t k = 0; k < chunks; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * k));
      before = _mm256_add_epi64(before, sums);
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(v, zero));
      weighted =
          _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
    }
    uint64_t sum_lanes[4], before_lanes[4];
    uint32_t weighted_lanes[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum_lanes), sums);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(before_lanes), before);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(weighted_lanes), weighted);
    uint64_t total = 0, weight_sum = 0;
    for (int i = 0; i < 4; ++i) {
      total += sum_lanes[i];
      weight_sum += 32 * before_lanes[i];
    }
    for (int i = 0; i < 8; ++i) weight_sum += weighted_lanes[i];
    const uint64_t n = chunks * 32;
    AdlerFold(a, b, n, total, weight_sum);
    data += n;
    size -= n;
  }
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

namespace deflate_detail {

bool HasAdlerLanes(int lanes) {
  switch (lanes) {
    case 1:
      return true;
#if defined(__SSE2__)
    case 16:
      return true;
#endif
#if defined(KARVONIA_ADLER_AVX2)
    case 32:
      return HasAvx2();
#endif
    default:
      return false;
  }
}

uint32_t Adler32Lanes(const uint8_t* data, size_t size, int lanes) {
  uint32_t a = 1, b = 0;
#if defined(KARVONIA_ADLER_AVX2)
  if (lanes == 32 && HasAvx2()) AdlerAvx2(a, b, data, size);
#endif
#if defined(__SSE2__)
  if (lanes >= 16) AdlerSse2(a, b, data, size);
#endif
  AdlerBytes(a, b, data, size);
  return (b << 16) | a;
}

}  // namespace deflate_detail

uint32_t Adler32(const uint8_t* data, size_t size) {
  return deflate_detail::Adler32Lanes(data, size, 32);
}

void DeflateZlib(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  Scratch& s = ThreadScratch();
  if (s.stream.empty()) s.stream.resize(1 << 16);
  BitWriter w{s.stream.data()};
  std::fill(s.table.begin(), s.table.end(), 0);
  size_t pos = 0;
  bool final = false;
  while (!final) {
    const size_t block_start = pos;
    size_t count = 0;
    pos = GatherSymbols(data, size, pos, s.table.data(), s.symbols.data(), count, s.symbol_freq,
                        s.dist_freq);
    final = pos == size;
    WriteBlock(s, w, count, data + block_start, pos - block_start, final);
  }
  w.AlignToByte();

  const size_t stream_size = static_cast<size_t>(w.out - s.stream.data());
  const uint32_t adler = Adler32(data, size);
  const size_t at = out.size();
  out.resize(at + 2 + stream_size + 4);
  uint8_t* o = out.data() + at;
  o[0] = 0x78;
  o[1] = 0x01;
  std::memcpy(o + 2, s.stream.data(), stream_size);
  for (int k = 0; k < 4; ++k) o[2 + stream_size + k] = static_cast<uint8_t>(adler >> (24 - 8 * k));
}

}  // namespace host
