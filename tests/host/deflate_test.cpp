// The deflate encoder against zlib's inflater: every stream must inflate to exactly its input
// whatever the data (runs, repeats at every period, distances at the window's edge, data that
// will not compress), stay near what zlib's fastest level makes, and depend on nothing but its
// input. Its Huffman code lengths must stay complete and within deflate's limits.
#include "host/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace host {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pack(const Bytes& data) {
  Bytes packed;
  DeflateZlib(data.data(), data.size(), packed);
  return packed;
}

// The stream inflated by zlib; fails the test if zlib rejects it or it inflates to more.
Bytes Inflate(const Bytes& packed, size_t expected_size) {
  Bytes out(expected_size + 1);
  uLongf size = static_cast<uLongf>(out.size());
  const int rc = uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size()));
  EXPECT_EQ(rc, Z_OK) << "zlib rejects the stream";
  out.resize(rc == Z_OK ? size : 0);
  return out;
}

size_t ZlibFastestSize(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes packed(size);
  compress2(packed.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_BEST_SPEED);
  return size;
}

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(random());
  return b;
}

// A random pattern of `period` bytes over and over.
Bytes Periodic(size_t period, size_t n, uint32_t seed) {
  const Bytes pattern = Random(period, seed);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = pattern[i % period];
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Bytes whose values are rare in proportion to their size (value k about 2^-(k+1) of the
// time) and in no order: literals whose Huffman tree is far deeper than 15 levels.
Bytes Skewed(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(std::countr_zero(random() | 0x80000000u));
  return b;
}

// A text screen as the PNG writer sees it: 640x400 RGB rows after a filter byte, black but
// for 8x16 glyphs from a small set in a few colours.
Bytes TextScreenRows() {
  std::mt19937 random(5);
  Bytes glyphs(16 * 16);  // sixteen glyphs of 16 rows of 8 pixels
  for (uint8_t& g : glyphs) g = static_cast<uint8_t>(random() & random());
  const uint8_t colours[4][3] = {{170, 170, 170}, {255, 255, 85}, {85, 255, 255}, {170, 0, 0}};
  int cell_glyph[25][80], cell_colour[25][80];
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      const bool blank = r % 7 > 2 || c > 60 || random() % 3 == 0;
      cell_glyph[r][c] = blank ? -1 : static_cast<int>(random() % 16);
      cell_colour[r][c] = static_cast<int>(random() % 4);
    }
  }
  Bytes rows;
  for (int y = 0; y < 400; ++y) {
    rows.push_back(0);
    for (int x = 0; x < 640; ++x) {
      const int g = cell_glyph[y / 16][x / 8];
      const bool on = g >= 0 && ((glyphs[g * 16 + y % 16] >> (x % 8)) & 1);
      for (int k = 0; k < 3; ++k) rows.push_back(on ? colours[cell_colour[y / 16][x / 8]][k] : 0);
    }
  }
  return rows;
}

struct Input {
  std::string name;
  Bytes data;
};

std::vector<Input> Inputs() {
  std::vector<Input> inputs = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"two bytes", {0, 0}},
      {"three equal bytes", {7, 7, 7}},
      {"zeros 100000: runs past 258", Bytes(100000, 0)},
      {"FFh 300000", Bytes(300000, 0xFF)},
      {"random 70000: stored", Random(70000, 1)},
      {"random 17: stored", Random(17, 2)},
      {"a random 32768 twice: the farthest distance", Concat({Random(32768, 3), Random(32768, 3)})},
      {"a random 32767 twice", Concat({Random(32767, 4), Random(32767, 4)})},
      {"a random 32769 twice: just past the window", Concat({Random(32769, 5), Random(32769, 5)})},
      {"a random 40000 twice: beyond the window", Concat({Random(40000, 6), Random(40000, 6)})},
      {"a run, a byte, a run", Concat({Bytes(1000, 0), {1}, Bytes(1000, 0)})},
      {"random then zeros: stored then coded", Concat({Random(70000, 7), Bytes(70000, 0)})},
      {"zeros then random", Concat({Bytes(70000, 0), Random(70000, 8)})},
      {"skewed literals: deep trees cut to 15 bits", Skewed(20000, 9)},
      {"skewed literals 300000: many coded blocks", Skewed(300000, 10)},
      {"a mix", Concat({Periodic(321, 20000, 11), Random(5000, 12), Bytes(3000, 9),
                        Periodic(3, 10000, 13), Skewed(4000, 14), Periodic(1000, 9000, 15)})},
      {"a text screen's rows, 768400 bytes", TextScreenRows()},
  };
  for (size_t period = 1; period <= 300; ++period) {
    inputs.push_back({"period " + std::to_string(period),
                      Periodic(period, 1500 + period * 7, static_cast<uint32_t>(period))});
  }
  return inputs;
}

