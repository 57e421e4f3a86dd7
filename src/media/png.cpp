/*
 * Builds PNG files in memory and reads them back. Both encoders share Encode, which writes the
 * signature, the header, an optional palette, one IDAT chunk and IEND, compressing the rows with a
 * compressor kept by the calling thread. DecodePng walks the chunks, joins the IDAT data, inflates
 * it to the size the header implies, then undoes the row filters from top to bottom, since a row
 * may be predicted from the one above.
 */
#include "media/png.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace host {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG integers have their high byte first. Each byte is widened to 32 bits before shifting, so a
// top byte of 80h or more never lands in an int's sign bit.
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk: length, type, the data that put_data appends to out, CRC-32 of type and data. The
// length is filled in once the data is there, so data can be made in place.
template <typename PutData>
void PutChunkWith(std::vector<uint8_t>& out, const char type[4], PutData&& put_data) {
  // An offset, not a pointer: put_data grows out, which may move its storage.
  const size_t length_at = out.size();
  PutBe32(out, 0);
  out.insert(out.end(), type, type + 4);
  put_data();
  // The 8 bytes taken off are the length field and the type: a 13-byte IHDR has grown out by 21,
  // and 21 - 8 = 13 is stored.
  const size_t size = out.size() - length_at - 8;
  for (int k = 0; k < 4; ++k) out[length_at + k] = static_cast<uint8_t>(size >> (24 - 8 * k));
  const uLong crc = crc32(0L, out.data() + length_at + 4, static_cast<uInt>(size + 4));
  PutBe32(out, static_cast<uint32_t>(crc));
}

void PutChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
  PutChunkWith(out, type, [&] {
    // IEND comes here with a null pointer and size 0, so nothing is inserted.
    if (size > 0) out.insert(out.end(), data, data + size);
  });
}

// Each encoding thread keeps its rows and its compressor: frames come by the thousand, and
// setting zlib up costs about as much as compressing a frame.
struct Compressor {
  // Zeroed, because deflateInit reads the allocator fields, and null there selects zlib's own
  // allocator.
  z_stream stream{};
  bool ready = false;
  std::vector<uint8_t> rows;

  Compressor() { ready = deflateInit(&stream, Z_BEST_SPEED) == Z_OK; }
  ~Compressor() {
    if (ready) deflateEnd(&stream);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Appends the zlib stream of `rows` to out.
  void Compress(std::vector<uint8_t>& out) {
    const size_t at = out.size();
    const uLong bound = compressBound(static_cast<uLong>(rows.size()));
    // Worst-case room is made first so that one deflate call can finish; the vector is then cut
    // back to the bytes written.
    out.resize(at + bound);
    uLongf size = bound;
    // Resetting starts a new stream but keeps the memory and level already set up. It also zeroes
    // total_out, so that count covers this picture alone.
    if (ready && deflateReset(&stream) == Z_OK) {
      stream.next_in = rows.data();
      stream.avail_in = static_cast<uInt>(rows.size());
      stream.next_out = out.data() + at;
      stream.avail_out = static_cast<uInt>(bound);
      if (deflate(&stream, Z_FINISH) == Z_STREAM_END) {
        out.resize(at + stream.total_out);
        return;
      }
    }
    // No stream to keep (out of memory at its set-up): one made for this picture alone.
    compress2(out.data() + at, &size, rows.data(), static_cast<uLong>(rows.size()), Z_BEST_SPEED);
    out.resize(at + size);
  }
};

// Built at a thread's first picture and destroyed with the thread. No lock is needed as long as
// the reference stays on that thread.
Compressor& ThreadCompressor() {
  thread_local Compressor compressor;
  return compressor;
}

// IHDR: width, height (4 bytes each), bit depth 8, colour type (2 RGB, 3 indexed),
// compression 0, filter 0, interlace 0.
std::vector<uint8_t> Encode(int width, int height, uint8_t colour_type, int bytes_per_pixel,
                            const uint8_t* pixels, const uint8_t* palette, int palette_entries) {
  std::vector<uint8_t> out(kSignature, kSignature + 8);
  std::vector<uint8_t> header;
  PutBe32(header, static_cast<uint32_t>(width));
  PutBe32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, colour_type, 0, 0, 0});
  PutChunk(out, "IHDR", header.data(), header.size());
  if (palette != nullptr) PutChunk(out, "PLTE", palette, static_cast<size_t>(palette_entries) * 3);

  // Each row: filter type 0 (none), then the row's bytes.
  Compressor& compressor = ThreadCompressor();
  const size_t row_bytes = static_cast<size_t>(width) * bytes_per_pixel;
  std::vector<uint8_t>& raw = compressor.rows;
  // Sized exactly, since Compress takes the whole vector, which may still hold a larger earlier
  // picture. A 320 by 200 indexed picture takes 321 * 200 = 64200 bytes.
  raw.resize((row_bytes + 1) * height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = raw.data() + (row_bytes + 1) * y;
    row[0] = 0;
    std::memcpy(row + 1, pixels + row_bytes * y, row_bytes);
  }
  // Compress appends to the same vector the chunk is being built in, so the compressed data needs
  // no second buffer.
  PutChunkWith(out, "IDAT", [&] { compressor.Compress(out); });
  PutChunk(out, "IEND", nullptr, 0);
  return out;
}

