/*
 * Reports, as sentences for the user, where a module would sound different in the intro than in a
 * tracker; the module itself is only read. CheckModule first walks the song in play order and
 * gathers uses of effects, tempos, volumes and high periods in maps, then goes through the sample
 * records for loops, volumes and finetunes. The text is built only after both, so each finding
 * becomes one line with counts and a first position. LoopOf, SignedFinetune and IntroVolume are
 * plain conversions that hold no state.
 */
#include "modules/module_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "modules/module_song.h"

namespace dat {
namespace {

// Drops the sign, so the caller has to say "sharp" or "flat" itself.
std::string Cents(double cents) { return std::to_string(long(std::lround(std::fabs(cents)))); }

// With fifteen_samples set, effects 1 and 2 take other meanings; the other numbers fall through to
// the common table.
const char* EffectName(int effect, int parameter, bool fifteen_samples) {
  if (fifteen_samples && effect == 0x1) return "arpeggio";
  if (fifteen_samples && effect == 0x2) return "pitch bend";
  switch (effect) {
    case 0x0:
      return "arpeggio";
    case 0x1:
      return "portamento up";
    case 0x2:
      return "portamento down";
    case 0x3:
      return "tone portamento";
    case 0x4:
      return "vibrato";
    case 0x5:
      return "tone portamento and volume slide";
    case 0x6:
      return "vibrato and volume slide";
    case 0x7:
      return "tremolo";
    case 0x8:
      return "panning";
    case 0x9:
      return "sample offset";
    case 0xA:
      return "volume slide";
    case 0xF:
      return parameter == 0 ? "stop" : "speed";
    default:
      return "effect";
  }
}

// Uses of one thing in the song: how many cells, and where the first is.
struct Uses {
  size_t cells = 0;
  // Set when the first cell is counted, so it is empty while cells is 0.
  std::string first;
};

std::string Describe(const Uses& u) {
  return std::to_string(u.cells) + " cell" + (u.cells == 1 ? "" : "s") + ", first at " + u.first;
}

}  // namespace

// Record fields are in words, the result in bytes. A repeat of one word or less means no loop, as
// does a start that leaves no more than 2 bytes. A loop running past the end is cut: 200 bytes of
// sample with start 180 and length 40 gives length 20. A loop found here is therefore at least 4
// bytes long.
TrackerLoop LoopOf(const SampleRecord& record) {
  TrackerLoop loop;
  const size_t length = 2 * size_t(record.length_words);
  const size_t start = 2 * size_t(record.loop_start_words);
  if (record.loop_length_words <= 1 || start + 2 >= length) return loop;
  loop.loops = true;
  loop.start = start;
  loop.length = std::min(2 * size_t(record.loop_length_words), length - start);
  return loop;
}

// The low nibble is a two's complement number from -8 to 7: 7 stays 7, 8 becomes -8 and 15 becomes
// -1. The high nibble is ignored.
int SignedFinetune(uint8_t finetune) {
  const int nibble = finetune & 0x0F;
  return nibble >= 8 ? nibble - 16 : nibble;
}

// Scales 0..64 to 0..16, rounding to nearest by adding half the divisor: 64 gives 1056 / 64 = 16,
// 2 gives 64 / 64 = 1, and 1 gives 48 / 64 = 0. Values outside the range are clamped first.
int IntroVolume(int tracker_volume) { return (std::clamp(tracker_volume, 0, 64) * 16 + 32) / 64; }

// With only_unplayed_effects the result stops after the unplayed effects and the silent samples,
// and volume slides are left out of it. fifteen_samples changes only how effects are named.
std::vector<std::string> CheckModule(const std::vector<uint8_t>& module, bool only_unplayed_effects,
                                     bool fifteen_samples) {
  std::vector<std::string> out;

  // Cells as the song plays them, each counted once, at its first place in play order.
  std::set<size_t> counted;
  // The key is the printed text, so the sorted map lists effects in order of their hex digit.
  std::map<std::string, Uses> unplayed;  // "4xy vibrato"
  std::map<int, Uses> tempos, volumes;   // by parameter
  std::map<int, Uses> high;              // by period
  std::map<int, int> high_sample;        // period -> a sample it plays
  std::map<int, Uses> empty_used;        // by sample
  Uses bare_samples;                     // sample numbers without a note
  // Entry 0 stays unused so that a cell's sample number can be the index directly.
  std::vector<SampleRecord> records(kSampleCount + 1);
  for (int i = 1; i <= kSampleCount; ++i) records[size_t(i)] = ReadSampleRecord(module, i);
  int channel_sample[kChannels] = {};
  WalkSong(module, [&](const RowVisit& v) {
    for (int c = 0; c < kChannels; ++c) {
      const size_t at = CellOffset(v.pattern, v.row, c);
      const Cell cell = ReadCell(module, at);
      // Must come before the counted test: a cell played again is not counted twice, but it still
      // changes the sample its channel holds for later notes.
      if (cell.sample != 0) channel_sample[c] = cell.sample;
      if (!counted.insert(at).second) continue;
      const std::string where = Position(v.order, v.row, c + 1);
      auto use = [&](Uses& u) {
        if (u.cells++ == 0) u.first = where;
      };
      // The range test guards the index into records, as a cell may name a sample above
      // kSampleCount.
      if (cell.sample >= 1 && cell.sample <= kSampleCount &&
          records[size_t(cell.sample)].length_words <= 1)
        use(empty_used[cell.sample]);
      if (cell.sample != 0 && cell.period == 0) use(bare_samples);
      // A period on a channel that has had no sample plays nothing, in both players.
      if (cell.period > 0 && cell.period < kLowestPlainPeriod && channel_sample[c] != 0) {
        use(high[cell.period]);
        if (!high_sample.count(cell.period)) high_sample[cell.period] = channel_sample[c];
      }
      // F with parameter 0 is not among the played effects, so it is reported as "F00 stop".
      const bool played = cell.effect == 0xB || cell.effect == 0xC || cell.effect == 0xD ||
                          (cell.effect == 0xF && cell.parameter != 0);
      if (cell.effect == 0xF && cell.parameter >= 32) use(tempos[cell.parameter]);
      // C00 is left out because zero is silence on both scales.
      if (cell.effect == 0xC && cell.parameter != 0) use(volumes[cell.parameter]);
      if (!played && !IsEmptyEffect(cell)) {
        if (only_unplayed_effects && cell.effect == 0xA) continue;
        char key[64];
        // Extended effects are grouped by the high digit of the parameter: E91 and E93 both count
        // under "E9x".
        if (cell.effect == 0xE) {
          std::snprintf(key, sizeof key, "E%Xx extended effect", cell.parameter >> 4);
        } else {
          std::snprintf(key, sizeof key, "%X%s %s", cell.effect, cell.effect == 0xF ? "00" : "xy",
                        EffectName(cell.effect, cell.parameter, fifteen_samples));
        }
        use(unplayed[key]);
      }
    }
  });

  if (!unplayed.empty()) {
    std::vector<std::string> items;
    items.reserve(unplayed.size());
    for (const auto& [name, u] : unplayed) items.push_back(name + " (" + Describe(u) + ")");
    out.push_back("effects the intro does not play: " + ListSome(items, 16));
  }
  size_t sample_bytes = 0;
  for (int i = 1; i <= kSampleCount; ++i)
    sample_bytes += 2 * size_t(records[size_t(i)].length_words);
  // When no sample has more than one word, a single line replaces the list of empty samples.
  if (sample_bytes <= 2 * kSampleCount &&
      std::none_of(records.begin() + 1, records.end(),
                   [](const SampleRecord& r) { return r.length_words > 1; })) {
    out.push_back("the module has no sample data: it plays silence");
  } else if (!empty_used.empty()) {
    std::vector<std::string> items;
    items.reserve(empty_used.size());
    for (const auto& [s, u] : empty_used)
      items.push_back("sample " + std::to_string(s) + " (" + Describe(u) + ")");
    out.push_back("samples with no data play silence: " + ListSome(items));
  }
  if (only_unplayed_effects) return out;
  if (bare_samples.cells > 0)
    out.push_back(
        "a sample number without a note starts the sample again in the intro, where a tracker "
        "only sets the volume (" +
        Describe(bare_samples) + "); --adapt leaves the number out and sets the volume with C");

  std::vector<std::string> from_zero, short_loops, held, loud, tuned;
  for (int i = 1; i <= kSampleCount; ++i) {
    const SampleRecord& r = records[size_t(i)];
    const size_t length = 2 * size_t(r.length_words);
    // Also keeps samples without data out of the loop, volume and finetune lists.
    if (length <= 2) continue;
    const std::string name = "sample " + std::to_string(i);
    const TrackerLoop loop = LoopOf(r);
    if (loop.loops && loop.start == 0) {
      from_zero.push_back(name + " (" + std::to_string(loop.length) + " bytes)");
    } else if (loop.loops) {
      // The pitch error is the ratio of the two loop lengths: 32 bytes played as 30 is 1200 *
      // log2(32 / 30), about 112 cents. LoopOf gives at least 4 bytes, so the divisor cannot be 0.
      const double cents = 1200.0 * std::log2(double(loop.length) / double(loop.length - 2));
      short_loops.push_back(name + " (" + std::to_string(loop.length) + "-byte loop plays " +
                            std::to_string(loop.length - 2) + ", " + Cents(cents) +
                            " cents sharp)");
    } else if (r.loop_start_words > 0 && 2 * size_t(r.loop_start_words) + 2 < length) {
      // LoopOf also finds no loop when the start is too near the end; testing the start again
      // leaves only the samples whose repeat length is one word or less.
      held.push_back(name + " (loop start " + std::to_string(2 * r.loop_start_words) + ")");
    }
    if (r.volume < 64)
      loud.push_back(name + " (volume " + std::to_string(r.volume) + ", plays at 64)");
    // A finetune step is an eighth of a semitone, 12.5 cents, so +3 is printed as 38 cents.
    // Without it a positive finetune sounds flat and a negative one sharp.
    const int finetune = SignedFinetune(r.finetune);
    if (finetune != 0)
      tuned.push_back(name + " (finetune " + (finetune > 0 ? "+" : "") + std::to_string(finetune) +
                      ", plays " + Cents(12.5 * finetune) + " cents " +
                      (finetune > 0 ? "flat" : "sharp") + ")");
  }
  if (!from_zero.empty())
    out.push_back("loops from byte 0 play once in the intro, where a tracker repeats them: " +
                  ListSome(from_zero) + "; --adapt makes them repeat");
  if (!short_loops.empty())
    out.push_back("loops play 2 bytes short in the intro, so their tones are sharp: " +
                  ListSome(short_loops) + "; --adapt makes them whole");
  if (!held.empty())
    out.push_back(
        "a loop start without a loop length makes the intro hold one byte for ever "
        "(a click) where a tracker stops: " +
        ListSome(held) + "; --adapt clears the loop start");
  if (!tempos.empty()) {
    std::vector<std::string> items;
    items.reserve(tempos.size());
    for (const auto& [p, u] : tempos)
      items.push_back(EffectText(0xF, p) + " (tempo " + std::to_string(p) + ": rows of " +
                      std::to_string(p) + " ticks instead of " +
                      std::to_string(TicksAtFiftyHertz(6, p)) + " at speed 6; " + Describe(u) +
                      ")");
    out.push_back("F of 20h and above is a tempo for a tracker but ticks per row for the intro: " +
                  ListSome(items) + "; --adapt turns them into ticks per row");
  }
  if (!volumes.empty()) {
    std::vector<std::string> items;
    for (const auto& [p, u] : volumes) {
      const int tracker = std::min(p, 64);
      // The same parameter is read on two scales: 16 is 16/64 in a tracker but 16/16, full volume,
      // in the intro, while 32 is half volume in a tracker and changes nothing in the intro.
      const std::string intro = p <= 16 ? std::to_string(p) + "/16" : "unchanged";
      items.push_back(EffectText(0xC, p) + " (" + std::to_string(tracker) + "/64 in a tracker, " +
                      intro + " in the intro; " + Describe(u) + ")");
    }
    out.push_back(
        "C is set volume 0 to 40h for a tracker but 0 to 10h for the intro, which "
        "leaves higher values unchanged: " +
        ListSome(items) + "; --adapt rescales them");
  }
  if (!high.empty()) {
    std::vector<std::string> items;
    for (const auto& [p, u] : high) {
      // Periods of 0 were never put in the map, so the division is sound. The shorter the period,
      // the higher the rate and the further the note falls below its pitch at the mixer's top
      // rate.
      const double rate = double(kTrackerClock) / p;
      const double cents = 1200.0 * std::log2(rate / kMixerTopRate);
      items.push_back("period " + std::to_string(p) + " (" + std::to_string(long(rate)) + " Hz, " +
                      Cents(cents) + " cents flat, sample " + std::to_string(high_sample[p]) +
                      "; " + Describe(u) + ")");
    }
    out.push_back("notes above the mixer's 22222 Hz play at 22222 Hz, flat: " + ListSome(items) +
                  "; --adapt plays their samples at half rate");
  }
  if (!loud.empty())
    out.push_back("sample volumes are not played, every note starts at full volume: " +
                  ListSome(loud) + "; --adapt sets them with C where the cell is free");
  if (!tuned.empty())
    out.push_back("finetunes are not played: " + ListSome(tuned) +
                  "; --adapt bakes them into the samples");
  return out;
}

}  // namespace dat
