// A WAV file of 8-bit unsigned mono samples, written as they come. The header's sizes are
// brought up to date about once a second of sound and at Close, so the file is valid even when
// the run is cut short.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace host {

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates the file with an empty data chunk at default_rate_hz (the rate of the first Append
  // replaces it). False with a one-line reason when it cannot.
  bool Open(const std::filesystem::path& path, uint32_t default_rate_hz, std::string* error);
  // Appends samples; the rate of the first call is the file's.
  bool Append(const uint8_t* data, size_t count, uint32_t rate_hz, std::string* error);
  bool Close(std::string* error);

  uint64_t SamplesWritten() const { return samples_; }
  uint32_t RateHz() const { return rate_hz_; }

 private:
  bool WriteHeader(std::string* error);
  bool Fail(std::string* error);

  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  uint32_t rate_hz_ = 0;
  bool rate_fixed_ = false;
  bool padded_ = false;
  uint64_t samples_ = 0;
  uint64_t samples_at_header_ = 0;
};

}  // namespace host
