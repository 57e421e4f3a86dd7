// The PNG encoder keeps a deflate stream per thread and writes the zlib header and Adler-32
// itself; its image data must be exactly what compress2 makes of the unfiltered rows, on a
// fresh thread and on a thread that has encoded before.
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

// What compress2 at the fastest level makes of the rows, each after a filter byte 0.
std::vector<uint8_t> Reference(int width, int height, int bytes_per_pixel,
                               const std::vector<uint8_t>& pixels) {
  const size_t row = static_cast<size_t>(width) * bytes_per_pixel;
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + row * y, pixels.begin() + row * (y + 1));
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(size);
  compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED);
  packed.resize(size);
  return packed;
}

struct ImageCase {
  const char* name;
  bool rgb;
  int width, height;
  int fill;  // a byte value, or -1 for noise
};

TEST(PngWriterTest, ImageDataIsWhatCompress2Makes) {
  const ImageCase cases[] = {
      {"one pixel", false, 1, 1, 9},
      {"a mode 13h frame of FFh: the largest sums", false, 320, 200, 0xFF},
      {"a mode 13h frame of noise", false, 320, 200, -1},
      {"a text frame of FFh, many sum blocks", true, 640, 400, 0xFF},
      {"an odd RGB size of noise", true, 77, 13, -1},
  };
  std::vector<uint8_t> palette(768);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 7);
  std::mt19937 random(12);
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int bpp = c.rgb ? 3 : 1;
    std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height * bpp);
    for (uint8_t& p : pixels) p = static_cast<uint8_t>(c.fill >= 0 ? c.fill : random());
    auto encode = [&] {
      return c.rgb ? host::EncodePngRgb(c.width, c.height, pixels.data())
                   : host::EncodePngIndexed(c.width, c.height, pixels.data(), palette.data(), 256);
    };
    const std::vector<uint8_t> expected = Reference(c.width, c.height, bpp, pixels);
    std::vector<uint8_t> fresh;
    std::thread([&] { fresh = encode(); }).join();
    EXPECT_EQ(ImageData(fresh), expected);
    EXPECT_EQ(ImageData(encode()), expected);  // this thread's stream, used by earlier cases
    EXPECT_EQ(encode(), fresh);
    const auto decoded = host_test::DecodePng(fresh);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->pixels, pixels);
  }
}

}  // namespace
