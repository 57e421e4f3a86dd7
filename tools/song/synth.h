// The sample synthesiser of the song compiler. Every step is integer arithmetic
// (phase accumulator, a sine table built by an integer series, fixed-point
// filters and envelopes), so a patch gives the same bytes on every machine.
#pragma once

#include <cstdint>
#include <vector>

namespace song {

enum class Wave { kSine, kSquare, kSaw, kTriangle, kNoise };

// One sample's parameters. Times and lengths are in bytes of sound, already
// converted from milliseconds at the design rate. The sound begins at byte 0;
// the module puts two silent bytes before it (a loader never plays them).
struct Patch {
  Wave wave = Wave::kSine;
  uint32_t rate_hz = 8287;        // playing rate the pitches refer to (a note's rate)
  uint32_t cycle_bytes = 0;       // > 0: one waveform period is exactly this many bytes
  uint32_t pitch_hz = 0;          // used when cycle_bytes is 0
  uint32_t sweep_to_hz = 0;       // with sweep_half_bytes > 0: pitch slides toward this
  uint32_t sweep_half_bytes = 0;  // the distance to sweep_to_hz halves every this many bytes
  uint32_t vibrato_bytes = 0;     // with cycle_bytes: period of a sine vibrato, 0 for none
  uint32_t vibrato_cents = 0;     // its depth either way; it grows from 0 to full by the loop start
  uint32_t duty_percent = 50;     // square: share of the period spent high, 1 to 99
  uint32_t noise_percent = 0;     // share of noise mixed into the waveform, 0 to 100
  uint32_t seed = 1;              // noise generator start, never 0
  uint32_t lowpass_hz = 0;        // 0: no low-pass
  uint32_t highpass_hz = 0;       // 0: no high-pass
  uint32_t poles = 1;             // 1 or 2: each filter runs once or twice
  uint32_t attack_bytes = 0;
  uint32_t decay_bytes = 0;
  uint32_t sustain_percent = 100;
  uint32_t release_bytes = 0;  // the last release_bytes fade to silence
  uint32_t length_bytes = 0;   // even
  uint32_t loop_start = 0;     // with loop_length > 0: bytes loop_start .. +loop_length-1 cycle
  uint32_t loop_length = 0;
  uint32_t amp_percent = 100;  // peak level, 100 = full 8-bit swing
};

// Signed 8-bit sound bytes, length_bytes of them.
std::vector<int8_t> Synthesise(const Patch& patch);

// Full-wave sine table of 1024 entries in Q15 (sin(2*pi*i/1024) * 32767, rounded).
const std::vector<int16_t>& SineTable();

}  // namespace song
