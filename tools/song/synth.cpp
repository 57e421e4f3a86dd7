#include "song/synth.h"

#include <algorithm>

namespace song {
namespace {

constexpr int kTableBits = 10;
constexpr int kTableSize = 1 << kTableBits;

// sin(x) for 0 <= x <= pi/2, x and the result in Q28, by the Taylor series to
// the x^13 term: integer steps only, so the table is the same everywhere.
int64_t SineQ28(int64_t x) {
  constexpr int64_t kOne = int64_t{1} << 28;
  int64_t term = x;
  int64_t sum = x;
  for (int k = 1; k <= 6; ++k) {
    term = -(term * x / kOne) * x / kOne / ((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}

std::vector<int16_t> BuildSineTable() {
  constexpr int64_t kPiQ28 = 843314857;  // pi * 2^28, rounded
  std::vector<int16_t> table(kTableSize);
  const int quarter = kTableSize / 4;
  for (int i = 0; i <= quarter; ++i) {
    const int64_t x = (2 * kPiQ28 * i + kTableSize / 2) / kTableSize;
    const int64_t s = SineQ28(x);
    int64_t v = (s * 32767 + (int64_t{1} << 27)) >> 28;
    v = std::clamp<int64_t>(v, 0, 32767);
    table[i] = static_cast<int16_t>(v);
    table[2 * quarter - i] = static_cast<int16_t>(v);
    if (i > 0) table[kTableSize - i] = static_cast<int16_t>(-v);
    table[2 * quarter + i] = static_cast<int16_t>(-v);
  }
  return table;
}

// Floor of a / b for b > 0, so rounding does not depend on the sign.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

uint32_t NextNoise(uint32_t& state) {  // xorshift32
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// One oscillator value in Q15 for the given phase (a full period is 2^32).
int32_t Oscillator(const Patch& p, uint32_t phase, uint32_t& noise_state) {
  switch (p.wave) {
    case Wave::kSine:
      return SineTable()[phase >> (32 - kTableBits)];
    case Wave::kSquare: {
      const uint64_t high = (uint64_t{1} << 32) * p.duty_percent / 100;
      return phase < high ? 32767 : -32767;
    }
    case Wave::kSaw:  // zero at phase 0, rising
      return std::max<int32_t>(static_cast<int32_t>(phase) >> 16, -32767);
    case Wave::kTriangle: {
      const int32_t q = static_cast<int32_t>(phase >> 16);  // 0..65535
      int32_t v;
      if (q < 16384)
        v = q * 2;
      else if (q < 49152)
        v = 32768 - (q - 16384) * 2;
      else
        v = (q - 65536) * 2;
      return std::clamp(v, -32767, 32767);
    }
    case Wave::kNoise:
      return static_cast<int32_t>(NextNoise(noise_state) >> 16) - 32768;
  }
  return 0;
}

// Filter coefficient in Q16 for a one-pole low-pass, w / (1 + w) with
// w = 2*pi*fc/rate (the backward-Euler form: below 1 for every cutoff).
int64_t Coefficient(uint32_t cutoff_hz, uint32_t rate_hz) {
  const int64_t w = int64_t{cutoff_hz} * 411775 / std::max<uint32_t>(rate_hz, 1);
  return std::max<int64_t>(w * 65536 / (65536 + w), 1);
}

struct Filters {
  int64_t low_a = 0, high_a = 0;
  int64_t low[2] = {0, 0};  // states in Q31 (Q15 value << 16)
  int64_t high[2] = {0, 0};
  uint32_t poles = 1;

  int64_t Run(int64_t x_q31) {
    if (low_a > 0) {
      for (uint32_t i = 0; i < poles; ++i) {
        low[i] += FloorDiv((x_q31 - low[i]) * low_a, 65536);
        x_q31 = low[i];
      }
    }
    if (high_a > 0) {
      for (uint32_t i = 0; i < poles; ++i) {
        high[i] += FloorDiv((x_q31 - high[i]) * high_a, 65536);
        x_q31 -= high[i];
      }
    }
    return x_q31;
  }
};

// Envelope in Q16 (65536 = full) at byte t.
int64_t Envelope(const Patch& p, uint32_t t) {
  const int64_t sustain = int64_t{p.sustain_percent} * 65536 / 100;
  int64_t e;
  if (t < p.attack_bytes) {
    e = int64_t{t} * 65536 / p.attack_bytes;
  } else if (t - p.attack_bytes < p.decay_bytes) {
    const int64_t d = p.decay_bytes;
    const int64_t left = d - (t - p.attack_bytes);
    e = sustain + (65536 - sustain) * left * left / (d * d);  // quadratic fall
  } else {
    e = sustain;
  }
  if (p.release_bytes > 0 && t + p.release_bytes >= p.length_bytes) {
    const int64_t r = p.release_bytes;
    const int64_t left = int64_t{p.length_bytes} - t;
    e = e * left * left / (r * r);
  }
  return e;
}

// Phase step per byte (2^32 = one period per byte) at byte t, for pitched patches.
uint64_t PitchStep(const Patch& p, uint32_t t) {
  const int64_t rate = std::max<uint32_t>(p.rate_hz, 1);
  const int64_t base = (int64_t{p.pitch_hz} << 32) / rate;
  if (p.sweep_half_bytes == 0) return static_cast<uint64_t>(base);
  const int64_t target = (int64_t{p.sweep_to_hz} << 32) / rate;
  const int64_t h = p.sweep_half_bytes;
  const int64_t halvings = t / h;
  if (halvings >= 62) return static_cast<uint64_t>(target);
  const int64_t r = t % h;
  // Piecewise-linear exponential: the distance halves at every multiple of h.
  const int64_t d = (base - target) / (int64_t{1} << halvings);
  return static_cast<uint64_t>(target + d * (2 * h - r) / (2 * h));
}

}  // namespace

const std::vector<int16_t>& SineTable() {
  static const std::vector<int16_t> table = BuildSineTable();
  return table;
}

std::vector<int8_t> Synthesise(const Patch& patch) {
  // Times far beyond a sample's 16-bit length change nothing audible; capping
  // them keeps every fixed-point product below 2^63.
  Patch p = patch;
  constexpr uint32_t kLongest = 1u << 20;
  for (uint32_t* t : {&p.attack_bytes, &p.decay_bytes, &p.release_bytes, &p.sweep_half_bytes,
                      &p.length_bytes, &p.vibrato_bytes})
    *t = std::min(*t, kLongest);
  p.pitch_hz = std::min(p.pitch_hz, 20000u);
  p.sweep_to_hz = std::min(p.sweep_to_hz, 20000u);
  p.amp_percent = std::min(p.amp_percent, 100u);
  p.vibrato_cents = std::min(p.vibrato_cents, 100u);
  p.duty_percent = std::clamp(p.duty_percent, 1u, 99u);
  p.sustain_percent = std::min(p.sustain_percent, 100u);
  if (p.loop_start + uint64_t{p.loop_length} > p.length_bytes) p.loop_length = 0;
  std::vector<int8_t> out(p.length_bytes, 0);
  uint32_t noise_state = p.seed != 0 ? p.seed : 1;
  Filters filters;
  filters.poles = std::clamp<uint32_t>(p.poles, 1, 2);
  if (p.lowpass_hz > 0) filters.low_a = Coefficient(p.lowpass_hz, p.rate_hz);
  if (p.highpass_hz > 0) filters.high_a = Coefficient(p.highpass_hz, p.rate_hz);
  const uint32_t noise = std::min<uint32_t>(p.noise_percent, 100);

  auto source = [&](uint32_t phase) -> int64_t {
    int64_t v = Oscillator(p, phase, noise_state);
    if (noise > 0 && p.wave != Wave::kNoise) {
      const int64_t n = static_cast<int32_t>(NextNoise(noise_state) >> 16) - 32768;
      v = FloorDiv(v * (100 - noise) + n * noise, 100);
    }
    return v * 65536;  // Q31
  };
  // t mod m for any t, also before the sound starts (the filters' warm-up).
  auto wrap = [](int64_t t, uint32_t m) -> uint64_t {
    const int64_t r = t % m;
    return static_cast<uint64_t>(r < 0 ? r + m : r);
  };
  auto cycle_phase = [&](int64_t t) -> uint32_t {
    // Computed from t, not accumulated, so every period is exactly the same.
    return static_cast<uint32_t>((wrap(t, p.cycle_bytes) << 32) / p.cycle_bytes);
  };
  // Vibrato moves the phase by depth * sin(2 pi t / period); a depth of c cents
  // is a peak phase shift of c * period * K / cycle, K = 2^32 ln 2 / (1200 2 pi).
  // Full from the loop start on, it repeats exactly with the loop.
  constexpr int64_t kCentPhase = 394843;
  const bool vibrato = p.cycle_bytes > 0 && p.vibrato_bytes > 0 && p.vibrato_cents > 0;
  const int64_t vibrato_depth =
      vibrato ? int64_t{p.vibrato_cents} * p.vibrato_bytes * kCentPhase / p.cycle_bytes : 0;
  const uint32_t vibrato_ramp = p.loop_length > 0 ? p.loop_start : 0;
  auto vibrato_shift = [&](int64_t t) -> uint32_t {
    if (!vibrato) return 0;
    const uint64_t index = wrap(t, p.vibrato_bytes) * kTableSize / p.vibrato_bytes;
    int64_t shift = vibrato_depth * SineTable()[index] / 32767;
    if (t >= 0 && t < vibrato_ramp) shift = shift * t / vibrato_ramp;
    return static_cast<uint32_t>(shift);
  };

  // A fixed-period patch runs its filters over whole periods first, so that the
  // sound starts (and loops) in the filters' steady state.
  if (p.cycle_bytes > 0) {
    for (int64_t t = -8192; t < 0; ++t) filters.Run(source(cycle_phase(t) + vibrato_shift(t)));
  }

  uint32_t phase = 0;
  const int64_t scale_den = int64_t{65536} * 100 * 32767;
  for (uint32_t t = 0; t < p.length_bytes; ++t) {
    uint32_t ph;
    if (p.cycle_bytes > 0) {
      ph = cycle_phase(t) + vibrato_shift(t);
    } else {
      ph = phase;
      phase += static_cast<uint32_t>(PitchStep(p, t));
    }
    const int64_t v_q15 = FloorDiv(filters.Run(source(ph)), 65536);
    const int64_t num = v_q15 * Envelope(p, t) / 64 * p.amp_percent * 127;
    int64_t s = FloorDiv(num + scale_den / 128, scale_den / 64);
    out[t] = static_cast<int8_t>(std::clamp<int64_t>(s, -127, 127));
  }

  // Whatever follows the loop's end repeats the loop, so the first pass runs
  // into the loop exactly as the later passes do.
  if (p.loop_length > 0) {
    for (uint32_t t = p.loop_start + p.loop_length; t < p.length_bytes; ++t)
      out[t] = out[t - p.loop_length];
  }
  return out;
}

}  // namespace song
