// The module-level state of the program's lowest folder: the helpers every other folder may
// call (the random generator, the key wait and the low-memory warning).
#pragma once

#include <cstdint>

// Every module-level variable of the base, with its start value. `Base = {}` puts all of them
// back (a second run of the program in the same process).
struct BaseState {
  // random.cpp: a 32-bit linear congruential generator's state.
  uint32_t RandomSeed = 0;
};
extern BaseState Base;
