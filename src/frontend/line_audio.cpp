#include "frontend/line_audio.h"

namespace frontend {

CardSound LineAudio::Take(const uint8_t* data, size_t count, uint32_t rate_hz,
                          pc::Nanos first_time) {
  CardSound sound;
  sound.card = data;
  sound.count = count;
  sound.rate_hz = rate_hz;
  sound.first_time = first_time;
  line_samples_.clear();
  held_.clear();
  if (count == 0) {
    sound.line = line_samples_.data();
    return sound;
  }
  if (time_line_rate_hz_ == 0) time_line_rate_hz_ = rate_hz;
  if (time_line_rate_hz_ != 0) {
    const uint64_t due = static_cast<uint64_t>(static_cast<__int128>(first_time) *
                                               time_line_rate_hz_ / 1'000'000'000);
    if (due > time_line_samples_) {
      const size_t gap = static_cast<size_t>(due - time_line_samples_);
      if (!heard_card_) {
        sound.silence_before = gap;
      } else {
        // The card holds its last level while it is quiet; the capacitor hears that decay away.
        const std::vector<uint8_t> level(gap, last_level_);
        line_.Process(level.data(), level.size(), time_line_rate_hz_, held_);
      }
      time_line_samples_ = due;
    }
  }
  line_.Process(data, count, rate_hz, line_samples_);
  line_samples_.resize(count, 0);  // a byte without a rate (none the card plays) is silence
  time_line_samples_ += count;
  heard_card_ = true;
  last_level_ = data[count - 1];
  sound.line = line_samples_.data();
  sound.held = held_.data();
  sound.held_count = held_.size();
  return sound;
}

}  // namespace frontend
