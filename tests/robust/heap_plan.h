// Where a data file's allocations fall in the heap, in the order the program makes them with
// sound on: the card's 512-byte buffer, the two pages, the samples, then the pattern blocks.
// A heap of one of these sizes runs out at that allocation.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace robust {

inline std::vector<uint8_t> OurDataFile() {
  std::ifstream in(std::string(KARVONIA_BINARY_DIR) + "/karvonia.dat", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct HeapPlan {
  uint32_t pages_short = 0;    // room for the card's buffer and WorkPage, not ArtSheet
  uint32_t sample_short = 0;   // room up to the first sample, and half of it
  uint32_t pattern_short = 0;  // room for every sample, half a pattern block
};

inline HeapPlan PlanHeap(const std::vector<uint8_t>& file) {
  auto paragraphs = [](uint32_t bytes) { return (bytes + 15) / 16 * 16; };
  uint32_t samples = 0;
  uint32_t first = 0;
  for (int i = 0; i < 31; ++i) {
    const uint8_t* record = file.data() + 20 + 30 * i;
    const uint32_t length = 2u * (record[22] << 8 | record[23]);
    if (length <= 2) continue;
    samples += paragraphs(length);
    if (first == 0) first = length;
  }
  const uint32_t card = 512, pages = 64000 + 16000;
  return {card + 64000 + 8000, card + pages + first / 2, card + pages + samples + 512};
}

}  // namespace robust