// Picks the neighbour (a left, b above, c above left) nearest to a + b - c; ties go to a, then b,
// an order the format fixes. For 10, 20, 12 the estimate is 18, the distances are 8, 2 and 6, and
// b is returned.
int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Inflates exactly `size` bytes from `packed`; false if the data is damaged, shorter or longer.
bool InflateExactly(const std::vector<uint8_t>& packed, std::vector<uint8_t>& raw, size_t size) {
  raw.resize(size);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(packed.data());
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = raw.data();
  stream.avail_out = static_cast<uInt>(size);
  // Both tests below are needed: a longer stream runs out of room before Z_STREAM_END, while a
  // shorter one ends with total_out under size.
  const int result = inflate(&stream, Z_FINISH);
  const bool whole = result == Z_STREAM_END && stream.total_out == size;
  inflateEnd(&stream);
  return whole;
}

}  // namespace

std::vector<uint8_t> EncodePngIndexed(int width, int height, const uint8_t* pixels,
                                      const uint8_t* palette_rgb, int palette_entries) {
  return Encode(width, height, 3, 1, pixels, palette_rgb, palette_entries);
}

std::vector<uint8_t> EncodePngRgb(int width, int height, const uint8_t* rgb) {
  return Encode(width, height, 2, 3, rgb, nullptr, 0);
}

// Chunks read: IHDR (first), PLTE, IDAT (all of them, concatenated), IEND; others are skipped.
std::optional<PngImage> DecodePng(const std::vector<uint8_t>& file, std::string* why) {
  auto fail = [why](const char* reason) -> std::optional<PngImage> {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0)
    return fail("not a PNG file");
  PngImage png;
  bool have_header = false;
  bool ended = false;
  std::vector<uint8_t> idat;
  size_t pos = 8;
  while (!ended) {
    // 12 bytes are the length, type and CRC that even an empty chunk has. The two checks keep pos
    // within the file, so the subtraction cannot wrap.
    if (file.size() - pos < 12) return fail("PNG file ends inside a chunk");
    const uint32_t length = Be32(&file[pos]);
    // Compared with what remains, not added to, so a huge length cannot overflow. With 20 bytes
    // left, 8 passes and 9 is refused.
    if (length > file.size() - pos - 12) return fail("PNG file ends inside a chunk");
    const uint8_t* type = &file[pos + 4];
    const uint8_t* data = type + 4;
    if (crc32(0L, type, length + 4) != Be32(data + length)) return fail("PNG chunk is damaged");
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (length != 13 || have_header) return fail("bad PNG header");
      // Masking the top bit keeps the value from turning negative as an int; zero and oversized
      // sides are refused below.
      png.width = static_cast<int>(Be32(data) & 0x7FFFFFFF);
      png.height = static_cast<int>(Be32(data + 4) & 0x7FFFFFFF);
      png.colour_type = data[9];
      if (data[8] != 8 || (png.colour_type != 2 && png.colour_type != 3) || data[10] != 0 ||
          data[11] != 0 || data[12] != 0) {
        return fail("the picture must be an 8-bit indexed or RGB PNG without interlace");
      }
      // Bounds the buffers made later: the largest RGB picture inflates to 49153 * 16384 =
      // 805322752 bytes, which still fits zlib's 32-bit counts.
      if (png.width <= 0 || png.height <= 0 || png.width > kMaxPngSide ||
          png.height > kMaxPngSide) {
        return fail("PNG size out of range");
      }
      have_header = true;
    } else if (!have_header) {
      return fail("PNG file has no header");
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      if (length % 3 != 0 || length > 768) return fail("bad PNG palette");
      png.palette.assign(data, data + length);
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      // One zlib stream may be split between IDAT chunks at any byte, so the pieces are joined
      // before inflating.
      idat.insert(idat.end(), data, data + length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
    }
    pos += 12 + length;
  }
  if (png.colour_type == 3 && png.palette.empty()) return fail("PNG picture has no palette");
  const int bpp = png.colour_type == 2 ? 3 : 1;
  const size_t stride = static_cast<size_t>(png.width) * bpp;
  std::vector<uint8_t> raw;
  if (!InflateExactly(idat, raw, (stride + 1) * png.height))
    return fail("PNG image data is damaged or of the wrong size");
  png.pixels.resize(stride * png.height);
  for (int y = 0; y < png.height; ++y) {
    const uint8_t filter = raw[(stride + 1) * y];
    const uint8_t* in = &raw[(stride + 1) * y + 1];
    uint8_t* out = &png.pixels[stride * y];
    // Points into rows already restored, because filters predict from finished bytes, not from the
    // filtered ones in raw.
    const uint8_t* up = y > 0 ? out - stride : nullptr;
    if (filter > 4) return fail("PNG row has an unknown filter");
    for (size_t x = 0; x < stride; ++x) {
      // The left neighbour is the same channel one pixel back, hence bpp bytes; neighbours outside
      // the picture count as 0.
      const int a = x >= static_cast<size_t>(bpp) ? out[x - bpp] : 0;
      const int b = up != nullptr ? up[x] : 0;
      const int c = up != nullptr && x >= static_cast<size_t>(bpp) ? up[x - bpp] : 0;
      int v = in[x];
      switch (filter) {
        case 1:
          v += a;
          break;
        case 2:
          v += b;
          break;
        case 3:
          // The sum is an int, so 255 + 255 keeps its ninth bit until it is halved.
          v += (a + b) / 2;
          break;
        case 4:
          v += Paeth(a, b, c);
          break;
        default:
          break;
      }
      // Filters work modulo 256: a stored 250 plus a prediction of 10 is 260, kept as 4.
      out[x] = static_cast<uint8_t>(v);
    }
  }
  return png;
}

}  // namespace host
