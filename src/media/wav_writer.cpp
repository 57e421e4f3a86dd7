#include "media/wav_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

// The 44-byte header of a PCM WAV file, little-endian:
//   0 "RIFF"  4 file size - 8   8 "WAVE"
//  12 "fmt "  16 16 (chunk size)  20 1 (PCM)  22 1 (channels)  24 rate  28 bytes a second
//  32 block align  34 bits a sample
//  36 "data"  40 data size
// RF64 (EBU Tech 3306) puts a "ds64" chunk of the 64-bit sizes right after "WAVE" and states
// FFFFFFFFh in the 32-bit fields.
constexpr size_t kHeaderBytes = 44;
constexpr size_t kDs64Bytes = 36;  // "ds64", 28, RIFF size, data size, sample count, table 0
constexpr uint32_t kStreaming = 0xFFFFFFFF;
constexpr size_t kBufferBytes = 64 * 1024;

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> WavWriter::Header(bool streaming) const {
  const uint64_t data = DataBytes();
  const uint32_t block = static_cast<uint32_t>(bits_ / 8);
  std::vector<uint8_t> h(kHeaderBytes);
  std::memcpy(h.data(), "RIFF", 4);
  Put32(&h[4], streaming ? kStreaming : static_cast<uint32_t>(36 + data + (padded_ ? 1 : 0)));
  std::memcpy(&h[8], "WAVEfmt ", 8);
  Put32(&h[16], 16);
  Put16(&h[20], 1);
  Put16(&h[22], 1);
  Put32(&h[24], rate_hz_);
  Put32(&h[28], rate_hz_ * block);
  Put16(&h[32], static_cast<uint16_t>(block));
  Put16(&h[34], static_cast<uint16_t>(bits_));
  std::memcpy(&h[36], "data", 4);
  Put32(&h[40], streaming ? kStreaming : static_cast<uint32_t>(data));
  return h;
}

bool WavWriter::Open(const std::filesystem::path& path, uint32_t default_rate_hz,
                     std::string* error) {
  rate_hz_ = default_rate_hz;
  rate_fixed_ = false;
  padded_ = false;
  samples_ = samples_at_header_ = 0;
  buffer_.clear();
  buffer_.reserve(kBufferBytes);
  if (!file_.Open(path, error)) return false;
  // A stream's header goes out with the first samples, once their rate is known.
  if (file_.IsStream()) return true;
  const std::vector<uint8_t> h = Header(false);
  return file_.Write(h.data(), h.size(), error);
}

bool WavWriter::Flush(std::string* error) {
  if (buffer_.empty()) return true;
  const bool ok = file_.Write(buffer_.data(), buffer_.size(), error);
  buffer_.clear();
  return ok;
}

bool WavWriter::WriteHeader(std::string* error) {
  samples_at_header_ = samples_;
  // Past the RIFF limit the sizes stay as they were until Close makes the file RF64.
  if (file_.IsStream() || DataBytes() > riff_data_limit_) return true;
  if (!Flush(error)) return false;
  const std::vector<uint8_t> h = Header(false);
  return file_.WriteAt(0, h.data(), h.size(), error);
}

bool WavWriter::AppendBytes(const uint8_t* data, size_t bytes, uint32_t rate_hz,
                            std::string* error) {
  if (!file_.IsOpen()) return true;
  if (!rate_fixed_) {
    rate_fixed_ = true;
    if (rate_hz != 0) rate_hz_ = rate_hz;
    if (file_.IsStream()) {
      const std::vector<uint8_t> h = Header(true);
      buffer_.insert(buffer_.end(), h.begin(), h.end());
    }
  }
  if (bytes == 0) return true;
  buffer_.insert(buffer_.end(), data, data + bytes);
  samples_ += bytes / static_cast<size_t>(bits_ / 8);
  if (buffer_.size() >= kBufferBytes && !Flush(error)) return false;
  if (samples_ - samples_at_header_ >= rate_hz_) return WriteHeader(error);
  return true;
}

bool WavWriter::Append(const uint8_t* data, size_t count, uint32_t rate_hz, std::string* error) {
  return AppendBytes(data, count, rate_hz, error);
}

bool WavWriter::Append16(const int16_t* data, size_t count, uint32_t rate_hz, std::string* error) {
  std::vector<uint8_t> bytes(count * 2);
  for (size_t i = 0; i < count; ++i) Put16(&bytes[2 * i], static_cast<uint16_t>(data[i]));
  return AppendBytes(bytes.data(), bytes.size(), rate_hz, error);
}

// Moves everything after "WAVE" on by the ds64 chunk's size, from the end backwards, and writes
// the RF64 header in front: no second copy of the file is needed.
bool WavWriter::MakeRf64(std::string* error) {
  const uint64_t end = kHeaderBytes + DataBytes() + (padded_ ? 1 : 0);
  std::vector<uint8_t> chunk(1 << 20);
  uint64_t at = end;
  while (at > 12) {
    const uint64_t n = std::min<uint64_t>(chunk.size(), at - 12);
    at -= n;
    ssize_t got = 0;
    do {
      got = pread(file_.Fd(), chunk.data(), n, static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(n)) {
      if (error) *error = "cannot write " + file_.Target().string() + ": " + std::strerror(errno);
      return false;
    }
    if (!file_.WriteAt(at + kDs64Bytes, chunk.data(), n, error)) return false;
  }
  std::vector<uint8_t> h = Header(false);
  std::memcpy(h.data(), "RF64", 4);
  Put32(&h[4], kStreaming);
  Put32(&h[40], kStreaming);
  uint8_t ds64[kDs64Bytes] = {};
  std::memcpy(ds64, "ds64", 4);
  Put32(ds64 + 4, 28);
  Put64(ds64 + 8, end + kDs64Bytes - 8);
  Put64(ds64 + 16, DataBytes());
  Put64(ds64 + 24, samples_);
  return file_.WriteAt(0, h.data(), 12, error) && file_.WriteAt(12, ds64, kDs64Bytes, error) &&
         file_.WriteAt(12 + kDs64Bytes, h.data() + 12, kHeaderBytes - 12, error);
}

bool WavWriter::Complete(std::string* error) {
  if (!file_.IsOpen()) return true;
  bool ok = true;
  if (file_.IsStream()) {
    if (!rate_fixed_) ok = AppendBytes(nullptr, 0, rate_hz_, error);  // the header, at least
    ok = ok && Flush(error);
  } else {
    // A RIFF chunk of odd size is followed by a pad byte that its size does not count.
    if (DataBytes() % 2 == 1) {
      const uint8_t pad = bits_ == 8 ? 0x80 : 0;
      buffer_.push_back(pad);
      padded_ = true;
    }
    ok = Flush(error);
    if (ok) {
      if (DataBytes() > riff_data_limit_) {
        ok = MakeRf64(error);
      } else {
        const std::vector<uint8_t> h = Header(false);
        ok = file_.WriteAt(0, h.data(), h.size(), error);
      }
    }
  }
  if (!ok) {
    file_.Abandon();
    return false;
  }
  return file_.Close(error);
}

}  // namespace host
