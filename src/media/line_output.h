// The card's line output: what a speaker or a recording hears of the card's digital bytes.
// A real card's output passes a coupling capacitor, so a constant level is silence and a
// step in the level decays away instead of standing as a DC offset. This is that capacitor
// as a first-order high-pass filter, with its state starting at the first level the card
// plays, so the card's start (a steady byte, whatever its value) makes no sound. The window's
// audio, the video's sound track, --wav-line and the web page all use this one model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

class LineOutput {
 public:
  // The capacitor's corner frequency: low enough to keep the music's bass, high enough that
  // a step settles within a fraction of a second.
  static constexpr double kCornerHz = 5.0;

  // Appends the line output, 16-bit signed, for `count` card bytes (8-bit unsigned) played at
  // `rate_hz`; one output sample per input byte.
  void Process(const uint8_t* in, size_t count, uint32_t rate_hz, std::vector<int16_t>& out);
  // Forgets the level, as for a new card start.
  void Reset() { primed_ = false; }

 private:
  bool primed_ = false;
  uint32_t rate_hz_ = 0;
  double coefficient_ = 0.0;  // RC / (RC + dt) at rate_hz_
  double previous_in_ = 0.0;  // the last input level, in 16-bit units
  double previous_out_ = 0.0;
};

}  // namespace host
