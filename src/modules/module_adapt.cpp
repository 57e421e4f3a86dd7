#include "modules/module_adapt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "modules/module_check.h"
#include "modules/module_song.h"

namespace dat {
namespace {

constexpr int kMostHalvings = 3;
constexpr int kLargestPeriod = 0xFFF;  // 12 bits in a cell
constexpr size_t kLongestSample = 65534;
constexpr int kMostLoopCopies = 16;
constexpr double kPitchTolerance = 1.0;  // cents

// A sample as a tracker plays it: `head` once, then `loop` for ever (empty: it stops).
struct Played {
  std::vector<int8_t> head;
  std::vector<int8_t> loop;
};

Played PlayedOf(const SampleRecord& record, const std::vector<int8_t>& bytes) {
  const TrackerLoop loop = LoopOf(record);
  if (!loop.loops) return {bytes, {}};
  const auto begin = bytes.begin();
  const auto loop_begin = begin + std::ptrdiff_t(loop.start);
  const std::vector<int8_t> body(loop_begin, loop_begin + std::ptrdiff_t(loop.length));
  // A tracker plays the whole sample before a loop from byte 0, and up to the loop's end
  // before any other.
  if (loop.start == 0) return {bytes, body};
  return {std::vector<int8_t>(begin, loop_begin), body};
}

// `count` bytes of `source` read `step` source bytes apart: a box average when the step is
// more than a byte (so that a sample at half rate keeps no content it cannot play), linear
// between neighbours otherwise. With `wrap` the source repeats.
std::vector<int8_t> Resample(const std::vector<int8_t>& source, size_t count, double step,
                             bool wrap) {
  std::vector<int8_t> out(count);
  const size_t n = source.size();
  auto at = [&](long long i) -> double {
    if (wrap) return source[size_t(((i % (long long)n) + (long long)n) % (long long)n)];
    return source[size_t(std::clamp<long long>(i, 0, (long long)n - 1))];
  };
  for (size_t j = 0; j < count; ++j) {
    const double x = double(j) * step;
    double value;
    if (step > 1.0) {
      const long long first = (long long)std::ceil(x - 1e-9);
      const long long last = (long long)std::ceil(x + step - 1e-9) - 1;
      double sum = 0;
      for (long long i = first; i <= last; ++i) sum += at(i);
      value = last >= first ? sum / double(last - first + 1) : at((long long)x);
    } else {
      const long long i = (long long)std::floor(x);
      const double f = x - double(i);
      value = at(i) * (1 - f) + at(i + 1) * f;
    }
    out[j] = int8_t(std::clamp<long>(std::lround(value), -128, 127));
  }
  return out;
}

// The loop resampled to whole bytes: `copies` of it in a length whose pitch is within a cent
// of the exact one where a few copies allow (one copy when compact).
std::vector<int8_t> ResampleLoop(const std::vector<int8_t>& loop, double step, bool compact,
                                 double& cents_off) {
  int best_copies = 1;
  size_t best_count = 0;
  double best_error = 1e9;
  for (int copies = 1; copies <= (compact ? 1 : kMostLoopCopies); ++copies) {
    const double exact = double(copies) * double(loop.size()) / step;
    const size_t count = size_t(std::max(2L, std::lround(exact)));
    const double error = 1200.0 * std::log2(exact / double(count));
    if (std::fabs(error) < std::fabs(best_error)) {
      best_error = error;
      best_copies = copies;
      best_count = count;
    }
    if (std::fabs(error) < kPitchTolerance) break;
  }
  cents_off = best_error;
  return Resample(loop, best_count, double(best_copies) * double(loop.size()) / double(best_count),
                  true);
}

struct Encoded {
  std::vector<int8_t> data;  // as the module stores it
  uint16_t length_words = 0;
  uint16_t loop_start_words = 0;
  uint16_t loop_length_words = 1;
  bool fits = true;
};

// The intro's loader drops a sample's first two bytes and registers the loop start as read
// and the loop end 2 bytes early; its mixer takes a loop start of 0 for no loop. So: two
// bytes that are never played, the head (at least 2 bytes, even), the loop (even), and a loop
// length one word longer than the loop.
Encoded Encode(std::vector<int8_t> head, std::vector<int8_t> loop) {
  Encoded e;
  if (loop.empty()) {
    if (head.size() % 2 != 0) head.push_back(0);
  } else {
    if (loop.size() % 2 != 0) loop.insert(loop.end(), loop.begin(), loop.end());
    if (head.empty()) head = loop;
    if (head.size() % 2 != 0) head.insert(head.begin(), head.front());
  }
  e.data = {0, 0};
  e.data.insert(e.data.end(), head.begin(), head.end());
  e.data.insert(e.data.end(), loop.begin(), loop.end());
  e.fits = e.data.size() <= kLongestSample;
  e.length_words = uint16_t(std::min(e.data.size(), kLongestSample) / 2);
  if (!loop.empty()) {
    e.loop_start_words = uint16_t(head.size() / 2);
    e.loop_length_words = uint16_t(loop.size() / 2 + 1);
  }
  return e;
}

struct SampleIn {
  SampleRecord record;
  std::vector<int8_t> bytes;
  size_t record_offset = 0;
};

// What the adaptation does to one sample, and its forms from fullest to the original.
struct SamplePlan {
  int halvings = 0;
  int finetune = 0;
  TrackerLoop loop;
  bool clear_loop_start = false;
  size_t doubled_cells = 0;
  int top_rate = 0;
  // A one-shot sample the song plays: it ends with a ramp to its zero level and rests there
  // (a silent loop), where the intro's voice would stop and step from that level to nothing.
  bool rest = false;
  bool touched() const {
    return halvings > 0 || finetune != 0 || loop.loops || clear_loop_start || rest;
  }
};

constexpr size_t kRampBytes = 32;  // about 4 ms at a middle note's rate

struct Form {
  Encoded encoded;
  std::vector<std::string> notes;
  bool original = false;
};

std::string Signed(int v) { return (v > 0 ? "+" : "") + std::to_string(v); }

Form Build(const SampleIn& s, const SamplePlan& plan, bool compact) {
  Form form;
  const double step = std::pow(2.0, plan.finetune / 96.0) * double(1 << plan.halvings);
  const bool resample = plan.finetune != 0 || plan.halvings > 0;
  Played played = PlayedOf(s.record, s.bytes);
  const size_t first_pass = played.head.size();
  const bool from_zero = plan.loop.loops && plan.loop.start == 0;
  if (from_zero && compact) played.head.clear();
  double cents_off = 0;
  if (resample) {
    if (!played.head.empty()) {
      const size_t count = size_t(std::max(1L, std::lround(double(played.head.size()) / step)));
      played.head = Resample(played.head, count, double(played.head.size()) / double(count), false);
    }
    if (!played.loop.empty()) played.loop = ResampleLoop(played.loop, step, compact, cents_off);
  }
  if (from_zero && compact) {
    // Two bytes of the loop's end before it: the tracker's own sequence, 2 bytes in.
    played.head.assign(played.loop.end() - 2, played.loop.end());
  }
  size_t ramp = 0;
  if (plan.rest && !compact && played.loop.empty() && !played.head.empty()) {
    const int8_t last_byte = played.head.back();  // a signed sample byte
    const int last = last_byte;
    if (std::abs(last) > 1) {
      ramp = kRampBytes;
      for (size_t k = 1; k <= ramp; ++k)
        played.head.push_back(int8_t(std::lround(last * double(ramp - k) / double(ramp))));
    }
    played.loop = {0, 0};
  }
  form.encoded = Encode(played.head, played.loop);
  if (plan.rest && !compact)
    form.notes.push_back(ramp > 0 ? "it ends with a " + std::to_string(ramp) + "-byte ramp from " +
                                        std::to_string(played.head.end()[-1 - int(ramp)]) +
                                        " to its zero level and rests there"
                                  : "it rests at its zero level after its end");

  if (from_zero) {
    if (compact) {
      form.notes.push_back(
          "its loop from byte 0 repeats after 2 lead-in bytes (no room for a "
          "first copy)");
      if (first_pass > plan.loop.length)
        form.notes.push_back("the " + std::to_string(first_pass - plan.loop.length) +
                             " bytes after the loop on the first pass are left out");
    } else {
      form.notes.push_back("its loop from byte 0 (" + std::to_string(plan.loop.length) +
                           " bytes) repeats after a first pass of the sample");
    }
  } else if (plan.loop.loops) {
    form.notes.push_back("its loop at byte " + std::to_string(plan.loop.start) +
                         " repeats all its " + std::to_string(plan.loop.length) +
                         " bytes (the intro dropped 2)");
  } else if (plan.clear_loop_start) {
    form.notes.push_back("its loop start without a loop is cleared");
  }
  if (plan.halvings > 0)
    form.notes.push_back("at 1/" + std::to_string(1 << plan.halvings) +
                         " of its rate with the periods of " + std::to_string(plan.doubled_cells) +
                         (plan.doubled_cells == 1 ? " cell" : " cells") + " multiplied by " +
                         std::to_string(1 << plan.halvings) + ", for notes up to " +
                         std::to_string(plan.top_rate) + " Hz");
  if (plan.finetune != 0)
    form.notes.push_back("finetune " + Signed(plan.finetune) + " baked in by resampling");
  if (std::fabs(cents_off) >= kPitchTolerance)
    form.notes.push_back("its loop's pitch is " +
                         std::to_string(long(std::lround(std::fabs(cents_off)))) + " cents " +
                         (cents_off > 0 ? "sharp" : "flat") + " of the tracker's");
  return form;
}

Form Original(const SampleIn& s) {
  Form form;
  form.original = true;
  form.encoded.data = s.bytes;
  form.encoded.length_words = uint16_t(s.record.length_words);
  form.encoded.loop_start_words = uint16_t(s.record.loop_start_words);
  form.encoded.loop_length_words = uint16_t(s.record.loop_length_words);
  return form;
}

void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// Effects whose volume the rewrite takes over, so that a C may stand in their place: none, and
// the volume slides (the intro plays none of them).
bool FreeForVolume(const Cell& cell) {
  if (IsEmptyEffect(cell)) return true;
  if (cell.effect == 0xA || cell.effect == 0x5 || cell.effect == 0x6) return true;
  return cell.effect == 0xE && ((cell.parameter >> 4) == 0xA || (cell.parameter >> 4) == 0xB);
}

// One value a rewrite wants in a cell, the first visit's, and the visits that wanted another.
struct Wanted {
  int value = -1;
  std::string where;
  std::set<int> others;
  size_t first = 0;  // the first visit's place in play order
};

// `wants` counts the first visits of all the rewrites, for their order.
void Want(std::map<size_t, Wanted>& wanted, size_t at, int value, const std::string& where,
          size_t& wants) {
  auto [it, fresh] = wanted.try_emplace(at);
  if (fresh) {
    it->second.value = value;
    it->second.where = where;
    it->second.first = ++wants;
  } else if (it->second.value != value) {
    it->second.others.insert(value);
  }
}

// The cells of `wanted` in the order the song first reaches them, for lists a user reads.
std::vector<std::pair<size_t, const Wanted*>> InPlayOrder(const std::map<size_t, Wanted>& wanted) {
  std::vector<std::pair<size_t, const Wanted*>> cells;
  cells.reserve(wanted.size());
  for (const auto& [at, w] : wanted) cells.emplace_back(at, &w);
  std::sort(cells.begin(), cells.end(),
            [](const auto& a, const auto& b) { return a.second->first < b.second->first; });
  return cells;
}

// The samples as the module holds them, 1 to 31.
std::vector<SampleIn> ReadSamples(const std::vector<uint8_t>& module, size_t pattern_end) {
  std::vector<SampleIn> samples(kSampleCount + 1);
  size_t offset = pattern_end;
  for (int i = 1; i <= kSampleCount; ++i) {
    SampleIn& s = samples[size_t(i)];
    s.record = ReadSampleRecord(module, i);
    s.record_offset = 20 + 30 * size_t(i - 1);
    const size_t length = 2 * size_t(s.record.length_words);
    const size_t have = offset < module.size() ? std::min(length, module.size() - offset) : 0;
    s.bytes.assign(module.begin() + std::ptrdiff_t(offset),
                   module.begin() + std::ptrdiff_t(offset + have));
    s.bytes.resize(length, 0);
    offset += length;
  }
  return samples;
}

// What the song asks of the cells, found by following it in play order against the
// tracker's speed, tempo, and each channel's sample and volume.
struct SongNeeds {
  std::map<size_t, std::set<int>> period_samples;  // the samples a period cell plays
  std::vector<int> lowest = std::vector<int>(kSampleCount + 1, 0);
  std::vector<int> highest = std::vector<int>(kSampleCount + 1, 0);
  // Row timing: the F each chosen cell gets (existing F and EEx cells, and free cells where
  // the ticks per row must change).
  std::map<size_t, Wanted> speeds;
  std::set<size_t> speed_cells;
  double tracker_ticks = 0, intro_ticks = 0;  // the song's length both ways, in 1/50 s
  std::vector<std::string> untimed;           // rows that found no free cell for an F
  std::map<size_t, Wanted> volumes;
  std::map<size_t, std::set<int>> volume_seen;  // the volume wanted where none is written
  std::map<size_t, bool> volume_for_sample;     // a written C stands for a sample's volume
  std::vector<std::string> taken;               // volumes whose cell's effect is taken
  std::set<size_t> taken_cells;
  std::set<size_t> bare_samples;  // cells of a sample number without a note
  std::vector<std::string> bare_sample_items;
  size_t wants = 0;
};

bool IsPatternDelay(const Cell& cell) { return cell.effect == 0xE && (cell.parameter >> 4) == 0xE; }

// The ticks of 1/50 s a row lasts in a tracker: speed x 125 / tempo, times the repeats of a
// pattern delay.
double TrackerRowTicks(const std::vector<uint8_t>& module, const RowVisit& v) {
  int repeats = 1;
  for (int c = 0; c < kChannels; ++c) {
    const Cell cell = ReadCell(module, CellOffset(v.pattern, v.row, c));
    if (IsPatternDelay(cell)) repeats = 1 + (cell.parameter & 0x0F);
  }
  return double(v.speed_after) * repeats * kTrackerTempo / double(v.tempo_after);
}

// Each row's ticks in whole ticks so that the song keeps the tracker's time: the fractions
// carried from row to row within a pattern's visit (so that a pattern played again in the
// same state is timed the same), an F written where the ticks change. A row's F goes into
// its own F or EEx cell, else into a free cell, the first visit's value kept.
class RowTimer {
 public:
  RowTimer(const std::vector<uint8_t>& module, SongNeeds& needs) : module_(module), needs_(needs) {}