TEST(DeflateTest, EveryInputInflatesBackToItself) {
  for (const Input& in : Inputs()) {
    SCOPED_TRACE(in.name);
    const Bytes packed = Pack(in.data);
    ASSERT_GE(packed.size(), 6u);
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(packed[1], 0x01);
    EXPECT_EQ(Inflate(packed, in.data.size()), in.data);
  }
}

// Data that does not compress is stored: its input plus five bytes a stored block of up to
// 65535, the header and the Adler-32 (and a byte for an empty fixed block at most).
TEST(DeflateTest, IncompressibleDataGrowsOnlyByTheStoredBlocksHeaders) {
  for (size_t n : {size_t{17}, size_t{65535}, size_t{65536}, size_t{70000}, size_t{200000}}) {
    SCOPED_TRACE(n);
    const Bytes data = Random(n, static_cast<uint32_t>(n));
    const size_t blocks = (n + 65534) / 65535;
    EXPECT_LE(Pack(data).size(), n + 5 * blocks + 6 + 1);
  }
}

// The trade for speed is small: within 15% of zlib's fastest level where there is something
// to find.
TEST(DeflateTest, CompressibleDataPacksNearlyAsWellAsZlibsFastestLevel) {
  const Input inputs[] = {
      {"zeros", Bytes(100000, 0)},
      {"period 321", Periodic(321, 64200, 1)},
      {"skewed literals", Skewed(50000, 2)},
      {"text screen", TextScreenRows()},
      {"a mix", Concat({Periodic(321, 20000, 11), Random(5000, 12), Bytes(3000, 9),
                        Periodic(3, 10000, 13), Skewed(4000, 14)})},
  };
  for (const Input& in : inputs) {
    SCOPED_TRACE(in.name);
    EXPECT_LE(static_cast<double>(Pack(in.data).size()),
              1.15 * static_cast<double>(ZlibFastestSize(in.data)));
  }
}

// Small buffers of random runs, copies from earlier on and noise, a few hundred of them.
TEST(DeflateTest, RandomBuffersOfRunsCopiesAndNoiseInflateBack) {
  std::mt19937 random(2024);
  for (int round = 0; round < 400; ++round) {
    const size_t n = random() % 3000;
    Bytes data;
    while (data.size() < n) {
      const size_t len = 1 + random() % 300;
      switch (random() % 4) {
        case 0:
          data.insert(data.end(), len, static_cast<uint8_t>(random()));
          break;
        case 1:
          if (!data.empty()) {
            const size_t from = random() % data.size();
            for (size_t k = 0; k < len; ++k) data.push_back(data[from + k]);
            break;
          }
          [[fallthrough]];
        default:
          for (size_t k = 0; k < len; ++k) data.push_back(static_cast<uint8_t>(random() % 5));
      }
    }
    data.resize(n);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " bytes");
    ASSERT_EQ(Inflate(Pack(data), data.size()), data);
  }
}

TEST(DeflateTest, AppendsAfterWhatTheOutputHolds) {
  const Bytes data = Periodic(5, 1000, 1);
  Bytes out = {'a', 'b', 'c'};
  DeflateZlib(data.data(), data.size(), out);
  ASSERT_GT(out.size(), 3u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "abc");
  EXPECT_EQ(Inflate(Bytes(out.begin() + 3, out.end()), data.size()), data);
}

