#include "base/random.h"

#include "base/base_state.h"
#include "platform/platform.h"

BaseState Base;

namespace {

// A 32-bit linear congruential generator: small, fast and the same on every machine.
uint32_t& RandomSeed = Base.RandomSeed;

}  // namespace

void SetRandomSeed(uint32_t seed) { RandomSeed = seed; }

void Randomize() {
  const platform::TimeOfDay t = platform::GetTimeOfDay();
  SetRandomSeed(((uint32_t{t.hour} * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths);
}

uint16_t Random(uint16_t bound) {
  RandomSeed = RandomSeed * 134775813u + 1u;
  // The high 16 bits are the best mixed; scale them to the bound without division bias
  // worth speaking of for bounds this small.
  return static_cast<uint16_t>((static_cast<uint64_t>(RandomSeed >> 16) * bound) >> 16);
}