  void Row(const RowVisit& v) {
    if (v.order != order_) {
      order_ = v.order;
      carried_ = 0;
    }
    const double d = TrackerRowTicks(module_, v);
    const int want =
        int(std::clamp<long>(std::lround(carried_ + d) - std::lround(carried_), 1, 255));
    carried_ += d;
    needs_.tracker_ticks += d;
    const auto key = std::pair{v.pattern, v.row};
    auto decided = decided_.find(key);
    if (decided == decided_.end()) decided = decided_.emplace(key, Decide(v, want)).first;
    for (size_t at : decided->second) {
      const int channel = 1 + int((at - kModuleHeaderBytes) % 16) / 4;
      Want(needs_.speeds, at, want, Position(v.order, v.row, channel), needs_.wants);
      speed_ = needs_.speeds[at].value;
    }
    if (decided->second.empty() && want != speed_ && decided_untimed_.insert(key).second)
      needs_.untimed.push_back(std::to_string(v.order) + ":" + std::to_string(v.row));
    needs_.intro_ticks += speed_;
  }

 private:
  // The cells that carry this row's F: its own F and EEx cells; else, when the ticks change, a
  // free cell, one without a note first.
  std::vector<size_t> Decide(const RowVisit& v, int want) {
    std::vector<size_t> cells;
    for (int c = 0; c < kChannels; ++c) {
      const size_t at = CellOffset(v.pattern, v.row, c);
      const Cell cell = ReadCell(module_, at);
      if ((cell.effect == 0xF && cell.parameter != 0) || IsPatternDelay(cell)) cells.push_back(at);
    }
    if (!cells.empty() || want == speed_) return Mark(cells);
    size_t best = 0;
    int best_rank = 0;
    for (int c = kChannels - 1; c >= 0; --c) {
      const size_t at = CellOffset(v.pattern, v.row, c);
      const Cell cell = ReadCell(module_, at);
      if (!IsEmptyEffect(cell) || needs_.volumes.count(at)) continue;
      const int rank = cell.sample == 0 && cell.period == 0 ? 2 : 1;
      if (rank > best_rank) {
        best_rank = rank;
        best = at;
      }
    }
    if (best_rank > 0) cells.push_back(best);
    return Mark(cells);
  }
  std::vector<size_t> Mark(const std::vector<size_t>& cells) {
    needs_.speed_cells.insert(cells.begin(), cells.end());
    return cells;
  }

