/*
 * Feeds one run's frames, sound and trace lines to the files asked for, and puts those files in
 * place at the end. Open checks the paths and creates the sinks, the On... methods pass data to
 * them while the machine runs, and Finish completes all files before it commits the first. The
 * sinks share one error: once something has failed, most work is skipped and Finish abandons the
 * pending files. The finished_ flag closes the object to further data, and a destructor without a
 * Finish abandons as well.
 */
#include "host/outputs.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <system_error>

#include "media/frame_render.h"
#include "media/png.h"

namespace host {

namespace {

namespace fs = std::filesystem;

// The WAV writers are opened before any sound exists, so they get this rate up front; each later
// block brings its own rate_hz along.
constexpr uint32_t kCardRateHz = 22222;
constexpr size_t kTraceBufferBytes = 8 * 1024;

// Two names of one file: the same path once links and dots are resolved.
bool SameFile(const fs::path& a, const fs::path& b) {
  // weakly_canonical accepts a path whose last parts do not exist yet, as is usual for a new
  // output. If either path cannot be resolved, the two are compared as typed.
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(a, ea);
  const fs::path cb = fs::weakly_canonical(b, eb);
  return (ea || eb) ? a == b : ca == cb;
}

// A target that output files may share: a device such as /dev/null (not standard output).
bool IsSharedDevice(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // Standard output is left out because two outputs sent there would mix in one stream.
  return !ec && fs::is_character_file(status) && !IsStandardOutput(path);
}

}  // namespace

// Six digits is the least width, not the most: 1 gives frame-000001.png and 1234567 gives
// frame-1234567.png. The largest n has 20 digits, and 6 + 20 + 4 characters plus the terminator
// fit in 32 bytes.
std::string FrameFileName(uint64_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06" PRIu64 ".png", n);
  return name;
}

bool IsFrameFileName(std::string_view name) {
  if (!name.starts_with("frame-") || !name.ends_with(".png")) return false;
  // The 10 is the 6 characters of "frame-" plus the 4 of ".png". Any number of digits is accepted,
  // to match names that outgrow six.
  const std::string_view digits = name.substr(6, name.size() - 10);
  if (digits.empty()) return false;
  for (const char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

// A frame's temporary file that a killed run left: ".frame-000001.png.<16 hex>.part".
bool IsLeftFrameTemporary(std::string_view name) {
  // 1 is the leading dot, 17 the dot and 16 hex digits, 5 the ".part". The size test leaves middle
  // at least 17 characters long, so the subtractions below cannot wrap. For frame 1 the name has
  // 39 characters, middle 33, and its first 16 are "frame-000001.png".
  if (!name.starts_with(".") || !name.ends_with(".part") || name.size() < 1 + 17 + 5) return false;
  const std::string_view middle = name.substr(1, name.size() - 1 - 5);
  const std::string_view random = middle.substr(middle.size() - 16);
  if (middle[middle.size() - 17] != '.') return false;
  for (const char c : random)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return IsFrameFileName(middle.substr(0, middle.size() - 17));
}

std::vector<uint8_t> EncodeFramePng(const pc::Frame& frame) {
  // A graphics frame's memory already holds one palette index per pixel, so it goes to the encoder
  // as it is, with 256 colours of 3 bytes (768). Other frames have to be rendered to RGB first.
  if (IsGraphicsFrame(frame)) {
    const std::array<uint8_t, 768> palette = DacToRgb8(frame.dac);
    return EncodePngIndexed(kGraphicsWidth, kGraphicsHeight, frame.memory.data(), palette.data(),
                            256);
  }
  const RgbImage image = RenderFrame(frame);
  return EncodePngRgb(image.width, image.height, image.rgb.data());
}

Outputs::Outputs() = default;

// Outputs never finished (a run that could not start) put nothing in place.
Outputs::~Outputs() {
  // Finish has by then either committed or abandoned the files, so there is nothing left to undo.
  if (finished_) return;
  finished_ = true;
  if (frames_) frames_->Finish(nullptr);
  AbandonAll();
}

// Only the first reason is kept, so later failures cannot hide the one that came first.
void Outputs::Keep(const std::string& error) {
  if (error_.empty()) error_ = error;
}

bool Outputs::WantsFrames() const { return frames_ || video_ || sheet_; }

// Also asks the frames writer, whose error reaches error_ only when Finish collects it. Until then
// Failed() can be true while Error() is still empty.
bool Outputs::Failed() const { return !error_.empty() || (frames_ && !frames_->Error().empty()); }

// The frames folder: made if need be, and refused when it already holds frames (a later
// reader would take an older, longer run's tail for this one's) unless --overwrite.
bool Outputs::OpenFrames(const Options& options) {
  // Needs options.frames to be set. This step only checks and creates the folder; old frames are
  // removed at the end of Open, once the other outputs are ready.
  const fs::path& dir = *options.frames;
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
    Keep("cannot write frames into " + dir.string() + ": not a folder");
    return false;
  }
  if (fs::is_directory(dir, ec) && !options.overwrite) {
    uint64_t found = 0;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (IsFrameFileName(entry.path().filename().string())) ++found;
    }
    if (found > 0) {
      Keep("--frames: " + dir.string() + " already holds " + std::to_string(found) +
           " frame-*.png files; --overwrite removes them first, or name an empty folder");
      return false;
    }
  }
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) {
    Keep("cannot write frames into " + dir.string() + ": " +
         (ec ? ec.message() : std::string("not a folder")));
    return false;
  }
  // create_directories succeeds on a folder that already exists, even one that cannot be written,
  // so write access is tested separately.
  if (access(dir.c_str(), W_OK) != 0) {
    Keep("cannot write frames into " + dir.string() + ": " + std::strerror(errno));
    return false;
  }
  frames_dir_ = dir;
  return true;
}

