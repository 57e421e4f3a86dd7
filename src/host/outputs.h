// The files a run writes, in both modes: --frames, --wav, --video, --contact-sheet, --trace.
// Each sink takes what the machine hands out (frames at retraces, the card's bytes in order,
// trace lines); the first failure to write is kept as a one-line reason and the rest of the
// outputs are still finished, so what was written stays valid.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "host/contact_sheet.h"
#include "host/frames_writer.h"
#include "host/options.h"
#include "host/video_encoder.h"
#include "host/wav_writer.h"
#include "pc/frame.h"

namespace host {

class Outputs {
 public:
  Outputs();
  ~Outputs();

  // Creates every file and folder the options ask for; false with the reason in Error().
  bool Open(const Options& options);

  bool WantsFrames() const;
  bool WantsAudio() const { return wav_ || video_; }
  bool WantsTrace() const { return trace_ != nullptr; }
  bool WritesAnything() const { return WantsFrames() || WantsAudio() || WantsTrace(); }

  void OnFrame(const pc::Frame& frame);
  void OnAudio(const uint8_t* data, size_t count, uint32_t rate_hz, pc::Nanos first_time);
  void OnTrace(pc::Nanos time, std::string_view line);

  // Finishes every output (the contact sheet is written here); false if any failed.
  bool Finish();

  bool Failed() const;
  const std::string& Error() const { return error_; }
  uint64_t FramesWritten() const { return frames_ ? frames_->Queued() : 0; }

 private:
  void Keep(const std::string& error);

  std::unique_ptr<FramesWriter> frames_;
  std::unique_ptr<WavWriter> wav_;
  std::unique_ptr<VideoEncoder> video_;
  std::unique_ptr<ContactSheet> sheet_;
  std::filesystem::path sheet_path_;
  std::FILE* trace_ = nullptr;
  std::filesystem::path trace_path_;
  bool finished_ = false;
  std::string error_;
};

// Frame n's file name in a --frames folder: frame-000001.png ...
std::string FrameFileName(uint64_t n);
// A frame as the PNG --frames writes: mode 13h 8-bit indexed with the DAC as palette, text RGB.
std::vector<uint8_t> EncodeFramePng(const pc::Frame& frame);

}  // namespace host