  const std::vector<uint8_t>& module_;
  SongNeeds& needs_;
  int order_ = -1;
  double carried_ = 0;
  int speed_ = 6;  // the intro's ticks per row as written
  std::map<std::pair<int, int>, std::vector<size_t>> decided_;
  std::set<std::pair<int, int>> decided_untimed_;
};

SongNeeds FollowSong(const std::vector<uint8_t>& module, const std::vector<SampleIn>& samples) {
  SongNeeds n;
  RowTimer timer(module, n);
  int channel_sample[kChannels] = {};
  int tracker_volume[kChannels] = {};
  int intro_volume[kChannels] = {};
  bool sounding[kChannels] = {};
  WalkSong(module, [&](const RowVisit& v) {
    timer.Row(v);
    for (int c = 0; c < kChannels; ++c) {
      const size_t at = CellOffset(v.pattern, v.row, c);
      const Cell cell = ReadCell(module, at);
      const std::string where = Position(v.order, v.row, c + 1);
      if (cell.sample != 0) channel_sample[c] = cell.sample;
      const int s = channel_sample[c];
      if (cell.period != 0 && s >= 1 && s <= kSampleCount) {
        n.period_samples[at].insert(s);
        if (n.lowest[size_t(s)] == 0 || cell.period < n.lowest[size_t(s)])
          n.lowest[size_t(s)] = cell.period;
        n.highest[size_t(s)] = std::max(n.highest[size_t(s)], cell.period);
      }

      // The volume at the row's start, after its first tick's effects, in both players. A
      // sample number without a note sets the volume in a tracker and starts nothing; its
      // number goes, so that the intro does not start the sample again.
      if (cell.sample != 0) {
        const bool known = cell.sample <= kSampleCount;
        tracker_volume[c] =
            known ? std::min<int>(samples[size_t(cell.sample)].record.volume, 64) : 64;
        if (cell.period == 0) {
          if (n.bare_samples.insert(at).second) n.bare_sample_items.push_back(where);
        } else {
          intro_volume[c] = 16;
          sounding[c] = true;
        }
      }
      const int x = cell.parameter >> 4, y = cell.parameter & 0x0F;
      if (cell.effect == 0xC) {
        tracker_volume[c] = std::min(cell.parameter, 64);
        intro_volume[c] = IntroVolume(cell.parameter);
      } else if (cell.effect == 0xE && x == 0xA) {
        tracker_volume[c] = std::min(tracker_volume[c] + y, 64);
      } else if (cell.effect == 0xE && x == 0xB) {
        tracker_volume[c] = std::max(tracker_volume[c] - y, 0);
      }
      const int want = IntroVolume(tracker_volume[c]);
      if (sounding[c]) {
        auto written = n.volumes.find(at);
        if (written != n.volumes.end()) {
          if (written->second.value != want) written->second.others.insert(want);
          intro_volume[c] = written->second.value;
        } else if (want != intro_volume[c]) {
          if (FreeForVolume(cell) && !n.speed_cells.count(at)) {
            Want(n.volumes, at, want, where, n.wants);
            n.volume_for_sample[at] = cell.sample != 0 && cell.period != 0;
            intro_volume[c] = want;
          } else if (n.taken_cells.insert(at).second) {
            n.taken.push_back(where + " (" +
                              (IsEmptyEffect(cell) ? std::string("an F for the row's time")
                                                   : EffectText(cell.effect, cell.parameter)) +
                              ")");
          }
        } else {
          n.volume_seen[at].insert(want);
        }
      }
      // The slides over the row's other ticks.
      const int ticks = v.speed_after - 1;
      if (cell.effect == 0xA || cell.effect == 0x5 || cell.effect == 0x6) {
        tracker_volume[c] = std::clamp(tracker_volume[c] + (x != 0 ? x : -y) * ticks, 0, 64);
      } else if (cell.effect == 0xE && x == 0xC && y < v.speed_after) {
        tracker_volume[c] = 0;
      }
    }
  });
  for (const auto& [at, seen] : n.volume_seen) {
    auto written = n.volumes.find(at);
    if (written == n.volumes.end()) continue;
    for (int v : seen)
      if (v != written->second.value) written->second.others.insert(v);
  }
  return n;
}

// Each sample's rewrite: its loop, finetune, and the halvings its highest notes need.
std::vector<SamplePlan> PlanSamples(const std::vector<SampleIn>& samples, const SongNeeds& n,
                                    std::vector<std::string>& warnings) {
  std::vector<SamplePlan> plans(kSampleCount + 1);
  for (int i = 1; i <= kSampleCount; ++i) {
    const SampleIn& s = samples[size_t(i)];
    SamplePlan& plan = plans[size_t(i)];
    if (s.bytes.size() <= 2) continue;
    plan.loop = LoopOf(s.record);
    plan.clear_loop_start = !plan.loop.loops && s.record.loop_start_words > 0;
    plan.finetune = SignedFinetune(s.record.finetune);
    const int low = n.lowest[size_t(i)];
    plan.rest = !plan.loop.loops && low != 0;
    if (low == 0 || low >= kLowestPlainPeriod) continue;
    int h = 0;
    while ((low << h) < kLowestPlainPeriod && h < kMostHalvings) ++h;
    if ((n.highest[size_t(i)] << h) > kLargestPeriod) {
      warnings.push_back("sample " + std::to_string(i) + ": its notes from period " +
                         std::to_string(low) + " to " + std::to_string(n.highest[size_t(i)]) +
                         " cannot all take periods " + std::to_string(1 << h) +
                         " times as long (at most " + std::to_string(kLargestPeriod) +
                         "); left at its rate");
      continue;
    }
    plan.halvings = h;
    plan.top_rate = int(kTrackerClock / uint32_t(low));
    for (const auto& [at, played_by] : n.period_samples) plan.doubled_cells += played_by.count(i);
  }
  return plans;
}

// The samples' forms, fullest first, made smaller where `room` asks for it.
std::vector<Form> FitSamples(const std::vector<SampleIn>& samples,
                             const std::vector<SamplePlan>& plans, size_t room,
                             AdaptedModule& out) {
  std::vector<Form> forms(kSampleCount + 1);
  std::vector<int> level(kSampleCount + 1, 0);  // 0 fullest, 1 compact, 2 as it was
  size_t total = 0;
  for (int i = 1; i <= kSampleCount; ++i) {
    const SampleIn& s = samples[size_t(i)];
    if (!plans[size_t(i)].touched()) {
      forms[size_t(i)] = Original(s);
    } else {
      forms[size_t(i)] = Build(s, plans[size_t(i)], false);
      if (!forms[size_t(i)].encoded.fits) {
        forms[size_t(i)] = Build(s, plans[size_t(i)], true);
        level[size_t(i)] = 1;
      }
      if (!forms[size_t(i)].encoded.fits) {
        out.warnings.push_back("sample " + std::to_string(i) +
                               ": adapted, it would be over 65534 bytes; left as it was");
        forms[size_t(i)] = Original(s);
      }
    }
    if (forms[size_t(i)].original) level[size_t(i)] = 2;
    total += forms[size_t(i)].encoded.data.size();
  }
  while (total > room) {
    // The sample whose next smaller form saves the most.
    int pick = 0;
    long long best = 0;
    Form pick_form;
    for (int i = 1; i <= kSampleCount; ++i) {
      if (level[size_t(i)] >= 2) continue;
      Form smaller = level[size_t(i)] == 0 ? Build(samples[size_t(i)], plans[size_t(i)], true)
                                           : Original(samples[size_t(i)]);
      const long long saving =
          (long long)forms[size_t(i)].encoded.data.size() - (long long)smaller.encoded.data.size();
      if (saving <= 0 && level[size_t(i)] == 0) {
        smaller = Original(samples[size_t(i)]);
        level[size_t(i)] = 1;
        const long long to_original = (long long)forms[size_t(i)].encoded.data.size() -
                                      (long long)smaller.encoded.data.size();
        if (to_original <= best) continue;
        best = to_original;
        pick = i;
        pick_form = smaller;
        continue;
      }
      if (saving > best) {
        best = saving;
        pick = i;
        pick_form = smaller;
      }
    }
    if (pick == 0) break;
    out.squeezed = true;
    if (pick_form.original)
      out.warnings.push_back(
          "sample " + std::to_string(pick) + ": no room beside the patterns for its " +
          std::to_string(forms[size_t(pick)].encoded.data.size()) +
          " adapted bytes (the samples were " + std::to_string(total - room) +
          " bytes over the room of " + std::to_string(room) + "); left as it was");
    total = total - forms[size_t(pick)].encoded.data.size() + pick_form.encoded.data.size();
    level[size_t(pick)] = pick_form.original ? 2 : level[size_t(pick)] + 1;
    forms[size_t(pick)] = pick_form;
  }
  return forms;
}

// Header and patterns as they were, the samples' records and bytes in their new forms.
void WriteSamples(const std::vector<uint8_t>& module, size_t pattern_end,
                  const std::vector<SampleIn>& samples, const std::vector<Form>& forms,
                  AdaptedModule& out) {
  out.module.assign(module.begin(), module.begin() + std::ptrdiff_t(pattern_end));
  for (int i = 1; i <= kSampleCount; ++i) {
    const Form& f = forms[size_t(i)];
    if (f.original) continue;
    uint8_t* r = out.module.data() + samples[size_t(i)].record_offset;
    PutBe16(r + 22, f.encoded.length_words);
    PutBe16(r + 26, f.encoded.loop_start_words);
    PutBe16(r + 28, f.encoded.loop_length_words);
    r[24] = uint8_t(r[24] & 0xF0);  // the finetune is in the bytes now
    std::string line = "sample " + std::to_string(i) + " (" +
                       std::to_string(samples[size_t(i)].bytes.size()) + " -> " +
                       std::to_string(f.encoded.data.size()) + " bytes): ";
    for (size_t n = 0; n < f.notes.size(); ++n) line += (n ? "; " : "") + f.notes[n];
    out.changes.push_back(line);
  }
  for (int i = 1; i <= kSampleCount; ++i) {
    for (int8_t b : forms[size_t(i)].encoded.data) out.module.push_back(uint8_t(b));
  }
}

// Periods of the samples now at a lower rate, where every visit plays the same sample.
void RewritePeriods(const SongNeeds& n, const std::vector<SamplePlan>& plans,
                    const std::vector<Form>& forms, AdaptedModule& out,
                    std::vector<std::string>& conflicts) {
  auto halvings_of = [&](int s) {
    return forms[size_t(s)].original ? 0 : plans[size_t(s)].halvings;
  };
  for (const auto& [at, played_by] : n.period_samples) {
    std::set<int> factors;
    for (int s : played_by) factors.insert(halvings_of(s));
    Cell cell = ReadCell(out.module, at);
    if (factors.size() > 1) {
      conflicts.push_back("a period " + std::to_string(cell.period) +
                          " that plays samples at two rates (" + std::to_string(played_by.size()) +
                          " samples), left as it was");
      continue;
    }
    if (*factors.begin() == 0) continue;
    cell.period <<= *factors.begin();
    WriteCell(out.module, at, cell);
  }
}

std::string Cells(size_t n) { return std::to_string(n) + " cell" + (n == 1 ? "" : "s"); }

// F as ticks per row: written into its cells, and the time the song keeps said.
void RewriteSpeeds(const SongNeeds& n, AdaptedModule& out, std::vector<std::string>& conflicts) {
  std::vector<std::string> items;
  size_t added = 0, delays = 0;
  for (const auto& [at, wanted] : InPlayOrder(n.speeds)) {
    const Wanted& w = *wanted;
    Cell cell = ReadCell(out.module, at);
    const bool own = cell.effect == 0xF && cell.parameter != 0;
    if (!w.others.empty()) {
      std::string values = std::to_string(w.value);
      for (int o : w.others) values += " and " + std::to_string(o);
      conflicts.push_back(w.where + " " + EffectText(cell.effect, cell.parameter) + " (rows of " +
                          values + " ticks)");
    }
    if (own && w.value == cell.parameter) continue;
    const std::string& where = w.where;
    if (own) {
      items.push_back(where + " " + EffectText(0xF, cell.parameter) + " -> " +
                      EffectText(0xF, w.value));
    } else if (IsPatternDelay(cell)) {
      ++delays;
      items.push_back(where + " " + EffectText(cell.effect, cell.parameter) + " -> " +
                      EffectText(0xF, w.value));
    } else {
      ++added;
      items.push_back(where + " " + EffectText(0xF, w.value));
    }
    cell.effect = 0xF;
    cell.parameter = w.value;
    WriteCell(out.module, at, cell);
  }
  if (!items.empty()) {
    std::string what = "F as the ticks per row at 50 Hz that speed and tempo give";
    if (added > 0) what += ", alternated on free cells to keep the tracker's time";
    if (delays > 0) what += ", pattern delays as rows of their whole length";
    out.changes.push_back(what + ", " + Cells(items.size()) + ": " + ListSome(items));
  }
  const double drift =
      n.tracker_ticks > 0 ? 100.0 * (n.intro_ticks - n.tracker_ticks) / n.tracker_ticks : 0;
  if (added > 0 || delays > 0 || std::fabs(drift) >= 0.05 || !n.untimed.empty()) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "the song takes %.2f s in the intro against %.2f s in a tracker (%+.1f%%)",
                  n.intro_ticks * 0.02, n.tracker_ticks * 0.02, drift);
    std::string said = line;
    if (!n.untimed.empty()) said += "; rows with no free cell for an F: " + ListSome(n.untimed);
    (std::fabs(drift) > 0.5 ? out.warnings : out.changes).push_back(said);
  }
}