// Frames are packed on whichever writer thread is free, and two runs must give the same
// files: what a thread packed before must not change the bytes.
TEST(DeflateTest, TheSameInputGivesTheSameBytesWhateverTheThreadPackedBefore) {
  const Bytes data = Concat({Periodic(321, 30000, 1), Skewed(3000, 2), Periodic(7, 30000, 3)});
  Bytes fresh;
  std::thread([&] { fresh = Pack(data); }).join();
  for (const Input& in : Inputs()) Pack(in.data);
  EXPECT_EQ(Pack(data), fresh);
  // The same data shifted by one byte, which a stale table entry would find.
  Bytes shifted = Concat({{9}, data});
  Pack(data);
  Bytes shifted_fresh;
  std::thread([&] { shifted_fresh = Pack(shifted); }).join();
  EXPECT_EQ(Pack(shifted), shifted_fresh);
}

TEST(DeflateTest, Adler32AgreesWithZlibInEveryWayOfSumming) {
  const Bytes noise = Random(200000, 1);
  const Bytes ff(200000, 0xFF);  // the largest sums
  for (int lanes : {1, 16, 32}) {
    if (!deflate_detail::HasAdlerLanes(lanes)) continue;
    for (const Bytes* data : {&noise, &ff}) {
      for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{31}, size_t{33},
                       size_t{5552}, size_t{65536 + 17}, size_t{200000}}) {
        SCOPED_TRACE(std::to_string(lanes) + " lanes, " + std::to_string(n) + " bytes");
        EXPECT_EQ(deflate_detail::Adler32Lanes(data->data(), n, lanes),
                  adler32(1, data->data(), static_cast<uInt>(n)));
      }
    }
  }
  EXPECT_EQ(Adler32(noise.data(), noise.size()), adler32(1, noise.data(), 200000));
}

TEST(HuffmanLengthsTest, CodesAreCompleteWithinTheLimitAndRarerSymbolsNeverShorter) {
  struct Case {
    const char* name;
    std::vector<uint32_t> freq;
    int max_bits;
  };
  std::vector<uint32_t> fibonacci = {1, 1};
  while (fibonacci.size() < 30) fibonacci.push_back(fibonacci.end()[-1] + fibonacci.end()[-2]);
  std::vector<uint32_t> fibonacci19(fibonacci.begin(), fibonacci.begin() + 19);
  std::vector<uint32_t> powers(286);
  for (size_t i = 0; i < powers.size(); ++i) powers[i] = i < 24 ? 1u << i : (i % 3 == 0 ? 1 : 0);
  std::vector<uint32_t> sparse(286, 0);
  sparse[3] = 1000;
  sparse[256] = 1;
  sparse[285] = 7;
  std::vector<uint32_t> even(286, 5);
  std::vector<uint32_t> huge(30, 1);
  huge[0] = 4000000000u;
  const Case cases[] = {
      {"fibonacci, 30 symbols in 15 bits", fibonacci, 15},
      {"fibonacci, 19 symbols in 7 bits", fibonacci19, 7},
      {"powers of two and ones, 286 in 15 bits", powers, 15},
      {"three symbols", sparse, 15},
      {"all alike", even, 15},
      {"one count past 2^31", huge, 15},
      {"one symbol", {0, 0, 9, 0}, 15},
      {"one symbol, the first", {9, 0, 0}, 7},
      {"none", {0, 0, 0, 0, 0}, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.freq.size());
    std::vector<uint8_t> lengths(n, 99);
    deflate_detail::HuffmanLengths(c.freq.data(), n, c.max_bits, lengths.data());
    int used = 0;
    uint64_t kraft = 0;  // in units of 2^-max_bits
    for (int s = 0; s < n; ++s) {
      ASSERT_LE(lengths[s], c.max_bits) << s;
      if (c.freq[s] != 0) {
        EXPECT_GE(lengths[s], 1) << s;
      }
      if (lengths[s] == 0) continue;
      ++used;
      kraft += uint64_t{1} << (c.max_bits - lengths[s]);
      for (int t = 0; t < n; ++t) {
        if (c.freq[t] > c.freq[s]) {
          EXPECT_LE(lengths[t], lengths[s]) << t << " vs " << s;
        }
      }
    }
    EXPECT_GE(used, 2);
    EXPECT_EQ(kraft, uint64_t{1} << c.max_bits) << "the code is not complete";
  }
}

}  // namespace
}  // namespace host
