// The PNG module: the encoder packs the unfiltered rows with zlib, keeping its compressor per
// thread, so the image data must inflate to exactly those rows and the file must be the same
// on a fresh thread and on a thread that has encoded before; the decoder undoes every filter
// and refuses damaged files with a reason.
#include "media/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// PNG stores its integers with the high byte first: 00 00 01 40 reads as 320. Each byte is widened
// before its shift, since a byte of 80h or more shifted by 24 would not fit in an int.
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The concatenated IDAT data of a PNG.
std::vector<uint8_t> ImageData(const std::vector<uint8_t>& png) {
  std::vector<uint8_t> idat;
  // The chunks start after the 8-byte signature.
  size_t pos = 8;
  // A chunk without data takes 12 bytes: length, type and CRC, four each. With that many left, the
  // length and type can be read inside the vector.
  while (pos + 12 <= png.size()) {
    const uint32_t length = Be32(&png[pos]);
    if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0) {
      idat.insert(idat.end(), png.begin() + pos + 8, png.begin() + pos + 8 + length);
    }
    pos += 12 + length;
  }
  return idat;
}

// The rows as the PNG holds them, each after a filter byte 0.
std::vector<uint8_t> FilteredRows(int width, int height, int bytes_per_pixel,
                                  const std::vector<uint8_t>& pixels) {
  const size_t row = static_cast<size_t>(width) * bytes_per_pixel;
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + row * y, pixels.begin() + row * (y + 1));
  }
  return raw;
}

std::vector<uint8_t> Uncompress(const std::vector<uint8_t>& packed, size_t expected_size) {
  // The spare byte catches data that is too long: one byte extra shows in the size, and more makes
  // uncompress fail and gives an empty vector. Either way the comparison with the expected rows
  // fails.
  std::vector<uint8_t> out(expected_size + 1);
  // Goes in as the room available and comes back as the number of bytes inflated.
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK) {
    return {};
  }
  out.resize(size);
  return out;
}

struct ImageCase {
  const char* name;
  bool rgb;
  int width, height;
  int fill;  // a byte value, -1 for noise, -2 for stripes of runs
};

TEST(PngTest, ImageDataInflatesToTheUnfilteredRows) {
  const ImageCase cases[] = {
      {"one pixel", false, 1, 1, 9},
      {"a mode 13h frame of FFh: the largest sums", false, 320, 200, 0xFF},
      {"a mode 13h frame of noise", false, 320, 200, -1},
      {"a text frame of FFh, many sum blocks", true, 640, 400, 0xFF},
      {"an odd RGB size of noise", true, 77, 13, -1},
      {"a mode 13h frame of stripes", false, 320, 200, -2},
      {"a text frame of stripes, many blocks", true, 640, 400, -2},
  };
  std::vector<uint8_t> palette(768);
  // Entry k starts with 21k mod 256, and 21 is odd, so no two of the 256 entries are alike and a
  // misplaced one shows.
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 7);
  // The fixed seed gives the same noise on every run. The generator carries on from case to case,
  // so reordering the cases changes their pixels.
  std::mt19937 random(12);
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int bpp = c.rgb ? 3 : 1;
    std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height * bpp);
    for (size_t i = 0; i < pixels.size(); ++i) {
      // The stripes are 37 bytes long: the first is all 0, the next holds 0, 1 and 2, then 0, 2
      // and 4, up to 0, 4 and 8, and the pattern of multipliers starts over at byte 185.
      pixels[i] = static_cast<uint8_t>(c.fill >= 0    ? c.fill
                                       : c.fill == -1 ? random()
                                                      : (i / 37) % 5 * (i % 3));
    }
    auto encode = [&] {
      return c.rgb ? host::EncodePngRgb(c.width, c.height, pixels.data())
                   : host::EncodePngIndexed(c.width, c.height, pixels.data(), palette.data(), 256);
    };
    const std::vector<uint8_t> rows = FilteredRows(c.width, c.height, bpp, pixels);
    std::vector<uint8_t> fresh;
    // A new thread has no compressor kept from earlier images. Joining at once makes it safe to
    // read what it wrote to fresh.
    std::thread([&] { fresh = encode(); }).join();
    EXPECT_EQ(Uncompress(ImageData(fresh), rows.size()), rows);
    EXPECT_EQ(encode(), fresh);  // this thread's tables, used by earlier cases
    const auto decoded = host::DecodePng(fresh);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->pixels, pixels);
    EXPECT_EQ(decoded->colour_type, c.rgb ? 2 : 3);
    if (!c.rgb) {
      EXPECT_EQ(decoded->palette, palette);
    }
  }
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so its start is noted after the
  // length is written.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBe32(out, static_cast<uint32_t>(crc32(0, out.data() + start, out.size() - start)));
}

