// The files a run writes, in both modes: --frames, --wav, --wav-line, --video, --contact-sheet,
// --trace. Every path is checked, and every file made under its temporary name, before the run
// starts, so a bad path fails at once and costs nothing. Each sink takes what the machine hands
// out (frames at retraces, the card's bytes in order, trace lines); the first failure to write
// is kept as a one-line reason. At the end the files are renamed into place together, and only
// when every one is complete: after a failure none is, so the user's earlier files stay as they
// were. Frames are files of their own: those before the first that failed stay.
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/line_audio.h"
#include "host/contact_sheet.h"
#include "host/frames_writer.h"
#include "host/options.h"
#include "host/video_encoder.h"
#include "media/output_file.h"
#include "media/wav_writer.h"
#include "pc/frame.h"

namespace host {

class Outputs {
 public:
  Outputs();
  ~Outputs();

  // Checks every path and creates every file and folder the options ask for; false with the
  // reason in Error(), nothing of the user's touched.
  bool Open(const Options& options);
  // The flag a stop signal sets (see VideoEncoder::SetStopFlag).
  void SetStopFlag(const volatile std::sig_atomic_t* flag) {
    if (video_) video_->SetStopFlag(flag);
  }

  bool WantsFrames() const;
  bool WantsAudio() const { return wav_ || wav_line_ || video_; }
  // --wav-line and the video's sound track take the card's line output; --wav only its bytes.
  bool WantsLine() const { return wav_line_ || video_; }
  bool WantsTrace() const { return trace_.IsPending(); }
  bool WritesAnything() const { return WantsFrames() || WantsAudio() || WantsTrace(); }
  // Whether an output is this process's standard output (which then carries only that).
  bool UsesStandardOutput() const { return uses_stdout_; }

  void OnFrame(const pc::Frame& frame);
  // The card's bytes and their line output, computed once for the run (frontend/line_audio.h).
  void OnAudio(const frontend::CardSound& sound);
  void OnTrace(pc::Nanos time, std::string_view line);

  // Finishes every output (the contact sheet is written here) and puts the files in place;
  // false if any failed, and then no file is put in place.
  bool Finish();

  bool Failed() const;
  const std::string& Error() const { return error_; }
  // Frames the outputs have taken so far.
  uint64_t FramesTaken() const { return frames_taken_; }
  // What the run left, for its last line: "show.wav, 1234 frames in frames/", "nothing".
  std::string Written() const;
  // What a finished output holds less of than asked (a contact sheet at its most thumbnails),
  // a line each.
  const std::vector<std::string>& Notes() const { return notes_; }

 private:
  void Keep(const std::string& error);
  bool OpenFrames(const Options& options);
  bool FlushTrace();
  void AbandonAll();

  std::unique_ptr<FramesWriter> frames_;
  std::filesystem::path frames_dir_;
  std::unique_ptr<WavWriter> wav_;
  std::unique_ptr<WavWriter> wav_line_;
  std::unique_ptr<VideoEncoder> video_;
  std::unique_ptr<ContactSheet> sheet_;
  OutputFile sheet_file_;
  OutputFile trace_;
  std::string trace_buffer_;
  uint64_t frames_taken_ = 0;
  bool uses_stdout_ = false;
  bool finished_ = false;
  std::vector<std::string> written_;
  std::vector<std::string> notes_;
  std::string error_;
};

// Frame n's file name in a --frames folder: frame-000001.png ...
std::string FrameFileName(uint64_t n);
// Whether a file name is one of a --frames folder's: frame-DIGITS.png.
bool IsFrameFileName(std::string_view name);
// Whether a file name is a frame's temporary file left by a killed run (--overwrite removes it).
bool IsLeftFrameTemporary(std::string_view name);
// A frame as the PNG --frames writes: mode 13h 8-bit indexed with the DAC as palette, text RGB.
std::vector<uint8_t> EncodeFramePng(const pc::Frame& frame);

}  // namespace host
