#include "host/audio_output.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "host/sdl_library.h"

namespace host {

namespace {

constexpr int kWantedRateHz = 48000;
constexpr int kDeviceBufferSamples = 512;  // 10.7 ms at 48 kHz
constexpr double kTargetMs = 28.0;
// A device whose pace wanders within a rate window (SDL's dummy device on a busy host) drifts
// the ring by a few milliseconds a second: 2% at most pulls it back within a second or two,
// a third of a semitone at worst and far less in steady state.
constexpr double kMaxNudge = 0.02;
constexpr int64_t kRateWindowNs = 5'000'000'000;
// Callbacks are timed where they happen, so a fifth of a second (twenty buffers) already tells
// a device a few percent off its nominal rate, before the first cushion has drained.
constexpr double kFirstMeasureSeconds = 0.2;
// Underruns are counted only while the card is sending: a callback within this long of the
// last bytes.
constexpr int64_t kActiveWindowMs = 200;

int64_t HostMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t HostNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

SampleRing::SampleRing(size_t capacity) {
  size_t size = 1;
  while (size < capacity) size <<= 1;
  buffer_.assign(size, 0);
  mask_ = size - 1;
}

size_t SampleRing::Push(const int16_t* data, size_t count) {
  const size_t head = head_.load(std::memory_order_relaxed);
  const size_t tail = tail_.load(std::memory_order_acquire);
  const size_t n = std::min(count, buffer_.size() - (head - tail));
  for (size_t i = 0; i < n; ++i) buffer_[(head + i) & mask_] = data[i];
  head_.store(head + n, std::memory_order_release);
  return n;
}

size_t SampleRing::Pop(int16_t* out, size_t count) {
  const size_t tail = tail_.load(std::memory_order_relaxed);
  const size_t head = head_.load(std::memory_order_acquire);
  const size_t n = std::min(count, head - tail);
  for (size_t i = 0; i < n; ++i) out[i] = buffer_[(tail + i) & mask_];
  tail_.store(tail + n, std::memory_order_release);
  return n;
}

size_t SampleRing::Size() const {
  return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
}

void Resampler::Process(const uint8_t* in, size_t count, double out_per_in,
                        std::vector<int16_t>& out) {
  std::vector<int16_t> wide(count);
  for (size_t i = 0; i < count; ++i) wide[i] = static_cast<int16_t>((in[i] - 128) * 256);
  Process(wide.data(), count, out_per_in, out);
}

void Resampler::Process(const int16_t* in, size_t count, double out_per_in,
                        std::vector<int16_t>& out) {
  const double step = 1.0 / out_per_in;  // input samples per output sample
  for (size_t i = 0; i < count; ++i) {
    const int16_t current = in[i];
    if (!primed_) {
      previous_ = current;
      primed_ = true;
    }
    // Output samples that fall between previous_ (at 0) and current (at 1).
    while (position_ < 1.0) {
      out.push_back(static_cast<int16_t>(previous_ + (current - previous_) * position_));
      position_ += step;
    }
    position_ -= 1.0;
    previous_ = current;
  }
}

double MeasuredDeviceRate(uint64_t samples_taken, double seconds, double nominal_rate_hz) {
  if (seconds < kFirstMeasureSeconds) return nominal_rate_hz;
  return std::clamp(static_cast<double>(samples_taken) / seconds, 0.9 * nominal_rate_hz,
                    1.1 * nominal_rate_hz);
}

double NudgedRatio(double nominal, double depth, double target) {
  if (target <= 0) return nominal;
  const double error = std::clamp((depth - target) / target, -1.0, 1.0);
  return nominal * (1.0 - kMaxNudge * error);
}

struct AudioOutput::Shared {
  SDL_AudioDeviceID device = 0;
  int rate_hz = kWantedRateHz;
  int buffer_samples = kDeviceBufferSamples;
  SampleRing ring{1 << 15};
  size_t target_samples = 0;
  std::atomic<bool> primed{false};
  std::atomic<int64_t> last_push_ms{0};
  std::atomic<uint64_t> underruns{0};
  std::atomic<uint64_t> silent_samples{0};
  struct Pace {
    uint64_t taken = 0;                 // samples the callbacks took after the first one
    int64_t first_ns = 0, last_ns = 0;  // host times of the first and the latest callback
  };
  std::mutex pace_mutex;
  Pace pace;
};

namespace {

void Callback(void* user, Uint8* stream, int bytes) {
  auto* s = static_cast<AudioOutput::Shared*>(user);
  auto* out = reinterpret_cast<int16_t*>(stream);
  const size_t wanted = static_cast<size_t>(bytes) / sizeof(int16_t);
  {
    // The samples taken after the first callback, and the moments of the first and the
    // latest: the time between them covers exactly those, whatever the buffer's length.
    std::lock_guard lock(s->pace_mutex);
    const int64_t now = HostNs();
    if (s->pace.first_ns == 0) {
      s->pace.first_ns = now;
    } else {
      s->pace.taken += wanted;
    }
    s->pace.last_ns = now;
  }
  // Playing starts (or starts again after running dry) once the feeder finds the ring at its
  // target depth, so it starts with a full cushion.
  size_t got = 0;
  if (s->primed.load()) got = s->ring.Pop(out, wanted);
  if (got < wanted) {
    std::fill(out + got, out + wanted, int16_t{0});
    if (s->primed.load() && HostMs() - s->last_push_ms.load() < kActiveWindowMs) {
      ++s->underruns;
      s->silent_samples += wanted - got;
    }
    s->primed = false;
  }
}

}  // namespace

AudioOutput::AudioOutput() : shared_(std::make_unique<Shared>()) {}

AudioOutput::~AudioOutput() {
  if (shared_->device != 0) Sdl().CloseAudioDevice(shared_->device);
}

bool AudioOutput::Open(std::string* error) {
  if (LoadSdl(error) == nullptr) return false;
  if (Sdl().InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = std::string("no audio (") + Sdl().GetError() + ")";
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = kWantedRateHz;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = kDeviceBufferSamples;
  want.callback = Callback;
  want.userdata = shared_.get();
  SDL_AudioSpec have{};
  // The callback's buffer stays as asked (SDL adapts it to the device), so the callback can
  // trust its length.
  shared_->device =
      Sdl().OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (shared_->device == 0) {
    *error = std::string("cannot open the audio device (") + Sdl().GetError() + ")";
    return false;
  }
  shared_->rate_hz = have.freq;
  shared_->buffer_samples = have.samples;
  shared_->target_samples = static_cast<size_t>(have.freq * kTargetMs / 1000.0);
  Sdl().PauseAudioDevice(shared_->device, 0);
  return true;
}

void AudioOutput::OnLine(const int16_t* line, size_t count, uint32_t rate_hz, int64_t ahead_ns) {
  if (shared_->device == 0 || rate_hz == 0) return;
  // The ring's depth less the time these bytes are early: how long after its own moment a
  // byte reaches the device (bytes that come early wait in the ring for their moment).
  const double depth = static_cast<double>(shared_->ring.Size()) -
                       static_cast<double>(ahead_ns) * 1e-9 * shared_->rate_hz;
  depth_average_ = depth_average_ < 0 ? depth : depth_average_ * 0.95 + depth * 0.05;
  if (!shared_->primed.load() && depth >= static_cast<double>(shared_->target_samples)) {
    shared_->primed = true;
  }
  depth_sum_ms_ += depth * 1000.0 / shared_->rate_hz;
  ++depth_samples_;
  // The rate over the last whole window of kRateWindowNs (over all the time so far until the
  // first is complete), so a device whose pace wanders over minutes is followed too. Times are
  // the callbacks' own, so a measurement is not off by the part of a buffer since the last.
  Shared::Pace pace;
  {
    std::lock_guard lock(shared_->pace_mutex);
    pace = shared_->pace;
  }
  const auto nominal_hz = static_cast<double>(shared_->rate_hz);
  if (rate_window_start_ns_ == 0) {
    rate_window_start_ns_ = pace.first_ns;
    rate_window_start_taken_ = 0;
  } else if (pace.last_ns - rate_window_start_ns_ >= kRateWindowNs) {
    device_rate_hz_ = MeasuredDeviceRate(
        pace.taken - rate_window_start_taken_,
        static_cast<double>(pace.last_ns - rate_window_start_ns_) * 1e-9, nominal_hz);
    rate_window_start_ns_ = pace.last_ns;
    rate_window_start_taken_ = pace.taken;
  }
  const double device_rate =
      device_rate_hz_ > 0 ? device_rate_hz_
      : pace.first_ns == 0
          ? nominal_hz
          : MeasuredDeviceRate(pace.taken, static_cast<double>(pace.last_ns - pace.first_ns) * 1e-9,
                               nominal_hz);
  const double nominal = device_rate / rate_hz;
  const double ratio =
      NudgedRatio(nominal, depth_average_, static_cast<double>(shared_->target_samples));
  scratch_.clear();
  resampler_.Process(line, count, ratio, scratch_);
  shared_->ring.Push(scratch_.data(), scratch_.size());
  shared_->last_push_ms = HostMs();
}

std::string AudioOutput::Figures() const {
  if (shared_->device == 0) return "audio: no device";
  const double queue_ms = depth_samples_ ? depth_sum_ms_ / depth_samples_ : 0.0;
  const double buffer_ms = shared_->buffer_samples * 1000.0 / shared_->rate_hz;
  char line[200];
  std::snprintf(line, sizeof line,
                "audio: %d Hz, %llu underruns (%.1f ms of silence), queue %.1f ms on average, "
                "latency about %.1f ms",
                shared_->rate_hz, static_cast<unsigned long long>(shared_->underruns.load()),
                shared_->silent_samples.load() * 1000.0 / shared_->rate_hz, queue_ms,
                queue_ms + buffer_ms);
  return line;
}

}  // namespace host
