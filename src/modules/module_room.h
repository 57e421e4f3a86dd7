// Room for a module that is too large for the data file: what the song never plays goes
// first, then whole patterns that repeat, then samples are played at half their rate (their
// periods doubled), the ones that lose least first, until the module fits or nothing more
// can go. Each step is said with what it costs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules/module_adapt.h"

namespace dat {

// A 31-sample module in file form, taken apart.
struct ModuleParts {
  std::vector<uint8_t> header;                 // 1084 bytes
  std::vector<std::vector<uint8_t>> patterns;  // 1024 bytes each
  std::vector<std::vector<int8_t>> samples;    // 1 to 31 (0 unused), even lengths
};
// `module`'s sizes must have been checked (every byte the header names is there).
ModuleParts SplitModule(const std::vector<uint8_t>& module);
// The records' lengths follow the samples' bytes.
std::vector<uint8_t> JoinModule(const ModuleParts& parts);

// Bytes over the room of the data file (negative: to spare), and whether a sample is longer
// than the loader takes.
long long BytesOverRoom(const std::vector<uint8_t>& module);
bool HasOverlongSample(const std::vector<uint8_t>& module);

struct FittedModule {
  AdaptedModule adapted;           // the module as adapted, with the room made
  std::vector<std::string> steps;  // each room step and its cost, in the order taken
  bool fits = false;
};

// --adapt: AdaptModule, and room made when the adapted module does not fit. `module` as for
// AdaptModule except that a sample may be longer than 65534 bytes.
FittedModule AdaptToFit(const std::vector<uint8_t>& module);

}  // namespace dat
