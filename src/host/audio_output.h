// Sound for the window: the card's line output (frontend/line_audio.h: what a speaker hears of its
// 8-bit bytes) resampled to the audio device's rate on the program's thread, into a single-producer
// single-consumer ring that the device's callback copies from. The ratio follows the rate at which
// the device really takes samples (counted over the last few seconds: drivers that pace themselves
// by whole milliseconds run a few percent off their nominal rate, and wander with the host's load),
// and is nudged by at most 2% to hold the ring near a target depth, so the latency stays small and
// steady and the two clocks never drift apart. A callback that finds too little pads with silence
// and counts an underrun.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

// Fixed-capacity ring of 16-bit samples: one thread pushes, one pops, no locks.
class SampleRing {
 public:
  explicit SampleRing(size_t capacity);            // rounded up to a power of two
  size_t Push(const int16_t* data, size_t count);  // returns how many fitted
  size_t Pop(int16_t* out, size_t count);          // returns how many were there
  size_t Size() const;
  size_t Capacity() const { return buffer_.size(); }

 private:
  std::vector<int16_t> buffer_;
  size_t mask_;
  std::atomic<size_t> head_{0};  // next to write (producer)
  std::atomic<size_t> tail_{0};  // next to read (consumer)
};

// Linear-interpolating resampler to 16-bit output.
class Resampler {
 public:
  // Appends to out the samples for the input at the given ratio of output to input rate.
  void Process(const int16_t* in, size_t count, double out_per_in, std::vector<int16_t>& out);
  // The same for 8-bit unsigned input, widened to 16 bits.
  void Process(const uint8_t* in, size_t count, double out_per_in, std::vector<int16_t>& out);

 private:
  double position_ = 0.0;  // of the next output sample, in input samples after `previous_`
  int16_t previous_ = 0;
  bool primed_ = false;
};

// The nudged ratio: the nominal one moved by at most 2% toward holding depth at target.
double NudgedRatio(double nominal, double depth, double target);

// The device's rate as measured: samples taken over the seconds between callbacks; the
// nominal rate until a fifth of a second has passed, and never more than 10% from it.
double MeasuredDeviceRate(uint64_t samples_taken, double seconds, double nominal_rate_hz);

class AudioOutput {
 public:
  AudioOutput();
  ~AudioOutput();

  // Opens the default device; false with a reason when there is none.
  bool Open(std::string* error);
  // The card's line output as played (frontend/line_audio.h), one sample per card byte; the
  // first is due `ahead_ns` after the host clock's now (negative when it is late), so the depth
  // kept and told is from a byte's own moment.
  void OnLine(const int16_t* line, size_t count, uint32_t rate_hz, int64_t ahead_ns = 0);
  // Underruns, queue depth and latency, one line.
  std::string Figures() const;

  struct Shared;

 private:
  std::unique_ptr<Shared> shared_;
  Resampler resampler_;
  std::vector<int16_t> scratch_;
  double depth_average_ = -1.0;
  double depth_sum_ms_ = 0.0;
  uint64_t depth_samples_ = 0;
  // The device's measured rate (0 until a window is complete) and the current window's start.
  double device_rate_hz_ = 0.0;
  int64_t rate_window_start_ns_ = 0;
  uint64_t rate_window_start_taken_ = 0;
};

}  // namespace host