std::vector<uint8_t> Header(uint32_t w, uint32_t h, uint8_t depth, uint8_t type,
                            uint8_t interlace) {
  std::vector<uint8_t> d;
  PutBe32(d, w);
  PutBe32(d, h);
  // The two zeros are the compression and filter methods; PNG defines no other value for them.
  d.insert(d.end(), {depth, type, 0, 0, interlace});
  return d;
}

std::vector<uint8_t> Compressed(const std::vector<uint8_t>& raw) {
  // compressBound gives the worst case, so the output always has room; the vector is then cut to
  // the size really used.
  uLongf size = compressBound(raw.size());
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, raw.data(), raw.size(), 9);
  out.resize(size);
  return out;
}

// A PNG as paint programs write them: rows under the filters they choose, split IDATs and a
// chunk of their own. Each filter is undone against the rows decoded before it.
TEST(PngTest, EveryFilterIsUndone) {
  constexpr int kW = 5, kH = 5;
  const uint8_t want[kH][kW * 3] = {
      {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150},
      {11, 22, 33, 44, 55, 66, 77, 88, 99, 110, 121, 132, 143, 154, 165},
      {200, 1, 2, 250, 3, 4, 5, 255, 6, 7, 8, 9, 10, 11, 12},
      {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 128, 128, 128},
      {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5},
  };
  // Neighbours left of or above the picture count as 0, as PNG's filters require.
  auto at = [&](int y, int x) { return (y < 0 || x < 0) ? 0 : int{want[y][x]}; };
  // The order of the comparisons settles ties: left first, then above, then upper left. The
  // decoder has to choose the same way.
  auto paeth = [](int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  };
  std::vector<uint8_t> raw;
  for (int y = 0; y < kH; ++y) {
    // Using the row number as the filter puts each of the five types in the picture once.
    const int filter = y;  // none, sub, up, average, Paeth
    raw.push_back(static_cast<uint8_t>(filter));
    for (int x = 0; x < kW * 3; ++x) {
      // The left neighbour is 3 bytes back, the same channel of the previous pixel. These are
      // ints, so the average keeps its carry: in row 3 at byte 6, (255 + 5) / 2 is 130, where an
      // 8-bit sum would give 2.
      const int a = at(y, x - 3), b = at(y - 1, x), c = at(y - 1, x - 3);
      const int predicted = filter == 1   ? a
                            : filter == 2 ? b
                            : filter == 3 ? (a + b) / 2
                            : filter == 4 ? paeth(a, b, c)
                                          : 0;
      // The difference wraps modulo 256. In row 4 at byte 3, a is 9, b is 255 and c is 0, so Paeth
      // picks 255; 6 - 255 is stored as 7, and 7 + 255 wraps back to 6.
      raw.push_back(static_cast<uint8_t>(want[y][x] - predicted));
    }
  }
  const std::vector<uint8_t> packed = Compressed(raw);
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PutChunk(file, "IHDR", Header(kW, kH, 8, 2, 0));
  PutChunk(file, "tEXt", {'a', 0, 'b'});
  PutChunk(file, "IDAT", {packed.begin(), packed.begin() + 7});
  // The split falls inside the zlib stream, so neither part inflates alone and the decoder must
  // join them.
  PutChunk(file, "IDAT", {packed.begin() + 7, packed.end()});
  PutChunk(file, "IEND", {});
  std::string why;
  const auto png = host::DecodePng(file, &why);
  ASSERT_TRUE(png) << why;
  EXPECT_EQ(png->width, kW);
  EXPECT_EQ(png->height, kH);
  EXPECT_EQ(png->pixels, std::vector<uint8_t>(&want[0][0], &want[0][0] + sizeof want));
}

