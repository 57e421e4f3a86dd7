// --video: frames and sound through the ffmpeg program. The frames go down a pipe as 640x400
// RGB (mode 13h doubled) at the display's exact rate, scaled to 4:3 with nearest-neighbour by
// ffmpeg; the sound is kept in a WAV beside the output (silence where the card was quiet, so
// it stays in step with the frames) and muxed in when the run ends. A gif has no sound.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/wav_writer.h"
#include "pc/frame.h"

namespace host {

// The directory entry of `name` on PATH, if it is there and executable.
std::optional<std::filesystem::path> FindProgram(const std::string& name);

class VideoEncoder {
 public:
  VideoEncoder() = default;
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  bool Open(const std::filesystem::path& path, std::string* error);
  bool AddFrame(const pc::Frame& frame, std::string* error);
  bool AddAudio(const uint8_t* data, size_t count, uint32_t rate_hz, pc::Nanos first_time,
                std::string* error);
  // Ends the encoding and muxes the sound in; false with a reason when ffmpeg failed.
  bool Finish(std::string* error);

 private:
  bool WriteAll(const uint8_t* data, size_t size, std::string* error);
  bool WaitForEncoder(std::string* error);

  std::filesystem::path path_;
  std::filesystem::path video_part_;
  std::filesystem::path audio_part_;
  bool with_sound_ = false;
  pid_t pid_ = -1;
  int pipe_fd_ = -1;
  WavWriter audio_;
  bool audio_open_ = false;
  uint64_t audio_samples_ = 0;  // samples in the WAV, silence included
  std::vector<uint8_t> rgb_;
};

}  // namespace host
