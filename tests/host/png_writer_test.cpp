// The PNG encoder packs the unfiltered rows with our own deflate, keeping its tables per
// thread: the image data must inflate to exactly those rows, and the file must be the same on
// a fresh thread and on a thread that has encoded before.
#include "host/png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "host/png_reader.h"

namespace {

// The concatenated IDAT data of a PNG.
std::vector<uint8_t> ImageData(const std::vector<uint8_t>& png) {
  std::vector<uint8_t> idat;
  size_t pos = 8;
  while (pos + 12 <= png.size()) {
    const uint32_t length = host_test::detail::Be32(&png[pos]);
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
  std::vector<uint8_t> out(expected_size + 1);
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

TEST(PngWriterTest, ImageDataInflatesToTheUnfilteredRows) {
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
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 7);
  std::mt19937 random(12);
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int bpp = c.rgb ? 3 : 1;
    std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height * bpp);
    for (size_t i = 0; i < pixels.size(); ++i) {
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
    std::thread([&] { fresh = encode(); }).join();
    EXPECT_EQ(Uncompress(ImageData(fresh), rows.size()), rows);
    EXPECT_EQ(encode(), fresh);  // this thread's tables, used by earlier cases
    const auto decoded = host_test::DecodePng(fresh);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->pixels, pixels);
  }
}

}  // namespace
