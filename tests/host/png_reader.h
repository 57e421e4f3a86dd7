// A small PNG reader for tests (header only: the host and end-to-end tests both use it): enough to
// decode what the host writes (8-bit indexed or RGB, any filter) and to check that the chunks and
// their CRCs are sound.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace host_test {

// The pixels carry no filter bytes: width * height bytes when indexed, three times that for RGB.
// The palette stays empty if the file has no PLTE chunk.
struct DecodedPng {
  int width = 0;
  int height = 0;
  int colour_type = 0;           // 2 RGB, 3 indexed
  std::vector<uint8_t> palette;  // 3 bytes an entry (indexed)
  std::vector<uint8_t> pixels;   // indexes or RGB triples, row by row
};

// nullopt, with the reason in *why, for anything that is not a valid PNG of those kinds.
inline std::optional<DecodedPng> DecodePng(const std::vector<uint8_t>& bytes,
                                           std::string* why = nullptr);

namespace detail {

// Reads four bytes, which the caller must have. They are widened before the shift, since a byte of
// 80h or more shifted by 24 does not fit an int.
inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Picks the neighbour nearest to a + b - c, with ties going to a, then b, as encoders expect. For
// a = 6, b = 12, c = 10 the estimate is 8; a and c are both 2 away, so a wins.
inline int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace detail

// A file that cannot be opened gives an empty vector, which DecodePng refuses with "no signature".
inline std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::optional<DecodedPng> DecodePng(const std::vector<uint8_t>& bytes, std::string* why) {
  auto fail = [why](const char* reason) {
    if (why) *why = reason;
    return std::nullopt;
  };
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0)
    return fail("no signature");
  DecodedPng png;
  std::vector<uint8_t> idat;
  bool ended = false;
  size_t pos = 8;
  // A chunk has 12 bytes besides its data: length, type and CRC, 4 each.
  while (pos + 12 <= bytes.size()) {
    const uint32_t length = detail::Be32(&bytes[pos]);
    if (pos + 12 + length > bytes.size()) return fail("chunk past the end");
    const uint8_t* type = &bytes[pos + 4];
    const uint8_t* data = type + 4;
    // The CRC covers the type and the data but not the length field, hence length + 4 from the
    // type on.
    if (crc32(0, type, length + 4) != detail::Be32(data + length)) return fail("bad CRC");
    if (std::memcmp(type, "IHDR", 4) == 0) {
      png.width = static_cast<int>(detail::Be32(data));
      png.height = static_cast<int>(detail::Be32(data + 4));
      if (data[8] != 8) return fail("not 8-bit");
      png.colour_type = data[9];
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      png.palette.assign(data, data + length);
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      // The IDAT chunks are pieces of one zlib stream, so they are joined before inflating.
      idat.insert(idat.end(), data, data + length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
    }
    pos += 12 + length;
  }
  if (!ended) return fail("no IEND");
  const int bpp = png.colour_type == 2 ? 3 : png.colour_type == 3 ? 1 : 0;
  if (bpp == 0 || png.width <= 0 || png.height <= 0) return fail("unsupported header");
  const size_t stride = static_cast<size_t>(png.width) * bpp;
  // Each row has a filter byte in front: 320 x 200 indexed takes 321 * 200 = 64200 bytes.
  std::vector<uint8_t> raw((stride + 1) * png.height);
  uLongf raw_size = raw.size();
  // uncompress fails if the data needs more room than this; the size comparison catches data that
  // ends early.
  if (uncompress(raw.data(), &raw_size, idat.data(), idat.size()) != Z_OK ||
      raw_size != raw.size()) {
    return fail("bad image data");
  }
  png.pixels.resize(stride * png.height);
  for (int y = 0; y < png.height; ++y) {
    const uint8_t filter = raw[(stride + 1) * y];
    const uint8_t* in = &raw[(stride + 1) * y + 1];
    uint8_t* out = &png.pixels[stride * y];
    const uint8_t* up = y > 0 ? out - stride : nullptr;
    for (size_t x = 0; x < stride; ++x) {
      // Neighbours come from the decoded output, so rows and bytes must be handled in order. Going
      // back bpp bytes reaches the same colour component of the pixel to the left; neighbours
      // outside the image count as 0.
      const int a = x >= static_cast<size_t>(bpp) ? out[x - bpp] : 0;
      const int b = up ? up[x] : 0;
      const int c = (up && x >= static_cast<size_t>(bpp)) ? up[x - bpp] : 0;
      int v = in[x];
      switch (filter) {
        case 0:
          break;
        case 1:
          v += a;
          break;
        case 2:
          v += b;
          break;
        case 3:
          v += (a + b) / 2;
          break;
        case 4:
          v += detail::Paeth(a, b, c);
          break;
        default:
          return fail("bad filter");
      }
      // Filters work modulo 256: 250 + 10 = 260 is stored as 4.
      out[x] = static_cast<uint8_t>(v);
    }
  }
  return png;
}

}  // namespace host_test
