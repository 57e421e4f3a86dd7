#include "picture_code.h"

#include <algorithm>

namespace dat {
namespace {

struct Run {
  uint8_t value;
  size_t length;
  bool trailing_zeros;  // the zeros at the very end, which the code may leave out
};

std::vector<Run> SplitRuns(const std::vector<uint8_t>& picture) {
  std::vector<Run> runs;
  for (size_t i = 0; i < picture.size();) {
    size_t j = i;
    while (j < picture.size() && picture[j] == picture[i]) ++j;
    runs.push_back({picture[i], j - i, false});
    i = j;
  }
  if (!runs.empty() && runs.back().value == 0) runs.back().trailing_zeros = true;
  return runs;
}

constexpr size_t kMaxRunCount = 65535;

// Can `run` be coded in exactly `cost` bytes? A nonzero run is `literals` pixels as literals
// followed by `runs` run items over the rest (each run item 1 to 65535 pixels); a zero run is
// run items only.
bool Fits(const Run& run, size_t cost, size_t& literals, size_t& items) {
  const size_t n = run.length;
  if (run.value != 0 && cost == n) {
    literals = n;
    items = 0;
    return true;
  }
  if (run.trailing_zeros && cost == 0) {
    literals = items = 0;
    return true;
  }
  const size_t a = run.value != 0 ? cost % 4 : 0;
  if (run.value == 0 && cost % 4 != 0) return false;
  if (a >= n || cost < a + 4) return false;
  const size_t k = (cost - a) / 4;
  const size_t rest = n - a;
  if (k > rest || k * kMaxRunCount < rest) return false;
  literals = a;
  items = k;
  return true;
}

size_t MinimalCost(const Run& run) {
  if (run.trailing_zeros) return 0;
  const size_t items = (run.length + kMaxRunCount - 1) / kMaxRunCount;
  if (run.value != 0 && run.length <= 4 * items) return run.length;
  return 4 * items;
}

void PutRun(std::vector<uint8_t>& code, uint8_t value, size_t count) {
  code.insert(code.end(), {0, value, uint8_t(count & 0xFF), uint8_t(count >> 8)});
}

}  // namespace

size_t ShortestCodeLength(const std::vector<uint8_t>& picture) {
  size_t total = 0;
  for (const Run& run : SplitRuns(picture)) {
    if (run.trailing_zeros) continue;
    total += MinimalCost(run);
  }
  return total;
}

// Which totals are reachable is a subset-sum over the runs' possible costs: one bitset of
// reachable totals per run, then a walk back from the target picks each run's cost.
bool EncodePicture(const std::vector<uint8_t>& picture, size_t size, std::vector<uint8_t>& code,
                   std::string& error) {
  code.clear();
  const size_t shortest = ShortestCodeLength(picture);
  if (shortest > size) {
    error = "the picture's shortest code is " + std::to_string(shortest) + " bytes, " +
            std::to_string(shortest - size) + " more than the " + std::to_string(size) +
            " bytes it must fit";
    return false;
  }
  std::vector<Run> runs = SplitRuns(picture);
  const size_t words = size / 64 + 1;
  std::vector<std::vector<uint64_t>> reach(runs.size() + 1, std::vector<uint64_t>(words, 0));
  reach[0][0] = 1;
  for (size_t r = 0; r < runs.size(); ++r) {
    const std::vector<uint64_t>& from = reach[r];
    std::vector<uint64_t>& to = reach[r + 1];
    const size_t top = std::min(size, 4 * runs[r].length);
    for (size_t cost = 0; cost <= top; ++cost) {
      size_t literals, items;
      if (!Fits(runs[r], cost, literals, items)) continue;
      const size_t word_shift = cost / 64, bit_shift = cost % 64;
      for (size_t w = words; w-- > word_shift;) {
        uint64_t v = from[w - word_shift] << bit_shift;
        if (bit_shift && w > word_shift) v |= from[w - word_shift - 1] >> (64 - bit_shift);
        to[w] |= v;
      }
    }
  }
  auto reachable = [&](size_t r, size_t total) {
    return (reach[r][total / 64] >> (total % 64)) & 1;
  };
  if (!reachable(runs.size(), size)) {
    error = "no code of exactly " + std::to_string(size) +
            " bytes exists for this picture (its shortest is " + std::to_string(shortest) +
            " bytes; a picture of only zeros can only be coded in multiples of 4)";
    return false;
  }
  std::vector<size_t> cost_of(runs.size());
  size_t total = size;
  for (size_t r = runs.size(); r-- > 0;) {
    // The zeros at the end are coded when that costs nothing elsewhere, so that the code
    // covers the whole sheet where it can; leaving them out is the fallback.
    size_t cost = 0;
    if (runs[r].trailing_zeros) {
      cost = 4 * ((runs[r].length + kMaxRunCount - 1) / kMaxRunCount);
      if (cost > total || !reachable(r, total - cost)) cost = 0;
    }
    const size_t top = std::min(total, 4 * runs[r].length);
    for (; cost <= top; ++cost) {
      size_t literals, items;
      if (Fits(runs[r], cost, literals, items) && reachable(r, total - cost)) break;
    }
    cost_of[r] = cost;
    total -= cost;
  }
  for (size_t r = 0; r < runs.size(); ++r) {
    size_t literals = 0, items = 0;
    Fits(runs[r], cost_of[r], literals, items);
    code.insert(code.end(), literals, runs[r].value);
    // Spread the rest evenly over the run items.
    const size_t rest = runs[r].length - literals;
    for (size_t i = 0; i < items; ++i)
      PutRun(code, runs[r].value, rest / items + (i < rest % items ? 1 : 0));
  }
  return true;
}

DecodedPicture DecodePicture(const std::vector<uint8_t>& code) {
  DecodedPicture out;
  out.sheet.assign(kArtSheetBytes, 0);
  auto byte_at = [&](size_t i) -> uint8_t { return i < code.size() ? code[i] : 0; };
  size_t i = 0, o = 0;
  while (i < code.size()) {
    uint8_t b = code[i++];
    if (b != 0) {
      if (o < out.sheet.size()) out.sheet[o] = b;
      ++o;
      continue;
    }
    uint8_t value = byte_at(i);
    size_t count = size_t(byte_at(i + 1)) | size_t(byte_at(i + 2)) << 8;
    if (count == 0) count = 65536;
    i += 3;
    for (size_t k = 0; k < count && o + k < out.sheet.size(); ++k) out.sheet[o + k] = value;
    o += count;
  }
  out.output_bytes = o;
  out.input_end = i;
  return out;
}

}  // namespace dat
