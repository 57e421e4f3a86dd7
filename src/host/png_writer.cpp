#include "host/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// A chunk: length, type, data, CRC-32 of type and data.
void PutChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
  PutBe32(out, static_cast<uint32_t>(size));
  const size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  const uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(size + 4));
  PutBe32(out, static_cast<uint32_t>(crc));
}

// Adler-32 of the zlib stream's data (RFC 1950), a block at a time: over a block of n bytes
// a grows by their sum and b by n times the old a plus each byte weighted by n - i. The bytes
// go sixteen lanes wide, lane j holding bytes 16k + j: sum[j] adds them up and prefix[j]
// adds sum[j] before each step, so prefix[j] + sum[j] is lane j's bytes weighted by the
// groups left, and weight n - i = 16 (groups left) - j + (the tail's length). Only additions,
// which the compiler vectorises; blocks of 4096 keep every sum inside 32 bits.
uint32_t Adler32(const uint8_t* data, size_t size) {
  constexpr uint32_t kBase = 65521;
  constexpr size_t kLanes = 16;
  constexpr size_t kBlock = 4096;
  uint32_t a = 1, b = 0;
  while (size > 0) {
    const size_t n = std::min(size, kBlock);
    const size_t groups = n / kLanes;
    uint32_t sum[kLanes] = {}, prefix[kLanes] = {};
    for (size_t k = 0; k < groups; ++k) {
      for (size_t j = 0; j < kLanes; ++j) {
        prefix[j] += sum[j];
        sum[j] += data[k * kLanes + j];
      }
    }
    uint32_t total = 0, weighted = 0;
    for (size_t j = 0; j < kLanes; ++j) {
      total += sum[j];
      weighted +=
          static_cast<uint32_t>(kLanes) * (prefix[j] + sum[j]) - static_cast<uint32_t>(j) * sum[j];
    }
    // The tail of fewer than sixteen bytes comes after the groups and adds its length to
    // their weights; its own bytes are weighted by n - i.
    weighted += static_cast<uint32_t>(n - groups * kLanes) * total;
    for (size_t i = groups * kLanes; i < n; ++i) {
      total += data[i];
      weighted += static_cast<uint32_t>(n - i) * data[i];
    }
    b = static_cast<uint32_t>((b + uint64_t{n} * a + weighted) % kBase);
    a = (a + total) % kBase;
    data += n;
    size -= n;
  }
  return (b << 16) | a;
}

// A deflate stream and its buffers kept by each encoding thread: setting up a stream (a few
// hundred KiB of tables) costs more than deflating a frame, and frames come by the thousand.
// The stream is raw deflate; the zlib header (78h 01h: deflate, 32 KiB window, fastest
// level) and the Adler-32 trailer are written here, so the bytes are those compress2 makes at
// this level.
struct Deflater {
  z_stream stream{};
  bool ready = false;
  std::vector<uint8_t> raw;
  std::vector<uint8_t> packed;
  size_t packed_size = 0;

  Deflater() {
    ready = deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // raw deflated into packed[0, packed_size) as a zlib stream.
  void Pack() {
    packed.resize(compressBound(static_cast<uLong>(raw.size())) + 6);
    if (ready && deflateReset(&stream) == Z_OK) {
      packed[0] = 0x78;
      packed[1] = 0x01;
      stream.next_in = raw.data();
      stream.avail_in = static_cast<uInt>(raw.size());
      stream.next_out = packed.data() + 2;
      stream.avail_out = static_cast<uInt>(packed.size() - 6);
      if (deflate(&stream, Z_FINISH) == Z_STREAM_END) {
        const uint32_t adler = Adler32(raw.data(), raw.size());
        packed_size = 2 + stream.total_out;
        for (int k = 3; k >= 0; --k) packed[packed_size++] = static_cast<uint8_t>(adler >> (8 * k));
        return;
      }
    }
    uLongf size = static_cast<uLongf>(packed.size());
    compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED);
    packed_size = size;
  }
};

Deflater& ThreadDeflater() {
  thread_local Deflater deflater;
  return deflater;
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
  Deflater& deflater = ThreadDeflater();
  std::vector<uint8_t>& raw = deflater.raw;
  raw.resize((row_bytes + 1) * height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = raw.data() + (row_bytes + 1) * y;
    row[0] = 0;
    std::memcpy(row + 1, pixels + row_bytes * y, row_bytes);
  }
  deflater.Pack();
  PutChunk(out, "IDAT", deflater.packed.data(), deflater.packed_size);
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

bool WriteFileAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                         std::string* error) {
  // A device or a pipe (/dev/null, /dev/full) is written in place: renaming over it would
  // replace it with a plain file.
  std::error_code status_error;
  const auto status = std::filesystem::status(path, status_error);
  const bool in_place = !status_error && std::filesystem::exists(status) &&
                        !std::filesystem::is_regular_file(status);
  std::filesystem::path temp = path;
  if (!in_place) temp += ".part";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) {
    if (error) *error = "cannot write " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int saved_errno = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    if (error)
      *error =
          "cannot write " + path.string() + ": " + std::strerror(written ? errno : saved_errno);
    if (!in_place) std::remove(temp.c_str());
    return false;
  }
  if (in_place) return true;
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    if (error) *error = "cannot write " + path.string() + ": " + ec.message();
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace host
