#include "host/wav_writer.h"

#include <cerrno>
#include <cstring>

namespace host {

namespace {

// The 44-byte header of a PCM WAV file, little-endian:
//   0 "RIFF"  4 file size - 8   8 "WAVE"
//  12 "fmt "  16 16 (chunk size)  20 1 (PCM)  22 1 (channels)  24 rate  28 bytes a second
//  32 1 (block align)  34 8 (bits a sample)
//  36 "data"  40 data size
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The largest data size a RIFF header can state.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

}  // namespace

WavWriter::~WavWriter() { Close(nullptr); }

bool WavWriter::Fail(std::string* error) {
  if (error) *error = "cannot write " + path_.string() + ": " + std::strerror(errno);
  return false;
}

bool WavWriter::Open(const std::filesystem::path& path, uint32_t default_rate_hz,
                     std::string* error) {
  path_ = path;
  rate_hz_ = default_rate_hz;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return Fail(error);
  return WriteHeader(error);
}

bool WavWriter::WriteHeader(std::string* error) {
  const uint32_t data = static_cast<uint32_t>(samples_ < kMaxDataBytes ? samples_ : kMaxDataBytes);
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + data + (padded_ ? 1 : 0));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);
  Put16(h + 22, 1);
  Put32(h + 24, rate_hz_);
  Put32(h + 28, rate_hz_);
  Put16(h + 32, 1);
  Put16(h + 34, 8);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, data);
  const long end = samples_ == 0 ? 44 : std::ftell(file_);
  if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, file_) != sizeof h ||
      std::fseek(file_, end, SEEK_SET) != 0 || std::fflush(file_) != 0) {
    return Fail(error);
  }
  samples_at_header_ = samples_;
  return true;
}

bool WavWriter::Append(const uint8_t* data, size_t count, uint32_t rate_hz, std::string* error) {
  if (file_ == nullptr) return true;
  if (!rate_fixed_) {
    rate_fixed_ = true;
    if (rate_hz != 0) rate_hz_ = rate_hz;
  }
  if (count > 0 && std::fwrite(data, 1, count, file_) != count) return Fail(error);
  samples_ += count;
  if (samples_ - samples_at_header_ >= rate_hz_) return WriteHeader(error);
  return true;
}

bool WavWriter::Close(std::string* error) {
  if (file_ == nullptr) return true;
  bool ok = true;
  // A RIFF chunk of odd size is followed by a pad byte that its size does not count.
  if (samples_ % 2 == 1) {
    const uint8_t pad = 0x80;
    std::fseek(file_, 0, SEEK_END);
    if (std::fwrite(&pad, 1, 1, file_) != 1) ok = Fail(error);
    padded_ = ok;
  }
  if (ok) ok = WriteHeader(error);
  if (std::fclose(file_) != 0 && ok) ok = Fail(error);
  file_ = nullptr;
  return ok;
}

}  // namespace host
