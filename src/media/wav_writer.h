// A WAV file of mono PCM samples (8-bit unsigned or 16-bit signed), written as they come,
// through an OutputFile: under a temporary name beside the target, renamed into place by a
// successful Close, removed by Abandon. The header's sizes are brought up to date about once a
// second of sound, so even the temporary file of a killed run is valid as far as it got. A
// target that is not a regular file (a pipe, a terminal, standard output) is written as a
// stream: no seek, the header's sizes set to the streaming value FFFFFFFFh. A file whose data
// passes what a RIFF header can state (4 GiB) is made RF64 at Close.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "media/output_file.h"

namespace host {

class WavWriter {
 public:
  // The largest data chunk a RIFF header states; past it the file becomes RF64.
  static constexpr uint64_t kRiffDataLimit = 0xFFFFFFFFull - 36;

  explicit WavWriter(int bits = 8, uint64_t riff_data_limit = kRiffDataLimit)
      : bits_(bits), riff_data_limit_(riff_data_limit) {}
  ~WavWriter() { Abandon(); }
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Starts the file with an empty data chunk at default_rate_hz (the rate of the first Append
  // replaces it). False with a one-line reason when it cannot.
  bool Open(const std::filesystem::path& path, uint32_t default_rate_hz, std::string* error);
  // Appends 8-bit samples (an 8-bit file); the rate of the first call is the file's.
  bool Append(const uint8_t* data, size_t count, uint32_t rate_hz, std::string* error);
  // Appends 16-bit samples (a 16-bit file).
  bool Append16(const int16_t* data, size_t count, uint32_t rate_hz, std::string* error);
  // Completes the header and closes the file, which keeps its temporary name (WritingPath)
  // until Commit; false (the file removed) when it cannot.
  bool Complete(std::string* error);
  bool Commit(std::string* error) { return file_.Commit(error); }
  // Complete and Commit: the file in place.
  bool Close(std::string* error) {
    return !file_.IsPending() || (Complete(error) && Commit(error));
  }
  // Removes the unfinished file (a stream is only closed).
  void Abandon() { file_.Abandon(); }

  bool IsOpen() const { return file_.IsOpen(); }
  bool IsStream() const { return file_.IsStream(); }
  const std::filesystem::path& WritingPath() const { return file_.WritingPath(); }
  const std::filesystem::path& Target() const { return file_.Target(); }
  uint64_t SamplesWritten() const { return samples_; }
  uint32_t RateHz() const { return rate_hz_; }

 private:
  bool AppendBytes(const uint8_t* data, size_t bytes, uint32_t rate_hz, std::string* error);
  bool Flush(std::string* error);
  bool WriteHeader(std::string* error);
  bool MakeRf64(std::string* error);
  std::vector<uint8_t> Header(bool streaming) const;
  uint64_t DataBytes() const { return samples_ * static_cast<uint64_t>(bits_ / 8); }

  int bits_;
  uint64_t riff_data_limit_;
  OutputFile file_;
  uint32_t rate_hz_ = 0;
  bool rate_fixed_ = false;
  bool padded_ = false;
  uint64_t samples_ = 0;
  uint64_t samples_at_header_ = 0;
  std::vector<uint8_t> buffer_;  // bytes not yet written
};

}  // namespace host
