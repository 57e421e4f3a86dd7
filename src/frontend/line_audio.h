// The card's line output of a run (media/line_output.h: what a speaker hears), computed once
// for every sink that wants it: --wav-line, the video's sound track, the window's speaker, the
// web page. The sinks get the card's bytes and their line output together, and, for a sink that
// keeps the sound in step with the run's time (the video), the time the card was quiet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/line_output.h"
#include "pc/time.h"

namespace frontend {

// One delivery of the card's bytes, valid until the next.
struct CardSound {
  const uint8_t* card = nullptr;  // the card's bytes as played, 8-bit unsigned
  size_t count = 0;
  const int16_t* line = nullptr;  // their line output, one sample per byte
  uint32_t rate_hz = 0;
  pc::Nanos first_time = 0;  // machine time of the first byte
  // On the time line that starts at machine time 0, at the rate of the card's first byte:
  // samples of silence before the card's first byte (0 after it), and the line output of the
  // card's last level held over the time it was quiet since its last byte, before these.
  size_t silence_before = 0;
  const int16_t* held = nullptr;
  size_t held_count = 0;
};

class LineAudio {
 public:
  // The line output of these bytes, which follow the ones before; a run has one LineAudio.
  CardSound Take(const uint8_t* data, size_t count, uint32_t rate_hz, pc::Nanos first_time);

 private:
  host::LineOutput line_;
  std::vector<int16_t> held_;
  std::vector<int16_t> line_samples_;
  uint32_t time_line_rate_hz_ = 0;  // the first byte's rate
  uint64_t time_line_samples_ = 0;  // samples on the time line so far, silence and held included
  bool heard_card_ = false;
  uint8_t last_level_ = 0;
};

}  // namespace frontend
