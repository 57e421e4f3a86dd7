// --video: frames and sound through the ffmpeg program. The frames go down a pipe already in the
// encoder's pixel format, YUV 4:2:0 at a whole multiple of 320x200 (media/video_picture.h; the
// text screen at the same size), at the display's exact rate; ffmpeg scales nothing, and the
// stream's sample aspect (5:6) makes players show the picture at 4:3. The sound, the card's line
// output (frontend/line_audio.h), is kept in a temporary WAV beside the output (the card's last
// level held where it was quiet, so it stays in step with the frames) and muxed in when the run
// ends. Every file is made under a temporary name (media/output_file.h) and the video renamed
// into place only by Commit; ffmpeg's messages are kept, and a failure quotes its last line.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frontend/line_audio.h"
#include "media/output_file.h"
#include "media/wav_writer.h"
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

  // scale: the video is 320 * scale by 200 * scale (ValidVideoScale).
  bool Open(const std::filesystem::path& path, int scale, std::string* error);
  bool AddFrame(const pc::Frame& frame, std::string* error);
  bool AddAudio(const frontend::CardSound& sound, std::string* error);
  // Ends the encoding and muxes the sound in, leaving the video under its temporary name;
  // false with a reason when ffmpeg failed (the video is then gone).
  bool Finish(std::string* error);
  // Renames the finished video into place; Abandon removes it.
  bool Commit(std::string* error) { return output_.Commit(error); }
  void Abandon();
  const std::filesystem::path& Path() const { return path_; }
  // A flag a signal handler sets: once it is set, an ffmpeg that takes nothing for a second is
  // given up on, so a stop never waits for the whole stall limit.
  void SetStopFlag(const volatile std::sig_atomic_t* flag) { stop_flag_ = flag; }
  // Frames sent to ffmpeg.
  uint64_t Frames() const { return frames_; }

 private:
  bool WriteAll(const uint8_t* data, size_t size, std::string* error);
  bool WaitForEncoder(std::string* error);
  bool Run(std::vector<std::string> args, bool feed_stdin, std::string* error);
  bool SoundFailed(std::string* error) const;
  bool AddLine(const int16_t* line, size_t count, std::string* error);

  std::filesystem::path path_;
  OutputFile output_;      // the video, written by ffmpeg under its temporary name
  OutputFile video_part_;  // the picture alone, before the sound is muxed in
  pid_t pid_ = -1;
  int pipe_fd_ = -1;
  int messages_fd_ = -1;  // ffmpeg's standard error, kept to quote
  WavWriter audio_{16};
  bool audio_open_ = false;
  uint64_t audio_samples_ = 0;  // samples in the WAV, the held level included
  int scale_ = 2;
  std::vector<uint8_t> picture_;
  uint64_t frames_ = 0;
  const volatile std::sig_atomic_t* stop_flag_ = nullptr;
};

}  // namespace host