// Damaged or unsuitable files are refused with a reason: each case is a sound 2x2 indexed PNG
// with one thing wrong.
TEST(PngTest, DamagedFilesAreRefusedWithAReason) {
  const std::vector<uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Two rows of a filter byte and two indexes each, giving the pixels 1, 2, 3, 0. Index 3 is the
  // last of the four colours in the palette written below.
  const std::vector<uint8_t> rows = {0, 1, 2, 0, 3, 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> header;
    std::vector<uint8_t> rows;
    uint8_t filter_two;  // the second row's filter
    bool palette = true;
    bool end = true;
    size_t cut = 0;  // bytes cut off the end
    bool bad_crc = false;
    // Part of the message expected; empty means the file must decode, which shows that the
    // unaltered file is sound.
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"sound", Header(2, 2, 8, 3, 0), rows, 0, true, true, 0, false, ""},
      {"cut inside a chunk", Header(2, 2, 8, 3, 0), rows, 0, true, true, 5, false,
       "ends inside a chunk"},
      {"no IEND", Header(2, 2, 8, 3, 0), rows, 0, true, false, 0, false, "ends inside a chunk"},
      {"a bad CRC", Header(2, 2, 8, 3, 0), rows, 0, true, true, 0, true, "damaged"},
      {"16-bit", Header(2, 2, 16, 3, 0), rows, 0, true, true, 0, false, "8-bit indexed or RGB"},
      {"grey", Header(2, 2, 8, 0, 0), rows, 0, true, true, 0, false, "8-bit indexed or RGB"},
      {"interlaced", Header(2, 2, 8, 3, 1), rows, 0, true, true, 0, false, "without interlace"},
      {"zero wide", Header(0, 2, 8, 3, 0), rows, 0, true, true, 0, false, "size out of range"},
      {"huge", Header(100000, 100000, 8, 3, 0), rows, 0, true, true, 0, false, "size out of range"},
      {"no palette", Header(2, 2, 8, 3, 0), rows, 0, false, true, 0, false, "no palette"},
      {"too few rows", Header(2, 3, 8, 3, 0), rows, 0, true, true, 0, false, "wrong size"},
      {"too many rows", Header(2, 1, 8, 3, 0), rows, 0, true, true, 0, false, "wrong size"},
      {"filter 5", Header(2, 2, 8, 3, 0), rows, 5, true, true, 0, false, "unknown filter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> raw = c.rows;
    // Each row takes 3 bytes, so byte 3 is the second row's filter.
    raw[3] = c.filter_two;
    std::vector<uint8_t> file = signature;
    PutChunk(file, "IHDR", c.header);
    if (c.palette) PutChunk(file, "PLTE", {0, 0, 0, 255, 255, 255, 9, 9, 9, 1, 2, 3});
    PutChunk(file, "IDAT", Compressed(raw));
    if (c.end) PutChunk(file, "IEND", {});
    // The signature is 8 bytes, IHDR's length and type 8 and its data 13, so this flips a bit in
    // the first byte of IHDR's CRC and leaves the header's values alone.
    if (c.bad_crc) file[8 + 8 + 13] ^= 1;
    // A cut of 5 removes the CRC of IEND and the last letter of its type.
    file.resize(file.size() - c.cut);
    std::string why;
    const auto png = host::DecodePng(file, &why);
    if (*c.reason == 0) {
      ASSERT_TRUE(png) << why;
      EXPECT_EQ(png->pixels, (std::vector<uint8_t>{1, 2, 3, 0}));
      continue;
    }
    EXPECT_FALSE(png);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  std::string why;
  // Empty input has no signature to match and must be refused like any other foreign file.
  EXPECT_FALSE(host::DecodePng({}, &why));
  EXPECT_EQ(why, "not a PNG file");
}

}  // namespace