// Sample numbers without a note: gone, their volume (a tracker's only use of them) written
// with the other volumes.
void ClearBareSamples(const SongNeeds& n, AdaptedModule& out) {
  for (size_t at : n.bare_samples) {
    Cell cell = ReadCell(out.module, at);
    cell.sample = 0;
    WriteCell(out.module, at, cell);
  }
  if (!n.bare_sample_items.empty())
    out.changes.push_back(
        "sample numbers without a note left out (in a tracker they set the volume and start "
        "nothing), " +
        Cells(n.bare_sample_items.size()) + ": " + ListSome(n.bare_sample_items));
}

// Every set volume on the intro's scale, played or not.
void RescaleVolumes(int patterns, AdaptedModule& out) {
  std::map<std::pair<int, int>, size_t> rescaled;
  for (int p = 0; p < patterns; ++p) {
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < kChannels; ++c) {
        const size_t at = CellOffset(p, row, c);
        Cell cell = ReadCell(out.module, at);
        if (cell.effect != 0xC) continue;
        const int scaled = IntroVolume(cell.parameter);
        if (scaled == cell.parameter) continue;
        ++rescaled[{cell.parameter, scaled}];
        cell.parameter = scaled;
        WriteCell(out.module, at, cell);
      }
    }
  }
  if (rescaled.empty()) return;
  std::vector<std::string> items;
  size_t count = 0;
  for (const auto& [values, n] : rescaled) {
    count += n;
    items.push_back(EffectText(0xC, values.first) + " -> " + EffectText(0xC, values.second) + " (" +
                    std::to_string(n) + ")");
  }
  out.changes.push_back("C on the intro's scale of 0 to 10h, " + Cells(count) + ": " +
                        ListSome(items, 16));
}