bool Outputs::Open(const Options& options) {
  // Two outputs naming one file would write over each other.
  std::vector<std::pair<std::string, fs::path>> files;
  if (options.wav) files.emplace_back("--wav", *options.wav);
  if (options.wav_line) files.emplace_back("--wav-line", *options.wav_line);
  if (options.trace) files.emplace_back("--trace", *options.trace);
  if (options.contact_sheet) files.emplace_back("--contact-sheet", *options.contact_sheet);
  if (options.video) files.emplace_back("--video", *options.video);
  // Compares each pair once, at most 10 pairs for five files. --frames is not in the list, as it
  // names a folder.
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = i + 1; j < files.size(); ++j) {
      if (SameFile(files[i].second, files[j].second) && !IsSharedDevice(files[i].second)) {
        Keep(files[i].first + " and " + files[j].first + " name the same file, " +
             files[i].second.string());
        return false;
      }
    }
    if (IsStandardOutput(files[i].second)) uses_stdout_ = true;
  }
  if (options.frames && !OpenFrames(options)) return false;

  std::string error;
  if (options.wav) {
    wav_ = std::make_unique<WavWriter>(8);
    if (!wav_->Open(*options.wav, kCardRateHz, &error)) {
      Keep(error);
      return false;
    }
  }
  if (options.wav_line) {
    wav_line_ = std::make_unique<WavWriter>(16);
    if (!wav_line_->Open(*options.wav_line, kCardRateHz, &error)) {
      Keep(error);
      return false;
    }
  }
  if (options.trace && !trace_.Open(*options.trace, &error)) {
    Keep(error);
    return false;
  }
  if (options.contact_sheet) {
    // Written at the end; its file is made now.
    if (!sheet_file_.Open(*options.contact_sheet, &error)) {
      Keep(error);
      return false;
    }
    sheet_ = std::make_unique<ContactSheet>(options.sheet_every);
  }
  if (options.video) {
    video_ = std::make_unique<VideoEncoder>();
    if (!video_->Open(*options.video, options.video_scale, &error)) {
      Keep(error);
      return false;
    }
  }
  if (options.frames) {
    // Everything else is ready: only now are an earlier run's frames removed.
    if (options.overwrite) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(frames_dir_, ec)) {
        const std::string name = entry.path().filename().string();
        // Leaves everything else in the folder alone. Leftover temporaries are removed here, but
        // OpenFrames does not count them, so they alone never demand --overwrite.
        if (!IsFrameFileName(name) && !IsLeftFrameTemporary(name)) continue;
        std::error_code remove_error;
        fs::remove(entry.path(), remove_error);
        if (remove_error) {
          Keep("--overwrite: cannot remove " + entry.path().string() + ": " +
               remove_error.message());
          return false;
        }
      }
    }
    try {
      // Starting the writer's threads can throw, which is turned into an ordinary error here so
      // that Open reports it by returning false.
      frames_ = std::make_unique<FramesWriter>(frames_dir_);
    } catch (const std::system_error& e) {
      Keep("cannot start the threads that write the frames: " + std::string(e.what()));
      return false;
    }
  }
  return true;
}

void Outputs::OnFrame(const pc::Frame& frame) {
  if (finished_) return;
  ++frames_taken_;
  std::string error;
  // A frame that failed is told by Finish: by then the first frame that failed is known (the
  // writers finish out of order).
  if (frames_ && !Failed()) frames_->Add(frame);
  // Failed() is asked again because the frames writer may have reported an error meanwhile. The
  // contact sheet below takes the frame regardless.
  if (video_ && !Failed() && !video_->AddFrame(frame, &error)) Keep(error);
  if (sheet_) sheet_->OnFrame(frame);
}

