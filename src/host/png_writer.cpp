#include "host/png_writer.h"

#include <zlib.h>  // crc32 for the chunks

#include <cstring>

#include "host/deflate.h"

namespace host {

namespace {

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// A chunk: length, type, the data that put_data appends to out, CRC-32 of type and data. The
// length is filled in once the data is there, so data can be made in place.
template <typename PutData>
void PutChunkWith(std::vector<uint8_t>& out, const char type[4], PutData&& put_data) {
  const size_t length_at = out.size();
  PutBe32(out, 0);
  out.insert(out.end(), type, type + 4);
  put_data();
  const size_t size = out.size() - length_at - 8;
  for (int k = 0; k < 4; ++k) out[length_at + k] = static_cast<uint8_t>(size >> (24 - 8 * k));
  const uLong crc = crc32(0L, out.data() + length_at + 4, static_cast<uInt>(size + 4));
  PutBe32(out, static_cast<uint32_t>(crc));
}

void PutChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
  PutChunkWith(out, type, [&] {
    if (size > 0) out.insert(out.end(), data, data + size);
  });
}

// The filtered rows, kept by each encoding thread: frames come by the thousand.
std::vector<uint8_t>& ThreadRows() {
  thread_local std::vector<uint8_t> rows;
  return rows;
}

// IHDR: width, height (4 bytes each), bit depth 8, colour type (2 RGB, 3 indexed),
// compression 0, filter 0, interlace 0.
std::vector<uint8_t> Encode(int width, int height, uint8_t colour_type, int bytes_per_pixel,
                            const uint8_t* pixels, const uint8_t* palette, int palette_entries) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBe32(header, static_cast<uint32_t>(width));
  PutBe32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, colour_type, 0, 0, 0});
  PutChunk(out, "IHDR", header.data(), header.size());
  if (palette != nullptr) PutChunk(out, "PLTE", palette, static_cast<size_t>(palette_entries) * 3);

  // Each row: filter type 0 (none), then the row's bytes.
  const size_t row_bytes = static_cast<size_t>(width) * bytes_per_pixel;
  std::vector<uint8_t>& raw = ThreadRows();
  raw.resize((row_bytes + 1) * height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = raw.data() + (row_bytes + 1) * y;
    row[0] = 0;
    std::memcpy(row + 1, pixels + row_bytes * y, row_bytes);
  }
  PutChunkWith(out, "IDAT", [&] { DeflateZlib(raw.data(), raw.size(), out); });
  PutChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace

std::vector<uint8_t> EncodePngIndexed(int width, int height, const uint8_t* pixels,
                                      const uint8_t* palette_rgb, int palette_entries) {
  return Encode(width, height, 3, 1, pixels, palette_rgb, palette_entries);
}

std::vector<uint8_t> EncodePngRgb(int width, int height, const uint8_t* rgb) {
  return Encode(width, height, 2, 3, rgb, nullptr, 0);
}

}  // namespace host
