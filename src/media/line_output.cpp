/*
 * Runs unsigned 8-bit samples through a one-pole high-pass filter whose state lasts between calls,
 * so a stream may be cut into blocks anywhere.
 */
#include "media/line_output.h"

#include <cmath>
#include <numbers>

namespace host {

void LineOutput::Process(const uint8_t* in, size_t count, uint32_t rate_hz,
                         std::vector<int16_t>& out) {
  if (count == 0 || rate_hz == 0) return;
  if (rate_hz != rate_hz_) {
    const double rc = 1.0 / (2.0 * std::numbers::pi * kCornerHz);
    const double dt = 1.0 / rate_hz;
    coefficient_ = rc / (rc + dt);
    rate_hz_ = rate_hz;
  }
  out.reserve(out.size() + count);
  for (size_t i = 0; i < count; ++i) {
    // Centres the byte on zero: 0 gives -32768, 128 gives 0, 255 gives 32512.
    const double level = (static_cast<int>(in[i]) - 128) * 256.0;
    if (!primed_) {
      previous_in_ = level;
      previous_out_ = 0.0;
      primed_ = true;
    }
    const double y = coefficient_ * (previous_out_ + level - previous_in_);
    previous_in_ = level;
    previous_out_ = y;
    // A full swing from a settled 0 to 255 comes near 65280, hence the clamp before narrowing.
    const double rounded = std::lround(y);
    out.push_back(static_cast<int16_t>(rounded < -32768.0  ? -32768.0
                                       : rounded > 32767.0 ? 32767.0
                                                           : rounded));
  }
}

}  // namespace host
