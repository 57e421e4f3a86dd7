/*
 * Turns 8-bit indexed PNG files into pixels and a palette, and writes indexed or RGB ones, with
 * zlib doing the compression. Reading walks the chunks and gathers the compressed data; after the
 * end chunk it unpacks everything in one go and undoes the row filters. Both writers go through
 * Encode, which stores each row unfiltered, while the reader handles filter types 0 to 4.
 */
#include "png_image.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace dat {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t ReadBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// Appends length, type, data and checksum. The CRC covers type and data but not the length, so its
// start is taken after the length is written.
void PutChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  PutBe32(out, uint32_t(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, out.data() + start, uInt(out.size() - start));
  PutBe32(out, uint32_t(crc));
}

// Predicts a byte from left (a), above (b) and above-left (c): the one nearest to a + b - c wins,
// ties going to a, then b. With a = 10, b = 20, c = 12 the estimate is 18, at distances 8, 2 and
// 6, so the result is 20.
int Paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

std::vector<uint8_t> Encode(int width, int height, int color_type, int bytes_per_pixel,
                            const uint8_t* pixels, const std::vector<uint8_t>* plte) {
  std::vector<uint8_t> out(kSignature, kSignature + 8);
  std::vector<uint8_t> ihdr;
  PutBe32(ihdr, uint32_t(width));
  PutBe32(ihdr, uint32_t(height));
  ihdr.insert(ihdr.end(), {8, uint8_t(color_type), 0, 0, 0});
  PutChunk(out, "IHDR", ihdr);
  if (plte) PutChunk(out, "PLTE", *plte);
  const size_t stride = size_t(width) * size_t(bytes_per_pixel);
  std::vector<uint8_t> raw;
  raw.reserve((stride + 1) * size_t(height));
  for (int y = 0; y < height; ++y) {
    // Each row starts with its filter type; 0 means the bytes follow unchanged.
    raw.push_back(0);
    raw.insert(raw.end(), pixels + size_t(y) * stride, pixels + size_t(y + 1) * stride);
  }
  // compressBound gives the worst case; compress2 then sets packed_size to the real length, to
  // which the buffer is cut.
  uLongf packed_size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 9);
  packed.resize(packed_size);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", {});
  return out;
}

}  // namespace

// Chunks read: IHDR (width, height, depth 8, colour type 3, no interlace), PLTE, IDAT (all of
// them, concatenated), IEND. Others are skipped.
bool DecodeIndexedPng(const std::vector<uint8_t>& file, IndexedImage& image, std::string& error) {
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
    error = "not a PNG file";
    return false;
  }
  size_t pos = 8;
  bool have_header = false;
  std::vector<uint8_t> idat;
  // Filled while the chunks are read, so after a failure it can hold a partial result.
  image = IndexedImage{};
  while (true) {
    // A chunk takes 12 bytes besides its data: length, type and CRC. This check and the next keep
    // pos within the file, so the subtractions can't wrap.
    if (file.size() - pos < 12) {
      error = "PNG file ends inside a chunk";
      return false;
    }
    uint32_t length = ReadBe32(&file[pos]);
    if (length > file.size() - pos - 12) {
      error = "PNG file ends inside a chunk";
      return false;
    }
    std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    const uint8_t* data = &file[pos + 8];
    if (type == "IHDR") {
      if (length != 13) {
        error = "bad PNG header";
        return false;
      }
      image.width = int(ReadBe32(data));
      image.height = int(ReadBe32(data + 4));
      if (data[8] != 8 || data[9] != 3 || data[12] != 0) {
        error = "the picture must be an 8-bit indexed (palette) PNG without interlace";
        return false;
      }
      // The limit also bounds the buffers below: at most 4097 * 4096 bytes of unpacked rows.
      if (image.width <= 0 || image.height <= 0 || image.width > 4096 || image.height > 4096) {
        error = "PNG size out of range";
        return false;
      }
      have_header = true;
    } else if (type == "PLTE") {
      // Takes whole triples; with a length of 7 the loop stops after two colours.
      for (uint32_t i = 0; i + 2 < length; i += 3)
        image.colors.push_back({data[i], data[i + 1], data[i + 2]});
    } else if (type == "IDAT") {
      // The IDAT chunks form one zlib stream cut at arbitrary places, so they must be joined
      // before unpacking.
      idat.insert(idat.end(), data, data + length);
    } else if (type == "IEND") {
      break;
    }
    pos += 12 + length;
  }
  if (!have_header) {
    error = "PNG file has no header";
    return false;
  }
  const size_t stride = size_t(image.width);
  std::vector<uint8_t> raw((stride + 1) * size_t(image.height));
  uLongf raw_size = uLongf(raw.size());
  // raw_size goes in as the room available and comes back as the bytes unpacked; too few rows must
  // fail as well as too many.
  if (uncompress(raw.data(), &raw_size, idat.data(), uLong(idat.size())) != Z_OK ||
      raw_size != raw.size()) {
    error = "PNG image data is damaged or of the wrong size";
    return false;
  }
  image.pixels.assign(stride * size_t(image.height), 0);
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* line = &raw[size_t(y) * (stride + 1)];
    uint8_t filter = line[0];
    uint8_t* cur = &image.pixels[size_t(y) * stride];
    // The filters refer to finished pixels, not to the filtered bytes, so rows must be undone from
    // the top and from left to right.
    const uint8_t* prev = y > 0 ? &image.pixels[size_t(y - 1) * stride] : nullptr;
    for (size_t x = 0; x < stride; ++x) {
      // Neighbours outside the image count as 0. One pixel is one byte here, so the left neighbour
      // is simply x - 1.
      int a = x > 0 ? cur[x - 1] : 0;
      int b = prev ? prev[x] : 0;
      int c = (prev && x > 0) ? prev[x - 1] : 0;
      int v = line[1 + x];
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
          v += Paeth(a, b, c);
          break;
        default:
          error = "PNG row has an unknown filter";
          return false;
      }
      // Sums wrap modulo 256: a stored 200 with a predicted 100 gives 300, kept as 44.
      cur[x] = uint8_t(v);
    }
  }
  return true;
}

std::vector<uint8_t> EncodeIndexedPng(const IndexedImage& image) {
  std::vector<uint8_t> plte;
  for (const auto& c : image.colors) plte.insert(plte.end(), c.begin(), c.end());
  // An indexed PNG must have at least one palette entry, so an empty palette is written as a
  // single black one.
  if (plte.empty()) plte = {0, 0, 0};
  return Encode(image.width, image.height, 3, 1, image.pixels.data(), &plte);
}

std::vector<uint8_t> EncodeRgbPng(int width, int height, const std::vector<uint8_t>& rgb) {
  return Encode(width, height, 2, 3, rgb.data(), nullptr);
}

}  // namespace dat