// The card's bytes and the line samples share one count and rate. If the first WAV fails, the
// second still gets this block, but the video does not.
void Outputs::OnAudio(const frontend::CardSound& sound) {
  if (finished_ || Failed()) return;
  std::string error;
  if (wav_ && !wav_->Append(sound.card, sound.count, sound.rate_hz, &error)) Keep(error);
  if (wav_line_ && !wav_line_->Append16(sound.line, sound.count, sound.rate_hz, &error))
    Keep(error);
  if (video_ && !Failed() && !video_->AddAudio(sound, &error)) Keep(error);
}

bool Outputs::FlushTrace() {
  if (trace_buffer_.empty()) return true;
  std::string error;
  const bool ok = trace_.Write(trace_buffer_.data(), trace_buffer_.size(), &error);
  // Emptied even after a failed write, so that no line can be written twice. An empty buffer
  // counts as success.
  trace_buffer_.clear();
  if (!ok) Keep(error);
  return ok;
}

void Outputs::OnTrace(pc::Nanos time, std::string_view line) {
  if (!trace_.IsOpen() || finished_ || Failed()) return;
  // The stamp is in seconds with nine decimals: 1500000000 ns is written as "1.500000000 ". Lines
  // are gathered in memory and written once the buffer reaches 8 KiB; Finish flushes the rest.
  const int64_t seconds = time / 1'000'000'000;
  const int64_t nanos = time % 1'000'000'000;
  char stamp[48];
  const int n = std::snprintf(stamp, sizeof stamp, "%" PRId64 ".%09" PRId64 " ", seconds, nanos);
  trace_buffer_.append(stamp, static_cast<size_t>(n));
  trace_buffer_.append(line);
  trace_buffer_ += '\n';
  if (trace_buffer_.size() >= kTraceBufferBytes) FlushTrace();
}

// The frames writer is not among these: frames are separate files, and those already written stay.
void Outputs::AbandonAll() {
  if (wav_) wav_->Abandon();
  if (wav_line_) wav_line_->Abandon();
  trace_.Abandon();
  if (video_) video_->Abandon();
  sheet_file_.Abandon();
}

// A second call does no work and repeats the outcome. Setting finished_ first makes the On...
// methods ignore anything that still arrives.
bool Outputs::Finish() {
  if (finished_) return !Failed();
  finished_ = true;
  std::string error;
  // The frames come first because this brings the writer's error into error_, and each later step
  // runs only while nothing has failed.
  if (frames_ && !frames_->Finish(&error)) Keep(error);
  if (!Failed() && wav_ && !wav_->Complete(&error)) Keep(error);
  if (!Failed() && wav_line_ && !wav_line_->Complete(&error)) Keep(error);
  // A failed FlushTrace has already kept its own reason, so the short circuit skips both Close and
  // the second Keep.
  if (!Failed() && trace_.IsPending() && FlushTrace() && !trace_.Close(&error)) Keep(error);
  if (!Failed() && video_ && !video_->Finish(&error)) Keep(error);
  if (!Failed() && sheet_) {
    const RgbImage image = sheet_->Compose();
    const std::vector<uint8_t> png = EncodePngRgb(image.width, image.height, image.rgb.data());
    if (!sheet_file_.Write(png.data(), png.size(), &error) || !sheet_file_.Close(&error))
      Keep(error);
    if (const auto note = sheet_->LeftOutNote()) notes_.push_back(*note);
  }
  // Recorded before the failure test, so Written() names the frames left on disk even when the run
  // failed.
  if (frames_ && frames_->Written() > 0) {
    written_.push_back(std::to_string(frames_->Written()) + " frames in " + frames_dir_.string());
  }
  if (Failed()) {
    AbandonAll();
    return false;
  }
  // Every file is complete: into place, together.
  auto commit = [&](bool done, const fs::path& target) {
    if (done) {
      written_.push_back(target.string());
    } else {
      Keep(error);
    }
  };
  if (wav_) commit(wav_->Commit(&error), wav_->Target());
  if (wav_line_) commit(wav_line_->Commit(&error), wav_line_->Target());
  if (trace_.IsPending()) commit(trace_.Commit(&error), trace_.Target());
  if (video_) commit(video_->Commit(&error), video_->Path());
  if (sheet_file_.IsPending()) commit(sheet_file_.Commit(&error), sheet_file_.Target());
  return !Failed();
}

// Entries appear in the order Finish added them, frames first: "written: 1234 frames in frames,
// show.wav".
std::string Outputs::Written() const {
  if (written_.empty()) return "nothing written";
  std::string text = "written: ";
  for (size_t i = 0; i < written_.size(); ++i) {
    if (i > 0) text += ", ";
    text += written_[i];
  }
  return text;
}

}  // namespace host
