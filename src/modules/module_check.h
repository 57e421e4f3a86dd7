// What will sound different when the intro plays a tracker module: one warning per kind, with
// the samples or the cells (order:row:channel) it concerns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules/module_layout.h"

namespace dat {

// A sample's loop as a tracker plays it, in bytes: absent, or start and length within the sample.
struct TrackerLoop {
  bool loops = false;
  size_t start = 0;
  size_t length = 0;
};
TrackerLoop LoopOf(const SampleRecord& record);

// A finetune nibble as the signed eighths of a semitone it stands for (-8 to 7).
int SignedFinetune(uint8_t finetune);

// The intro's scale for a tracker volume (0 to 64, more counts as 64): xx * 16 / 64, rounded.
int IntroVolume(int tracker_volume);

// `module` is a 31-sample module in file form whose sizes have been checked. With
// `only_unplayed_effects`, just the effects the intro does not play (for a module that was
// adapted, whose other differences are taken care of). With `fifteen_samples`, effects are
// named as the oldest trackers meant them (1xy arpeggio, 2xy pitch bend).
std::vector<std::string> CheckModule(const std::vector<uint8_t>& module,
                                     bool only_unplayed_effects = false,
                                     bool fifteen_samples = false);

}  // namespace dat
