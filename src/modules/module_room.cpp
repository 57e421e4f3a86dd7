#include "modules/module_room.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "modules/module_check.h"
#include "modules/module_layout.h"
#include "modules/module_song.h"

namespace dat {
namespace {

constexpr size_t kLongestSampleBytes = 65534;  // the loader's most: 32767 words
constexpr int kLargestPeriod = 0xFFF;          // 12 bits in a cell

void PutBe16(uint8_t* p, size_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

std::string Bytes(size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// "samples 2, 5 and 7", "sample 3", "patterns 4 to 9 and 12": runs of three or more as ranges.
std::string Numbered(const char* word, const std::vector<int>& numbers) {
  std::vector<std::string> items;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (j >= i + 2) {
      items.push_back(std::to_string(numbers[i]) + " to " + std::to_string(numbers[j]));
    } else {
      for (size_t k = i; k <= j; ++k) items.push_back(std::to_string(numbers[k]));
    }
    i = j + 1;
  }
  std::string out = std::string(word) + (numbers.size() == 1 ? " " : "s ");
  for (size_t i = 0; i < items.size(); ++i)
    out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return out;
}

// Sample `s`'s record, its length that of its bytes.
SampleRecord RecordOf(const ModuleParts& parts, int s) {
  const uint8_t* r = parts.header.data() + 20 + 30 * size_t(s - 1);
  SampleRecord x;
  x.length_words = uint32_t(parts.samples[size_t(s)].size() / 2);
  x.finetune = r[24];
  x.volume = r[25];
  x.loop_start_words = ReadBe16(r + 26);
  x.loop_length_words = ReadBe16(r + 28);
  return x;
}

// What the song plays of each sample: the cells whose period it plays, the highest and
// lowest of those periods, and the samples that some of those cells play too.
struct SampleUse {
  bool named = false;
  int lowest = 0, highest = 0;
  std::set<size_t> period_cells;
  std::set<int> shares_with;
};

std::vector<SampleUse> UsesOf(const std::vector<uint8_t>& module) {
  std::vector<SampleUse> uses(kSampleCount + 1);
  std::map<size_t, std::set<int>> played_by;
  int channel_sample[kChannels] = {};
  WalkSong(module, [&](const RowVisit& v) {
    for (int c = 0; c < kChannels; ++c) {
      const size_t at = CellOffset(v.pattern, v.row, c);
      const Cell cell = ReadCell(module, at);
      if (cell.sample >= 1 && cell.sample <= kSampleCount) uses[size_t(cell.sample)].named = true;
      if (cell.sample != 0) channel_sample[c] = cell.sample;
      const int s = channel_sample[c];
      if (cell.period == 0 || s < 1 || s > kSampleCount) continue;
      SampleUse& u = uses[size_t(s)];
      if (u.lowest == 0 || cell.period < u.lowest) u.lowest = cell.period;
      u.highest = std::max(u.highest, cell.period);
      u.period_cells.insert(at);
      played_by[at].insert(s);
    }
  });
  for (const auto& [at, samples] : played_by) {
    if (samples.size() < 2) continue;
    for (int s : samples) uses[size_t(s)].shares_with.insert(samples.begin(), samples.end());
  }
  return uses;
}

// Samples the song never names: their bytes go, their records stay with length 0.
std::string DropUnusedSamples(ModuleParts& parts, const std::vector<SampleUse>& uses) {
  std::vector<int> dropped;
  size_t saved = 0;
  for (int i = 1; i <= kSampleCount; ++i) {
    if (uses[size_t(i)].named || parts.samples[size_t(i)].empty()) continue;
    dropped.push_back(i);
    saved += parts.samples[size_t(i)].size();
    parts.samples[size_t(i)].clear();
    uint8_t* r = parts.header.data() + 20 + 30 * size_t(i - 1);
    PutBe16(r + 26, 0);
    PutBe16(r + 28, 1);
  }
  if (dropped.empty()) return {};
  return Numbered("sample", dropped) + ", which the song never plays, left out (" + Bytes(saved) +
         ")";
}

// Bytes after a loop's end are never played; nor is the silence at the end of a sample that
// does not loop, as far as it is silent.
std::vector<std::string> CutUnplayedBytes(ModuleParts& parts) {
  std::vector<int> after_loop, silent;
  size_t loop_saved = 0, silence_saved = 0;
  for (int i = 1; i <= kSampleCount; ++i) {
    std::vector<int8_t>& bytes = parts.samples[size_t(i)];
    if (bytes.size() <= 2) continue;
    const TrackerLoop loop = LoopOf(RecordOf(parts, i));
    // A loop from byte 0 plays the whole sample before it repeats.
    if (loop.loops && loop.start == 0) continue;
    if (loop.loops) {
      const size_t end = loop.start + loop.length;
      if (end + 2 <= bytes.size()) {
        after_loop.push_back(i);
        loop_saved += bytes.size() - end;
        bytes.resize(end);
      }
      continue;
    }
    size_t end = bytes.size();
    while (end > 2 && bytes[end - 1] == 0) --end;
    end += end % 2;
    if (end + 2 <= bytes.size()) {
      silent.push_back(i);
      silence_saved += bytes.size() - end;
      bytes.resize(end);
    }
  }
  std::vector<std::string> said;
  if (!after_loop.empty())
    said.push_back("the bytes after the loop of " + Numbered("sample", after_loop) +
                   ", never played, cut (" + Bytes(loop_saved) + ")");
  if (!silent.empty())
    said.push_back("the silence at the end of " + Numbered("sample", silent) + " cut (" +
                   Bytes(silence_saved) + ")");
  return said;
}

// The patterns the song plays, each kept once: patterns it never reaches go, and patterns
// identical to one before them are played from that one.
std::vector<std::string> CompactPatterns(std::vector<uint8_t>& module) {
  const int patterns = PatternsOfModule(module);
  std::set<int> visited;
  WalkSong(module, [&](const RowVisit& v) { visited.insert(v.pattern); });
  if (visited.empty()) return {};
  auto block = [&](int p) {
    const auto begin = module.begin() + std::ptrdiff_t(kModuleHeaderBytes + kPatternBytes * p);
    return std::string(begin, begin + std::ptrdiff_t(kPatternBytes));
  };
  // Keyed by the block's bytes as a string: GCC 12 warns falsely inside the comparison of
  // byte vectors at -O3.
  std::map<std::string, int> kept;  // block -> its new number
  std::vector<int> renumber(size_t(patterns), -1);
  std::vector<std::string> blocks;
  std::vector<int> unplayed;
  std::vector<std::string> merged;
  for (int p = 0; p < patterns; ++p) {
    if (!visited.count(p)) {
      unplayed.push_back(p);
      continue;
    }
    std::string b = block(p);
    auto [it, fresh] = kept.try_emplace(b, int(blocks.size()));
    if (fresh) {
      blocks.push_back(std::move(b));
    } else {
      // The pattern it is played from, by its number in the module.
      int first = 0;
      while (renumber[size_t(first)] != it->second) ++first;
      merged.push_back(std::to_string(p) + " as " + std::to_string(first));
    }
    renumber[size_t(p)] = it->second;
  }
  if (unplayed.empty() && merged.empty()) return {};

  const int song_length = std::min<int>(module[kSongLengthOffset], 128);
  std::vector<uint8_t> out(module.begin(), module.begin() + std::ptrdiff_t(kModuleHeaderBytes));
  for (int i = 0; i < 128; ++i) {
    const int old = module[kOrderOffset + size_t(i)];
    const int now = i < song_length && old < patterns ? renumber[size_t(old)] : -1;
    out[kOrderOffset + size_t(i)] = uint8_t(std::max(now, 0));
  }
  for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
  out.insert(out.end(),
             module.begin() + std::ptrdiff_t(kModuleHeaderBytes + kPatternBytes * patterns),
             module.end());
  module = std::move(out);

  std::vector<std::string> said;
  if (!unplayed.empty())
    said.push_back(Numbered("pattern", unplayed) + ", which the song never plays, left out (" +
                   Bytes(kPatternBytes * unplayed.size()) + ")");
  if (!merged.empty())
    said.push_back("identical patterns played from one: " + ListSome(merged) + " (" +
                   Bytes(kPatternBytes * merged.size()) + ")");
  return said;
}

// A sample's energy about its mean, and the part of it above half its rate: what playing it at
// half the rate loses. Each pair of bytes becomes its mean; the difference is what goes.
struct Energy {
  double total = 0, lost = 0;
};
Energy EnergyOf(const std::vector<int8_t>& bytes) {
  Energy e;
  if (bytes.size() < 2) return e;
  double mean = 0;
  for (int8_t b : bytes) mean += b;
  mean /= double(bytes.size());
  for (int8_t b : bytes) e.total += (b - mean) * (b - mean);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const double d = double(bytes[i]) - double(bytes[i + 1]);
    e.lost += d * d / 2;
  }
  return e;
}

// The samples that must change rate together with `s`: those its period cells play too, and
// theirs in turn.
std::vector<int> GroupOf(int s, const std::vector<SampleUse>& uses) {
  std::set<int> group{s};
  std::vector<int> open{s};
  while (!open.empty()) {
    const int next = open.back();
    open.pop_back();
    for (int other : uses[size_t(next)].shares_with)
      if (group.insert(other).second) open.push_back(other);
  }
  return {group.begin(), group.end()};
}

// Whether the song lets a group play at half its rate: each has bytes and notes, and every
// period they play, doubled, still fits a cell.
bool CanHalve(const std::vector<int>& group, const ModuleParts& parts,
              const std::vector<SampleUse>& uses) {
  for (int s : group) {
    const SampleUse& u = uses[size_t(s)];
    if (parts.samples[size_t(s)].size() < 8 || u.lowest == 0 || 2 * u.highest > kLargestPeriod)
      return false;
  }
  return true;
}

// Sample `s`'s bytes at half its rate: each pair of bytes as its mean, the loop halved (whole
// words).
void HalveBytes(ModuleParts& parts, int s) {
  std::vector<int8_t>& bytes = parts.samples[size_t(s)];
  uint8_t* r = parts.header.data() + 20 + 30 * size_t(s - 1);
  const TrackerLoop loop = LoopOf(RecordOf(parts, s));
  std::vector<int8_t> source = bytes;
  // A loop of an odd number of words would halve to half a word: two copies of it halve whole.
  size_t loop_start = loop.start, loop_length = loop.length;
  if (loop.loops && loop_length % 4 != 0) {
    std::vector<int8_t> body(source.begin() + std::ptrdiff_t(loop_start),
                             source.begin() + std::ptrdiff_t(loop_start + loop_length));
    source.resize(loop_start + loop_length);
    source.insert(source.end(), body.begin(), body.end());
    loop_length *= 2;
  }
  std::vector<int8_t> half((source.size() / 2 + 1) & ~size_t(1));
  for (size_t j = 0; j < half.size(); ++j) {
    const int a = source[std::min(2 * j, source.size() - 1)];
    const int b = source[std::min(2 * j + 1, source.size() - 1)];
    half[j] = int8_t(std::lround((a + b) / 2.0));
  }
  bytes = std::move(half);
  if (loop.loops) {
    const size_t start_words = loop_start / 4;  // its new start in words, rounded down
    const size_t length_words = loop_length / 4;
    PutBe16(r + 26, start_words);
    PutBe16(r + 28, length_words);
    bytes.resize(std::min(bytes.size(), 2 * (start_words + length_words)));
    bytes.resize(2 * (start_words + length_words), 0);
  } else {
    PutBe16(r + 26, ReadBe16(r + 26) / 2);
  }
}

// A group of samples at half their rate, and the periods they play doubled, once each.
std::string Halve(ModuleParts& parts, const std::vector<int>& group,
                  const std::vector<SampleUse>& uses, std::vector<int>& halvings) {
  Energy energy;
  size_t saved = 0;
  int lowest = 0;
  std::set<size_t> cells;
  std::set<int> rates;  // the fractions of their rates they come to
  for (int s : group) {
    const Energy e = EnergyOf(parts.samples[size_t(s)]);
    energy.total += e.total;
    energy.lost += e.lost;
    const size_t before = parts.samples[size_t(s)].size();
    HalveBytes(parts, s);
    saved += before - parts.samples[size_t(s)].size();
    const SampleUse& u = uses[size_t(s)];
    if (lowest == 0 || u.lowest < lowest) lowest = u.lowest;
    cells.insert(u.period_cells.begin(), u.period_cells.end());
    rates.insert(2 << halvings[size_t(s)]++);
  }
  for (size_t at : cells) {
    const size_t p = (at - kModuleHeaderBytes) / kPatternBytes;
    const size_t in_block = (at - kModuleHeaderBytes) % kPatternBytes;
    uint8_t* c = parts.patterns[p].data() + in_block;
    const int period = ((c[0] & 0x0F) << 8 | c[1]) * 2;
    c[0] = uint8_t((c[0] & 0xF0) | (period >> 8));
    c[1] = uint8_t(period);
  }
  // The highest note's rate now, and the top frequency that half of it leaves.
  const double top_khz = double(kTrackerClock) / lowest / 4 / 1000;
  const bool one = group.size() == 1;
  char cost[160];
  std::snprintf(cost, sizeof cost, "top %.1f kHz, %.1f%% of %s energy lost", top_khz,
                energy.total > 0 ? 100.0 * energy.lost / energy.total : 0.0, one ? "its" : "their");
  const std::string rate =
      rates.size() == 1 ? "1/" + std::to_string(*rates.begin()) + " of" : "half";
  return (one ? "sample " + std::to_string(group[0])
              : Numbered("sample", group) + ", whose cells are shared,") +
         " at " + rate + (one ? " its" : " their") + " rate: " + cost + " (" + Bytes(saved) +
         " saved, the periods of " + std::to_string(cells.size()) +
         (cells.size() == 1 ? " cell" : " cells") + " doubled)";
}

// The samples to halve next: a group with one that must (over the loader's most), else the one
// that loses least of its energy. Empty when none can.
std::vector<int> NextToHalve(const ModuleParts& parts, const std::vector<SampleUse>& uses) {
  std::vector<int> pick;
  double least = 2;
  std::set<int> seen;
  for (int i = 1; i <= kSampleCount; ++i) {
    if (seen.count(i) || uses[size_t(i)].lowest == 0) continue;
    const std::vector<int> group = GroupOf(i, uses);
    seen.insert(group.begin(), group.end());
    if (!CanHalve(group, parts, uses)) continue;
    Energy e;
    size_t longest = 0;
    for (int s : group) {
      const Energy one = EnergyOf(parts.samples[size_t(s)]);
      e.total += one.total;
      e.lost += one.lost;
      longest = std::max(longest, parts.samples[size_t(s)].size());
    }
    const double lost = longest > kLongestSampleBytes ? -double(longest)
                        : e.total > 0                 ? e.lost / e.total
                                                      : 0;
    if (lost < least) {
      least = lost;
      pick = group;
    }
  }
  return pick;
}

}  // namespace

ModuleParts SplitModule(const std::vector<uint8_t>& module) {
  ModuleParts parts;
  parts.header.assign(module.begin(), module.begin() + std::ptrdiff_t(kModuleHeaderBytes));
  const int patterns = PatternsOfModule(module);
  size_t at = kModuleHeaderBytes;
  for (int p = 0; p < patterns; ++p, at += kPatternBytes)
    parts.patterns.emplace_back(module.begin() + std::ptrdiff_t(at),
                                module.begin() + std::ptrdiff_t(at + kPatternBytes));
  parts.samples.resize(kSampleCount + 1);
  for (int i = 1; i <= kSampleCount; ++i) {
    const size_t length = 2 * size_t(ReadSampleRecord(module, i).length_words);
    const size_t have = at < module.size() ? std::min(length, module.size() - at) : 0;
    auto& s = parts.samples[size_t(i)];
    s.assign(module.begin() + std::ptrdiff_t(at), module.begin() + std::ptrdiff_t(at + have));
    s.resize(length, 0);
    at += length;
  }
  return parts;
}

std::vector<uint8_t> JoinModule(const ModuleParts& parts) {
  std::vector<uint8_t> out = parts.header;
  for (const auto& p : parts.patterns) out.insert(out.end(), p.begin(), p.end());
  for (int i = 1; i <= kSampleCount; ++i) {
    const auto& s = parts.samples[size_t(i)];
    PutBe16(out.data() + 20 + 30 * size_t(i - 1) + 22, std::min<size_t>(s.size() / 2, 0xFFFF));
    for (int8_t b : s) out.push_back(uint8_t(b));
  }
  return out;
}

long long BytesOverRoom(const std::vector<uint8_t>& module) {
  size_t samples = 0;
  for (int i = 1; i <= kSampleCount; ++i)
    samples += 2 * size_t(ReadSampleRecord(module, i).length_words);
  return (long long)(kPatternBytes * size_t(PatternsOfModule(module)) + samples) -
         (long long)kModuleRoom;
}

bool HasOverlongSample(const std::vector<uint8_t>& module) {
  for (int i = 1; i <= kSampleCount; ++i)
    if (ReadSampleRecord(module, i).length_words > kLongestSampleBytes / 2) return true;
  return false;
}

FittedModule AdaptToFit(const std::vector<uint8_t>& module) {
  FittedModule out;
  ModuleParts parts = SplitModule(module);
  auto overlong = [&] {
    return std::any_of(parts.samples.begin(), parts.samples.end(),
                       [](const auto& s) { return s.size() > kLongestSampleBytes; });
  };
  bool compact = false;
  size_t pattern_bytes = kPatternBytes * parts.patterns.size();
  std::vector<std::string> pattern_steps;
  // The module adapted, its patterns compacted once room is being made; the samples given the
  // room the compacted patterns leave.
  auto attempt = [&] {
    const std::vector<uint8_t> joined = JoinModule(parts);
    const size_t sample_room = kModuleRoom > pattern_bytes ? kModuleRoom - pattern_bytes : 0;
    out.adapted = AdaptModule(joined, sample_room);
    pattern_steps.clear();
    if (compact) pattern_steps = CompactPatterns(out.adapted.module);
    const size_t now = kPatternBytes * size_t(PatternsOfModule(out.adapted.module));
    if (now != pattern_bytes) {
      pattern_bytes = now;
      return false;  // adapt again with the room the patterns now leave
    }
    return true;
  };
  auto fits = [&] { return BytesOverRoom(out.adapted.module) <= 0 && !overlong(); };

  if (!overlong()) {
    attempt();
    if (fits() && !out.adapted.squeezed) {
      out.fits = true;
      return out;
    }
  }
  // What the song never plays, and patterns it plays twice.
  compact = true;
  std::vector<SampleUse> uses = UsesOf(JoinModule(parts));
  if (std::string s = DropUnusedSamples(parts, uses); !s.empty()) out.steps.push_back(s);
  for (std::string& s : CutUnplayedBytes(parts)) out.steps.push_back(std::move(s));
  std::vector<int> halvings(kSampleCount + 1, 0);
  auto settle = [&] {
    if (!overlong() && !attempt()) attempt();
  };
  settle();
  const size_t lossless_steps = out.steps.size();
  // Then samples at half their rate until the module fits.
  while (overlong() || BytesOverRoom(out.adapted.module) > 0) {
    uses = UsesOf(JoinModule(parts));
    const std::vector<int> group = NextToHalve(parts, uses);
    if (group.empty()) break;
    out.steps.push_back(Halve(parts, group, uses, halvings));
    settle();
  }
  // A sample still over the loader's most keeps what the loader takes.
  for (int i = 1; i <= kSampleCount; ++i) {
    auto& bytes = parts.samples[size_t(i)];
    if (bytes.size() <= kLongestSampleBytes) continue;
    out.steps.push_back("sample " + std::to_string(i) + " cut to " + Bytes(kLongestSampleBytes) +
                        ", the most the intro takes: its last " +
                        Bytes(bytes.size() - kLongestSampleBytes) + " are lost");
    bytes.resize(kLongestSampleBytes);
    uint8_t* r = parts.header.data() + 20 + 30 * size_t(i - 1);
    const size_t loop_end = 2 * (size_t(ReadBe16(r + 26)) + ReadBe16(r + 28));
    if (loop_end > kLongestSampleBytes) {
      PutBe16(r + 26, 0);
      PutBe16(r + 28, 1);
    }
    settle();
  }
  out.steps.insert(out.steps.begin() + std::ptrdiff_t(lossless_steps), pattern_steps.begin(),
                   pattern_steps.end());
  out.fits = fits();
  return out;
}

}  // namespace dat