// The volumes the song wants as C in their cells.
void WriteVolumes(const SongNeeds& n, AdaptedModule& out, std::vector<std::string>& conflicts) {
  std::vector<std::string> sample_volume_items, slide_items;
  for (const auto& [at, wanted] : InPlayOrder(n.volumes)) {
    const Wanted& w = *wanted;
    Cell cell = ReadCell(out.module, at);
    if (!w.others.empty()) {
      std::string values = EffectText(0xC, w.value);
      for (int o : w.others) values += " and " + EffectText(0xC, o);
      conflicts.push_back(w.where + " (volumes " + values + ")");
    }
    std::string item = w.where + " " + EffectText(0xC, w.value);
    if (!IsEmptyEffect(cell)) item += " for " + EffectText(cell.effect, cell.parameter);
    if (n.bare_samples.count(at)) {
      sample_volume_items.push_back(item + " (sample " + std::to_string(cell.sample) +
                                    " without a note)");
    } else if (n.volume_for_sample.at(at)) {
      sample_volume_items.push_back(item + " (sample " + std::to_string(cell.sample) + ")");
    } else {
      slide_items.push_back(item);
    }
    cell.effect = 0xC;
    cell.parameter = w.value;
    WriteCell(out.module, at, cell);
  }
  if (!sample_volume_items.empty())
    out.changes.push_back("sample volumes as C on the cells that start them, " +
                          Cells(sample_volume_items.size()) + ": " + ListSome(sample_volume_items));
  if (!slide_items.empty())
    out.changes.push_back("volume slides as C of the volume at each row's start, " +
                          Cells(slide_items.size()) + ": " + ListSome(slide_items));
  if (!n.taken.empty())
    out.warnings.push_back("volumes that found the cell's effect taken are left out, " +
                           Cells(n.taken.size()) + ": " + ListSome(n.taken));
}

}  // namespace

