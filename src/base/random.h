// The program's one pseudo-random generator.
#pragma once

#include <cstdint>

// Seeds the generator from the DOS time of day.
void Randomize();
// A uniform integer from 0 to bound - 1 (0 when bound is 0).
uint16_t Random(uint16_t bound);
// Sets the seed directly (tests).
void SetRandomSeed(uint32_t seed);
