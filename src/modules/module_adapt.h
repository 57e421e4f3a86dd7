// Rewrites a tracker module so that the intro's player and mixer play it as a tracker would,
// as far as they can: loops, tempos, high notes, set volume, sample volumes, finetunes and
// volume slides. What cannot be rewritten (no room, a cell reached in two states) is said,
// and the rest is still done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dat {

struct AdaptedModule {
  std::vector<uint8_t> module;        // file form: header, patterns, samples
  std::vector<std::string> changes;   // each rewrite, for the user
  std::vector<std::string> warnings;  // what could not be done
  bool squeezed = false;              // a sample was left smaller or as it was for want of room
};

// `module` is a 31-sample module in file form whose sizes have been checked (every pattern
// and sample byte the header names is there, nothing after them).
// `sample_room`: the bytes the samples may take; by default what the patterns leave.
inline constexpr size_t kRoomBesideThePatterns = ~size_t(0);
AdaptedModule AdaptModule(const std::vector<uint8_t>& module,
                          size_t sample_room = kRoomBesideThePatterns);

}  // namespace dat