AdaptedModule AdaptModule(const std::vector<uint8_t>& module, size_t sample_room) {
  AdaptedModule out;
  const int patterns = PatternsOfModule(module);
  const size_t pattern_end = kModuleHeaderBytes + kPatternBytes * size_t(patterns);
  const std::vector<SampleIn> samples = ReadSamples(module, pattern_end);
  const SongNeeds needs = FollowSong(module, samples);
  const std::vector<SamplePlan> plans = PlanSamples(samples, needs, out.warnings);
  const size_t room = sample_room != kRoomBesideThePatterns ? sample_room
                      : kModuleRoom > kPatternBytes * size_t(patterns)
                          ? kModuleRoom - kPatternBytes * size_t(patterns)
                          : 0;
  const std::vector<Form> forms = FitSamples(samples, plans, room, out);
  WriteSamples(module, pattern_end, samples, forms, out);

  std::vector<std::string> conflicts;
  RewritePeriods(needs, plans, forms, out, conflicts);
  RewriteSpeeds(needs, out, conflicts);
  RescaleVolumes(patterns, out);
  WriteVolumes(needs, out, conflicts);
  ClearBareSamples(needs, out);
  if (!conflicts.empty())
    out.warnings.push_back("cells reached in two states are written for the first: " +
                           ListSome(conflicts));
  return out;
}

}  // namespace dat
