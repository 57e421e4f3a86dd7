#include "host/outputs.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "host/frame_render.h"
#include "host/png_writer.h"

namespace host {

namespace {
constexpr uint32_t kCardRateHz = 22222;
}

std::string FrameFileName(uint64_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06" PRIu64 ".png", n);
  return name;
}

std::vector<uint8_t> EncodeFramePng(const pc::Frame& frame) {
  if (IsGraphicsFrame(frame)) {
    const std::array<uint8_t, 768> palette = DacToRgb8(frame.dac);
    return EncodePngIndexed(kGraphicsWidth, kGraphicsHeight, frame.memory.data(), palette.data(),
                            256);
  }
  const RgbImage image = RenderFrame(frame);
  return EncodePngRgb(image.width, image.height, image.rgb.data());
}

Outputs::Outputs() = default;

Outputs::~Outputs() { Finish(); }

void Outputs::Keep(const std::string& error) {
  if (error_.empty()) error_ = error;
}

bool Outputs::WantsFrames() const { return frames_ || video_ || sheet_; }

bool Outputs::Failed() const { return !error_.empty() || (frames_ && !frames_->Error().empty()); }

bool Outputs::Open(const Options& options) {
  std::string error;
  if (options.frames) {
    std::error_code ec;
    std::filesystem::create_directories(*options.frames, ec);
    if (ec || !std::filesystem::is_directory(*options.frames)) {
      Keep("cannot write frames into " + options.frames->string() + ": " +
           (ec ? ec.message() : std::string("not a folder")));
      return false;
    }
    frames_ = std::make_unique<FramesWriter>(*options.frames);
  }
  if (options.wav) {
    wav_ = std::make_unique<WavWriter>();
    if (!wav_->Open(*options.wav, kCardRateHz, &error)) {
      wav_.reset();
      Keep(error);
      return false;
    }
  }
  if (options.trace) {
    trace_ = std::fopen(options.trace->c_str(), "w");
    if (trace_ == nullptr) {
      Keep("cannot write " + options.trace->string() + ": " + std::strerror(errno));
      return false;
    }
    trace_path_ = *options.trace;
  }
  if (options.contact_sheet) {
    // Written at the end; check now that it can be.
    std::filesystem::path probe = *options.contact_sheet;
    if (std::FILE* f = std::fopen(probe.c_str(), "ab")) {
      std::fclose(f);
    } else {
      Keep("cannot write " + probe.string() + ": " + std::strerror(errno));
      return false;
    }
    sheet_ = std::make_unique<ContactSheet>(options.sheet_every);
    sheet_path_ = probe;
  }
  if (options.video) {
    video_ = std::make_unique<VideoEncoder>();
    if (!video_->Open(*options.video, &error)) {
      video_.reset();
      Keep(error);
      return false;
    }
  }
  return true;
}

void Outputs::OnFrame(const pc::Frame& frame) {
  if (finished_) return;
  std::string error;
  if (frames_ && !Failed() && !frames_->Add(frame)) Keep(frames_->Error());
  if (video_ && !Failed() && !video_->AddFrame(frame, &error)) Keep(error);
  if (sheet_) sheet_->OnFrame(frame);
}

void Outputs::OnAudio(const uint8_t* data, size_t count, uint32_t rate_hz, pc::Nanos first_time) {
  if (finished_) return;
  std::string error;
  if (wav_ && !wav_->Append(data, count, rate_hz, &error)) Keep(error);
  if (video_ && !Failed() && !video_->AddAudio(data, count, rate_hz, first_time, &error))
    Keep(error);
}

void Outputs::OnTrace(pc::Nanos time, std::string_view line) {
  if (trace_ == nullptr || finished_) return;
  const int64_t seconds = time / 1'000'000'000;
  const int64_t nanos = time % 1'000'000'000;
  if (std::fprintf(trace_, "%" PRId64 ".%09" PRId64 " %.*s\n", seconds, nanos,
                   static_cast<int>(line.size()), line.data()) < 0) {
    Keep("cannot write " + trace_path_.string() + ": " + std::strerror(errno));
  }
}

bool Outputs::Finish() {
  if (finished_) return !Failed();
  finished_ = true;
  std::string error;
  if (frames_ && !frames_->Finish(&error)) Keep(error);
  if (wav_ && !wav_->Close(&error)) Keep(error);
  if (trace_ != nullptr) {
    if (std::fclose(trace_) != 0)
      Keep("cannot write " + trace_path_.string() + ": " + std::strerror(errno));
    trace_ = nullptr;
  }
  if (video_ && !video_->Finish(&error)) Keep(error);
  if (sheet_) {
    const RgbImage image = sheet_->Compose();
    if (!WriteFileAtomically(sheet_path_, EncodePngRgb(image.width, image.height, image.rgb.data()),
                             &error)) {
      Keep(error);
    }
  }
  return !Failed();
}

}  // namespace host
